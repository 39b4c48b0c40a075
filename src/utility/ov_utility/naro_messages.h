// The launcher's custom window messages and timer ids on the notification window.
// Other launcher processes post these numbers to a running instance, so they never change.
#pragma once

#include <cstdint>

enum NARO_WM : unsigned int
{
  NARO_WM_NOTIFYICON               = 1360,
  NARO_WM_MINIMIZE                 = 2322,
  NARO_WM_RESTORE                  = 2323,
  NARO_WM_SERVICE_START            = 5156,
  NARO_WM_SERVICE_START_AUTOSTOP   = 5157,
  NARO_WM_SERVICE_START_TEMP       = 5158,
  NARO_WM_SERVICE_START_FOR_LAUNCH = 5159,
  NARO_WM_SELECT_GAME              = 5160,
  NARO_WM_CHECK_FOR_UPDATES        = 5161,
  NARO_WM_SERVICE_STOP             = 9288,
  NARO_WM_GAMEPAD_INPUT            = 9289,
  NARO_WM_COVER_READY              = 9296,
  NARO_WM_UPDATER_RESULTS          = 9297,
  NARO_WM_REFRESH                  = 9298,
  NARO_WM_COVER_CHANGED            = 9299,
  NARO_WM_GAMEPAD_WAKE             = 9300,
  NARO_WM_DRAGDROP                 = 9301,
  NARO_WM_FILE_DETECTION           = 9302,
  NARO_WM_GAME_WINDOW              = 13312,
};

enum NARO_TIMER : unsigned int
{
  NARO_TIMER_AUTOSTOP       = 1337,
  NARO_TIMER_SERVICE_STATE  = 1338,
  NARO_TIMER_HOVER_TIP      = 1341,
  NARO_TIMER_UPDATER        = 1342,
  NARO_TIMER_BALLOON        = 1343,
  NARO_TIMER_DLL_UPDATE     = 1344,
  NARO_TIMER_EFFICIENCY     = 1345,
  NARO_TIMER_STARTUP        = 1346,
  NARO_TIMER_THUMBNAILS     = 1347,
  NARO_TIMER_ANIMATION      = 1348,
  NARO_TIMER_STEAM_LIBRARY  = 1983,  // + library folder index
};

// Global hotkey ids of WM_HOTKEY on the notification window: a number space of their own,
// which only shares the values 1337 and 1338 with the timers.
enum NARO_Hotkeys : unsigned int
{
  NARO_HOTKEY_TOGGLE_HDR    = 1337,
  NARO_HOTKEY_START_SERVICE = 1338,  // with auto-stop, for the game in the foreground
};

// WM_COPYDATA tag of a jump-list hand-over: the letters "OVJL".
constexpr uintptr_t NARO_COPYDATA_JUMPLIST = 0x4F564A4C;

// Class of the notification window by which instances find each other.
constexpr const wchar_t* NARO_NOTIFY_CLASS = L"NARO_NotificationIcon";
