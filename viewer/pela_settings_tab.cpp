// The viewer's settings tab (see pela_settings_tab.h).
#include "pela_settings_tab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pela_frame.h"
#include "pela_frame_rules.h"
#include "pela_keybind_widgets.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // One line of the capture-mode list. kind is at once the row's bit in the two settings masks,
  // the id given to the hotkey registration and the ImGui id of the row. hotkey and save mirror
  // the mask bits, because ImGui::Checkbox needs a bool to point at.
  struct _CaptureRow_s
  {
    int         kind;
    const char* label;
    const char* hotkeyId;
    const char* saveId;
    bool        hotkey = false, save = false;
  };

  // What the tab keeps between frames, apart from the settings themselves.
  struct _Tab_s
  {
    bool          built = false;
    // The kinds are separate bits, so Window and Screen together make a mask of 5. The "###"
    // labels show no text and serve as ids.
    _CaptureRow_s rows [3] = { { 1, "Window", "###ModeToggle-Window", "###DiskToggle-Window" },
                               { 2, "Region", "###ModeToggle-Region", "###DiskToggle-Region" },
                               { 4, "Screen", "###ModeToggle-Screen", "###DiskToggle-Screen" } };
    // ImGui edits this buffer in place. It starts zeroed and the copies below stop one byte short
    // of its size, so it stays terminated.
    char          pattern [PELA_PATTERN_BUFFER_BYTES] = { };
  };
  _Tab_s& _T (void) { static _Tab_s t; return t; }

  // Returns the live record, so edits in the keybind dialog land directly in the settings. Kinds
  // other than 1 and 2 fall through to the screen capture.
  OV_KeybindMultiState& _RecordOf (int kind)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    return kind == 1 ? s.kbCaptureWindow : kind == 2 ? s.kbCaptureRegion : s.kbCaptureScreen;
  }
  NARO_RegistryValue<std::wstring>& _ValueOf (int kind)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    return kind == 1 ? s.regKVHotkeyCaptureWindow : kind == 2 ? s.regKVHotkeyCaptureRegion : s.regKVHotkeyCaptureScreen;
  }

  // Draws a checkbox over a setting and stores the value in the frame it is clicked. The result is
  // true in that frame alone, which lets callers hang a follow-up action on the change.
  bool _Check (const char* label, bool* value, NARO_RegistryValue<bool>& binding)
  {
    if (!ImGui::Checkbox (label, value))
      return false;
    binding.putValue (*value);
    return true;
  }

  // Refreshes the monitor list on each call, so plugging in a display shows up while the tab is
  // open. This asks what a monitor can do; _HDROnSomewhere asks whether HDR is switched on.
  bool _HDRSupportedSomewhere (void)
  {
    if (!NARO_Util_IsWindows10v1709OrGreater ())
      return false;
    NARO_UtilInt_UpdateMonitors ();
    for (const monitor_s& m : NARO_Monitors)
      if (m.hdrSupported)
        return true;
    return false;
  }
  bool _HDROnSomewhere (void)
  {
    if (!NARO_Util_IsWindows10v1709OrGreater ())
      return false;
    NARO_UtilInt_UpdateMonitors ();
    for (const monitor_s& m : NARO_Monitors)
      if (m.hdrEnabled)
        return true;
    return false;
  }

  // Converts the typed text to its stored form, saves it, then converts that back into the buffer,
  // so the field goes on to show what was saved rather than what was typed.
  void _SavePattern (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    _Tab_s& t = _T ();
    s.wsScreenshotsPattern = PELA_Settings_PatternToStore (t.pattern);
    s.regKVScreenshotsPattern.putValue (s.wsScreenshotsPattern);
    // strncpy fills the rest of the buffer with zeros, so no tail of a longer earlier pattern
    // remains.
    std::strncpy (t.pattern, PELA_Settings_PatternBuffer (s.wsScreenshotsPattern).c_str (), sizeof (t.pattern) - 1);
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, 1000, "Saved", ""));
  }

  void _Screenshots (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    _Tab_s& t = _T ();
    const float scale = NARO_ImGui_UIScale;
    if (!ImGui::CollapsingHeader ("Screenshots###NARO_SettingsHeader-0", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    ImGui::TextUnformatted ("Name Pattern: ");
    ImGui::SameLine ();
    ImGui::SetNextItemWidth (250.0f * scale);
    bool save = ImGui::InputTextWithHint ("###PatternInput", "<app>_<date>_<time>", t.pattern, sizeof (t.pattern),
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    // Refers to the item submitted last, so it has to be asked before the Save button is drawn.
    const bool editing = ImGui::IsItemActive ();
    if (editing)
    {
      PELA_Frame ().settingsInputActive = true;
      // A click elsewhere saves like Enter does; without this, leaving the field by mouse would
      // drop the edit from the stored setting.
      if (ImGui::IsMouseClicked (ImGuiMouseButton_Left) && !ImGui::IsItemHovered ())
      {
        save = true;
        if (t.pattern [0] == '\0')
          ImGui::ClearActiveID ();
      }
    }
    else if (t.pattern [0] == '\0')
      std::strncpy (t.pattern, PELA_DEFAULT_PATTERN, sizeof (t.pattern) - 1);
    ImGui::SameLine ();
    if (ImGui::Button ("\xef\x83\x87###PatternSave"))  // U+F0C7
      save = true;
    if (save)
      _SavePattern ();
    // Tested after a possible save and on the buffer, so the warning follows the text while it is
    // being typed.
    if (!PELA_Settings_PatternHasVariables (t.pattern))
    {
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Missing variables. Any captured shot will overwrite the existing file!");
    }

    ImGui::TextUnformatted ("Capture Mode:");
    for (_CaptureRow_s& row : t.rows)
    {
      ImGui::PushID (row.kind);
      if (ImGui::Checkbox (row.hotkeyId, &row.hotkey))
      {
        // The mask bit and the system hotkey change together. With a mask of 5, clearing Window
        // (1) gives 5 & ~1 = 4 and leaves Screen registered.
        if (row.hotkey)
        {
          s.iScreenshotsHotkeys |= row.kind;
          NARO_Util_RegisterHotKeyCapture (row.kind, OV_Keybind::getActive (_RecordOf (row.kind)));
        }
        else
        {
          s.iScreenshotsHotkeys &= ~row.kind;
          NARO_Util_UnregisterHotKeyCapture (row.kind);
        }
        s.regKVScreenshotsHotkeys.putValue (s.iScreenshotsHotkeys);
      }
      // Greys out the rest of the row while the mode is off. The autosave bit is kept, so it is
      // back in force when the mode is enabled again.
      ImGui::BeginDisabled (!row.hotkey);
      ImGui::SameLine ();
      ImGui::TextUnformatted (row.label);
      ImGui::SameLine (200.0f * scale);
      if (ImGui::Checkbox (row.saveId, &row.save))
      {
        if (row.save) s.iScreenshotsAutosave |= row.kind;
        else          s.iScreenshotsAutosave &= ~row.kind;
        s.regKVScreenshotsAutosave.putValue (s.iScreenshotsAutosave);
      }
      ImGui::SameLine ();
      OV_KeybindMultiState& rec = _RecordOf (row.kind);
      ImGui::PushID (rec.name.c_str ());
      // Clicking the field puts the record into capture mode; the dialog called next works on the
      // same record.
      if (PELA_ImGui_KeybindField (&rec.confirmed))
        rec.capturing = true;
      if (PELA_ImGui_KeybindDialog (&rec))
      {
        // The text is stored once the record has left capture mode. The hotkey is registered again
        // in either case, with the binding that getActive picks from the record.
        if (!rec.capturing)
          _ValueOf (row.kind).putValue (rec.confirmed.text);
        NARO_Util_RegisterHotKeyCapture (row.kind, OV_Keybind::getActive (rec));
      }
      // The ImGui stacks unwind in reverse: the name id, the disabled block, then the row id.
      ImGui::PopID ();
      ImGui::EndDisabled ();
      ImGui::PopID ();
    }
  }

  // Draws the image options straight from the settings, with no copy kept between frames except
  // the clamped combo indices, which live for one call.
  void _Images (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (!ImGui::CollapsingHeader ("Images###NARO_SettingsHeader-1", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    _Check ("Loop images", &s.bLoop, s.regKVLoop);
    ImGui::SameLine ();
    _Check ("Transparency", &s.bImageAlpha, s.regKVImageAlpha);
    ImGui::SameLine ();
    _Check ("Checkerboard pattern", &s.bAlphaCheckerboard, s.regKVAlphaCheckerboard);
    // Text takes a format string, so the percent sign is doubled.
    ImGui::Text ("Darken images by 25%%:");
    const char* darken [] = { "Never", "Always", "Based on mouse cursor" };
    for (int i = 0; i < 3; ++i)
    {
      ImGui::SameLine ();
      if (ImGui::RadioButton (darken [i], &s.iDarken, i))
        s.regKVDarken.putValue (s.iDarken);
    }
    const char* carousel [] = { "Never", "When mouse is nearby", "Always" };
    ImGui::TextUnformatted ("Thumbnails carousel:");
    ImGui::SameLine ();
    if (ImGui::GetContentRegionAvail ().x > 725.0f) ImGui::SetNextItemWidth (500.0f);
    // Clamps a copy for display: a stored 7 shows as "Always" (2), while the setting itself stays
    // as it was until the user picks an entry.
    int c = std::clamp (s.iThumbnailCarousel, 0, 2);
    if (ImGui::Combo ("###_registry.iThumbnailCarousel", &c, carousel, 3))
    {
      s.iThumbnailCarousel = c;
      s.regKVThumbnailCarousel.putValue (c);
    }
    const char* mappers [] = { "Default", "PELA Piecewise", "PELA Auto Tone" };
    ImGui::TextUnformatted ("HDR-to-SDR tone mapper:");
    ImGui::SameLine ();
    if (ImGui::GetContentRegionAvail ().x > 725.0f) ImGui::SetNextItemWidth (500.0f);
    // The list order matches the tone mapper's method numbers: 0 default, 1 piecewise, 2 auto
    // tone.
    int m = std::clamp (s.iSDRToneMapper, 0, 2);
    if (ImGui::Combo ("###_registry.iSDRToneMapper", &m, mappers, 3))
    {
      s.iSDRToneMapper = m;
      s.regKVSDRToneMapper.putValue (m);
      // Comes after the field is set, since the call takes no argument to carry the new choice.
      PELA_Settings_ApplyToneMapSettings ();
    }
  }

  // Changes that cannot be made while the interface is being drawn, such as style, scaling and
  // swap chains, are left as flags or requests; the plain checkboxes store their value and need
  // nothing more here.
  void _Appearance (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    PELA_FrameState_s& f = PELA_Frame ();
    if (!ImGui::CollapsingHeader ("Appearance###NARO_SettingsHeader-2"))
      return;
    const char* themes [] = { "Dynamic", "PELA Dark", "PELA Light", "ImGui Classic", "ImGui Dark" };
    ImGui::TextUnformatted ("Color theme:");
    ImGui::SameLine ();
    if (ImGui::GetContentRegionAvail ().x > 725.0f) ImGui::SetNextItemWidth (500.0f);
    if (ImGui::BeginCombo ("###_registry.iStyleCombo", themes [std::clamp (s.iStyle, 0, 4)]))
    {
      for (int i = 0; i < 5; ++i)
        if (ImGui::Selectable (themes [i], s.iStyle == i))
          s.iStyleTemp = i;
      ImGui::EndCombo ();
    }
    ImGui::TextUnformatted ("UI elements:");
    if (_Check ("Borders", &s.bBorders, s.regKVBorders))
      f.styleRequested = true;
    ImGui::SameLine ();
    _Check ("Tooltips", &s.bTooltips, s.regKVTooltips);
    ImGui::SameLine ();
    _Check ("Status bar", &s.bStatusBar, s.regKVStatusBar);
    _Check ("Caption buttons", &s.bCaptionButtons, s.regKVUICaptionButtons);
    ImGui::SameLine ();
    _Check ("Cross-fade effect", &s.bCrossFade, s.regKVCrossFade);
    ImGui::SameLine ();
    _Check ("Animated images", &s.bAnimatedImages, s.regKVAnimatedImages);
    if (NARO_Util_IsWindows11orGreater ())
    {
      ImGui::SameLine ();
      if (_Check ("Win11 corners", &s.bWin11Corners, s.regKVWin11Corners))
        PELA_MainWindow_UpdateAttributes ();
    }
    if (_Check ("Touch input", &s.bTouchInput, s.regKVUITouchInput))
      f.styleRequested = true;
    ImGui::SameLine ();
    // Uses a plain checkbox instead of _Check: the click changes the field and raises
    // dpiRequested, and nothing is stored at this point.
    if (ImGui::Checkbox ("HiDPI scaling", &s.bDPIScaling))
      f.dpiRequested = true;
    ImGui::SameLine ();
    _Check ("Tibbet the Ghost", &s.bGhost, s.regKVGhost);
    // Shown when both places that carry hints, tooltips and status bar, are off.
    if (!s.bTooltips && !s.bStatusBar)
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Context based information and tips will not appear!");

    ImGui::TextUnformatted ("UI mode:");
    ImGui::PushID ("NARO_iUIMode");
    // Without CPU set support the VRR entry is left out of the row; its value 2 is not remapped,
    // so a stored 2 then marks no button.
    const bool vrr = NARO_Util_HasCpuSetSupport ();
    struct { const char* label; int value; bool shown; } modes [] = {
      { "VRR Compatibility", 2, vrr }, { "Normal", 1, true }, { "Safe Mode", 0, true } };
    for (const auto& mode : modes)
    {
      if (!mode.shown)
        continue;
      ImGui::SameLine ();
      // RadioButton also returns true for a click on the option already selected, so that too
      // stores the value and asks for a rebuild.
      if (ImGui::RadioButton (mode.label, &s.iUIMode, mode.value))
      {
        s.regKVUIMode.putValue (s.iUIMode);
        f.swapChainRebuilds++;
        PELA_MainWindow_RequestSwapChainRebuild ();
      }
    }
    ImGui::PopID ();

    ImGui::TextUnformatted ("Color depth:");
    ImGui::PushID ("iSDRMode");
    // HDR counts as active when the user has enabled it and some monitor has it on; the SDR depth
    // then has no say and its buttons are disabled.
    const bool hdrOn = s.iHDRMode > 0 && _HDROnSomewhere ();
    ImGui::BeginDisabled (hdrOn);
    // While disabled, the buttons show the HDR setting instead. With iHDRMode at 2 neither "8 bpc"
    // (0) nor "10 bpc" (1) is marked.
    int* depth = hdrOn ? &s.iHDRMode : &s.iSDRMode;
    ImGui::SameLine ();
    bool changed = ImGui::RadioButton ("8 bpc", depth, 0);
    if (NARO_Util_IsWindows10v1709OrGreater ())
    {
      ImGui::SameLine ();
      // The |= form evaluates its right side each time; a short-circuiting || would leave the
      // button undrawn after a click on the first one.
      changed |= ImGui::RadioButton ("10 bpc", depth, 1);
    }
    // Keeps the SDR setting from being stored while the pointer above refers to the HDR one.
    if (changed && !hdrOn)
    {
      s.regKVSDR.putValue (s.iSDRMode);
      f.swapChainRebuilds++;
      PELA_MainWindow_RequestSwapChainRebuild ();
    }
    ImGui::EndDisabled ();
    ImGui::PopID ();

    // Three outcomes: a note in Safe Mode, the controls when a monitor has HDR on, and otherwise a
    // note that HDR is supported but not in use.
    if (_HDRSupportedSomewhere ())
    {
      ImGui::PushID ("iHDRMode");
      ImGui::TextUnformatted ("High dynamic range (HDR):");
      if (s.iUIMode == 0)
        ImGui::TextUnformatted ("HDR support is disabled while the UI is in Safe Mode.");
      else if (_HDROnSomewhere ())
      {
        bool rebuild = false;
        ImGui::SameLine ();
        rebuild |= ImGui::RadioButton ("No", &s.iHDRMode, 0);
        ImGui::SameLine ();
        rebuild |= ImGui::RadioButton ("scRGB (16 bpc)", &s.iHDRMode, 2);
        if (rebuild)
        {
          s.regKVHDR.putValue (s.iHDRMode);
          f.swapChainRebuilds++;
          PELA_MainWindow_RequestSwapChainRebuild ();
        }
        // Reads the value the radio buttons have just written, so the option appears in the same
        // frame that scRGB is chosen.
        if (s.iHDRMode == 2)
          _Check ("Linear font alpha blending", &s.bLinearFontAlpha, s.regKVLinearFontAlpha);
        ImGui::BeginDisabled (s.iHDRMode == 0);
        if (ImGui::SliderInt ("HDR brightness", &s.iHDRBrightness, PELA_HDR_BRIGHTNESS_MIN, PELA_HDR_BRIGHTNESS_MAX, "%d nits"))
        {
          // Ctrl+click on an ImGui slider lets a number be typed outside its range, so the value
          // goes through PELA_Settings_BrightnessValue before it is stored.
          s.iHDRBrightness = PELA_Settings_BrightnessValue (s.iHDRBrightness);
          s.regKVHDRBrightness.putValue (s.iHDRBrightness);
        }
        // Still refers to the slider, and raises the same flag as the name-pattern field for as
        // long as it is held or typed into.
        if (ImGui::IsItemActive ())
          f.settingsInputActive = true;
        ImGui::EndDisabled ();
      }
      else
        ImGui::TextUnformatted ("Your display(s) supports HDR, but does not use it.");
      ImGui::PopID ();
    }
  }

  // The section holds one binding, the HDR toggle, so it disappears entirely when no monitor
  // supports HDR.
  void _Keybindings (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (!_HDRSupportedSomewhere ())
      return;
    if (!ImGui::CollapsingHeader ("Keybindings###NARO_SettingsHeader-3", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    OV_KeybindMultiState& rec = s.kbToggleHDRDisplay;
    ImGui::Text ("%s:  ", rec.name.c_str ());
    ImGui::SameLine ();
    ImGui::PushID (rec.name.c_str ());
    if (PELA_ImGui_KeybindField (&rec.confirmed))
      rec.capturing = true;
    if (PELA_ImGui_KeybindDialog (&rec))
    {
      // Same rule as for the capture rows: store after capture has ended, register in both cases.
      if (!rec.capturing)
        s.regKVHotkeyToggleHDRDisplay.putValue (rec.confirmed.text);
      NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (rec));
    }
    ImGui::PopID ();
  }

  // Derives ImGui's debug log flags from three settings at once: the excessive logging box,
  // developer mode and a log level above 5, which is "Verbose". It is called after a change to any
  // of the three, because hiding the box does not clear its value.
  void _DebugLogFlags (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (ImGui::GetCurrentContext () != nullptr)
      ImGui::GetCurrentContext ()->DebugLogFlags = (s.bLoggingDeveloper && s.bDeveloperMode && s.iLogging > 5) ? 0x101FFF : 0x100800;
  }

  void _Advanced (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (!ImGui::CollapsingHeader ("Advanced###NARO_SettingsHeader-4", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    _Check ("Adjust window based on image size", &s.bResizeWindow, s.regKVResizeWindow);
    if (ImGui::Checkbox ("Allow multiple instances of this app", &s.bMultipleInstances))
    {
      // Turning the option off closes the instances already running. EnumWindows finishes before
      // it returns, so passing the class name as a pointer in the LPARAM is sufficient.
      if (!s.bMultipleInstances)
        EnumWindows (PELA_Settings_CloseOtherInstances, reinterpret_cast<LPARAM> (PELA_NOTIFY_CLASS));
      s.regKVMultipleInstances.putValue (s.bMultipleInstances);
    }
    _Check ("Close to the notification area", &s.bCloseToTray, s.regKVCloseToNotificationArea);
    _Check ("Open this app on the same monitor as the  \xef\x89\x85", &s.bOpenAtCursorPosition, s.regKVOpenAtCursorPosition);
    ImGui::TextUnformatted ("\xef\x82\xad  Troubleshooting:");  // U+F0AD
    ImGui::PushID ("TroubleshootingItems");
    const char* levels [] = { "None", "Fatal", "Error", "Warning", "Info", "Debug", "Verbose" };
    int level = std::clamp (s.iLogging, 0, 6);
    if (ImGui::Combo (" Log level###_registry.iLoggingCombo", &level, levels, 7))
    {
      s.iLogging = level;
      s.regKVLogging.putValue (level);
      // Get may return null; the level is stored either way. The index is cast straight to a
      // severity, so the list order has to match that enum.
      if (ovlog::Logger* logger = ovlog::Get ())
        logger->setMaxSeverity (static_cast<ovlog::Severity> (level));
      _DebugLogFlags ();
    }
    // The && chain also decides visibility: the checkbox is drawn only at level 6 with developer
    // mode on.
    if (s.iLogging > 5 && s.bDeveloperMode && _Check ("Enable excessive development logging", &s.bLoggingDeveloper, s.regKVLoggingDeveloper))
      _DebugLogFlags ();
    const char* diagnostics [] = { "None", "Normal", "Enhanced" };
    int d = std::clamp (s.iDiagnostics, 0, 2);
    if (ImGui::Combo (" Diagnostics###_registry.iDiagnostics", &d, diagnostics, 3))
    {
      s.iDiagnostics = d;
      s.regKVDiagnostics.putValue (d);
    }
    if (_Check ("Developer mode", &s.bDeveloperMode, s.regKVDeveloperMode))
      _DebugLogFlags ();
    _Check ("Efficiency mode", &s.bEfficiencyMode, s.regKVEfficiencyMode);
    ImGui::PopID ();
  }

  // Opens and draws the right-click menu. It also answers the gamepad: Start opens it at once, and
  // holding the A button opens it after 0.4 seconds.
  void _ContextMenu (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    PELA_FrameState_s& f = PELA_Frame ();
    // An open popup keeps its place; a right click inside it does not start this menu again.
    if (!NARO_ImGui_IsAnyPopupOpen ())
    {
      ImGuiKeyData* a = ImGui::GetKeyData (ImGuiKey_GamepadFaceDown);
      bool open = ImGui::IsMouseClicked (ImGuiMouseButton_Right) || ImGui::IsKeyPressed (ImGuiKey_GamepadStart, false);
      // Sets the held time of A below the 0.4 second limit, so the long-press test below cannot
      // pass in the same frame.
      if (ImGui::IsKeyPressed (ImGuiKey_GamepadStart, false))
        a->DownDuration = 0.01f;
      // The upper bound works with the assignment below: once the held time is set to 5.0 the test
      // fails for the rest of the hold, and releasing the button resets it.
      if (a->Down && a->DownDuration > 0.4f && a->DownDuration < 5.0f)
      {
        open = true;
        a->DownDuration = 5.0f;  // once per hold
        // Lets go of the widget that A was pressing, so the long press does not also count as a
        // click on it.
        ImGui::ClearActiveID ();
      }
      if (open)
        ImGui::OpenPopup ("ContextMenuSettings");
    }
    // Stays outside the check above, because that check fails as soon as this popup is open, and
    // the menu has to be submitted in every frame in which it shows.
    if (ImGui::BeginPopup ("ContextMenuSettings"))
    {
      if (ImGui::MenuItem ("\xef\x8c\x8a Go back###GoBackCM"))
        f.requestedTab = 1;
      ImGui::Separator ();
      // An argument of -1 asks for the current state without changing it; 0 and 1 below set it.
      const bool full = PELA_MainWindow_SetFullscreen (-1, nullptr);
      if (ImGui::MenuItem ("Fullscreen", "Ctrl+F", full))
        PELA_MainWindow_SetFullscreen (full ? 0 : 1, nullptr);
      ImGui::Separator ();
      // Both labels post the same message. The setting changes just the wording here; the
      // receiving window decides what happens.
      if (s.bCloseToTray ? ImGui::MenuItem ("Close app", "Esc") : ImGui::MenuItem ("Minimize", "Ctrl+N"))
        PostMessageW (NARO_Notify_hWnd, PELA_WM_MINIMIZE, 0, 0);
      if (ImGui::MenuItem ("Exit", "Ctrl+Q"))
        PELA_State ().keepRunning = false;
      ImGui::EndPopup ();
    }
  }
}

// WM_QUIT goes to the queue of the thread that owns the window and ends its message loop without a
// WM_CLOSE, so the other instance is not asked first.
BOOL CALLBACK PELA_Settings_CloseOtherInstances (HWND hWnd, LPARAM lParam)
{
  const wchar_t* className = reinterpret_cast<const wchar_t*> (lParam);
  wchar_t name [65] = { };
  // A class name that cannot be read gives 0 and skips the window. Comparing with NARO_Notify_hWnd
  // spares this process, whose own window has the same class.
  if (className != nullptr && RealGetWindowClassW (hWnd, name, 64) > 0 && _wcsicmp (name, className) == 0 &&
      hWnd != NARO_Notify_hWnd)
    PostMessageW (hWnd, WM_QUIT, 0, 0);
  return TRUE;
}

// Replacing the whole struct also clears built, which makes the next draw read the settings again.
void PELA_SettingsTab_Reset (void) { _T () = _Tab_s { }; }

// Draws the sections in fixed order between two "Go back" buttons. Each section fetches the
// settings itself, so they share no arguments and a change in one is visible to those drawn after
// it in the same frame.
void NARO_UI_Tab_DrawSettings (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  _Tab_s& t = _T ();
  // Loads the mirrored values once. Later changes made elsewhere to the capture masks or the
  // pattern do not reach these copies until PELA_SettingsTab_Reset.
  if (!t.built)
  {
    t.built = true;
    for (_CaptureRow_s& row : t.rows)
    {
      row.hotkey = (s.iScreenshotsHotkeys & row.kind) != 0;
      row.save   = (s.iScreenshotsAutosave & row.kind) != 0;
    }
    std::strncpy (t.pattern, PELA_Settings_PatternBuffer (s.wsScreenshotsPattern).c_str (), sizeof (t.pattern) - 1);
  }
  const float scale = NARO_ImGui_UIScale;
  ImGui::BeginGroup ();
  if (ImGui::Button ("\xef\x8c\x8a Go back###GoBackBtn1", ImVec2 (150.0f * scale, 30.0f * scale)))  // U+F30A
    PELA_Frame ().requestedTab = 1;
  ImGui::TextUnformatted ("Components:");
  PELA_UI_DrawViewerVersion ();
  _Screenshots ();
  _Images ();
  _Appearance ();
  _Keybindings ();
  _Advanced ();
  // Same text as the first button but another id after "###"; with equal ids ImGui would treat the
  // two as one widget.
  if (ImGui::Button ("\xef\x8c\x8a Go back###GoBackBtn2", ImVec2 (150.0f * scale, 30.0f * scale)))
    PELA_Frame ().requestedTab = 1;
  ImGui::EndGroup ();
  _ContextMenu ();
}
