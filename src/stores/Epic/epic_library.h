// Epic Games store (stand-in until the scanner exists).
#pragma once

#include "utility/games/naro_gaming_collection.h"  // app_list_t

class NARO_EpicCollection
{
public:
  static NARO_EpicCollection& GetInstance (void);
  void GetInstalledAppIDs (app_list_t& list);  // appends nothing yet
};
