// The desktop capture's state (see pela_capture.h).
#include "pela_capture.h"

PELA_CapturedDisplay PELA_CursorDisplay;
