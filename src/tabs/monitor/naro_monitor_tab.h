// The Monitor tab: the service's force start and stop, the refresh speed and the list of
// processes the framework reached (naro_monitor_scanner.h), with each row's process menu
// and the two confirmation windows ("Task Manager", "Reset Whitelist / Blacklist").
//
//   Tab ........... NARO_UI_Tab_DrawMonitor, NARO_MonitorRefreshRequest
//   Rules ......... NARO_Monitor_StatusLook, NARO_Monitor_TypeOf, NARO_Monitor_DescriptionTip,
//                   NARO_Monitor_SortClick, NARO_Monitor_UseTwoColumns
//   Process menu .. NARO_UI_Monitor_DrawProcessMenu, NARO_Monitor_MenuEntries, NARO_Monitor_BrowseFolder,
//                   NARO_Monitor_OpenReset, NARO_Monitor_RemoveMatches, NARO_Monitor_EndTask
#pragma once

#include "naro_monitor_scanner.h"

#include <imgui.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

class NARO_InjectionContext;

// Raised by the shell after the framework's DLL files changed: the scanner reloads the
// framework library at its next scan.
extern std::atomic<bool> NARO_MonitorRefreshRequest;

void NARO_UI_Tab_DrawMonitor (void);

// ---- Rules ------------------------------------------------------------------------------------

struct naro_monitor_look_s
{
  ImVec4      color;
  const char* text;   // untranslated; null for none
};
// The status dot's colour and the status text of a row.
naro_monitor_look_s NARO_Monitor_StatusLook (int32_t status, bool serviceRunning);
// "Steam", "Xbox" or "Windows" for an image path.
const char* NARO_Monitor_TypeOf (const std::string& pathUtf8);
// The description's hover tip: the whole text beyond 73 bytes, the permission tip for a short
// one with "<access denied>", else none.
const char* NARO_Monitor_DescriptionTip (const std::string& description);

struct naro_monitor_sort_s
{
  int  column;
  bool ascending;
  bool writeColumn;      // both values are stored
  bool writeAscending;   // only the direction is stored (or with the column)
};
// The settings after a click on a sortable header.
naro_monitor_sort_s NARO_Monitor_SortClick (int clicked, int column, bool ascending);
// Two columns for the upper block from 750 scaled units on.
bool NARO_Monitor_UseTwoColumns (float availableWidth, float uiScale);

// ---- Process menu -----------------------------------------------------------------------------

struct monitor_list_reset_s
{
  std::string              subject;
  std::vector<std::string> whitelistMatches;
  std::vector<std::string> blacklistMatches;
  std::optional<std::string> builtInWhitelist;
  std::optional<std::string> builtInBlacklist;
  bool                     saveFailed = false;
};

// The end-task target (pid 0: none) and the reset window's state.
monitored_process_s&  NARO_Monitor_EndTaskTarget (void);
monitor_list_reset_s& NARO_Monitor_ListReset     (void);

struct naro_monitor_menu_s
{
  bool actions   = false;   // the "Actions:" submenu and "Browse" (the record has a path)
  bool whitelist = false;
  bool blacklist = false;
  bool reset     = false;
};
naro_monitor_menu_s NARO_Monitor_MenuEntries (const monitored_process_s& record);
// "Browse"'s status-bar text: the path without its last component and the separators
// before it; empty for a bare name.
std::string NARO_Monitor_BrowseFolder (const std::wstring& path);

// The menu's actions, with the controller whose lists they change.
void NARO_Monitor_Blacklist   (NARO_InjectionContext& ctx, const monitored_process_s& record);
void NARO_Monitor_OpenReset   (NARO_InjectionContext& ctx, const monitored_process_s& record);
// "Remove": true when both lists were saved (the window closes).
bool NARO_Monitor_RemoveMatches (NARO_InjectionContext& ctx);
// "End Process": ends the target when its image is still the one listed; clears the target.
void NARO_Monitor_EndTask     (void);
// The process's image path in drive-letter form, as the scanner reads it; empty when unknown.
std::wstring NARO_Monitor_ReadImagePath (DWORD pid);

void NARO_UI_Monitor_DrawProcessMenu (monitored_process_s record);
void NARO_UI_Monitor_DrawConfirmWindows (NARO_InjectionContext& ctx);
