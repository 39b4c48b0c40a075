// Each row's process menu and the two confirmation windows of the Monitor tab.
#include "naro_monitor_tab.h"

#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_ntprocess.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui_internal.h>

namespace
{
  // Looks the text up without a context; the English text is the key.
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  constexpr float menu_hold_seconds = 0.15f;

  void QuarterLine (void)
  {
    // A gap of a quarter of a text line including its spacing, so it grows with the font size.
    ImGui::Dummy (ImVec2 (0, ImGui::GetFontSize () * 0.25f + ImGui::GetStyle ().ItemSpacing.y * 0.25f));
  }

  bool JustHeld (ImGuiKey key)
  {
    const ImGuiKeyData* k = ImGui::GetKeyData (key);
    // True in the frame where the hold time passes the limit: 0.14 s in the last frame and 0.16 s
    // now. ImGui keeps a negative duration for a key that is up, so the last test demands that it
    // was down in the previous frame.
    return k->DownDuration >= menu_hold_seconds && k->DownDurationPrev <= menu_hold_seconds && k->DownDurationPrev >= 0.0f;
  }
}

// This record and the reset state below connect the row menus with the confirmation windows. A pid
// of 0 or an empty subject means that no window is wanted, so assigning a fresh value closes it.
monitored_process_s& NARO_Monitor_EndTaskTarget (void) { static monitored_process_s target; return target; }
monitor_list_reset_s& NARO_Monitor_ListReset (void) { static monitor_list_reset_s reset; return reset; }

naro_monitor_menu_s NARO_Monitor_MenuEntries (const monitored_process_s& record)
{
  naro_monitor_menu_s m;
  m.actions   = !record.pathUTF8.empty ();
  // With a known path, listState 1 offers Whitelist and Blacklist, 0 offers only Reset, and any
  // other value offers Blacklist and Reset. Without a path all four are false, and just End task
  // remains in the menu.
  m.whitelist = m.actions && record.listState == 1;
  m.blacklist = m.actions && record.listState != 0;
  m.reset     = m.actions && record.listState != 1;
  return m;
}

std::string NARO_Monitor_BrowseFolder (const std::wstring& path)
{
  const size_t cut = path.find_last_of (L"\\/");
  if (cut == std::wstring::npos)
    return std::string ();
  // Stepping back over separators also drops doubled ones: C:\Games\a.exe gives C:\Games, and
  // C:\a.exe gives C: without a backslash. A path with nothing but separators before the name
  // gives an empty string.
  const size_t end = path.find_last_not_of (L"\\/", cut);
  return end == std::wstring::npos ? std::string () : OV_WideToUTF8 (path.substr (0, end + 1));
}

void NARO_Monitor_Blacklist (NARO_InjectionContext& ctx, const monitored_process_s& record)
{
  // A path carrying this marker is not a real file location and must not become a pattern in the
  // user's list.
  if (record.pathUTF8.find ("InvalidPath") == std::string::npos)
    ctx.AddPathToUserList (record.pathUTF8, false);
}

void NARO_Monitor_OpenReset (NARO_InjectionContext& ctx, const monitored_process_s& record)
{
  monitor_list_reset_s& r = NARO_Monitor_ListReset ();
  // Starts from an empty state, so that matches, built-in patterns and the saveFailed mark of an
  // earlier window do not show up in this one.
  r = monitor_list_reset_s ();
  const size_t cut = record.path.find_last_of (L"\\/");
  // The file name is the window's title subject and also its open sign. A path without any
  // separator is used whole.
  r.subject          = OV_WideToUTF8 (cut == std::wstring::npos ? record.path : record.path.substr (cut + 1));
  r.whitelistMatches = ctx.GetMatchingUserListPatterns (record.pathUTF8, true);
  r.blacklistMatches = ctx.GetMatchingUserListPatterns (record.pathUTF8, false);
  // The call returns null when no built-in pattern matches; the field then stays unset and its
  // notice is not shown.
  if (const char* w = NARO_InjectionContext::GetBuiltInPatternMatch (record.pathUTF8, true))
    r.builtInWhitelist = w;
  if (const char* b = NARO_InjectionContext::GetBuiltInPatternMatch (record.pathUTF8, false))
    r.builtInBlacklist = b;
}

bool NARO_Monitor_RemoveMatches (NARO_InjectionContext& ctx)
{
  monitor_list_reset_s& r = NARO_Monitor_ListReset ();
  const bool okW = ctx.RemoveUserListPatterns (r.whitelistMatches, true);
  // Both lists are tried even if the first fails. A list that succeeded is cleared, so the window
  // goes on showing only what is still to be removed, and pressing Remove again repeats just that
  // part.
  const bool okB = ctx.RemoveUserListPatterns (r.blacklistMatches, false);
  if (okW) r.whitelistMatches.clear ();
  if (okB) r.blacklistMatches.clear ();
  if (okW && okB)
  {
    // Clearing the state also empties subject, which closes the window. After a failure the state
    // stays and the window shows the warning.
    r = monitor_list_reset_s ();
    return true;
  }
  r.saveFailed = true;
  return false;
}

std::wstring NARO_Monitor_ReadImagePath (DWORD pid)
{
  const naro_ntprocess_ops_s& nt = NARO_NtProcess_Ops ();
  // The limited right is enough to ask for the image name. A process that cannot be opened gives
  // an empty path, which callers have to treat as unknown.
  HANDLE process = nt.openProcess (PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (process == nullptr)
    return L"";
  // Zeroed first, so the buffer is a valid empty string if the call writes nothing.
  wchar_t image [MAX_PATH] = { };
  nt.imageFileName (process, image, MAX_PATH);
  nt.closeHandle (process);
  return NARO_Monitor_ToDrivePath (image, nt.driveMap ());
}

void NARO_Monitor_EndTask (void)
{
  monitored_process_s& target = NARO_Monitor_EndTaskTarget ();
  // The list may be seconds old and the confirmation waited without limit: a PID that now
  // names another image is not ended.
  bool same = true;
  if (!target.path.empty ())
  {
    const std::wstring now = NARO_Monitor_ReadImagePath (target.pid);
    // Only a proven mismatch stops the action: an image that cannot be read now, or a record
    // without a path, lets it go on. If the PID was reused and now reads as another program, the
    // process is left alone and the log says so.
    same = now.empty () || NARO_IsSameImagePath (now, target.path);
    if (!now.empty () && !same)
      LOG_WARNING << "Not ending process " << target.pid << ": its image is now " << now << ", not " << target.path;
  }
  if (same)
  {
    HANDLE process = OpenProcess (PROCESS_TERMINATE, FALSE, target.pid);
    if (process != nullptr && process != INVALID_HANDLE_VALUE)
    {
      TerminateProcess (process, 0);
      CloseHandle (process);
    }
  }
  // Done last, since pid and path are needed above, and done in every case, so the window closes
  // even when nothing was ended.
  target = monitored_process_s ();
}

// Call this right after the row's item, since the hover and focus tests refer to the last item
// drawn. The popup name is the same for each row, so the caller needs a distinct ID on the stack.
// The record is a copy and stays unchanged while the menu acts on it.
void NARO_UI_Monitor_DrawProcessMenu (monitored_process_s record)
{
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  bool byNavigation = false;
  if (ImGui::IsItemHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
    ImGui::OpenPopup ("ProcessMenu");
  else if (ImGui::IsItemFocused ())
  {
    const ImGuiKeyData* a = ImGui::GetKeyData (ImGuiKey_GamepadFaceDown);
    // A went down in the previous frame: a tap released already counts as well.
    if ((a->DownDurationPrev == 0.0f && a->DownDuration != 0.0f) ||
        JustHeld (ImGuiKey_GamepadFaceDown) || JustHeld (ImGuiKey_Enter))
    {
      ImGui::OpenPopup ("ProcessMenu");
      byNavigation = true;
    }
  }
  // A popup opened by key or gamepad has no useful mouse position, so it is placed to the right of
  // the row's start. The call must come directly before BeginPopup, which uses it up.
  if (byNavigation)
    ImGui::SetNextWindowPos (ImVec2 (ImGui::GetCursorScreenPos ().x + 250.0f * scale, ImGui::GetCursorScreenPos ().y));
  if (!ImGui::BeginPopup ("ProcessMenu", ImGuiWindowFlags_NoMove))
    return;
  const naro_monitor_menu_s m = NARO_Monitor_MenuEntries (record);
  if (m.actions)
  {
    if (ImGui::BeginMenu ((std::string ("\xEF\x95\x92 ") + _Tr ("Actions:")).c_str ()))
    {
      if (m.whitelist && ImGui::MenuItem ((std::string ("\xEF\x80\x8C ") + _Tr ("Whitelist")).c_str ()))
        ctx.WhitelistPath (record.pathUTF8);
      if (m.blacklist && ImGui::MenuItem ((std::string ("\xEF\x81\x9E ") + _Tr ("Blacklist")).c_str ()))
        NARO_Monitor_Blacklist (ctx, record);
      if (m.reset)
      {
        if (ImGui::MenuItem ((std::string ("\xEF\x8B\xAA ") + _Tr ("Reset")).c_str ()))
          NARO_Monitor_OpenReset (ctx, record);
        NARO_ImGui_SetHoverTip (_Tr ("Remove the whitelist and blacklist patterns matching this process."));
      }
      ImGui::EndMenu ();
    }
    ImGui::Separator ();
    if (ImGui::MenuItem ((std::string ("\xEF\x81\xBC ") + _Tr ("Browse")).c_str ()))
      NARO_Util_FileExplorer_SelectFile (record.path);
    NARO_ImGui_SetMouseCursorHand ();
    if (ImGui::IsItemHovered ())
      NARO_ImGui_SetHoverText (NARO_Monitor_BrowseFolder (record.path));
    ImGui::Separator ();
  }
  if (ImGui::MenuItem ((std::string ("\xEF\x8B\x93 ") + _Tr ("End task")).c_str ()))
    NARO_Monitor_EndTaskTarget () = record;
  ImGui::EndPopup ();
}

// Draws each window while its shared state is filled. Call it outside the row loop, once per
// frame, as both windows belong to the tab and not to a row.
void NARO_UI_Monitor_DrawConfirmWindows (NARO_InjectionContext& ctx)
{
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  const ImGuiStyle& style = ImGui::GetStyle ();
  const ImVec4 argColor = ImColor::HSV (0.11f, 1.0f, 1.0f);

  monitored_process_s& target = NARO_Monitor_EndTaskTarget ();
  if (target.pid != 0)
  {
    if (NARO_ImGui_BeginPopupModal (NARO_L10n::GetInstance ().TranslateLabel (nullptr, "", "Task Manager###TaskManagerMonitor"),
                                    ImVec2 (400.0f * scale, 0.0f), ImGuiWindowFlags_AlwaysAutoResize, true))
    {
      const std::string name = OV_WideToUTF8 (target.name);
      NARO_ImGui_TextArg (_Tr ("Do you want to end {0}?"), name.c_str (), argColor);
      QuarterLine ();
      ImGui::TextWrapped ("%s", _Tr ("If an open program is associated with this process, it will close and you will lose any unsaved data. "
                                     "If you end a system process, it might result in system instability. Are you sure you want to continue?"));
      QuarterLine ();
      // Both buttons share the width of the longer translated label plus padding, but at least 100
      // scaled pixels.
      const float w = std::max ({ 100.0f * scale, ImGui::CalcTextSize (_Tr ("End Process")).x + 2 * style.FramePadding.x,
                                  ImGui::CalcTextSize (_Tr ("Cancel")).x + 2 * style.FramePadding.x });
      // Right-aligns the pair: a content edge at 392, a width of 100 and a spacing of 8 put the
      // first button at 184.
      ImGui::SetCursorPosX (ImGui::GetContentRegionMax ().x - 2 * w - style.ItemSpacing.x);
      if (ImGui::Button (_Tr ("End Process"), ImVec2 (w, 25.0f * scale)))
        NARO_Monitor_EndTask ();
      ImGui::SameLine ();
      if (ImGui::Button (_Tr ("Cancel"), ImVec2 (w, 25.0f * scale)))
        target = monitored_process_s ();
    }
    NARO_ImGui_EndPopupModal ();
  }

  monitor_list_reset_s& r = NARO_Monitor_ListReset ();
  if (!r.subject.empty ())
  {
    if (NARO_ImGui_BeginPopupModal (NARO_L10n::GetInstance ().TranslateLabel (nullptr, "", "Reset Whitelist / Blacklist###ResetUserListMonitor"),
                                    ImVec2 (500.0f * scale, 0.0f), ImGuiWindowFlags_AlwaysAutoResize, true))
    {
      // Read once, before the Remove button can empty the lists, so the push and pop of the
      // disabled state agree.
      const bool anyUser = !r.whitelistMatches.empty () || !r.blacklistMatches.empty ();
      NARO_ImGui_TextArg (_Tr ("Patterns matching {0}:"), r.subject.c_str (), argColor);
      QuarterLine ();
      auto list = [] (const std::vector<std::string>& patterns, bool white) {
        if (patterns.empty ())
          return;
        ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (white ? NARO_Success : NARO_Failure), "%s", white ? "\xEF\x83\xBE" : "\xEF\x85\x86");
        ImGui::SameLine ();
        ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr (white ? "Whitelist:" : "Blacklist:"));
        for (const std::string& p : patterns)
        {
          ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "\xE2\x80\xA2 ");
          ImGui::SameLine ();
          // Unformatted, because a pattern may contain a percent sign, which a format string would
          // interpret.
          ImGui::TextUnformatted (p.c_str ());
        }
        QuarterLine ();
      };
      list (r.whitelistMatches, true);
      list (r.blacklistMatches, false);
      if (!anyUser)
      {
        ImGui::TextWrapped ("%s", _Tr ("No whitelist or blacklist patterns of yours match this process."));
        QuarterLine ();
      }
      ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
      if (r.builtInWhitelist)
      {
        ImGui::TextWrapped ("%s", NARO_L10n_Format ("The process is also whitelisted by the built-in pattern \"{0}\", which cannot be removed.", *r.builtInWhitelist).c_str ());
        QuarterLine ();
      }
      if (r.builtInBlacklist)
      {
        ImGui::TextWrapped ("%s", NARO_L10n_Format ("The process is also blacklisted by the built-in pattern \"{0}\", which cannot be removed.", *r.builtInBlacklist).c_str ());
        QuarterLine ();
      }
      ImGui::PopStyleColor ();
      if (anyUser)
      {
        ImGui::TextWrapped ("%s", _Tr ("Removing a pattern affects every application it matches, not just this one. Do you want to remove the patterns listed above?"));
        QuarterLine ();
      }
      if (r.saveFailed)
      {
        // Appears after a failed removal, above the patterns that remain, and goes away when the
        // state is reset.
        ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "%s", _Tr ("The changes could not be saved!"));
        QuarterLine ();
      }
      const float w = std::max (100.0f * scale, std::max (ImGui::CalcTextSize (_Tr ("Remove")).x, ImGui::CalcTextSize (_Tr ("Cancel")).x) + 2 * style.FramePadding.x);
      ImGui::SetCursorPosX (ImGui::GetContentRegionMax ().x - 2 * w - style.ItemSpacing.x);
      // Only the user's own patterns can be removed.
      NARO_ImGui_PushDisableState (!anyUser);
      const bool remove = ImGui::Button (_Tr ("Remove"), ImVec2 (w, 25.0f * scale));
      NARO_ImGui_PopDisableState (!anyUser);
      // Runs after the disabled state is popped. It may reset the shared state, but r refers to
      // the static object and stays valid for the Cancel button below.
      if (remove)
        NARO_Monitor_RemoveMatches (ctx);
      ImGui::SameLine ();
      if (ImGui::Button (_Tr ("Cancel"), ImVec2 (w, 25.0f * scale)))
        r = monitor_list_reset_s ();
    }
    NARO_ImGui_EndPopupModal ();
  }
}
