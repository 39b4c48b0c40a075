// The shell's flags that the tabs share (see the header).
#include "naro_shell_requests.h"

bool NARO_KeepRunning             = true;

bool NARO_DisplayOff              = false;
bool NARO_DisplaysChangedHardware = false;
bool NARO_DisplaysChangedSettings = false;

bool NARO_DpiScalingChangeRequest = false;
bool NARO_StyleRefreshRequest     = false;
bool NARO_RoundedCornerRequest    = false;
bool NARO_DeviceRecreateRequest   = false;
