// The viewer's settings tab (see pela_settings_tab.h).
#include "pela_settings_tab.h"
#include "pela_viewer.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <knownfolders.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "output/pela_codec_loader.h"
#include "pela_frame.h"
#include "pela_frame_rules.h"
#include "pela_keybind_widgets.h"
#include "pela_paths.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_imgui_debug_log.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/ov_utility/naro_build_config.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  constexpr const char*    _ICON_INFO      = "\xef\x81\x9a";  // U+F05A
  constexpr const char*    _ICON_WARNING   = "\xef\x81\xb1";  // U+F071
  constexpr const char*    _ICON_KEYBOARD  = "\xef\x84\x9c";  // U+F11C
  constexpr const char*    _ICON_POINTER   = "\xef\x89\x85";  // U+F245
  constexpr const wchar_t* _MACHINE_KEY    = L"SOFTWARE\\Halvern\\Orvane";
  // Makes the read use the 64-bit registry view even from a 32-bit process, which would otherwise
  // be redirected to a separate copy of the key.
  constexpr DWORD          _RRF_64BIT_VIEW = 0x00010000;  // RRF_SUBKEY_WOW6464KEY
  constexpr const char*    _PATTERN_HELP   =
    "How to use:\n"
    "<app> = Uses Orvane profile name, executable product name, or filename, in that order.\n"
    "<pro> = Uses product name.\n"
    "<exe> = Uses executable name.\n"
    "<wnd> = Uses window title.\n"
    "<date> = Uses local-aware date format.\n"
    "<time> = Uses local-aware time format.\n"
    "Hint: Folder separators (\\) are also supported! ;)";

  // Returns an empty string when the user cancels or the dialog fails, which
  // PELA_Settings_TakeScreenshotsFolder takes as no change. FOS_FORCEFILESYSTEM keeps the choice
  // to items that have a real path, since that path is later tested and stored.
  std::wstring _SystemFolderPicker (HWND owner, const std::wstring& initialFolder)
  {
    PWSTR path = nullptr;
    if (NARO_Util_FileExplorer_BrowseForFile (&path, owner, { }, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM, FOLDERID_Pictures,
                                              initialFolder) != S_OK || path == nullptr)
      return { };
    std::wstring folder = path;
    // The shell allocated the path for the caller, so it is copied first and then given back with
    // CoTaskMemFree.
    CoTaskMemFree (path);
    return folder;
  }
  // Called without a null test in _Screenshots, so it must always hold a function;
  // PELA_Settings_SetFolderPicker keeps that by turning null into the system picker.
  PELA_FolderPicker_pfn _folderPicker = _SystemFolderPicker;

  // Cache for PELA_Settings_PrivacyURL. While read is false, origin is out of date and the next
  // call fills it again.
  struct _LinkHost_s
  {
    bool         read = false;
    std::wstring origin;
  };
  _LinkHost_s& _WikiHost (void) { static _LinkHost_s h; return h; }

  // An info icon in the info colour with its tip, the next item on the same line.
  bool _InfoIcon (const char* tip)
  {
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "%s", _ICON_INFO);
    const bool hovered = NARO_ImGui_SetHoverTip (tip);
    ImGui::SameLine ();
    return hovered;
  }

  // One row of the capture table. The kind is a single bit (1, 2 or 4), because it serves both as
  // the mask in iScreenshotsHotkeys and iScreenshotsAutosave and as the id under which the hotkey
  // is registered.
  struct _CaptureRow_s
  {
    int         kind;
    const char* label;
    const char* hotkeyId;
    const char* saveId;
    // Copies of the row's bits for the checkboxes to point at. They are filled once per build of
    // the tab, and after that only the checkboxes change them.
    bool        hotkey = false, save = false;
  };

  // What the tab keeps between frames. While built is false, the next draw fills the rows and the
  // pattern from the settings.
  struct _Tab_s
  {
    bool          built = false;
    _CaptureRow_s rows [3] = { { 1, "Window", "###ModeToggle-Window", "###DiskToggle-Window" },
                               { 2, "Region", "###ModeToggle-Region", "###DiskToggle-Region" },
                               { 4, "Screen", "###ModeToggle-Screen", "###DiskToggle-Screen" } };
    // The text being edited, not yet the setting. Copies into it stop one byte short of its size,
    // so the zero in the last byte still ends the longest text.
    char          pattern [PELA_PATTERN_BUFFER_BYTES] = { };
  };
  _Tab_s& _T (void) { static _Tab_s t; return t; }

  // Any kind other than 1 and 2 falls through to the screen record, so a new row needs a new case
  // both here and in _ValueOf, or it would edit the screen binding.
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

  // ImGui changes the setting through the pointer; the registry is written only in the frame the
  // box is toggled. The return value lets callers act on the change, for example by asking for a
  // new style.
  bool _Check (const char* label, bool* value, NARO_RegistryValue<bool>& binding)
  {
    if (!ImGui::Checkbox (label, value))
      return false;
    binding.putValue (*value);
    return true;
  }

  bool _Check (const char* label, bool* value, NARO_RegistryValue<bool>& binding, const char* tip)
  {
    const bool changed = _Check (label, value, binding);
    // Comes straight after the checkbox, because a hover tip belongs to the item drawn last.
    NARO_ImGui_SetHoverTip (tip);
    return changed;
  }

  // Windows before 10 version 1709 answers no without looking at the monitors. Otherwise the
  // monitor update is called first, so that the answer follows displays being plugged in or
  // removed.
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
  // Differs from _HDRSupportedSomewhere in testing whether HDR is switched on. A capable display
  // with HDR off gives true there and false here, and _Appearance uses that pair to choose between
  // the controls and a plain message.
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

  // Stores the pattern and then reloads the buffer from the stored value, so the field shows what
  // was really kept if PELA_Settings_PatternToStore altered the typed text.
  void _SavePattern (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    _Tab_s& t = _T ();
    s.wsScreenshotsPattern = PELA_Settings_PatternToStore (t.pattern);
    s.regKVScreenshotsPattern.putValue (s.wsScreenshotsPattern);
    // strncpy fills the rest of the range with zeros, so a shorter pattern leaves no tail of the
    // longer one before it.
    std::strncpy (t.pattern, PELA_Settings_PatternBuffer (s.wsScreenshotsPattern).c_str (), sizeof (t.pattern) - 1);
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, 1000, "Saved", ""));
  }

  void _Screenshots (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    _Tab_s& t = _T ();
    const float scale = NARO_ImGui_UIScale;
    // ImGui takes the id from the part starting at ###, so the visible title can be reworded
    // without losing the header's open state. A collapsed header returns here, and none of the
    // controls below run in that frame.
    if (!ImGui::CollapsingHeader ("Screenshots###NARO_SettingsHeader-0", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    ImGui::TextUnformatted ("Name Pattern: ");
    ImGui::SameLine ();
    ImGui::SetNextItemWidth (250.0f * scale);
    // With EnterReturnsTrue the call reports true on Enter and not on each keystroke, so typing
    // alone does not write to the registry.
    bool save = ImGui::InputTextWithHint ("###PatternInput", "<app>_<date>_<time>", t.pattern, sizeof (t.pattern),
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    NARO_ImGui_SetHoverTip (_PATTERN_HELP);
    // Must be asked before the save button is drawn, since IsItemActive speaks of the last item.
    const bool editing = ImGui::IsItemActive ();
    // The default pattern is put back only while the field is not being edited; otherwise a user
    // could never clear it to type a new one.
    if (editing)
    {
      PELA_Frame ().settingsInputActive = true;
      // A left click elsewhere while the field still reports itself active counts as a save, like
      // Enter. If the text is empty the field also gives up the focus, which lets the default come
      // back.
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
    // Enter, a click elsewhere and the button all end here, so one frame saves at most once.
    if (save)
      _SavePattern ();
    // Tests the buffer and not the stored setting, so the warning follows the typing. Without a
    // variable, each shot would get the same file name.
    if (!PELA_Settings_PatternHasVariables (t.pattern))
    {
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "%s", _ICON_WARNING);
      ImGui::SameLine ();
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Missing variables. Any captured shot will overwrite the existing file!");
    }

    // The folder is drawn over its selectable, so that no part of a path reads as an id.
    ImGui::TextUnformatted ("Screenshots Folder: ");
    ImGui::SameLine ();
    {
      PELA_Paths& paths = PELA_Paths::GetInstance ();
      // A copy, because picking a folder below can change the path table in mid-frame, while the
      // text drawn afterwards must still match the size measured here.
      const std::string folder = paths.screenshotsUTF8;
      // Taken before the selectable, which moves the cursor on; the text is later drawn at this
      // spot.
      const ImVec2 at = ImGui::GetCursorScreenPos ();
      const ImVec2 size = ImGui::CalcTextSize (folder.c_str ());
      // The width is at least 1 because ImGui reads 0 as filling the available width, which would
      // make the whole rest of the line clickable for an empty path. The system picker blocks
      // until its dialog closes, so the frame waits here.
      if (ImGui::Selectable ("###ScreenshotsFolder", false, ImGuiSelectableFlags_None, ImVec2 (std::max (size.x, 1.0f), 0.0f)))
        PELA_Settings_TakeScreenshotsFolder (_folderPicker (NARO_ImGui_hWnd, paths [PELA_PATH_SCREENSHOTS]));
      ImGui::GetWindowDrawList ()->AddText (at, ImGui::GetColorU32 (ImGuiCol_Text), folder.c_str ());
    }

    ImGui::TextUnformatted ("Capture Mode:");
    // The offset is measured from the window's left edge and not from the last item. The rows
    // below use the same 200 for their autosave box, which keeps it under this icon.
    ImGui::SameLine (200.0f * scale);
    _InfoIcon ("Save screenshot on disk");
    ImGui::SameLine (260.0f * scale);
    ImGui::Text ("Keybinding: %s", _ICON_KEYBOARD);
    for (_CaptureRow_s& row : t.rows)
    {
      ImGui::PushID (row.kind);
      // Ticking sets the row's bit and registers the hotkey; unticking clears the bit and
      // unregisters it. With a mask of 5 (window and screen), ticking Region gives 5 | 2 = 7, and
      // then unticking Window gives 7 & ~1 = 6.
      if (ImGui::Checkbox (row.hotkeyId, &row.hotkey))
      {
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
      // Everything after the first checkbox is greyed out while the hotkey is off. The autosave
      // bit is left as it is, so the choice is back when the hotkey is turned on again.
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
      // The same keybinding widgets are drawn for several records, so each record's name gives
      // them ids of their own.
      ImGui::PushID (rec.name.c_str ());
      // A click on the field only marks the record as capturing. The dialog call below runs every
      // frame and does the rest.
      if (PELA_ImGui_KeybindField (&rec.confirmed))
        rec.capturing = true;
      if (PELA_ImGui_KeybindDialog (&rec))
      {
        // The text is stored only once the capture has ended. The hotkey is registered in both
        // cases, with whatever binding getActive gives at that moment.
        if (!rec.capturing)
          _ValueOf (row.kind).putValue (rec.confirmed.text);
        NARO_Util_RegisterHotKeyCapture (row.kind, OV_Keybind::getActive (rec));
      }
      // The scopes close in the reverse order of their opening: the record's id, the disabled
      // block, then the row's id.
      ImGui::PopID ();
      ImGui::EndDisabled ();
      ImGui::PopID ();
    }
  }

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
    _InfoIcon ("Useful if you find bright images an annoyance.");
    ImGui::Text ("Darken images by 25%%:");
    const char* darken [] = { "Never", "Always", "Based on mouse cursor" };
    // The index of a label is the value that gets stored, so reordering the labels would change
    // the meaning of settings already saved.
    for (int i = 0; i < 3; ++i)
    {
      ImGui::SameLine ();
      if (ImGui::RadioButton (darken [i], &s.iDarken, i))
        s.regKVDarken.putValue (s.iDarken);
    }
    const char* carousel [] = { "Never", "When mouse is nearby", "Always" };
    _InfoIcon ("A strip of the images in the folder along the bottom of the window. Click one to show it.");
    ImGui::TextUnformatted ("Thumbnails carousel:");
    ImGui::SameLine ();
    // Caps the combo at 500 on a wide window; in a narrow one it keeps ImGui's default width. The
    // call affects only the next item.
    if (ImGui::GetContentRegionAvail ().x > 725.0f) ImGui::SetNextItemWidth (500.0f);
    // Works on a clamped copy, so a stored 7 shows as 2 while the setting itself stays untouched
    // until the user picks an entry.
    int c = std::clamp (s.iThumbnailCarousel, 0, 2);
    if (ImGui::Combo ("###_registry.iThumbnailCarousel", &c, carousel, 3))
    {
      s.iThumbnailCarousel = c;
      s.regKVThumbnailCarousel.putValue (c);
    }
    const char* mappers [] = { "Default", "PELA Piecewise", "PELA Auto Tone" };
    _InfoIcon ("How HDR images are shown on an SDR display, and saved or copied as SDR images.\n\n"
               "Default: The image's range mapped to that of SDR (darker, by design).\n"
               "PELA Piecewise: Up to half of SDR white left as is, the highlights above it compressed.\n"
               "PELA Auto Tone: Piecewise, with the midtones of bright scenes darkened to make room.");
    ImGui::TextUnformatted ("HDR-to-SDR tone mapper:");
    ImGui::SameLine ();
    if (ImGui::GetContentRegionAvail ().x > 725.0f) ImGui::SetNextItemWidth (500.0f);
    int m = std::clamp (s.iSDRToneMapper, 0, 2);
    if (ImGui::Combo ("###_registry.iSDRToneMapper", &m, mappers, 3))
    {
      s.iSDRToneMapper = m;
      s.regKVSDRToneMapper.putValue (m);
      // Takes no argument, so the setting has to be assigned before this call for the new choice
      // to be seen.
      PELA_Settings_ApplyToneMapSettings ();
    }
  }

  // Changes that reach beyond one setting are not carried out here. Style and scaling raise a flag
  // in the frame state, and the UI mode, color depth and HDR choices request a new swap chain. The
  // header has no default-open flag, so it starts closed.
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
    // The clamp keeps an out-of-range stored style from indexing past the five names.
    if (ImGui::BeginCombo ("###_registry.iStyleCombo", themes [std::clamp (s.iStyle, 0, 4)]))
    {
      // A pick goes to iStyleTemp and nothing is stored here, so the highlighted entry stays on
      // iStyle until that value itself changes.
      for (int i = 0; i < 5; ++i)
        if (ImGui::Selectable (themes [i], s.iStyle == i))
          s.iStyleTemp = i;
      ImGui::EndCombo ();
    }
    _InfoIcon ("Move the mouse over each option to get more information.");
    ImGui::TextUnformatted ("UI elements:");
    if (_Check ("Borders", &s.bBorders, s.regKVBorders, "Use borders around UI elements."))
      f.styleRequested = true;
    ImGui::SameLine ();
    _Check ("Tooltips", &s.bTooltips, s.regKVTooltips);
    // While this box is hovered, the status bar is written to directly as well as the tip, so the
    // user sees where the information will appear once tooltips are off.
    if (ImGui::IsItemHovered ())
    {
      NARO_StatusBar_Prefix = "Info: ";
      NARO_ImGui_SetHoverText ("This is instead where additional information will be displayed.", true);
    }
    NARO_ImGui_SetHoverTip ("If tooltips are disabled the status bar will be used for additional information.\n"
                            "Note that some links cannot be previewed as a result.");
    ImGui::SameLine ();
    _Check ("Status bar", &s.bStatusBar, s.regKVStatusBar,
            "Disabling the status bar as well as tooltips will hide all additional information or tips.");
    _Check ("Caption buttons", &s.bCaptionButtons, s.regKVUICaptionButtons, "Show the caption buttons of the window.");
    ImGui::SameLine ();
    _Check ("Cross-fade effect", &s.bCrossFade, s.regKVCrossFade, "Use a cross-fade transition when cycling between images.");
    ImGui::SameLine ();
    _Check ("Animated images", &s.bAnimatedImages, s.regKVAnimatedImages,
            "Play animated images (APNG, GIF, WebP, AVIF, JPEG XL). When disabled, only their first frame is shown.\n"
            "Applies to images opened afterwards.\n\n"
            "While an animation is shown: Space pauses or resumes it, and , / . step between its frames.");
    if (NARO_Util_IsWindows11orGreater ())
    {
      ImGui::SameLine ();
      if (_Check ("Win11 corners", &s.bWin11Corners, s.regKVWin11Corners, "Use rounded window corners."))
        PELA_MainWindow_UpdateAttributes ();
    }
    if (_Check ("Touch input", &s.bTouchInput, s.regKVUITouchInput,
                "Make the UI easier to use on touch input capable devices automatically."))
      f.styleRequested = true;
    ImGui::SameLine ();
    // Uses the plain ImGui checkbox because nothing is written to the registry here; the box
    // changes the value and raises dpiRequested.
    if (ImGui::Checkbox ("HiDPI scaling", &s.bDPIScaling))
      f.dpiRequested = true;
    NARO_ImGui_SetHoverTip ("Disabling HiDPI scaling will make the application appear smaller on HiDPI displays.");
    ImGui::SameLine ();
    _Check ("Tibbet the Ghost", &s.bGhost, s.regKVGhost, "Every time the UI renders a frame, Tibbet the Ghost moves a little bit.");
    // With both outlets off a tip has nowhere to appear, so the warning is drawn as text in the
    // tab itself.
    if (!s.bTooltips && !s.bStatusBar)
    {
      _InfoIcon ("Restore context based information and tips by enabling tooltips or the status bar.");
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Context based information and tips will not appear!");
      NARO_ImGui_SetHoverTip ("Restore context based information and tips by enabling tooltips or the status bar.");
    }

    _InfoIcon ("Move the mouse over each option to get more information");
    ImGui::TextUnformatted ("UI mode:");
    ImGui::PushID ("NARO_iUIMode");
    const bool vrr = NARO_Util_HasCpuSetSupport ();
    // The array order is the order on screen, while value is what gets stored. When the VRR entry
    // is hidden, a setting of 2 leaves no button lit.
    struct { const char* label; int value; bool shown; const char* tip; } modes [] = {
      { "VRR Compatibility", 2, vrr,  "Avoids signal loss and flickering on VRR displays." },
      { "Normal",            1, true, "Improves UI response on low fixed-refresh rate displays." },
      { "Safe Mode",         0, true, "Compatibility mode for users experiencing issues with the other two modes." } };
    for (const auto& mode : modes)
    {
      if (!mode.shown)
        continue;
      ImGui::SameLine ();
      // The result is kept so that the tip can be attached while the button is still the last
      // item. RadioButton also returns true for a click on the mode already chosen, so that too
      // requests a rebuild.
      const bool chosen = ImGui::RadioButton (mode.label, &s.iUIMode, mode.value);
      NARO_ImGui_SetHoverTip (mode.tip);
      if (chosen)
      {
        s.regKVUIMode.putValue (s.iUIMode);
        f.swapChainRebuilds++;
        PELA_MainWindow_RequestSwapChainRebuild ();
      }
    }
    ImGui::PopID ();

    _InfoIcon ("Increases the color depth of the app.");
    ImGui::TextUnformatted ("Color depth:");
    ImGui::PushID ("iSDRMode");
    // The setting is tested first, so the monitors are not queried when HDR is off in the app.
    const bool hdrOn = s.iHDRMode > 0 && _HDROnSomewhere ();
    ImGui::BeginDisabled (hdrOn);
    // While HDR is in use, the disabled buttons show the HDR value instead. With scRGB that is 2,
    // which matches neither 0 nor 1, so no SDR depth appears as chosen.
    int* depth = hdrOn ? &s.iHDRMode : &s.iSDRMode;
    ImGui::SameLine ();
    bool changed = ImGui::RadioButton ("8 bpc", depth, 0);
    if (NARO_Util_IsWindows10v1709OrGreater ())
    {
      ImGui::SameLine ();
      // The |= keeps a click on the first button from being lost when the second returns false.
      changed |= ImGui::RadioButton ("10 bpc", depth, 1);
    }
    // Only a change made through the SDR pointer may be stored as the SDR depth.
    if (changed && !hdrOn)
    {
      s.regKVSDR.putValue (s.iSDRMode);
      f.swapChainRebuilds++;
      PELA_MainWindow_RequestSwapChainRebuild ();
    }
    ImGui::EndDisabled ();
    ImGui::PopID ();

    // Has three outcomes on a capable display: a note in Safe Mode, the controls when HDR is on
    // somewhere, and otherwise a note that HDR is not in use.
    if (_HDRSupportedSomewhere ())
    {
      ImGui::PushID ("iHDRMode");
      _InfoIcon ("Required to properly display HDR content.");
      ImGui::TextUnformatted ("High dynamic range (HDR):");
      if (s.iUIMode == 0)
        ImGui::TextUnformatted ("HDR support is disabled while the UI is in Safe Mode.");
      else if (_HDROnSomewhere ())
      {
        bool rebuild = false;
        ImGui::SameLine ();
        rebuild |= ImGui::RadioButton ("No", &s.iHDRMode, 0);
        ImGui::SameLine ();
        // The |= always evaluates the call on its right, so this button is drawn even in the frame
        // where No was clicked; a short-circuiting || would skip it.
        rebuild |= ImGui::RadioButton ("scRGB (16 bpc)", &s.iHDRMode, 2);
        if (rebuild)
        {
          s.regKVHDR.putValue (s.iHDRMode);
          f.swapChainRebuilds++;
          PELA_MainWindow_RequestSwapChainRebuild ();
        }
        if (s.iHDRMode == 2)
          _Check ("Linear font alpha blending", &s.bLinearFontAlpha, s.regKVLinearFontAlpha,
                  "Disables the correction that makes text blend\nlike they do in 8 bpc and 10 bpc modes.");
        ImGui::BeginDisabled (s.iHDRMode == 0);
        // Reports a change at each step of a drag, so the registry is written while the slider
        // moves, not only on release.
        if (ImGui::SliderInt ("HDR brightness", &s.iHDRBrightness, PELA_HDR_BRIGHTNESS_MIN, PELA_HDR_BRIGHTNESS_MAX, "%d nits"))
        {
          // ImGui lets a user Ctrl+click a slider and type a number outside its range, so the
          // value goes through PELA_Settings_BrightnessValue before it is stored.
          s.iHDRBrightness = PELA_Settings_BrightnessValue (s.iHDRBrightness);
          s.regKVHDRBrightness.putValue (s.iHDRBrightness);
        }
        if (ImGui::IsItemActive ())
          f.settingsInputActive = true;
        ImGui::EndDisabled ();
      }
      else
        ImGui::TextUnformatted ("Your display(s) supports HDR, but does not use it.");
      // The hint appears only while the hotkey is really registered, and it shows the record's
      // active binding, so it follows a rebinding.
      if (s.iUIMode != 0 && NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_TOGGLE_HDR))
      {
        const OV_KeybindMultiState& hdr = s.kbToggleHDRDisplay;
        ImGui::TextUnformatted ("Use");
        ImGui::SameLine ();
        ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", OV_Keybind::getActive (hdr).textUTF8.c_str ());
        ImGui::SameLine ();
        ImGui::TextUnformatted ("to toggle HDR where the");
        ImGui::SameLine ();
        ImGui::TextUnformatted (_ICON_POINTER);
        ImGui::SameLine ();
        ImGui::TextUnformatted ("is.");
      }
      ImGui::PopID ();
    }
  }

  // The HDR toggle is the one binding listed here, so the whole header is left out when no display
  // supports HDR. Capture, storing and registration follow the same steps as in _Screenshots.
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
      if (!rec.capturing)
        s.regKVHotkeyToggleHDRDisplay.putValue (rec.confirmed.text);
      NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (rec));
    }
    ImGui::PopID ();
  }

  // Derives the ImGui debug log flags from the settings as a whole. It therefore has to run after
  // each change to the log level, the development logging box or developer mode, and after the new
  // value is in place.
  void _DebugLogFlags (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (ImGui::GetCurrentContext () != nullptr)
      NARO_ImGui_SetDebugLogFlags (PELA_FullDebugLog (s));
  }

  void _Advanced (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (!ImGui::CollapsingHeader ("Advanced###NARO_SettingsHeader-4", ImGuiTreeNodeFlags_DefaultOpen))
      return;
    _Check ("Adjust window based on image size", &s.bResizeWindow, s.regKVResizeWindow);
    if (ImGui::Checkbox ("Allow multiple instances of this app", &s.bMultipleInstances))
    {
      // Only turning the option off closes the others. EnumWindows calls back for each top-level
      // window before it returns, with the class name passed through the LPARAM.
      if (!s.bMultipleInstances)
        EnumWindows (PELA_Settings_CloseOtherInstances, reinterpret_cast<LPARAM> (PELA_NOTIFY_CLASS));
      s.regKVMultipleInstances.putValue (s.bMultipleInstances);
    }
    _Check ("Close to the notification area", &s.bCloseToTray, s.regKVCloseToNotificationArea);
    _Check ("Open this app on the same monitor as the  \xef\x89\x85", &s.bOpenAtCursorPosition, s.regKVOpenAtCursorPosition);  // U+F245
    ImGui::TextUnformatted ("\xef\x82\xad  Troubleshooting:");  // U+F0AD
    ImGui::PushID ("TroubleshootingItems");
    const char* levels [] = { "None", "Fatal", "Error", "Warning", "Info", "Debug", "Verbose" };
    // The index is cast straight to ovlog::Severity further down, so the order of the names has to
    // match that enum.
    int level = std::clamp (s.iLogging, 0, 6);
    if (ImGui::Combo (" Log level###_registry.iLoggingCombo", &level, levels, 7))
    {
      s.iLogging = level;
      s.regKVLogging.putValue (level);
      // Without a logger the level is still stored; only the change to the running log is skipped.
      if (ovlog::Logger* logger = ovlog::Get ())
        logger->setMaxSeverity (static_cast<ovlog::Severity> (level));
      _DebugLogFlags ();
    }
    // The checkbox is the last operand, so it is drawn only when both tests before it hold: the
    // level is above 5, which among the entries is Verbose alone, and developer mode is on.
    if (s.iLogging > 5 && s.bDeveloperMode &&
        _Check ("Enable excessive development logging", &s.bLoggingDeveloper, s.regKVLoggingDeveloper,
                "Only intended for PELA developers as this enables excessive logging (e.g. window messages)."))
      _DebugLogFlags ();
    const char* diagnostics [] = { "None", "Normal", "Enhanced" };
    int d = std::clamp (s.iDiagnostics, 0, 2);
    if (ImGui::Combo (" Diagnostics###_registry.iDiagnostics", &d, diagnostics, 3))
    {
      s.iDiagnostics = d;
      s.regKVDiagnostics.putValue (d);
    }
    // The icon is also the link to the privacy page.
    ImGui::SameLine ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "%s", _ICON_INFO);
    NARO_ImGui_SetHoverTip ("Help improve Orvane by allowing anonymized diagnostics to be sent.\n"
                            "The data is used to identify issues, highlight common use cases, and\n"
                            "facilitates the continued development of the application.");
    // The address is looked up only while the icon is hovered, so the registry read behind it
    // waits until someone points at the link.
    if (ImGui::IsItemHovered ())
    {
      const std::wstring privacy = PELA_Settings_PrivacyURL ();
      NARO_ImGui_SetMouseCursorHand ();
      NARO_ImGui_SetHoverText (OV_WideToUTF8 (privacy), true);
      if (ImGui::IsItemClicked (ImGuiMouseButton_Left))
        NARO_Util_OpenURI (privacy, L"OPEN", nullptr);
    }
    if (_Check ("Developer mode", &s.bDeveloperMode, s.regKVDeveloperMode,
                "Exposes additional information and context menu items that may be of interest for developers."))
      _DebugLogFlags ();
    _Check ("Efficiency mode", &s.bEfficiencyMode, s.regKVEfficiencyMode,
            "Engage efficiency mode for this app when idle.\nNot recommended for Windows 10 and earlier.");
    ImGui::PopID ();
  }

  void _ContextMenu (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    PELA_FrameState_s& f = PELA_Frame ();
    // No popup open and no dialog begun this frame or the last (the modal frame rule).
    if (!NARO_ImGui_IsAnyPopupOpen (true))
    {
      // There is no hover test, so a right click anywhere can open the menu.
      bool open = ImGui::IsMouseClicked (ImGuiMouseButton_Right);
      // The controller's two ways end whatever item the pad was working (an edit, a
      // drag) and move the button's held time on, so the same press or hold never opens
      // the menu a second time.
      if (ImGui::IsKeyPressed (ImGuiKey_GamepadStart, false))
      {
        open = true;
        ImGui::GetKeyData (ImGuiKey_GamepadStart)->DownDuration = PELA_CONTEXT_MENU_START_HELD_S;
        ImGui::ClearActiveID ();
      }
      ImGuiKeyData* a = ImGui::GetKeyData (ImGuiKey_GamepadFaceDown);
      // Opens once per hold. Setting the time to the upper limit makes the strict < fail from then
      // on, and the time only grows until the button is released and starts again from nothing.
      if (a->Down && a->DownDuration > PELA_CONTEXT_MENU_HOLD_S && a->DownDuration < PELA_CONTEXT_MENU_HOLD_END_S)
      {
        open = true;
        a->DownDuration = PELA_CONTEXT_MENU_HOLD_END_S;
        ImGui::ClearActiveID ();
      }
      // OpenPopup and BeginPopup have to run at the same level of the id stack, or the name would
      // give two different ids and the menu would not appear.
      if (open)
        ImGui::OpenPopup ("ContextMenuSettings");
    }
    if (ImGui::BeginPopup ("ContextMenuSettings"))
    {
      if (ImGui::MenuItem ("\xef\x8c\x8a Go back###GoBackCM"))
        f.requestedTab = 1;
      ImGui::Separator ();
      // Called with -1 for its result alone; the menu item shows that state as a tick and a click
      // asks for the opposite.
      const bool full = PELA_MainWindow_SetFullscreen (-1, nullptr);
      if (ImGui::MenuItem ("Fullscreen", "Ctrl+F", full))
        PELA_MainWindow_SetFullscreen (full ? 0 : 1, nullptr);
      ImGui::Separator ();
      // The label and the shortcut text change with the setting, but both items post the same
      // message. ImGui only displays the shortcut and does not listen for it. Posting queues the
      // message, so it is not handled in the middle of this frame.
      if (s.bCloseToTray ? ImGui::MenuItem ("Close app", "Esc") : ImGui::MenuItem ("Minimize", "Ctrl+N"))
        PostMessageW (NARO_Notify_hWnd, PELA_WM_MINIMIZE, 0, 0);
      // Only clears the flag, so the menu and the frame are still finished in the normal way.
      if (ImGui::MenuItem ("Exit", "Ctrl+Q"))
        PELA_State ().keepRunning = false;
      ImGui::EndPopup ();
    }
  }
}

// Window callback that posts WM_QUIT to windows of the given class, which ends the message loop of
// the thread owning them. The comparison ignores case, as Windows does with class names. This
// instance's own notification window is skipped, or the app would quit itself.
BOOL CALLBACK PELA_Settings_CloseOtherInstances (HWND hWnd, LPARAM lParam)
{
  const wchar_t* className = reinterpret_cast<const wchar_t*> (lParam);
  wchar_t name [65] = { };
  if (className != nullptr && RealGetWindowClassW (hWnd, name, 64) > 0 && _wcsicmp (name, className) == 0 &&
      hWnd != NARO_Notify_hWnd)
    PostMessageW (hWnd, WM_QUIT, 0, 0);
  // TRUE keeps the enumeration going, so that every other instance is reached and not just the
  // first.
  return TRUE;
}

// Drops the tab's own state and leaves the settings alone. The next draw rebuilds it from them, so
// pattern text that was typed but not saved is lost.
void PELA_SettingsTab_Reset (void) { _T () = _Tab_s { }; }

void PELA_Settings_SetFolderPicker (PELA_FolderPicker_pfn pick) { _folderPicker = pick != nullptr ? pick : _SystemFolderPicker; }

// Checks everything before changing anything: an empty, missing, non-directory or too long path
// returns false and leaves both the path table and the registry as they were.
bool PELA_Settings_TakeScreenshotsFolder (const std::wstring& folder)
{
  if (folder.empty ())
    return false;
  const DWORD a = GetFileAttributesW (folder.c_str ());
  // INVALID_FILE_ATTRIBUTES has all bits set, so the directory test alone would accept a path that
  // does not exist.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  std::wstring path = folder;
  if (path.back () != L'\\')
    path += L'\\';
  // Measured after the backslash is added, and with room for the terminator: MAX_PATH is 260, so
  // 259 characters pass and 260 do not.
  if (path.size () >= MAX_PATH)
  {
    LOG_WARNING << "[Settings] The screenshots folder " << path << " is too long for the path table; not changed.";
    return false;
  }
  // The path table serves the running app, and the registry value keeps the folder for later runs.
  PELA_Paths::GetInstance ().SetScreenshots (path);
  PELA_RegistrySettings::GetInstance ().regKVScreenshots.putValue (path);
  LOG_INFO << "Screenshots folder was changed: " << path;
  return true;
}

// Builds the link from a machine-wide registry value if it is usable, and otherwise from the
// built-in host. The result is cached, since the settings tab asks again in each frame the icon is
// hovered.
std::wstring PELA_Settings_PrivacyURL (void)
{
  _LinkHost_s& h = _WikiHost ();
  if (!h.read)
  {
    // Set before the read, so a missing or refused value is remembered too and is not looked up
    // and logged again every frame.
    h.read = true;
    wchar_t text [512] = { };
    // Offers one character less than the buffer holds, 1022 of 1024 bytes, so the last one stays
    // zero. A longer value makes the read fail, which leads to the built-in host.
    DWORD bytes = sizeof (text) - sizeof (wchar_t);
    std::wstring configured;
    if (RegGetValueW (HKEY_LOCAL_MACHINE, _MACHINE_KEY, PELA_WIKI_HOST_VALUE, RRF_RT_REG_SZ | _RRF_64BIT_VIEW, nullptr, text,
                      &bytes) == ERROR_SUCCESS)
      configured = text;
    // Removes one trailing slash, so that adding /Privacy does not produce two in a row.
    if (!configured.empty () && configured.back () == L'/')
      configured.pop_back ();
    // The result is handed to the system to be opened, so a configured host is used only if it
    // passes the same origin check as the codec loader. Either branch assigns origin, so an older
    // value never survives a reload.
    if (!configured.empty () && PELA_Codecs_IsAllowedOrigin (configured))
      h.origin = configured;
    else
    {
      if (!configured.empty ())
        LOG_WARNING << "[Settings] Ignoring the wiki host " << configured << ": not an allowed origin";
      h.origin = OV_UTF8ToWide (NARO_WIKI_HOST);
    }
  }
  return h.origin + L"/Privacy";
}

// The old origin stays in memory but is not returned again, because the next call reads the
// registry anew and overwrites it.
void PELA_Settings_ReloadLinkHost (void) { _WikiHost ().read = false; }

// Draws the whole tab once per frame. The sections read and write the shared settings directly,
// while the capture rows and the pattern go through the tab's own state, which is filled on the
// first draw and after PELA_SettingsTab_Reset. Leaving the tab is only requested, through
// requestedTab.
void NARO_UI_Tab_DrawSettings (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  _Tab_s& t = _T ();
  if (!t.built)
  {
    t.built = true;
    for (_CaptureRow_s& row : t.rows)
    {
      // Splits the masks into one flag per row. A hotkey mask of 5 ticks kinds 1 and 4 and leaves
      // 2 clear, since 5 & 2 is 0.
      row.hotkey = (s.iScreenshotsHotkeys & row.kind) != 0;
      row.save   = (s.iScreenshotsAutosave & row.kind) != 0;
    }
    std::strncpy (t.pattern, PELA_Settings_PatternBuffer (s.wsScreenshotsPattern).c_str (), sizeof (t.pattern) - 1);
  }
  const float scale = NARO_ImGui_UIScale;
  ImGui::BeginGroup ();
  // The two back buttons share their visible label, so each has its own id after ###; with equal
  // ids ImGui could not tell them apart.
  if (ImGui::Button ("\xef\x8c\x8a Go back###GoBackBtn1", ImVec2 (150.0f * scale, 30.0f * scale)))  // U+F30A
    PELA_Frame ().requestedTab = 1;
  ImGui::TextUnformatted ("Components:");
  PELA_UI_DrawViewerVersion ();
  _Screenshots ();
  _Images ();
  _Appearance ();
  _Keybindings ();
  _Advanced ();
  if (ImGui::Button ("\xef\x8c\x8a Go back###GoBackBtn2", ImVec2 (150.0f * scale, 30.0f * scale)))
    PELA_Frame ().requestedTab = 1;
  ImGui::EndGroup ();
  // Comes last so that its popup test also sees a keybinding dialog begun by the sections above in
  // this same frame.
  _ContextMenu ();
}
