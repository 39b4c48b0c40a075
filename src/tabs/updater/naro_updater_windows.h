// The updater's three windows (changelog, automatic-update notice, updater) inside the
// main window, and the pieces they are built of.  NARO_Updater::DrawNotification opens
// one; NARO_UI_DrawUpdaterWindows draws them every frame.
#pragma once

#include <imgui.h>

#include "utility/updater/naro_updater.h"

// A read-only, scrolling, selectable box over a text block (null: nothing; no bytes: the
// kind's placeholder line).
void NARO_UI_DrawChangesBox (NARO_Updater::ChangesText* block, int kind, ImVec2 size);
// Which scrollbars the box needs for content of that size in an area of that size.
struct naro_changes_scrollbars_s
{
  bool vertical   = false;
  bool horizontal = false;
};
naro_changes_scrollbars_s NARO_UI_ChangesBoxScrollbars (ImVec2 content, ImVec2 available, float scrollbarSize);
// Ctrl+W, or Escape with no active item and no popup, routed to the focused window.
bool NARO_UI_IsCloseShortcutPressed (void);
// One line centred in the remaining width, or wrapped when it does not fit.
void NARO_UI_TextCenteredOrWrapped (const ImVec4& color, const char* text);
// The window titles' label and identity ("Changelog (Website)###Changelog-3").
std::string NARO_UI_UpdaterWindowTitle (int kind, bool offerNewer, const std::string& channelName, int counter);
// The updater window's installer parameters.
std::wstring NARO_UI_UpdaterInstallParameters (bool serviceRunning, bool serviceAutoStops, const std::wstring& folder);
