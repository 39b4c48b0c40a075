/*
 * Draws the Hardware page in one immediate-mode pass per frame and starts the elevated commands
 * behind its buttons. The entry point fills in the facts it still lacks, runs the refresh step,
 * and draws four collapsible sections from one process-wide state object. Commands run in other
 * processes, so their effects are seen later, through driver polling, a scheduled refresh, a
 * folder watch or a snapshot compared after a restart. The refresh step has to run before the
 * current tab is set, because it uses the old value to notice that the page was just entered.
 * System queries pass through an optional table of replacement functions.
 */
#include "naro_hardware_tab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "naro_hardware_info.h"
#include "tabs/common_ui/naro_component_status.h"
#include "tabs/common_ui/naro_link_hosts.h"
#include "tabs/naro_shell_requests.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_admin_switches.h"
#include "utility/ov_utility/naro_clock.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_checks.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/updater/naro_updater.h"

namespace
{
  constexpr const char* icon_link     = "\xEF\x8D\x9D";  // U+F35D
  constexpr const char* icon_tip      = "\xEF\x83\xAB";  // U+F0EB
  constexpr const char* icon_warning  = "\xEF\x81\xB1";  // U+F071
  constexpr const char* icon_shield   = "\xEF\x94\x85";  // U+F505
  constexpr const char* icon_ok       = "\xEF\x80\x8C";  // U+F00C
  constexpr const char* icon_sign_out = "\xEF\x8B\xB5";  // U+F2F5
  constexpr const char* icon_up       = "\xEF\x85\xA4";  // U+F164
  constexpr const char* icon_down     = "\xEF\x85\xA5";  // U+F165
  constexpr const char* icon_refresh  = "\xEF\x8B\xB1";  // U+F2F1

  // Both button sizes are unscaled and are multiplied by NARO_ImGui_UIScale where they are used;
  // at a scale of 1.5 the minimum width becomes 300 pixels.
  constexpr float    BUTTON_MIN_WIDTH   = 200.0f;
  constexpr float    BUTTON_HEIGHT      = 25.0f;
  constexpr uint32_t DRIVER_POLL_MS     = 500;
  constexpr uint32_t AFTER_MPO_CHANGE_MS = 5000;

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  std::string _TrLabel (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }
  std::string _TrIcon (const char* icon, const char* label)
  {
    return NARO_L10n::GetInstance ().TranslateLabel (nullptr, icon, label);  // the prefix gets its one space there
  }
  ImVec4 _Col (NARO_ImGuiCol c) { return NARO_ImGui_GetStyleColorVec4 (c); }
  // Hue 0.11 at full saturation and value lies in the first sixth of the colour wheel: red is 1,
  // green is 0.11 * 6 = 0.66 and blue is 0.
  ImVec4 _Amber (void)
  {
    float r, g, b;
    ImGui::ColorConvertHSVtoRGB (0.11f, 1.0f, 1.0f, r, g, b);
    return ImVec4 (r, g, b, 1.0f);
  }
  void _Caption (const char* text) { ImGui::TextColored (_Col (NARO_TextCaption), "%s", _Tr (text)); }
  // The dot keeps the info colour whatever is passed; colour affects the text alone, and null
  // leaves it at the current ImGui text colour, so a pushed style colour applies to it.
  void _Bullet (const char* text, const ImVec4* colour = nullptr)
  {
    ImGui::TextColored (_Col (NARO_Info), "\xE2\x80\xA2 ");  // "• "
    ImGui::SameLine ();
    if (colour != nullptr)
      ImGui::TextColored (*colour, "%s", _Tr (text));
    else
      ImGui::TextUnformatted (_Tr (text));
  }
  // A 32-bit millisecond count wraps after about 49.7 days, so times in this tab go through
  // NARO_ClockDue and NARO_ClockDeadline instead of being compared directly.
  uint32_t _Now (void) { return static_cast<uint32_t> (NARO_CurrentTimeMs.load ()); }

  // Returned as a reference to the pointer so that NARO_Hardware_SetTabSeam can assign it. The
  // table itself is not copied: it must stay alive while it is set, and null brings back the real
  // calls.
  const NARO_HardwareTabSeam_s*& _Seam (void) { static const NARO_HardwareTabSeam_s* seam = nullptr; return seam; }

  std::wstring _System32 (void)
  {
    wchar_t folder [MAX_PATH] = { };
    const UINT n = GetSystemDirectoryW (folder, MAX_PATH);
    // On success the return value is the length without the terminator; a buffer that is too small
    // yields the required size and an error yields 0. Both of those become an empty string.
    return n > 0 && n < MAX_PATH ? std::wstring (folder, n) : std::wstring ();
  }

  // With a null token handle the check uses the token of the calling thread or process. Windows
  // fills in a token's groups at logon, so a membership added later does not show here until the
  // user signs in again.
  bool _IsPerformanceLogUser (void)
  {
    if (_Seam () != nullptr && _Seam ()->IsPerformanceLogUser != nullptr)
      return _Seam ()->IsPerformanceLogUser ();
    BYTE  sid [SECURITY_MAX_SID_SIZE] = { };
    DWORD size = sizeof (sid);
    BOOL  member = FALSE;
    return CreateWellKnownSid (WinBuiltinPerfLoggingUsersSid, nullptr, sid, &size) &&
           CheckTokenMembership (nullptr, sid, &member) && member;
  }

  // Looks up the name for a SID because built-in group names are localised and differ between
  // Windows languages. In the real lookup *name is written on success and left untouched on
  // failure.
  bool _LookupAccountName (WELL_KNOWN_SID_TYPE type, std::wstring* name)
  {
    if (_Seam () != nullptr && _Seam ()->LookupAccountName != nullptr)
      return _Seam ()->LookupAccountName (type, name);
    BYTE  sid [SECURITY_MAX_SID_SIZE] = { };
    DWORD size = sizeof (sid);
    if (! CreateWellKnownSid (type, nullptr, sid, &size))
      return false;
    wchar_t account [260] = { }, domain [260] = { };
    DWORD accountChars = 260, domainChars = 260;
    SID_NAME_USE use;
    if (! LookupAccountSidW (nullptr, sid, account, &accountChars, domain, &domainChars, &use))
      return false;
    *name = account;
    return true;
  }

  std::wstring _DriverState (int& state)
  {
    if (_Seam () != nullptr && _Seam ()->DriverState != nullptr)
      return _Seam ()->DriverState (&state);
    return GetDrvInstallState (state, NARO_DRIVER_SERVICE);
  }

  void _ScanVulkanLayers (void)
  {
    if (_Seam () != nullptr && _Seam ()->ScanVulkanLayers != nullptr)
      _Seam ()->ScanVulkanLayers ();
    else
      GetVulkanLayers ();
  }

  // ShellExecute reports errors as values up to 32, so a null result counts as not started too.
  bool _Started (HINSTANCE result) { return reinterpret_cast<INT_PTR> (result) > 32; }

  // A clickable line: the hand cursor, the address in the status bar, opened when clicked.
  void _LinkItem (const std::wstring& url)
  {
    // The IsItem calls refer to the item submitted last, so this helper has to come right after
    // the item, or the EndGroup, that it makes clickable.
    if (ImGui::IsItemHovered ())
    {
      NARO_ImGui_SetMouseCursorHand ();
      NARO_ImGui_SetHoverText (OV_WideToUTF8 (url));
    }
    if (ImGui::IsItemClicked ())
      NARO_Util_OpenURI (url, L"OPEN", nullptr);
  }

  float _ButtonWidth (const std::string& label)
  {
    // The true argument leaves out everything from "##" on, so an ID suffix in the label does not
    // widen the button.
    const float w = ImGui::CalcTextSize (label.c_str (), nullptr, true).x + 2.0f * ImGui::GetStyle ().FramePadding.x;
    return std::max (BUTTON_MIN_WIDTH * NARO_ImGui_UIScale, w);
  }

  // ---- Refresh -------------------------------------------------------------------------

  std::vector<LUID> _CurrentAdapters (void)
  {
    // Holds one entry per listed display, so two displays on one adapter give the same LUID twice.
    std::vector<LUID> out;
    for (const mpo_info_s& info : NARO_MPOList ())
      out.push_back (info.adapterLuid);
    return out;
  }

  // Records the state before an MPO change, as the baseline for telling whether a restart is still
  // due.
  void _TakeSnapshot (naro_hardware_tab_s& t)
  {
    // The first snapshot stays until a refresh drops it. A second MPO command before the restart
    // must not move the baseline, or the comparison would be made against a setting that never
    // took effect.
    if (t.schedule.snapshotTaken)
      return;
    t.snapshotMPOsDisabled = NARO_Util_IsMPOsDisabledInRegistry (false);
    t.snapshotDwm          = NARO_Util_GetDwmProcessId ();
    t.snapshotAdapters     = _CurrentAdapters ();
    t.schedule.snapshotTaken = true;
  }

  // Re-reads the facts the page shows and ends whatever wait or request led to it. The MPO query
  // comes first so that the adapter comparison below uses the display list as it stands
  // afterwards.
  void _Refresh (naro_hardware_tab_s& t)
  {
    // Kept with the data because the table explains missing support by the display state at the
    // time of the query, not at the time of drawing.
    t.schedule.displaysOffAtRefresh = NARO_DisplayOff;
    GetMPOSupport ();
    // The result is dropped: the call is made for its effect, while the drawing code asks with
    // false on each frame.
    NARO_Util_IsMPOsDisabledInRegistry (true);
    // Compares the DWM process and the adapters of the snapshot with the present ones. Once it is
    // dropped, the restart notice disappears and the next MPO command may record a new baseline.
    if (t.schedule.snapshotTaken &&
        NARO_Hardware_SnapshotOutlived (t.snapshotDwm, NARO_Util_GetDwmProcessId (), t.snapshotAdapters, _CurrentAdapters ()))
    {
      t.schedule.snapshotTaken = false;
      t.snapshotAdapters.clear ();
    }
    t.driverBinary   = _DriverState (t.driverState);
    // Making both states equal ends the polling in _RefreshWork, including a wait that had not yet
    // seen its expected state.
    t.driverExpected = t.driverState;
    // The request flag and the deadline are cleared together, so that neither asks for the same
    // refresh again on the next frame.
    NARO_DisplaysChangedHardware = false;
    t.schedule.refreshAt = 0;

    const std::wstring probe = OV_FormatStringW (L"%ws\\XInput1_4.dll", NARO_PathCache::GetInstance ().steamInstall);
    // The search is case-sensitive, and an unreadable product name simply does not match. The
    // setting is loaded from the registry only if the name matches and the value exists; otherwise
    // its earlier value stays.
    t.gatrelProbe = NARO_Util_GetProductName (probe.c_str ()).find (L"Gatrel") != std::wstring::npos;
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    if (t.gatrelProbe && s.regKVFillTheSwamp.hasValue ())
      s.iFillTheSwamp = s.regKVFillTheSwamp.getValue ();
  }

  // Lets the driver poll wait while the user is pressing or dragging something in the window.
  // Without focus it reports false, so clicks meant for other windows do not delay the poll.
  bool _MouseHeldOverFocusedWindow (void)
  {
    if (! NARO_IsMainWindowFocused ())
      return false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
      if (ImGui::IsMouseDown (b))
        return true;
    return false;
  }

  // One watch serves the whole process; it is created on first use and registered later, once the
  // folder is known.
  NARO_DirectoryWatch& _DriverWatch (void) { static NARO_DirectoryWatch watch; return watch; }

  // Does the timed work of a frame before anything is drawn: first the short poll for a pending
  // driver change, then the decision whether a full refresh is due.
  void _RefreshWork (naro_hardware_tab_s& t)
  {
    const uint32_t now = _Now ();
    // Polling runs only while the state differs from the expected one. A start sets nextDriverPoll
    // to 0, so a poll at 10000 ms is followed by one at about 10500. A held mouse button postpones
    // the poll without moving its deadline, so it runs soon after the release.
    if (t.driverState != t.driverExpected && NARO_ClockDue (now, t.nextDriverPoll) && ! _MouseHeldOverFocusedWindow ())
    {
      t.nextDriverPoll = NARO_ClockDeadline (now, DRIVER_POLL_MS);
      t.driverBinary   = _DriverState (t.driverState);
    }

    naro_hw_frame_s frame;
    frame.now         = now;
    frame.displaysOff = NARO_DisplayOff;
    // NARO_CurrentTab still names the previous page here, since the draw function sets it after
    // this call. That makes entered true on just the first frame after a switch.
    frame.entered     = NARO_CurrentTab != NARO_Tab_Hardware;
    frame.requested   = NARO_DisplaysChangedHardware;
    // The folder is checked only when nothing else asks for a refresh. A change missed this way is
    // not lost, because its handle stays signalled until it is re-armed below.
    if (! frame.entered && ! frame.requested)
    {
      NARO_DirectoryWatch& watch = _DriverWatch ();
      if (! watch.isRegistered ())
      {
        // Registration is tried again on later frames as long as the watch is not registered. File
        // names and write times are watched, so adding, removing or replacing a driver file is
        // noticed.
        if (! t.driverFolder.empty ())
          watch.registerNotify (t.driverFolder, NARO_Tab_Hardware, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
      }
      else if (NARO_DirectoryWatch::isSignaledHandle (watch.handle))
      {
        // Re-arms the handle. Without this it would stay signalled and ask for a refresh on each
        // following frame.
        FindNextChangeNotification (watch.handle);
        frame.folderChanged = true;
      }
    }
    if (NARO_Hardware_RefreshDue (t.schedule, frame))
      _Refresh (t);
  }

  // ---- Section 1: the presentation monitor ----------------------------------------------

  void _GuideRow (const char* text, const char* icon, std::initializer_list<const char*> tips, const std::wstring& url)
  {
    // The group turns icon and wrapped text into one item, so the hover tip and the link react to
    // the whole row and not just to the text.
    ImGui::BeginGroup ();
    ImGui::TextColored (_Col (NARO_Info), "%s", icon);
    ImGui::SameLine ();
    ImGui::TextWrapped ("%s", _Tr (text));
    ImGui::EndGroup ();
    if (ImGui::IsItemHovered ())
    {
      std::string tip;
      // Each tip is translated by itself and then joined with line breaks, so the strings passed
      // in must match the translation keys exactly.
      for (const char* line : tips)
        tip += (tip.empty () ? "" : "\n") + std::string (_Tr (line));
      NARO_ImGui_SetHoverTip (tip);
    }
    // An empty address marks a row that explains something but leads nowhere.
    if (! url.empty ())
      _LinkItem (url);
  }

  // Draws the guide on the left and the latency lists on the right, or one below the other when
  // the page is narrow. The wide flag must have the same value at the start and end so that the
  // column and tree calls balance.
  void _DrawSwapChain (naro_hardware_tab_s& t, bool wide)
  {
    if (wide)
      NARO_ImGui_Columns2 ("NARO_COLUMN_HARDWARE_SWAPCHAIN");
    _Caption ("Tell at a glance whether:");
    _GuideRow ("DirectFlip has engaged, bypassing desktop composition (DWM).", icon_link,
               { "Appears as 'Hardware: Independent Flip' or 'Hardware Composed: Independent Flip'.",
                 "DirectFlip appears as 'Hardware: Independent Flip' or 'Hardware Composed: Independent Flip'.\nLack of it appears as 'Composed: Flip'." },
               NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/SwapChain", L"fse-fso-independent-flip-etc-sorry-but-what"));
    _GuideRow ("Legacy Exclusive Fullscreen (FSE) mode is being used or if Fullscreen Optimizations (FSO) overrides it.", icon_link,
               { "FSE appears as 'Hardware: Legacy Flip' or 'Hardware: Legacy Copy to front buffer'.\nFSO appears as 'Hardware: Independent Flip' or 'Hardware Composed: Independent Flip'." },
               NARO_UI_LinkURL (NARO_LinkHost_PCGW, L"/wiki/Windows", L"Fullscreen_optimizations"));
    _GuideRow ("The game is running in a suboptimal presentation mode.", icon_tip,
               { "Appears as 'Composed: Flip', 'Composed: Composition Atlas',\n'Composed: Copy with GPU GDI', or 'Composed: Copy with CPU GDI'." },
               std::wstring ());

    ImGui::Spacing ();
    _Caption ("Requirement:");
    _Bullet ("Granted 'Performance Log Users' permission?");
    ImGui::SameLine ();
    if (t.permission == NARO_PERMISSION_GRANTED)
      ImGui::TextColored (_Col (NARO_Success), "%s", _Tr ("Yes"));
    else
      ImGui::TextColored (_Col (NARO_Info), "%s", _Tr (t.permission == NARO_PERMISSION_SIGN_OUT ? "Restart required" : "No"));

    // Nothing is left to click once the permission is granted or waits for a sign-out. The value
    // is taken once so that the push and pop of the disabled state get the same argument.
    const bool off = t.permission != NARO_PERMISSION_NOT_GRANTED;
    const std::string label = t.permission == NARO_PERMISSION_GRANTED ? _TrIcon (icon_ok, "Permissions granted!")
                            : t.permission == NARO_PERMISSION_SIGN_OUT ? _TrIcon (icon_sign_out, "Sign out to apply")
                                                                       : _TrIcon (icon_shield, "Grant permissions");
    NARO_ImGui_PushDisableState (off);
    const bool clicked = ImGui::Button (label.c_str (), ImVec2 (_ButtonWidth (label), BUTTON_HEIGHT * NARO_ImGui_UIScale));
    NARO_ImGui_PopDisableState (off);
    if (! off)
      NARO_ImGui_SetHoverTip (_Tr ("Administrative privileges are required on the system to toggle this."));
    // The CPU-set probe stands in for the Windows 10 test here, as it does for the MPO table, and
    // picks PowerShell or "net localgroup" for the grant.
    if (clicked && ! off)
      NARO_UI_Hardware_GrantPermission (NARO_Util_HasCpuSetSupport ());

    if (wide)
    {
      ImGui::NextColumn ();
      ImGui::TreePush ("RightColumnSectionSwapChain");
    }
    else
    {
      ImGui::Spacing ();
      ImGui::Spacing ();
    }
    ImGui::TextColored (_Col (NARO_Success), "%s %s", icon_up, _Tr ("Minimal latency:"));
    ImGui::TreePush ("LatencyMinimal");
    _Bullet ("Hardware: Independent Flip");
    _Bullet ("Hardware Composed: Independent Flip");
    _Bullet ("Hardware: Legacy Flip");
    const ImVec4 disabled = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
    // Without the group the tip would belong to the text alone and not to the bullet in front of
    // it.
    ImGui::BeginGroup ();
    _Bullet ("Hardware: Legacy Copy to front buffer", &disabled);
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Quite uncommon to see compared to the other models listed here."));
    ImGui::TreePop ();
    ImGui::TextColored (_Amber (), "%s %s", icon_down, _Tr ("Undesirable latency:"));
    ImGui::TreePush ("LatencyUndesirable");
    _Bullet ("Composed: Flip");
    _Bullet ("Composed: Copy with GPU GDI");
    _Bullet ("Composed: Copy with CPU GDI");
    ImGui::TreePop ();
    if (wide)
    {
      ImGui::TreePop ();
      ImGui::Columns (1);
    }
  }

  // ---- Section 2: multi-plane overlays --------------------------------------------------

  void _DrawMPOTable (const naro_hardware_tab_s& t)
  {
    const std::vector<mpo_info_s>& list = NARO_MPOList ();
    const ImGuiStyle& style = ImGui::GetStyle ();
    const float s = NARO_ImGui_UIScale;
    const char* noSupport = _Tr ("No support");
    const naro_mpo_columns_s d = NARO_Hardware_MPOColumns (s, style.ItemSpacing.x, ImGui::CalcTextSize (_Tr ("Display")).x,
                                                           ImGui::CalcTextSize (_Tr ("Planes")).x, ImGui::CalcTextSize (noSupport).x,
                                                           ImGui::CalcTextSize (_Tr ("Stretch")).x);
    const bool  disabled = NARO_Util_IsMPOsDisabledInRegistry (false);
    // Worked out once, since it depends on the registry setting and the display state at the last
    // refresh and not on a single display.
    const char* reason   = _Tr (NARO_Hardware_MPOReason (t.schedule.displaysOffAtRefresh, disabled));
    // One line per display plus the heading, with room for the horizontal scrollbar. With a font
    // size of 18, spacing of 4, a 14 pixel scrollbar and two displays this is (18 + 4) * 3 + 14 =
    // 80 pixels.
    const float height   = (ImGui::GetFontSize () + style.ItemSpacing.y) * static_cast<float> (list.size () + 1) + style.ScrollbarSize;
    if (ImGui::BeginChild ("##MPOChild", ImVec2 (0.0f, height), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar))
    {
      ImGui::TextUnformatted (_Tr ("Display"));
      ImGui::SameLine (150.0f * s + d.d1);
      ImGui::TextUnformatted (_Tr ("Planes"));
      ImGui::SameLine (235.0f * s + d.d2);
      ImGui::TextUnformatted (_Tr ("Stretch"));
      ImGui::SameLine (360.0f * s + d.d3);
      ImGui::TextUnformatted (_Tr ("Capabilities"));
      for (size_t i = 0; i < list.size (); ++i)
      {
        const mpo_info_s& info = list [i];
        // The row index keeps the ImGui IDs apart when two monitors report the same name.
        ImGui::PushID (static_cast<int> (i));
        ImGui::TextColored (info.supported ? _Col (NARO_Success) : _Amber (), "%s", info.monitorName.c_str ());
        NARO_ImGui_SetHoverTip (info.sourceName);
        // The number is set 20 units to the right of its heading's start: at a scale of 1.5 and no
        // shift, the heading begins at 225 and the number at 255.
        ImGui::SameLine (170.0f * s + d.d1);
        if (info.supported)
          ImGui::Text ("%u", info.maxPlanes);
        else
          ImGui::TextUnformatted ("1");
        ImGui::SameLine (235.0f * s + d.d2);
        const std::string factors = NARO_Hardware_StretchText (info.stretchFactor, info.shrinkFactor);
        if (info.supported)
          ImGui::TextUnformatted (factors.c_str ());
        else
        {
          ImGui::TextUnformatted (noSupport);
          // Equal factors carry no range worth showing, so the tip gives the reason for the
          // missing support; if they differ, it shows the factors that were reported all the same.
          NARO_ImGui_SetHoverTip (info.stretchFactor == info.shrinkFactor ? std::string (reason) : factors);
        }
        if (info.supported)
        {
          ImGui::SameLine (390.0f * s + d.d3);
          ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
          NARO_ImGui_SetHoverTip (info.capsText, true);
        }
        else
        {
          ImGui::SameLine (360.0f * s + d.d3);
          ImGui::TextColored (_Col (NARO_TextBase), "%s", noSupport);
          NARO_ImGui_SetHoverTip (reason);
        }
        ImGui::PopID ();
      }
    }
    // EndChild is required even when BeginChild returned false, unlike EndPopup, so it stands
    // outside the condition.
    ImGui::EndChild ();
  }

  void _DrawMPO (naro_hardware_tab_s& t, bool wide)
  {
    ImGui::TextWrapped ("%s", _Tr ("MPOs are additional dedicated hardware scanout planes enabling the GPU to partially take over "
                                   "composition from the DWM. This allows games to bypass the DWM in various mixed scenarios or "
                                   "window modes, eliminating the presentation latency that would otherwise be incurred."));
    if (wide)
      NARO_ImGui_Columns2 ("NARO_COLUMN_HARDWARE_MPO");
    _Caption ("Support among connected displays:");
    if (NARO_Util_HasCpuSetSupport ())
      _DrawMPOTable (t);
    else
      ImGui::TextWrapped ("%s", _Tr ("Reporting MPO capabilities requires Windows 10 or newer."));

    const bool disabled = NARO_Util_IsMPOsDisabledInRegistry (false);
    // While MPOs are disabled, the warning itself is the reset command. The click is handled last
    // because the tip and the cursor refer to the selectable as the latest item; the false passed
    // then means that MPOs are to be enabled.
    if (disabled)
    {
      ImGui::PushStyleColor (ImGuiCol_Text, _Amber ());
      const bool reset = ImGui::Selectable ((std::string (icon_warning) + " " + _Tr ("Disabled through the registry! Click to reset.")).c_str ());
      ImGui::PopStyleColor ();
      NARO_ImGui_SetHoverTip (_Tr ("A restart of the display drivers and DWM is required for the changes to be applied."));
      if (ImGui::IsItemHovered ())
        NARO_ImGui_SetMouseCursorHand ();
      if (reset)
        NARO_UI_Hardware_AskAndSwitchMPOs (false);
    }
    // Compares the setting with the baseline. If MPOs were enabled at the snapshot and are now
    // disabled, the notice shows; switching them back before a restart makes both equal again and
    // hides it.
    if (t.schedule.snapshotTaken && disabled != t.snapshotMPOsDisabled)
      ImGui::TextColored (_Amber (), "%s", _Tr ("A restart of the display drivers and DWM is required for the changes to be applied."));

    if (wide)
    {
      ImGui::NextColumn ();
      ImGui::TreePush ("MinimumRequirements");
    }
    else
    {
      ImGui::Spacing ();
      ImGui::Spacing ();
    }
    // Dims the plain text of this block. The caption and the bullet dots bring their own colours
    // and are not affected.
    ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
    _Caption ("Minimum requirement:");
    _Bullet ("AMD: Radeon RX Vega + Adrenalin Edition 22.5.2 drivers");
    _Bullet ("Intel: HD Graphics 510-515 (Core 6th gen)");
    _Bullet ("Nvidia: GTX 16/RTX 20 series (Turing) + R460 drivers");
    ImGui::TextWrapped ("%s", _Tr ("Support depends on the GPU and display configuration. Unusual driver or display configurations "
                                   "might disable MPO support, such as by using 10 bpc in SDR mode or custom GPU scaling (NIS/RSR/integer etc)."));
    ImGui::PopStyleColor ();
    if (wide)
    {
      ImGui::TreePop ();
      ImGui::Columns (1);
    }
  }

  // Starts the launcher's own program again through "runas"; the switches tell that instance what
  // to do. No snapshot is taken and no refresh scheduled on this path.
  void _RunLauncherElevated (const wchar_t* switches)
  {
    NARO_Util_OpenURI (NARO_PathCache::GetInstance ().executable, L"runas", switches);
  }

  void _DrawDriverMenu (void)
  {
    // BeginPopup returns false while the menu is closed, and EndPopup may be called only after it
    // returned true.
    if (! ImGui::BeginPopup ("DisplayDriverMenu"))
      return;
    // The refresh step of this frame has already run, so the flag is picked up on the next one.
    if (ImGui::Selectable (_TrIcon (icon_refresh, "Refresh").c_str ()))
      NARO_DisplaysChangedHardware = true;
    ImGui::Separator ();
    // Label and action use the same reading, so the command does what its text says: with MPOs
    // disabled the entry reads "Enable MPOs" and passes false.
    const bool disabled = NARO_Util_IsMPOsDisabledInRegistry (false);
    if (ImGui::Selectable (_TrIcon (icon_shield, disabled ? "Enable MPOs" : "Disable MPOs").c_str ()))
      NARO_UI_Hardware_AskAndSwitchMPOs (! disabled);
    ImGui::Separator ();
    if (ImGui::Selectable (_TrIcon (icon_shield, "Restart display driver").c_str ()))
    {
      LOG_DEBUG << "NARO_UI_Tab_DrawHardware: Restarting the display driver...";
      _RunLauncherElevated (NARO_SWITCH_RESTART_DRIVER);
    }
    if (ImGui::Selectable (_TrIcon (icon_shield, "Restart DWM").c_str ()))
    {
      LOG_DEBUG << "NARO_UI_Tab_DrawHardware: Restarting the Desktop Window Manager (DWM)...";
      _RunLauncherElevated (NARO_SWITCH_RESTART_DWM);
    }
    ImGui::EndPopup ();
  }

  // ---- Section 3: the sensor driver -----------------------------------------------------

  void _StartDriverManager (naro_hardware_tab_s& t, const wchar_t* argument)
  {
    const std::wstring manager = t.driverFolder + L"\\NAROdrv.exe";
    const std::wstring driver  = t.driverFolder + L"\\WinRing0x64.sys";
    // Both files are needed. If either is missing, the wiki page about the driver opens instead
    // and no wait begins.
    if (GetFileAttributesW (manager.c_str ()) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW (driver.c_str ()) == INVALID_FILE_ATTRIBUTES)
    {
      NARO_Util_OpenURI (NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Tools", L"extended-hardware-monitoring-driver"), L"OPEN", nullptr);
      return;
    }
    // The manager runs as administrator: a file planted in a user-writable folder must not,
    // nor one swapped in after its check.
    naro_checked_start_request_s request;
    // The checked file and the program to run are given as the same path, because the check has to
    // apply to the very file that is started.
    request.checked    = manager;
    request.program    = manager;
    request.verb       = L"runas";
    request.parameters = argument;
    request.elevated   = true;
    const naro_checked_start_s start = NARO_Util_StartCheckedFile (request);
    // In these two cases the user gets a toast. The return leaves driverExpected alone, so the
    // page does not wait for a change that cannot come.
    if (start.failed == naro_checked_start_s::NotOpened || start.failed == naro_checked_start_s::Untrusted)
    {
      LOG_ERROR << "[Hardware] The driver manager " << manager << " is not signed by a trusted publisher; it was not started.";
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Warning, 6000, _Tr ("The driver manager was not started"), "%s",
                                       _Tr ("Its signature could not be verified.")));
      return;
    }
    // A start that the shell refused, for example after a declined elevation prompt, also leaves
    // the expected state as it was, and no polling begins.
    if (_Started (start.result))
    {
      t.driverExpected = NARO_Hardware_ExpectedAfterStart (t.driverState);
      // Poll at once: a deadline left from an earlier wait must not hold the new one.
      t.nextDriverPoll = 0;
    }
  }

  void _DrawDriver (naro_hardware_tab_s& t)
  {
    ImGui::TextWrapped ("%s", _Tr ("Orvane can make use of an optional kernel driver to provide additional metrics in the CPU widget."));
    _Bullet ("Extends the CPU widget with thermals, energy, and precise clock rate on modern hardware.");
    ImGui::Spacing ();
    _Caption ("Requirement:");
    // Status text, button and argument all follow from the pair of current and expected state, so
    // the row can tell a pending change from a settled state without a flag of its own.
    const naro_driver_row_s row = NARO_Hardware_DriverRow (t.driverState, t.driverExpected);
    _Bullet ("Kernel Driver:");
    ImGui::SameLine ();
    ImGui::TextColored (_Col (row.colour == naro_driver_colour::Success ? NARO_Success : NARO_Info), "%s", _Tr (row.status));
    const std::string label = _TrLabel (row.button);
    NARO_ImGui_PushDisableState (row.disabled);
    const bool clicked = ImGui::Button (label.c_str (), ImVec2 (_ButtonWidth (label), BUTTON_HEIGHT * NARO_ImGui_UIScale));
    NARO_ImGui_PopDisableState (row.disabled);
    NARO_ImGui_SetHoverTip (_Tr ("Administrative privileges are required on the system to enable this."), false, true);
    // A null argument marks a row whose button has no command to run.
    if (clicked && ! row.disabled && row.argument != nullptr)
      _StartDriverManager (t, row.argument);
    // The note is hidden while the button is disabled, even if the last state read was still the
    // obsolete one.
    if (t.driverState == NARO_DRIVER_OBSOLETE && ! row.disabled)
    {
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_Info), "%s", _Tr ("An older version of the driver is installed."));
    }
  }

  // ---- Section 4: Vulkan layers ---------------------------------------------------------

  void _DrawVulkan (void)
  {
    ImGui::TextWrapped ("%s", _Tr ("The Vulkan API includes support for defining third-party layers that can be implicitly or explicitly "
                                   "loaded by applications. These third-party layers has been known to cause compatibility issues with "
                                   "other third-party injectors and tools such as Orvane, and might therefor be of interest to disable. "
                                   "Note that any change made below will affect all apps/games on the system!"));
    _Bullet ("Implicit layers are automatically enabled in any running games/apps.");
    _Bullet ("Explicit layers are only enabled if the game/app requires it.");

    struct group_s { const char* description; const char* title; int kind; };
    static constexpr group_s groups [] = {
      { "Implicit layers are automatically enabled in any running games/apps.", "Implicit Vulkan Layers", NARO_VULKAN_IMPLICIT },
      { "Explicit layers are only enabled if the game/app requires it.",        "Explicit Vulkan Layers", NARO_VULKAN_EXPLICIT },
    };
    // Not const, because a click below hands the layer to NARO_UI_ToggleVulkanLayer for changing.
    naro_vulkan_state_s& state = NARO_VulkanLayers ();
    // The same list is walked once per group and filtered by kind, so each heading appears even
    // when its group is empty.
    for (const group_s& g : groups)
    {
      ImGui::Spacing ();
      _Caption (g.title);
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
      NARO_ImGui_SetHoverTip (_Tr (g.description));
      ImGui::Indent ();
      bool any = false;
      for (vulkan_layer_s& layer : state.layers)
      {
        // A layer without instances gets no row and does not count as found; a group holding
        // nothing else shows the "No layer" text.
        if (layer.kind != g.kind || layer.instances.empty ())
          continue;
        any = true;
        // The layer's address serves as the ID, so two layers with the same name still get
        // separate checkboxes.
        ImGui::PushID (&layer);
        if (layer.problematic && layer.enabled)
        {
          // Puts the icon into the indent to the left so that the checkboxes stay aligned. With
          // the cursor at 40, a font size of 16 and spacing of 8, the icon goes to 16 and SameLine
          // returns to 40; the lower bound of 0 keeps it inside the window.
          const float x = ImGui::GetCursorPosX ();
          ImGui::SetCursorPosX (std::max (0.0f, x - ImGui::GetFontSize () - ImGui::GetStyle ().ItemSpacing.x));
          ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
          NARO_ImGui_SetHoverTip (_Tr ("This layer has known compatibility issues with Orvane and may cause issues."));
          ImGui::SameLine (x);
        }
        const bool clicked = NARO_UI_VulkanLayerCheckbox (layer.name.c_str (), layer.enabled);
        NARO_ImGui_SetHoverText (layer.summary);
        NARO_ImGui_SetHoverTip (layer.valueNames);
        // Toggled after the hover calls, which need the checkbox to be the latest item.
        if (clicked)
          NARO_UI_ToggleVulkanLayer (layer);
        ImGui::PopID ();
      }
      if (! any)
        ImGui::TextUnformatted (_Tr ("No layer of this kind was found."));
      ImGui::Unindent ();
    }
  }
}

// ---- Interfaces -------------------------------------------------------------------------------

void NARO_Hardware_SetTabSeam (const NARO_HardwareTabSeam_s* seam) { _Seam () = seam; }

// Built on the first call and shared by the drawing code and the elevated commands, so a command
// started from a button changes what the next frame shows. It has no lock and belongs to the GUI
// thread.
naro_hardware_tab_s& NARO_UI_Hardware_State (void)
{
  static naro_hardware_tab_s state;
  return state;
}

std::wstring NARO_UI_Hardware_DriverFolder (const std::wstring& installLocation, const std::wstring& launcherFolder)
{
  std::wstring folder = ! installLocation.empty () ? installLocation : launcherFolder + L"\\Drivers\\WinRing0";
  // Callers append a backslash and a file name, so trailing ones are removed: "C:\Orvane\" becomes
  // "C:\Orvane".
  while (! folder.empty () && folder.back () == L'\\')
    folder.pop_back ();
  return folder;
}

bool NARO_UI_Hardware_GrantPermission (bool windows10)
{
  naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
  const std::wstring system32 = _System32 ();
  HINSTANCE result = nullptr;
  if (windows10)
    result = NARO_Util_OpenURI (NARO_Hardware_PowerShellPath (system32), L"runas", NARO_Hardware_PowerShellGrantParameters ().c_str ());
  else
  {
    // "net localgroup" takes account names rather than SIDs, so both names must be found before
    // anything is started.
    std::wstring group, interactive;
    if (! _LookupAccountName (WinBuiltinPerfLoggingUsersSid, &group) || ! _LookupAccountName (WinInteractiveSid, &interactive))
    {
      LOG_ERROR << "[Hardware] The account names of the permission grant could not be looked up.";
      return false;
    }
    result = NARO_Util_OpenURI (NARO_Hardware_NetPath (system32), L"runas", NARO_Hardware_NetGrantParameters (group, interactive).c_str ());
  }
  if (! _Started (result))
    return false;
  // Set by hand because the membership test would still fail with the present token. The tab tests
  // only while the value is negative, so this state lasts until the process ends.
  t.permission = NARO_PERMISSION_SIGN_OUT;
  return true;
}

bool NARO_UI_Hardware_AskAndSwitchMPOs (bool disable)
{
  const int answer = NARO_Util_ShowMessageBox (nullptr,
    NARO_L10n::GetInstance ().TranslateWide (nullptr, "Restart the display drivers and desktop window manager (DWM) to apply the changes.\n\n"
                                                      "Some games and applications (e.g. Steam, Discord) may close or crash when the drivers or DWM are restarted.\n\n"
                                                      "Do you want to restart the display drivers and DWM now?"),
    NARO_L10n::GetInstance ().TranslateWide (nullptr, "Restart the display drivers and desktop window manager (DWM)?"),
    MB_ICONQUESTION | MB_YESNOCANCEL);
  // The answer and the wanted setting together choose the switches; an empty set means that
  // nothing is to be run, and neither a snapshot nor a refresh follows.
  const std::wstring switches = NARO_Hardware_MPOSwitches (answer, disable);
  if (switches.empty ())
    return false;
  if (! _Started (NARO_Util_OpenURI (NARO_PathCache::GetInstance ().executable, L"runas", switches.c_str ())))
    return false;
  naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
  // Taken only after a reported start, so a refused elevation prompt leaves no baseline and no
  // restart notice.
  _TakeSnapshot (t);
  // The launcher works in another process, so the page looks again later: a start at 20000 ms
  // plans the refresh for about 25000.
  t.schedule.refreshAt = NARO_ClockDeadline (_Now (), AFTER_MPO_CHANGE_MS);
  return true;
}

void NARO_UI_Tab_DrawHardware (void)
{
  naro_hardware_tab_s& t = NARO_UI_Hardware_State ();
  // The value -1 means not tested yet. The test runs once per process, and a later grant replaces
  // the result with the sign-out state.
  if (t.permission < 0)
    t.permission = _IsPerformanceLogUser () ? NARO_PERMISSION_GRANTED : NARO_PERMISSION_NOT_GRANTED;
  // Filled in before the refresh step, which watches this folder. A later change of the install
  // location is not picked up while the value is non-empty.
  if (t.driverFolder.empty ())
    t.driverFolder = NARO_UI_Hardware_DriverFolder (NARO_RegistrySettings::GetInstance ().wsInstallLocation,
                                                    NARO_PathCache::GetInstance ().installFolder);

  // Must come before NARO_CurrentTab is set below; otherwise entering the page would not be
  // noticed and the refresh on entry would be skipped.
  _RefreshWork (t);
  _ScanVulkanLayers ();
  NARO_CurrentTab = NARO_Tab_Hardware;
  // The request is cleared now that the page is showing; requests for other tabs are left alone.
  if (NARO_RequestedTab == NARO_Tab_Hardware)
    NARO_RequestedTab = NARO_Tab_None;

  const bool wide = NARO_Hardware_IsWideLayout (ImGui::GetContentRegionAvail ().x, NARO_ImGui_UIScale);
  ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
  // ImGui builds the ID from the part after "###", so a translated title keeps the header's
  // identity and its open or closed state.
  if (ImGui::CollapsingHeader (_TrLabel ("SwapChain Presentation Monitor###NARO_HardwareHeader-1").c_str (), ImGuiTreeNodeFlags_DefaultOpen))
    _DrawSwapChain (t, wide);
  if (ImGui::CollapsingHeader (_TrLabel ("Multi-Plane Overlay (MPO) Support###NARO_HardwareHeader-2").c_str (), ImGuiTreeNodeFlags_DefaultOpen))
  {
    // Grouping the section lets a right-click anywhere on it open the driver menu. The hover flag
    // keeps this working while a popup is already open.
    ImGui::BeginGroup ();
    _DrawMPO (t, wide);
    ImGui::EndGroup ();
    if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenBlockedByPopup) && ImGui::IsMouseReleased (ImGuiMouseButton_Right))
      ImGui::OpenPopup ("DisplayDriverMenu");
    // Called at the same ID level as OpenPopup, outside any tree or PushID scope; a different
    // level would give the popup another ID and it would never appear.
    _DrawDriverMenu ();
  }
#ifndef _WIN64
  const bool driverSection = false;  // the 32-bit build has no sensor driver
#else
  const bool driverSection = true;
#endif
  // The flag is tested first, so a 32-bit build does not even draw the header. This section and
  // the next start closed, as they lack the DefaultOpen flag.
  if (driverSection && ImGui::CollapsingHeader (_TrLabel ("Extended CPU Hardware Reporting###NARO_HardwareHeader-3").c_str ()))
    _DrawDriver (t);
  if (ImGui::CollapsingHeader (_TrLabel ("Vulkan Layer Management###NARO_HardwareHeader-4").c_str ()))
    _DrawVulkan ();
  ImGui::PopStyleColor ();
}
