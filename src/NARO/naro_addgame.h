// The "AddGame=" switch: an executable or a shortcut becomes a user game of the library,
// selected here or, when another instance runs, there (this process then ends).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The app id the library tab is to select (0: none): SelectNewNAROGame.
#include "../tabs/library/library_list.h"

// The text after "addgame=" taken apart: target (".exe" before ".lnk"), options and
// whether the target is a shortcut still to be resolved.  Pure.
struct NARO_AddGameText_s
{
  std::wstring target;
  std::wstring options;
  bool         shortcut = false;
};
NARO_AddGameText_s NARO_ParseAddGameText (std::wstring_view cmdLine);

void NARO_Startup_AddGame (const wchar_t* cmdLine);
