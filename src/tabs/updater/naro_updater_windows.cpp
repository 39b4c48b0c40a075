/*
 * Opens, draws and closes three windows: the changelog, the notice about an update that was
 * installed automatically, and the updater with its download, install, rollback and ignore
 * actions. DrawNotification draws nothing: it marks a window open under a fresh title or asks for
 * an open one to be raised, and NARO_UI_DrawUpdaterWindows, run once per frame, then draws those
 * that are open. The first call of that function also decides whether the notice is due. The text
 * boxes are sized from the height of the controls below them as measured in the previous frame, so
 * the layout settles one frame after a change.
 */
#include "naro_updater_windows.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_fonts.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Goes into the ID of each opened window, so a reopened window is a new one to ImGui and does
  // not inherit the collapsed state or placement of its predecessor.
  int   s_titleCounter = 0;
  // Zero until the first measurement: the text box then takes all the remaining height for one
  // frame and makes room for the controls in the next.
  float s_lowerHeight [2] = { 0.0f, 0.0f };  // changelog and notice; updater
  // -1 becomes 1 (due, waiting for focus) or 0 (not due, or already opened), and never returns to
  // -1.
  int   s_noticeDue = -1;                     // undecided until the first frame
  // Indexed by window kind, set by DrawNotification and consumed by _Begin.
  bool  s_raise [3] = { };                    // expand and focus in the next frame

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // Never returns null: without version data the caller gets a shared default-constructed object
  // and can dereference the result directly.
  std::shared_ptr<const naro_ov_versions_s> _Versions (void)
  {
    std::shared_ptr<const naro_ov_versions_s> v = NARO_InjectionContext::GetInstance ().GetVersions ();
    static const std::shared_ptr<const naro_ov_versions_s> none = std::make_shared<naro_ov_versions_s> ();
    return v ? v : none;
  }

  // Equal versions count as not newer, so the updater window then shows its rollback wording.
  bool _OfferNewer (const NARO_Updater::UpdateInfo& info)
  {
    return NARO_Util_CompareVersionStringsA (info.version, _Versions ()->dll64_utf8) > 0;
  }

  // A quarter of a text line with its spacing: font size 16 and spacing 4 give a gap of 5.
  float _Gap (void)
  {
    return (ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y) * 0.25f;
  }

  // At least 100 units at the current scale (150 at a scale of 1.5), more for a long translation.
  // The true argument leaves anything after "##" in the label out of the measurement.
  float _ButtonWidth (const char* label)
  {
    const float scale = NARO_ImGui_UIScale;
    return std::max (100.0f * scale, ImGui::CalcTextSize (label, nullptr, true).x + 2.0f * ImGui::GetStyle ().FramePadding.x);
  }

  bool _Button (const char* label, float width)
  {
    const bool pressed = ImGui::Button (label, ImVec2 (width, 25.0f * NARO_ImGui_UIScale));
    // While the button is held, the flag is cleared so that dragging from the button does not
    // count as moving the window.
    if (ImGui::IsItemActive ())
      NARO_MouseDragMoveAllowed = false;
    return pressed;
  }

  // Starts a row of buttons of one width, centred.
  void _CenterRow (int buttons, float width)
  {
    // Must be the spacing _NextInRow uses, or the row is off centre. Three buttons of 100 with a
    // gap of 16 take 332; in 500 available, the row is indented by 84.
    const float gap   = 2.0f * ImGui::GetStyle ().ItemSpacing.x;
    const float total = buttons * width + (buttons - 1) * gap;
    const float x     = (ImGui::GetContentRegionAvail ().x - total) * 0.5f;
    // A row wider than the window starts at the left edge instead of moving out of it.
    if (x > 0.0f)
      ImGui::SetCursorPosX (ImGui::GetCursorPosX () + x);
  }

  void _NextInRow (void)
  {
    ImGui::SameLine (0.0f, 2.0f * ImGui::GetStyle ().ItemSpacing.x);
  }

  // The common frame: size limits, first placement, Begin.  True when the content shows.
  bool _Begin (NARO_Updater::WindowState& window, int kind)
  {
    const ImGuiViewport* viewport = ImGui::GetMainViewport ();
    const float scale = NARO_ImGui_GetWindowScale (window.title.c_str ());
    ImVec2 minimum (500.0f * scale, 300.0f * scale);
    // The minimum size may not exceed the monitor's work area, otherwise the window could not fit
    // on a small or highly scaled display.
    minimum.x = std::min (minimum.x, viewport->WorkSize.x);
    minimum.y = std::min (minimum.y, viewport->WorkSize.y);
    ImGui::SetNextWindowSizeConstraints (minimum, ImVec2 (FLT_MAX, FLT_MAX));
    NARO_ImGui_SetNextWindowPosClamped (viewport->GetCenter (),
                                        ImVec2 (900.0f * NARO_ImGui_UIScale, 600.0f * NARO_ImGui_UIScale), ImGuiCond_Appearing);
    // One-shot: the request is dropped before it is applied, so the user can collapse the window
    // again afterwards. Both calls act on the next window and therefore have to precede Begin.
    if (s_raise [kind])
    {
      s_raise [kind] = false;
      ImGui::SetNextWindowCollapsed (false);
      ImGui::SetNextWindowFocus ();
    }
    // The caller has to call End whether or not this reports visible content. The close button
    // writes straight to window.open.
    const bool shown = ImGui::Begin (window.title.c_str (), &window.open, ImGuiWindowFlags_NoSavedSettings);
    // Captured in the first frame after opening; DrawNotification needs it to restore an existing
    // window.
    if (window.hWnd == nullptr)
      window.hWnd = NARO_ImGui_hWnd;
    // Tested between Begin and End because the shortcut is routed to the window being built.
    if (shown && NARO_UI_IsCloseShortcutPressed ())
      window.open = false;
    return shown;
  }

  void _MinimizeButton (void)
  {
    if (NARO_ImGui_MinimizeButton ())
      ImGui::SetWindowCollapsed (true);
  }
}

// ---- Pieces ---------------------------------------------------------------------------------

bool NARO_UI_IsCloseShortcutPressed (void)
{
  // When the last submitted item is disabled, neither shortcut is considered.
  if ((ImGui::GetItemFlags () & ImGuiItemFlags_Disabled) != 0)
    return false;
  // The keys only count for the focused window, so one key press does not close several windows.
  const ImGuiInputFlags route = ImGuiInputFlags_RouteFocused;
  bool pressed = ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_W, route);
  // Escape also cancels an active item and closes popups, so it closes the window only when
  // neither is there to take it. Ctrl + W has no such condition. Shortcut stands first in the
  // chain so that its route is requested even when the later tests fail.
  if (ImGui::Shortcut (ImGuiKey_Escape, route) && ! ImGui::IsAnyItemActive () &&
      ! ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    pressed = true;
  return pressed;
}

void NARO_UI_TextCenteredOrWrapped (const ImVec4& color, const char* text)
{
  // Rounded up so that a fraction of a pixel cannot make the text count as fitting. Null is
  // treated as an empty text.
  const float width = text != nullptr ? std::ceil (ImGui::CalcTextSize (text).x) : 0.0f;
  const float avail = ImGui::GetContentRegionAvail ().x;
  // A text 300 wide in 400 available is indented by 50; one that is too wide goes to the other
  // branch and starts at the left.
  if (width <= avail)
  {
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + (avail - width) * 0.5f);
    ImGui::TextColored (color, "%s", text != nullptr ? text : "");
  }
  else
    NARO_ImGui_ColoredText (color, text != nullptr ? text : "");
}

// Each scrollbar takes space from the other direction, so one can make the other necessary. The
// horizontal bar is first estimated, then the vertical one is settled from it, then the horizontal
// one again. With 100 x 100 available and bars of 10, content of 95 x 105 needs both: the vertical
// bar leaves a width of only 90. Content of 95 x 95 needs none.
naro_changes_scrollbars_s NARO_UI_ChangesBoxScrollbars (ImVec2 content, ImVec2 available, float s)
{
  naro_changes_scrollbars_s bars;
  const bool provisional = content.x > (content.y > available.y ? available.x - s : available.x);
  bars.vertical   = content.y > (provisional ? available.y - s : available.y);
  bars.horizontal = content.x > (bars.vertical ? available.x - s : available.x);
  return bars;
}

void NARO_UI_DrawChangesBox (NARO_Updater::ChangesText* block, int kind, ImVec2 size)
{
  static const char* const Scroll  [] = { "##ScrollChangelog", "##ScrollAutoUpdate", "##ScrollUpdater", "##ScrollFallback" };
  static const char* const Changes [] = { "##ChangesChangelog", "##ChangesAutoUpdate", "##ChangesUpdater", "##ChangesFallback" };
  static const char* const Empty   [] = { "No historical changes detected...", "No changes detected...",
                                          "The update does not contain any release notes...",
                                          "This should not be poss... What did you do?! ;)" };
  if (block == nullptr)
    return;
  // A kind outside 0..2 uses the fourth entry of each table, so the lookups stay in range.
  const int k = kind >= 0 && kind <= 2 ? kind : 3;
  if (block->text.empty ())
  {
    ImGui::TextDisabled ("%s", _Tr (Empty [k]));
    return;
  }
  const float fontSize = ImGui::GetFontSize ();
  // Measuring every line is costly, so the width is kept until the font size changes. Text
  // replaced in the same block is not measured again unless measuredFontSize is reset too.
  if (fontSize != block->measuredFontSize)
  {
    block->measuredFontSize = fontSize;
    block->measuredWidth    = 0.0f;
    const char* begin = block->text.data ();
    const char* end   = begin + block->text.size ();
    while (begin < end)
    {
      const char* lineEnd = std::find (begin, end, '\n');
      // The buffer holds the text with its terminator, so a line is measured only up to the first
      // NUL. Empty lines add no width.
      const char* textEnd = std::find (begin, lineEnd, '\0');
      if (textEnd > begin)
        block->measuredWidth = std::max (block->measuredWidth, std::ceil (ImGui::CalcTextSize (begin, textEnd).x));
      begin = lineEnd + 1;
    }
  }
  const ImGuiStyle& style = ImGui::GetStyle ();
  const ImVec2 content (block->measuredWidth + 2.0f * style.FramePadding.x, fontSize * block->lines + 2.0f * style.FramePadding.y);
  const naro_changes_scrollbars_s bars = NARO_UI_ChangesBoxScrollbars (content, size, style.ScrollbarSize);
  ImGuiWindowFlags flags = ImGuiWindowFlags_HorizontalScrollbar;
  // The bars are forced on to match the prediction, because the field below is sized with their
  // thickness already subtracted.
  if (bars.vertical)
    flags |= ImGuiWindowFlags_AlwaysVerticalScrollbar;
  if (bars.horizontal)
    flags |= ImGuiWindowFlags_AlwaysHorizontalScrollbar;
  if (ImGui::BeginChild (Scroll [k], size, ImGuiChildFlags_None, flags))
  {
    // The field fills the visible area or grows to the content, so scrolling happens in the child
    // window and not in the input box. For a size of 600 x 300, bars of 14 and content of 800 x
    // 900, the field is 800 x 900.
    const ImVec2 field (std::max (size.x - (bars.vertical ? style.ScrollbarSize : 0.0f), content.x),
                        std::max (size.y - (bars.horizontal ? style.ScrollbarSize : 0.0f), content.y));
    NARO_ImGui_PushReadOnlyItem ();
    ImGui::InputTextMultiline (Changes [k], block->text.data (), block->text.size (), field,
                               ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoHorizontalScroll);
    NARO_ImGui_PopReadOnlyItem ();
    NARO_ImGui_AutoScroll (false, "##AutoScrollChangelog");
  }
  // Required even when BeginChild returned false.
  ImGui::EndChild ();
}

// ImGui takes the ID only from "###" on, so the translated label and channel name do not affect
// it. The counter alone tells two openings of one kind apart. The kind has to be within 0..2, as
// it indexes Ids unchecked.
std::string NARO_UI_UpdaterWindowTitle (int kind, bool offerNewer, const std::string& channelName, int counter)
{
  static const char* const Ids [] = { "###Changelog-", "###AutoUpdate-", "###Updater-" };
  const char* label = kind == NARO_UPDATER_WINDOW_CHANGELOG  ? "Changelog"
                    : kind == NARO_UPDATER_WINDOW_AUTOUPDATE ? "An update was installed automatically"
                    : offerNewer                             ? "Version Available" : "Rollback Available";
  std::string title = _Tr (label);
  if (! channelName.empty ())
    title += " (" + channelName + ")";
  return title + Ids [kind] + std::to_string (counter);
}

// The installer is asked to start the service only if it is running now and is not in its
// auto-stop mode: running without auto-stop gives 1, every other combination 0. The quotes keep a
// folder with spaces in one argument.
std::wstring NARO_UI_UpdaterInstallParameters (bool serviceRunning, bool serviceAutoStops, const std::wstring& folder)
{
  return OV_FormatStringW (L"/VerySilent /NoRestart /Shortcuts=false /StartService=%d /DIR=\"%ws\"",
                           serviceRunning && ! serviceAutoStops ? 1 : 0, folder.c_str ());
}

// ---- The windows ---------------------------------------------------------------------------

void NARO_Updater::DrawNotification (int kind)
{
  if (kind < 0 || kind > 2)
    return;
  WindowState& window = windows [kind];
  // An open window without a handle has been requested but not drawn yet; it falls through and
  // simply gets a new title.
  if (window.open && window.hWnd != nullptr)
  {
    // Minimized and hidden need different commands, and both come before the window is brought to
    // the foreground.
    if (IsIconic (window.hWnd))
      ShowWindow (window.hWnd, SW_RESTORE);
    else if (! IsWindowVisible (window.hWnd))
      ShowWindow (window.hWnd, SW_SHOW);
    SetForegroundWindow (window.hWnd);
    // The lines above act on the system window only; expanding and focusing the ImGui window has
    // to wait for its next Begin.
    s_raise [kind] = true;
    return;
  }
  // The title is fixed at opening, since changing the ID part while the window is open would make
  // it a different window. The version comparison is made for the updater kind only.
  window.title = NARO_UI_UpdaterWindowTitle (kind, kind == NARO_UPDATER_WINDOW_UPDATER && _OfferNewer (*current),
                                             selectedChannel->first, s_titleCounter++);
  // Cleared so that _Begin stores the handle of the new window.
  window.hWnd  = nullptr;
  window.open  = true;
}

void NARO_Updater::DrawChangelogWindow (WindowState& window, int kind)
{
  if (! window.open)
    return;
  const bool wasOpen = window.open;
  if (_Begin (window, kind))
  {
    const std::string version = "Orvane v " + _Versions ()->dll64_utf8;
    const char* const args [] = { version.c_str () };
    NARO_ImGui_TextArgs (_Tr ("You are currently using {0}"), args, NARO_ImGui_GetStyleColorVec4 (NARO_Info));
    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));

    // Hides the keyboard navigation frame around the text box. This and the text colour are popped
    // together after the box.
    ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
    // Without a monospace font the current one stays, and the pop below is skipped under the same
    // condition.
    ImFont* mono = NARO_ImGui_MonospaceFont;
    if (mono != nullptr)
      ImGui::PushFont (mono, std::floor (mono->LegacySize * NARO_ImGui_UIScale));
    const ImVec2 avail = ImGui::GetContentRegionAvail ();
    // The changelog shows the history of the selected version's record, the notice the updater's
    // own changes text. The height stays at 1 or more because ImGui reads zero or negative child
    // sizes as relative to the remaining space.
    NARO_UI_DrawChangesBox (kind == NARO_UPDATER_WINDOW_CHANGELOG ? &current->historyText : &changes, kind,
                            ImVec2 (avail.x, std::max (1.0f, avail.y - s_lowerHeight [0])));
    if (mono != nullptr)
      ImGui::PopFont ();
    ImGui::PopStyleColor (2);

    const float lowerTop = ImGui::GetCursorPosY ();
    _MinimizeButton ();
    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    const char* close = NARO_L10n::GetInstance ().TranslateLabel (nullptr, "", "Close");
    const float width = _ButtonWidth (close);
    _CenterRow (1, width);
    if (_Button (close, width))
      window.open = false;
    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    // Everything drawn since lowerTop is what the text box has to leave free in the next frame.
    s_lowerHeight [0] = ImGui::GetCursorPosY () - lowerTop;
  }
  ImGui::End ();
  // Closing the notice acknowledges it: the stored version is emptied, so the comparison in
  // NARO_UI_DrawUpdaterWindows fails at the next start. A notice left open when the program ends
  // keeps the value.
  if (kind == NARO_UPDATER_WINDOW_AUTOUPDATE && wasOpen && ! window.open)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    s.wsAutoUpdateVersion.clear ();
    s.regKVAutoUpdateVersion.putValueCopy (s.wsAutoUpdateVersion);
  }
}

void NARO_Updater::DrawUpdaterWindow (WindowState& window)
{
  if (! window.open)
    return;
  const bool wasOpen = window.open;
  // The request goes from 1 to 2 once the window is being drawn, and to 0 when it closes.
  if (NARO_UpdaterWindowRequest == 1)
    NARO_UpdaterWindowRequest = 2;
  if (_Begin (window, NARO_UPDATER_WINDOW_UPDATER))
  {
    UpdateInfo&  info   = *current;
    // Decides the accent colour, the notice, the main button's label and whether Ignore is
    // offered.
    const bool   newer  = _OfferNewer (info);
    const ImVec4 accent = NARO_ImGui_GetStyleColorVec4 (newer ? NARO_Success : NARO_Warning);
    const char*  notice = newer ? _Tr ("This version is newer than the currently installed.")
                                : _Tr ("WARNING: You are about to roll back Orvane as this version is older than the currently installed!");
    const bool   ready  = (info.status & NARO_UPDATE_INSTALLER) != 0;

    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    const char* headline = ready ? _Tr ("{0} is ready to be installed.") : _Tr ("{0} is available for download.");
    // Used only to measure the line for centring; the text is drawn from the unfilled headline so
    // that the argument can have its own colour. A translation without {0} is measured as it
    // stands.
    std::string filled = headline;
    if (const size_t at = filled.find ("{0}"); at != std::string::npos)
      filled.replace (at, 3, info.description);
    const float offset = (ImGui::GetContentRegionAvail ().x - ImGui::CalcTextSize (filled.c_str ()).x) * 0.5f;
    if (offset > 0.0f)
      ImGui::SetCursorPosX (ImGui::GetCursorPosX () + offset);
    const char* const args [] = { info.description.c_str () };
    NARO_ImGui_TextArgs (headline, args, accent);

    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    if ((info.status & NARO_UPDATE_FAILED) != 0)
    {
      const ImVec4 warning = NARO_ImGui_GetStyleColorVec4 (NARO_Warning);
      NARO_ImGui_ColoredText (warning, _Tr ("A failed download was detected! Click Download below to try again."));
      NARO_ImGui_ColoredText (warning, _Tr ("In case of continued errors, consult NARO.log for more details."));
      NARO_ImGui_SpacingSmall ();
    }
    ImGui::TextWrapped ("%s", _Tr ("Target Folder:"));
    const std::string folder = OV_WideToUTF8 (NARO_PathCache::GetInstance ().installFolder);
    NARO_ImGui_ColoredText (NARO_ImGui_GetStyleColorVec4 (NARO_Info), folder.c_str ());

    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    // Without release notes there is no box, and the notice and buttons move up.
    if (! info.releaseNotesText.text.empty ())
    {
      if (! info.installedDescription.empty ())
      {
        const char* const from [] = { info.installedDescription.c_str () };
        NARO_ImGui_TextArgs (_Tr ("Changes from {0}:"), from, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
      }
      else
        ImGui::TextUnformatted (_Tr ("Changes:"));
      const ImVec2 avail = ImGui::GetContentRegionAvail ();
      NARO_UI_DrawChangesBox (&info.releaseNotesText, NARO_UPDATER_WINDOW_UPDATER,
                              ImVec2 (avail.x, std::max (1.0f, avail.y - s_lowerHeight [1])));
      ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    }

    const float lowerTop = ImGui::GetCursorPosY ();
    NARO_UI_TextCenteredOrWrapped (accent, notice);
    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));

    NARO_L10n& l10n = NARO_L10n::GetInstance ();
    // Download while no installer is present, otherwise Update or Rollback depending on the
    // comparison.
    const char* main   = l10n.TranslateLabel (nullptr, "", ! ready ? "Download" : newer ? "Update" : "Rollback");
    const char* ignore = l10n.TranslateLabel (nullptr, "", "Ignore");
    const char* cancel = l10n.TranslateLabel (nullptr, "", "Cancel");
    // All buttons get the width of the widest; Ignore counts only when it is shown.
    float width = std::max (_ButtonWidth (main), _ButtonWidth (cancel));
    if (newer)
      width = std::max (width, _ButtonWidth (ignore));
    _CenterRow (newer ? 3 : 2, width);
    if (_Button (main, width))
    {
      if (! ready)
      {
        // The ignored version is cleared before the check, so that an earlier Ignore does not
        // stand against an explicit download. The second argument of the check is true when the
        // offer is a rollback.
        SetIgnoredUpdate (std::wstring ());
        CheckForUpdates (false, ! newer);
      }
      else
      {
        // The service state is read at the click, so the installer parameters reflect the state at
        // that moment.
        const NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
        LaunchVerifiedInstaller (NARO_UI_UpdaterInstallParameters (ctx.bCurrentState, ctx.bAutoStopActive,
                                                                   NARO_PathCache::GetInstance ().installFolder));
      }
      window.open = false;
    }
    if (newer)
    {
      _NextInRow ();
      if (_Button (ignore, width))
      {
        SetIgnoredUpdate (OV_UTF8ToWide (info.version));
        window.open = false;
      }
      // Has to follow the Ignore button directly, as the tip belongs to the last item.
      NARO_ImGui_SetHoverTip (_Tr ("NARO will not prompt about this version again."));
    }
    _NextInRow ();
    if (_Button (cancel, width))
      window.open = false;
    ImGui::Dummy (ImVec2 (0.0f, _Gap ()));
    s_lowerHeight [1] = ImGui::GetCursorPosY () - lowerTop;
    _MinimizeButton ();
  }
  ImGui::End ();
  // Covers every way of closing: the buttons, the title bar and the shortcuts.
  if (wasOpen && ! window.open)
    NARO_UpdaterWindowRequest = 0;
}

void NARO_UI_DrawUpdaterWindows (void)
{
  NARO_Updater& updater = NARO_Updater::GetInstance ();
  // Decided once per run. The notice needs change text to show and a stored version equal to the
  // 32-bit DLL's; the test for an empty version keeps two empty strings from counting as a match.
  if (s_noticeDue < 0)
  {
    const std::wstring& dll32 = _Versions ()->dll32;
    s_noticeDue = updater.changes.longest > 0 && ! dll32.empty () &&
                  dll32 == NARO_RegistrySettings::GetInstance ().wsAutoUpdateVersion ? 1 : 0;
  }
  // Waits for focus so that the notice does not open while the user is working in another program.
  if (s_noticeDue == 1 && NARO_ImGui_IsFocused ())
  {
    s_noticeDue = 0;
    updater.DrawNotification (NARO_UPDATER_WINDOW_AUTOUPDATE);
  }
  // Drawn after the notice is requested, so it appears in the same frame. Each call returns at
  // once for a closed window.
  updater.DrawChangelogWindow (updater.windows [NARO_UPDATER_WINDOW_CHANGELOG], NARO_UPDATER_WINDOW_CHANGELOG);
  updater.DrawChangelogWindow (updater.windows [NARO_UPDATER_WINDOW_AUTOUPDATE], NARO_UPDATER_WINDOW_AUTOUPDATE);
  updater.DrawUpdaterWindow (updater.windows [NARO_UPDATER_WINDOW_UPDATER]);
}
