/*
 * Holds the one request set that raisers and menus share.
 */
#include "library_menus.h"

NARO_Lib_MenuRequests& NARO_Lib_GetMenuRequests (void)
{
  static NARO_Lib_MenuRequests requests;
  return requests;
}
