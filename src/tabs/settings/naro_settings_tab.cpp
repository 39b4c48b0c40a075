/*
 * Draws the settings tab and applies what the user changes there. A frame enters through
 * NARO_UI_Tab_DrawSettings, which refreshes probed state on entering the tab or after a display
 * change, picks the layout, draws the General section and then the sections whose headers are
 * open. A typical control edits a member of the shared NARO_RegistrySettings and stores it in the
 * same frame; heavier work, such as recreating the device or rebuilding the library, is requested
 * through global flags. The public functions after the anonymous namespace carry out changes that
 * need more than one stored value. The user lists are edited in a copy, which is filled from the
 * injection context under its lock and written back on saving.
 */
#include "naro_settings_tab.h"

#include <windows.h>

#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

#include "naro_settings_logic.h"
#include "tabs/common_ui/naro_link_hosts.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_state.h"
#include "utility/ini_reader/ini_osd.h"
#include "utility/ini_reader/naro_ini_catalog.h"
#include "utility/ini_reader/naro_ini_reader.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_debug_log.h"
#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_cpu.h"
#include "utility/ov_utility/naro_display.h"
#include "utility/ov_utility/naro_hotkeys.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_keybind_dialog.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/updater/naro_updater.h"


namespace
{
  // The glyphs are UTF-8 bytes written as escapes, so they do not depend on the encoding of the
  // source. Their code points lie in Unicode's private use area, which means a loaded font has to
  // supply them. They are plain text to ImGui and can be joined with labels or passed to _Fmt.
  constexpr const char* icon_tip      = "\xEF\x83\xAB";  // U+F0EB
  constexpr const char* icon_info     = "\xEF\x81\x9A";  // U+F05A
  constexpr const char* icon_warning  = "\xEF\x81\xB1";  // U+F071
  constexpr const char* icon_check    = "\xEF\x8B\xB1";  // U+F2F1
  constexpr const char* icon_rollback = "\xEF\x8B\xAA";  // U+F2EA
  constexpr const char* icon_gamepad  = "\xEF\x84\x9B";  // U+F11B
  constexpr const char* icon_xbox     = "\xEF\x90\x92";  // U+F412
  constexpr const char* icon_ps       = "\xEF\x8F\x9F";  // U+F3DF
  constexpr const char* icon_steam    = "\xEF\x86\xB6";  // U+F1B6
  constexpr const char* icon_save     = "\xEF\x83\x87";  // U+F0C7
  constexpr const char* icon_plus     = "\xEF\x83\xBE";  // U+F0FE
  constexpr const char* icon_minus    = "\xEF\x85\x86";  // U+F146
  constexpr const char* icon_ok       = "\xEF\x80\x8C";  // U+F00C
  constexpr const char* icon_no       = "\xEF\x80\x8D";  // U+F00D
  constexpr const char* icon_pointer  = "\xEF\x89\x85";  // U+F245
  constexpr const char* icon_windows  = "\xEF\x85\xBA";  // U+F17A
  constexpr const char* icon_wrench   = "\xEF\x82\xAD";  // U+F0AD
  constexpr const char* icon_shield   = "\xEF\x94\x85";  // U+F505

  // Sizes at a UI scale of 1. The drawing code multiplies them by NARO_ImGui_UIScale at the place
  // of use, so a new use has to do the same. At a scale of 1.5 the 25 unit button height becomes
  // 37.5 pixels.
  constexpr float CONFIG_BUTTON_MIN_WIDTH = 115.0f;
  constexpr float GFE_BUTTON_MIN_WIDTH    = 250.0f;
  constexpr float BUTTON_HEIGHT           = 25.0f;
  constexpr float WHITELIST_BOX_W = 700.0f, WHITELIST_BOX_H = 150.0f, BLACKLIST_BOX_H = 120.0f;
  constexpr float KEYBIND_LABEL_MIN = 200.0f, KEYBIND_WIDGET_MAX = 300.0f;

  // The Gatrel tool's release page (below the configured GitHub host).
  constexpr const wchar_t* GATREL_RELEASES_PATH = L"/Halvern/Gatrel/releases";

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  const char* _TrIn (const char* context, const char* text) { return NARO_L10n::GetInstance ().Translate (context, text); }
  // For widget labels, which may carry an ImGui ID after "###". ImGui derives the widget's ID from
  // that part alone, so the visible text can change with the language while the widget keeps its
  // state.
  std::string _TrLabel (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }
  // "{0}" and "{1}" of a translated text replaced by the arguments.
  std::string _Fmt (const char* text, const std::string& a0, const std::string& a1 = std::string ())
  {
    // The marks are replaced one after the other, {0} first. The search resumes behind the
    // inserted text, so an argument that contains its own mark is not expanded again and the loop
    // ends. Without a second argument {1} is replaced by nothing, and higher marks stay in place:
    // NARO_UI_Settings_VideoMemoryTexts fills {2} itself afterwards.
    std::string s = text;
    for (const auto& [mark, arg] : { std::pair<const char*, const std::string*> ("{0}", &a0), { "{1}", &a1 } })
      for (size_t at = s.find (mark); at != std::string::npos; at = s.find (mark, at + arg->size ()))
        s.replace (at, 3, *arg);
    return s;
  }
  ImVec4 _Col (NARO_ImGuiCol c) { return NARO_ImGui_GetStyleColorVec4 (c); }

  // Draws the hint glyph as an item of its own and attaches the translated text to it. The hover
  // tip belongs to the item drawn last, so nothing may come between the two calls; callers follow
  // with SameLine to put a caption beside the glyph.
  void _Tip (const char* text, NARO_ImGuiCol color = NARO_Info)
  {
    ImGui::TextColored (_Col (color), "%s", icon_tip);
    NARO_ImGui_SetHoverTip (_Tr (text));
  }
  void _Caption (const char* text) { ImGui::TextColored (_Col (NARO_TextCaption), "%s", _Tr (text)); }

  // A checkbox over a settings member, stored when it changed in this frame.
  bool _Checkbox (const char* label, bool& member, NARO_RegistryValue<bool>& value)
  {
    // The widget writes straight into the member, so the rest of the frame already sees the new
    // value. The result is true only in the frame of the change, which callers use to trigger
    // follow-up work such as a style refresh or a device request.
    if (! NARO_ImGui_Checkbox (_TrLabel (label).c_str (), &member))
      return false;
    value.putValue (member);
    return true;
  }
  // A radio group over an integer member: the options after the first go on the same line
  // when they fit.
  bool _RadioGroup (const char* id, int& member, NARO_RegistryValue<int>& value,
                    std::initializer_list<std::pair<const char*, int>> options,
                    std::initializer_list<const char*> tips = { })
  {
    // The pushed ID keeps equal labels apart: "Never" appears in several groups, and without its
    // own ID level ImGui would treat those buttons as one widget. A stored value that matches none
    // of the options leaves the whole group unselected.
    bool changed = false;
    ImGui::TreePush (id);
    size_t i = 0;
    for (const auto& [label, v] : options)
    {
      const std::string text = _TrLabel (label);
      // The width is measured before the button is drawn, since the decision to stay on the line
      // has to be made first. The first option is skipped because there is no button of this group
      // to its left.
      if (i > 0)
        NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (text.c_str ()));
      if (NARO_ImGui_RadioButton (text.c_str (), &member, v))
        changed = true;
      // Tips are matched to options by position and may be fewer than the options, or absent. The
      // index check has to stay, since reading past the end of the shorter list would be
      // undefined.
      if (i < tips.size ())
        NARO_ImGui_SetHoverTip (_Tr (tips.begin () [i]));
      ++i;
    }
    ImGui::TreePop ();
    if (changed)
      value.putValueChecked (member);
    return changed;
  }

  // The two-column layout of a section.
  struct section_layout_s
  {
    // The three methods form a bracket and must run once each, in the order begin, right, end. The
    // flag may not change in between: wide opens columns and a tree level, narrow opens a group,
    // and end closes whichever the flag names. The two strings are ImGui IDs, so sections use
    // different ones.
    bool        wide;
    const char* columns;
    const char* rightLevel;
    void begin (void)
    {
      if (wide)
      {
        // Half of the section's width, taken before the columns begin: inside them the
        // space left is the first column's own, which would halve it again every frame.
        const float width = ImGui::GetContentRegionAvail ().x;
        NARO_ImGui_Columns2 (columns);
        ImGui::SetColumnWidth (0, width * 0.5f);
      }
      else
      {
        // Without columns the section is indented by one frame padding. The group takes the
        // shifted cursor as its left edge, so the lines that follow keep the indent and do not
        // fall back to the window's margin.
        ImGui::SetCursorPosX (ImGui::GetCursorPosX () + ImGui::GetStyle ().FramePadding.x);
        ImGui::BeginGroup ();
      }
    }
    // Moves on to the second half of the section. In the wide layout the tree level pushed here
    // indents the right column and is popped again in end; in the narrow layout the second half
    // simply follows below the first after a small gap.
    void right (void)
    {
      if (wide)
      {
        ImGui::NextColumn ();
        ImGui::TreePush (rightLevel);
      }
      else
      {
        ImGui::Spacing ();
        ImGui::Spacing ();
      }
    }
    void end (void)
    {
      if (wide)
      {
        // The tree level was pushed inside the second column, so it is popped before Columns (1)
        // leaves the column layout. Swapping the two would carry the indent of the right column
        // over into the full-width layout.
        ImGui::TreePop ();
        ImGui::Columns (1);
      }
      else
        ImGui::EndGroup ();
    }
  };

  // ---- Environment refresh ---------------------------------------------------------------
  struct gatrel_cache_s
  {
    // The write time and size identify the file whose product name was read last, and installed is
    // the answer for exactly that file. _ProbeGatrel compares them to avoid reading the version
    // resource again for an unchanged file.
    std::wstring path;
    FILETIME     lastWrite = { };
    uint64_t     size      = 0;
    bool         installed = false;
  };
  gatrel_cache_s& _Gatrel (void)
  {
    // The path is formatted once, at the first call, and kept for the life of the process. The
    // Steam folder in the path cache must therefore be filled in before this function first runs;
    // a later change to it is not picked up here.
    static gatrel_cache_s g = [] {
      gatrel_cache_s c;
      c.path = OV_FormatStringW (L"%ws\\XInput1_4.dll", NARO_PathCache::GetInstance ().steamInstall);
      return c;
    } ();
    return g;
  }

  // Checks whether the DLL in the Steam folder is the Gatrel one, judged by the product name in
  // its version resource and not by the file's mere presence. It runs from _RefreshEnvironment, so
  // drawing the tab normally costs no file access for this.
  void _ProbeGatrel (void)
  {
    gatrel_cache_s& g = _Gatrel ();
    WIN32_FILE_ATTRIBUTE_DATA data = { };
    if (! GetFileAttributesExW (g.path.c_str (), GetFileExInfoStandard, &data))
    {
      // A missing or unreadable file clears the whole key along with the answer. If the same file
      // comes back later, its time and size then differ from the cleared values and the product
      // name is read afresh.
      g.lastWrite = { };
      g.size      = 0;
      g.installed = false;
      return;
    }
    // Windows reports the size in two 32-bit halves, and the cast to 64 bits has to come before
    // the shift. A high half of 1 and a low half of 5 give 4294967301.
    const uint64_t size = (uint64_t (data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (CompareFileTime (&data.ftLastWriteTime, &g.lastWrite) != 0 || size != g.size)
    {
      g.lastWrite = data.ftLastWriteTime;
      g.size      = size;
      g.installed = NARO_Util_GetProductName (g.path.c_str ()).find (L"Gatrel") != std::wstring::npos;
    }
    // The kill switch value can be changed outside this process, so it is read back from the
    // registry on each probe. This happens only when the tool is installed and the value exists;
    // otherwise the member keeps what it had.
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    if (g.installed && s.regKVFillTheSwamp.hasValue ())
      s.iFillTheSwamp = s.regKVFillTheSwamp.getValue ();
  }

  // Brings the state the tab shows up to date: the HDR state, the model behind the framework's key
  // rows and the Gatrel probe. It runs on entering the tab and on display changes and not in each
  // frame, because it reads files.
  void _RefreshEnvironment (void)
  {
    NARO_Util_IsHDRActive ();
    NARO_IniEditor_LoadOsdIni ();
    // Cleared here so that the tab does not repeat the refresh in the next frame. Whatever sets
    // the flag again brings NARO_UI_Tab_DrawSettings back to this function.
    NARO_DisplaysChangedSettings = false;
    _ProbeGatrel ();
  }

  // ---- General section ---------------------------------------------------------------------
  void _DrawControllerPopup (void);

  void _DrawGeneral (bool wide)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    section_layout_s layout { wide, "NARO_COLUMN_SETTINGS_GENERAL", "RightColumnSectionTop" };
    layout.begin ();

    _Checkbox ("Low bandwidth mode", s.bLowBandwidthMode, s.regKVLowBandwidthMode);
    ImGui::SameLine ();
    _Tip ("For new games/covers, low resolution images will be preferred over high-resolution ones.\n"
          "This only affects new downloads of covers. It does not affect already downloaded covers.\n"
          "This will also disable automatic downloads of new updates to Orvane.");
    _Checkbox ("Minimize when launching a game", s.bMinimizeOnGameLaunch, s.regKVMinimizeOnGameLaunch);
    _Checkbox ("Restore after closing a game", s.bRestoreOnGameExit, s.regKVRestoreOnGameExit);
    ImGui::SameLine ();
    _Tip ("Requires Orvane injected to work as intended.");

    // Closing to the notification area and running multiple instances exclude each other: this box
    // is disabled while multiple instances are allowed, and _DrawAdvanced does the reverse. The
    // flag is read once into a constant, so the group and the disable state are closed under the
    // same condition that opened them.
    const bool multiple = s.bAllowMultipleInstances;
    if (multiple)
      ImGui::BeginGroup ();
    NARO_ImGui_PushDisableState (multiple);
    _Checkbox ("Close to the notification area", s.bCloseToTray, s.regKVCloseToTray);
    NARO_ImGui_PopDisableState (multiple);
    if (multiple)
    {
      ImGui::SameLine ();
      _Tip ("Requires 'Allow multiple instances of this app' to be disabled.");
      ImGui::EndGroup ();
    }

    NARO_InjectionContext::GetInstance ().DrawAutostartSettings ();

    // This box does not use _Checkbox because the value is stored as the number 1 or 0, and
    // because the gamepad thread has to follow the setting at once instead of at the next start.
    if (NARO_ImGui_Checkbox (_TrLabel ("Controller support").c_str (), &s.bEnableControllersInApps))
    {
      s.regKVEnableControllersInApps.putValueChecked (s.bEnableControllersInApps ? 1 : 0);
      NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
      if (s.bEnableControllersInApps)
      {
        // The refresh flag is set before the thread is woken, so the request is already in place
        // when the thread starts to run again.
        pad.SetRefreshFlag ();
        pad.WakeThread ();
      }
      else
        pad.SleepThread ();
    }
    ImGui::SameLine ();
    ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
    NARO_ImGui_SetHoverTip (_Fmt (_Tr ("Allows the UI to be controlled using {0} or {1} controllers, and adds special features while NARO is running."),
                                  icon_xbox, icon_ps));

    ImGui::SameLine ();
    const bool padOff = ! s.bEnableControllersInApps;
    NARO_ImGui_PushDisableState (padOff);
    const std::string config = std::string (icon_gamepad) + " " + _TrLabel ("Config###OVInput_GamepadCfgButton");
    // The last argument of CalcTextSize leaves out the part from "##" on, so the hidden ID does
    // not widen the button. The button is at least 115 scaled units wide and grows when a
    // translation needs more room.
    const float labelW = ImGui::CalcTextSize (config.c_str (), nullptr, true).x + 2.0f * ImGui::GetStyle ().FramePadding.x;
    const float scale  = NARO_ImGui_UIScale;
    // OpenPopup and the BeginPopup in _DrawControllerPopup must use the same name at the same
    // level of the ID stack. A PushID or tree level around only one of them would give the popup
    // two different IDs, and it would not open.
    if (ImGui::Button (config.c_str (), ImVec2 (std::max (CONFIG_BUTTON_MIN_WIDTH * scale, labelW), BUTTON_HEIGHT * scale)))
      ImGui::OpenPopup ("Orvane Input Config###OVInput_GamepadCfg");
    NARO_ImGui_PopDisableState (padOff);
    if (! padOff)
    {
      // ImGui reports the rectangle of the item drawn last, so it is read here before another item
      // is submitted. It anchors the popup to the Config button.
      const ImRect button (ImGui::GetItemRectMin (), ImGui::GetItemRectMax ());
      if (ImGui::IsPopupOpen ("Orvane Input Config###OVInput_GamepadCfg"))
      {
        ImGuiWindow* popup = ImGui::FindWindowByName ("Orvane Input Config###OVInput_GamepadCfg");
        const ImVec2 size  = popup != nullptr ? popup->Size : ImVec2 (0, 0);
        const ImGuiViewport* vp = ImGui::GetMainViewport ();
        float x = 0, y = 0;
        NARO_UI_Settings_PlacePopup ({ button.Min.x, button.Min.y, button.GetWidth (), button.GetHeight () }, size.x, size.y,
                                     { vp->WorkPos.x, vp->WorkPos.y, vp->WorkSize.x, vp->WorkSize.y },
                                     ImGui::GetStyle ().ItemSpacing.x, &x, &y);
        // The position applies to the next window that begins, which is the popup in the call
        // below. It is set only while the popup is open, since otherwise the next unrelated window
        // would take it.
        ImGui::SetNextWindowPos (ImVec2 (x, y));
      }
      _DrawControllerPopup ();
    }

    layout.right ();

    _Tip ("This determines how long the service will remain running when launching a game.\n"
          "Move the mouse over each option to get more information.");
    ImGui::SameLine ();
    _Caption ("Auto-stop behavior when launching a game:");
    // The stored values start at 1, and the tips follow the order of the options. The text before
    // each number is translated, while the number is what the registry holds, so options can be
    // reordered without touching stored settings.
    _RadioGroup ("AutoStopBehavior", s.iAutoStopBehavior, s.regKVAutoStopBehavior,
                 { { "Stop on injection", 1 }, { "Stop on game exit", 2 } },
                 { "The service will be stopped when Orvane successfully injects into a game.",
                   "The service will be stopped when Orvane detects that the game is being closed." });

    ImGui::Spacing ();
    _Tip ("This setting has no effect if low bandwidth mode is enabled.");
    ImGui::SameLine ();
    _Caption ("Check for updates:");
    // Low bandwidth mode disables this whole block with one outer push, popped after the
    // auto-update box. The flag is copied first because push and pop must see the same value.
    const bool low = s.bLowBandwidthMode;
    NARO_ImGui_PushDisableState (low);
    ImGui::BeginGroup ();
    _RadioGroup ("CheckForUpdates", s.iCheckForUpdates, s.regKVCheckForUpdates,
                 { { "Never", 0 }, { "Weekly", 1 }, { "On each launch", 2 } });
    ImGui::EndGroup ();

    NARO_Updater& updater = NARO_Updater::GetInstance ();
    const bool running = updater.IsRunning ();
    const std::vector<NARO_Updater::channel_s>& channels = updater.GetChannels ();
    // The channel list cannot be used while the updater runs, in low bandwidth mode or when there
    // are no channels. A check does not depend on the list, which is why checkOff further down has
    // a shorter condition.
    const bool comboOff = running || low || channels.empty ();
    ImGui::TreePush ("UpdateChannels");
    ImGui::BeginGroup ();
    // The outer push already covers low bandwidth mode, so the inner one adds its own reason only
    // when that mode is off. With low on, the outer state is true and this one false; with low off
    // and the updater running, it is the other way round. The buttons below follow the same
    // pattern.
    NARO_ImGui_PushDisableState (comboOff && ! low);
    // The preview reads selectedChannel even when the list is empty and the combo is disabled, so
    // the pointer must be valid whenever this tab is drawn.
    if (ImGui::BeginCombo ("###NARO_wzUpdateChannel", updater.selectedChannel->second.c_str ()))
    {
      for (size_t i = 0; i < channels.size (); ++i)
      {
        const bool selected = channels [i] == *updater.selectedChannel;
        // Channels are told apart by their index as ID, so two channels with the same display text
        // would still be separate entries.
        ImGui::PushID ((int) i);
        if (ImGui::Selectable (channels [i].second.c_str (), selected))
          NARO_UI_Settings_ChooseChannel (i);
        if (selected)
          ImGui::SetItemDefaultFocus ();
        ImGui::PopID ();
      }
      ImGui::EndCombo ();
    }
    NARO_ImGui_PopDisableState (comboOff && ! low);

    ImGui::SameLine ();
    const bool checkOff = running || low;
    NARO_ImGui_PushDisableState (checkOff && ! low);
    // The colour marks the button as available. The condition is a constant, so this push and the
    // pop after the button match even though the click in between may start the updater.
    if (! checkOff)
      ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_Success));
    if (ImGui::Button ((std::string (icon_check) + "###NARO_UpdateCheck").c_str ()))
      NARO_UI_Settings_CheckNow ();
    if (! checkOff)
      ImGui::PopStyleColor ();
    NARO_ImGui_SetHoverTip (_Tr ("Check for updates"), false, true);
    NARO_ImGui_PopDisableState (checkOff && ! low);

    // The button appears only when there is something to go back to. It uses the condition of the
    // channel list, so unlike the check button it is also off when no channels are known.
    if (NARO_UI_Settings_RollbackOffered ())
    {
      ImGui::SameLine ();
      NARO_ImGui_PushDisableState (comboOff && ! low);
      if (! comboOff)
        ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_Warning));
      if (ImGui::Button ((std::string (icon_rollback) + "###NARO_UpdateRollback").c_str ()))
        NARO_UI_Settings_RollBack ();
      if (! comboOff)
        ImGui::PopStyleColor ();
      NARO_ImGui_SetHoverTip (_Tr ("Roll back to the previous version"), false, true);
      NARO_ImGui_PopDisableState (comboOff && ! low);
    }
    ImGui::EndGroup ();
    _Checkbox ("Automatically install new updates", s.bAutoUpdate, s.regKVAutoUpdate);
    ImGui::TreePop ();
    NARO_ImGui_PopDisableState (low);

    ImGui::Spacing ();
    _Tip ("This provides contextual notifications in Windows when the service starts or stops.");
    ImGui::SameLine ();
    _Caption ("Show injection service desktop notifications:");
    _RadioGroup ("Notifications", s.iNotifications, s.regKVNotifications,
                 { { "Never", 0 }, { "Always", 1 }, { "When unfocused", 2 } });

    layout.end ();
  }

  // ---- Library section -----------------------------------------------------------------------
  void _CoverBit (const char* label, int& mask, NARO_RegistryValue<int>& value, int bit, bool untranslated)
  {
    // One checkbox over one bit of a platform mask. With a mask of 3, clearing the box for bit 2
    // gives 3 & ~2 = 1, and ticking it again gives 1 | 2 = 3; the bits of the other platforms are
    // untouched. Both cover sources use the same bit for the same platform.
    bool on = (mask & bit) != 0;
    // The translated label is a temporary string, and its pointer stays valid only until the end
    // of this full expression. That covers the call; keeping the pointer in a variable beforehand
    // would leave it dangling.
    if (! NARO_ImGui_Checkbox (untranslated ? label : _TrLabel (label).c_str (), &on))
      return;
    mask = on ? (mask | bit) : (mask & ~bit);
    value.putValueChecked (mask);
    // The preferred source decides which cover is shown, so the loaded covers are stale after a
    // change. They are reloaded at once and the fade starts over.
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    art.ReloadCovers ();
    art.ResetCoverFade ();
  }

  // A store checkbox whose change rebuilds the library.
  void _StoreToggle (const char* label, bool& member, NARO_RegistryValue<bool>& value, bool untranslated = true)
  {
    if (NARO_ImGui_Checkbox (untranslated ? label : _TrLabel (label).c_str (), &member))
    {
      value.putValue (member);
      // The rebuild is only requested here. A flag fits because several boxes may change before
      // the library is next populated, and setting it twice does no more than setting it once.
      NARO_RepopulateLibrary = true;
    }
  }

  void _DrawLibrary (bool wide)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
    NARO_ImGui_SpacingSmall ();
    section_layout_s layout { wide, "NARO_COLUMN_SETTINGS_LIBRARY", "RightColumnSectionLibrary" };
    layout.begin ();

    // This is not a store, but it goes through the store toggle because the sort order of the
    // library depends on it. It needs the same rebuild, and its label is translated, unlike the
    // store names.
    _StoreToggle ("Ignore articles when sorting", s.bLibraryIgnoreArticles, s.regKVLibraryIgnoreArticles, false);
    ImGui::SameLine ();
    _Tip ("Ignore articles like 'THE', 'A', and 'AN' when sorting games.");
    _Checkbox ("Remember the last selected game", s.bRememberLastSelected, s.regKVRememberLastSelected);
    _Checkbox ("Remember category collapsible state", s.bRememberCategoryState, s.regKVRememberCategoryState);
    ImGui::Spacing ();

    _Caption ("Prefer covers from PCGamingWiki for these platforms:");
    ImGui::TreePush ("PCGWCovers");
    _CoverBit ("GOG", s.iPCGWCovers, s.regKVPCGWCovers, 2, true);
    ImGui::SameLine ();
    ImGui::Spacing ();
    ImGui::SameLine ();
    _CoverBit ("Steam", s.iPCGWCovers, s.regKVPCGWCovers, 1, true);
    ImGui::TreePop ();

    _Caption ("Prefer covers from IGDB for these platforms:");
    ImGui::SameLine ();
    _Tip ("Games are looked up on IGDB by their store ID where possible, otherwise by their exact name.\n"
          "A cover from PCGamingWiki takes precedence over one from IGDB, as those are typically of\n"
          "a higher resolution. EA, itch.io, Ubisoft and custom games always use IGDB covers, as those\n"
          "platforms have no suitable covers of their own.");
    ImGui::TreePush ("IGDBCovers");
    // The entries share one line: SameLine is called before each box except the first. Calling it
    // for the first one too would pull that box up beside the caption.
    bool first = true;
    for (const auto& [label, bit] : { std::pair ("Epic", 8), std::pair ("GOG", 2), std::pair ("Steam", 1), std::pair ("Xbox", 16) })
    {
      if (! first)
        ImGui::SameLine ();
      first = false;
      _CoverBit (label, s.iIGDBCovers, s.regKVIGDBCovers, bit, true);
    }
    ImGui::TreePop ();

    layout.right ();
    _Caption ("Include games from these platforms:");
    ImGui::TreePush ("Libraries");
    // Three groups side by side form a grid of two or three rows. Each group counts as a single
    // item for SameLine, so a new store goes into one of the groups and the columns stay aligned.
    ImGui::BeginGroup ();
    _StoreToggle ("EA", s.bLibraryEA, s.regKVLibraryEA);
    _StoreToggle ("Epic", s.bLibraryEpic, s.regKVLibraryEpic);
    _StoreToggle ("GOG", s.bLibraryGOG, s.regKVLibraryGOG);
    ImGui::EndGroup ();
    ImGui::SameLine ();
    ImGui::BeginGroup ();
    _StoreToggle ("itch.io", s.bLibraryItch, s.regKVLibraryItch);
    _StoreToggle ("Steam", s.bLibrarySteam, s.regKVLibrarySteam);
    _StoreToggle ("Ubisoft", s.bLibraryUbisoft, s.regKVLibraryUbisoft);
    ImGui::EndGroup ();
    ImGui::SameLine ();
    ImGui::BeginGroup ();
    _StoreToggle ("Xbox", s.bLibraryXbox, s.regKVLibraryXbox);
    _StoreToggle ("Custom", s.bLibraryCustom, s.regKVLibraryCustom, false);
    ImGui::EndGroup ();
    ImGui::TreePop ();

    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Warning), "%s", icon_warning);
    NARO_ImGui_SetHoverTip (_Tr ("Warning: This skips the regular platform launch process for the game,\n"
                                 "including steps like the cloud saves synchronization that usually occurs."));
    ImGui::SameLine ();
    _Caption ("Start games directly (Instant Play) for these platforms:");
    NARO_ImGui_SetHoverTip (_Tr ("The default for the games of these platforms; each game can change it in Properties (General > Play)."));
    ImGui::TreePush ("InstantPlay");
    // Stores the value and does nothing else. The choice affects how a game is started and not
    // which games are listed, so unlike _StoreToggle it asks for no rebuild. The labels are
    // platform names and stay untranslated.
    const auto plain = [] (const char* label, bool& member, NARO_RegistryValue<bool>& value) {
      if (NARO_ImGui_Checkbox (label, &member))
        value.putValue (member);
    };
    ImGui::BeginGroup ();
    plain ("EA", s.bInstantPlayEA, s.regKVInstantPlayEA);
    plain ("Steam", s.bInstantPlaySteam, s.regKVInstantPlaySteam);
    ImGui::EndGroup ();
    ImGui::SameLine ();
    ImGui::BeginGroup ();
    plain ("GOG", s.bInstantPlayGOG, s.regKVInstantPlayGOG);
    plain ("Ubisoft", s.bInstantPlayUbisoft, s.regKVInstantPlayUbisoft);
    ImGui::EndGroup ();
    ImGui::SameLine ();
    ImGui::BeginGroup ();
    plain ("itch.io", s.bInstantPlayItch, s.regKVInstantPlayItch);
    plain ("Xbox", s.bInstantPlayXbox, s.regKVInstantPlayXbox);
    ImGui::EndGroup ();
    ImGui::TreePop ();

    layout.end ();
    ImGui::PopStyleColor ();
  }

  // ---- Appearance section ----------------------------------------------------------------
  struct language_list_s
  {
    // The list is kept between frames and belongs to one value of pseudoIncluded. When that flag
    // no longer matches, _DrawLanguage rebuilds the list and the Windows name together.
    std::vector<NARO_L10n::language_choice_s> choices;
    bool        pseudoIncluded = false;
    std::string windowsName;   // display name of the language Windows' UI resolves to
  };
  language_list_s& _Languages (void) { static language_list_s list; return list; }

  void _DrawLanguage (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    NARO_L10n& l10n = NARO_L10n::GetInstance ();
    language_list_s& list = _Languages ();
    // The pseudo-language is offered in developer mode, and also when it is the current setting.
    // Without the second condition, switching developer mode off would remove the active choice
    // from its own list.
    const bool pseudo = s.bDeveloperMode || l10n.GetLanguageSetting () == "qps-ploc";
    if (list.choices.empty () || pseudo != list.pseudoIncluded)
    {
      list.choices        = l10n.GetLanguageChoices (pseudo);
      list.pseudoIncluded = pseudo;
      const std::string windows = l10n.ResolveLanguage (std::string ());
      // The name is cleared before the search, so a rebuild cannot keep one from an earlier list.
      // If no entry has the resolved tag it stays empty, and the label shows empty parentheses.
      list.windowsName.clear ();
      for (const auto& c : list.choices)
        if (c.tag == windows)
          list.windowsName = c.name;
    }
    const std::string setting = OV_WideToUTF8 (s.wsUILanguage);
    const std::string active  = l10n.GetActiveLanguage ();
    const std::string same    = _Fmt (_Tr ("Same as Windows ({0})"), list.windowsName);

    _Tip ("Translations are contributed by the community. Text that has not been translated yet is shown in English.");
    ImGui::SameLine ();
    _Caption ("Language:");
    ImGui::TreePush ("Language");
    // The preview starts as the Windows entry and is replaced only when a language is set and the
    // active one is in the list. The active tag is compared and not the setting, so the preview
    // names the language that is really in use.
    std::string preview = same;
    if (! setting.empty ())
      for (const auto& c : list.choices)
        if (c.tag == active)
          preview = NARO_UI_Settings_LanguageLabel (c.name, c.percent);
    // The pick is remembered and applied after the combo and the tree level are closed. The flag
    // is needed beside the text because an empty tag is itself a valid pick, the Windows entry.
    std::string chosen;
    bool picked = false;
    if (ImGui::BeginCombo ("###NARO_LanguageCombo", preview.c_str ()))
    {
      if (ImGui::Selectable ((same + "###NARO_Language-").c_str (), setting.empty ()))
        picked = true, chosen.clear ();
      if (setting.empty ())
        ImGui::SetItemDefaultFocus ();
      for (const auto& c : list.choices)
      {
        const bool selected = ! setting.empty () && c.tag == active;
        // The tag is part of the hidden ID, so entries stay distinct even with equal names, and an
        // entry keeps its ID when its completion percentage changes.
        if (ImGui::Selectable ((NARO_UI_Settings_LanguageLabel (c.name, c.percent) + "###NARO_Language-" + c.tag).c_str (), selected))
          picked = true, chosen = c.tag;
        if (selected)
          ImGui::SetItemDefaultFocus ();
      }
      ImGui::EndCombo ();
    }
    ImGui::TreePop ();
    if (picked)
      NARO_UI_Settings_ChooseLanguage (chosen);
  }

  void _DrawTheme (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    static constexpr const char* themes [] = { "Dynamic", "NARO Dark", "NARO Light", "ImGui Classic", "ImGui Dark" };
    _Caption ("Color theme:");
    ImGui::TreePush ("ColorThemes");
    // The index comes from stored settings and may be out of range, so it is clamped to the five
    // names before it reaches the array. A stored 9 shows the last theme; the member itself is not
    // corrected here.
    const int applied = std::clamp (s.iStyle, 0, 4);
    if (ImGui::BeginCombo ("###_registry.iStyleCombo", _Tr (themes [applied])))
    {
      for (int i = 0; i < 5; ++i)
      {
        ImGui::PushID (i);
        // Only iStyleChosen is set. iStyle, which the combo shows as current, is left alone and
        // nothing is stored at this point, so the style does not change halfway through a frame.
        if (ImGui::Selectable (_Tr (themes [i]), i == applied))
          s.iStyleChosen = i;
        if (i == applied)
          ImGui::SetItemDefaultFocus ();
        ImGui::PopID ();
      }
      ImGui::EndCombo ();
    }
    ImGui::TreePop ();
  }

  void _DrawCovers (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    _Tip ("Useful if you find bright white covers an annoyance.");
    ImGui::SameLine ();
    _Caption ("Dim game covers by 25%:");
    _RadioGroup ("DimCovers", s.iDimCovers, s.regKVDimCovers, { { "Never", 0 }, { "Always", 1 }, { "Based on mouse cursor", 2 } });

    _Tip ("Determines when animated covers (APNG, GIF, WebP) will play:\n- Automatic: lets NARO decide when to animate covers.\n"
          "- Always: as many visible covers as possible will play.\n- When hovered: only the hovered cover will play.\n"
          "- Never: only the first still frame will be shown.");
    ImGui::SameLine ();
    _Caption ("Play animated covers:");
    // The value 3 is "Always" in the group below. The warning stands on the caption's line, so it
    // has to be drawn before the group, and it reflects a change made there from the next frame
    // on.
    if (s.iLibraryAnimatedCovers == 3)
    {
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
      NARO_ImGui_SetHoverTip (_Tr ("The UI keeps rendering frames while an animated cover is in view.\nThis uses more GPU than playing them only when hovered."));
    }
    _RadioGroup ("AnimatedCovers", s.iLibraryAnimatedCovers, s.regKVLibraryAnimatedCovers,
                 { { "Automatic", 1 }, { "When hovered", 2 }, { "Always", 3 }, { "Never", 0 } });

    _Tip ("The amount of video memory to use for caching animated covers in the grid view.\nOff: only one will be loaded at a time.");
    ImGui::SameLine ();
    _Caption ("VRAM cache for animated covers:");
    ImGui::TreePush ("GridAnimMemory");
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    const bool animating = art.ShouldAnimateCovers ();
    // The slider prints its value through a printf format, so the translated template is turned
    // into one with a single %d. At 0 the text "Off" takes its place; that text has no conversion,
    // and the number is then not shown.
    std::string format;
    if (s.iLibraryGridAnimationMemory >= 1)
      NARO_UI_TemplateToPrintf (format, _Tr ("Up to {0} MB"), "%d");
    else
      format = _Tr ("Off");
    // The slider works on a copy because the raw position is not what gets stored.
    // NARO_UI_Settings_SetGridAnimMemory rounds to steps of 32 MB: a position of 100 becomes 96,
    // and the slider shows the rounded value in the next frame.
    int mb = s.iLibraryGridAnimationMemory;
    NARO_ImGui_PushDisableState (! animating);
    if (NARO_ImGui_SliderInt (_TrLabel ("Video memory").c_str (), &mb, 0, 1024, format.c_str ()) && animating)
      NARO_UI_Settings_SetGridAnimMemory (mb);
    NARO_ImGui_PopDisableState (! animating);
    // The budget is read after the slider has been handled, so the warning and the figures already
    // belong to a value chosen in this frame. With animation off neither is drawn and nothing is
    // measured.
    if (animating)
    {
      const std::string warning = NARO_UI_Settings_VideoMemoryWarning (art.AnimatedCoversAlways (), art.GetGridAnimMemoryBudget (),
                                                                       art.gridAnimMemoryInsufficient);
      if (! warning.empty ())
      {
        ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
        ImGui::SameLine ();
        ImGui::TextColored (_Col (NARO_TextBase), "%s", warning.c_str ());
      }
      const vram_measurement_s measured = art.MeasureVideoMemory (false);
      const naro_vram_texts_s texts = NARO_UI_Settings_VideoMemoryTexts (measured);
      ImGui::TextColored (_Col (NARO_Info), "%s", icon_info);
      if (! texts.tip.empty ())
        NARO_ImGui_SetHoverTip (texts.tip);
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_TextBase), "%s", texts.line.c_str ());
    }
    ImGui::TreePop ();

    _Tip ("Every time the UI renders a frame, Tibbet the Ghost moves a little bit.");
    ImGui::SameLine ();
    _Caption ("Show Tibbet the Ghost:");
    _RadioGroup ("Tibbet", s.iGhostVisibility, s.regKVGhostVisibility, { { "Never", 0 }, { "Always", 1 }, { "While service is running", 2 } });
  }

  // The monitor list is updated before it is searched, so an answer does not come from an older
  // display setup. The test is a plain function pointer, which accepts only lambdas without
  // captures. With no monitors the result is false.
  bool _AnyMonitor (bool (*test) (const monitor_s&))
  {
    NARO_UtilInt_UpdateMonitors ();
    for (const monitor_s& m : NARO_Monitors)
      if (test (m))
        return true;
    return false;
  }

  void _DrawUIElements (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    _Tip ("Move the mouse over each option to get more information.");
    ImGui::SameLine ();
    _Caption ("UI elements:");
    ImGui::TreePush ("UIElements");

    ImGui::BeginGroup ();
    if (_Checkbox ("Borders", s.bUIBorders, s.regKVBorders))
      NARO_StyleRefreshRequest = true;
    NARO_ImGui_SetHoverTip (_Tr ("Use borders around UI elements."));
    // Tooltips and the status bar are two places for the same hints, and the window layout depends
    // on which of them is in use. Both boxes therefore have the window sizes computed again.
    if (_Checkbox ("Tooltips", s.bUITooltips, s.regKVTooltips))
      NARO_ImGui_UpdateWindowSizes ();
    // Sets the status text directly, in addition to the tip that follows. The box being hovered is
    // the one that decides where hints appear, so its effect is explained in the place it talks
    // about.
    if (ImGui::IsItemHovered ())
      NARO_ImGui_SetHoverText (_Tr ("This is instead where additional information will be displayed."));
    NARO_ImGui_SetHoverTip (_Tr ("If tooltips are disabled the status bar will be used for additional information.\nNote that some links cannot be previewed as a result."));
    if (_Checkbox ("Status bar", s.bUIStatusBar, s.regKVStatusBar))
      NARO_ImGui_UpdateWindowSizes ();
    NARO_ImGui_SetHoverTip (_Tr ("Disabling the status bar as well as tooltips will hide all additional information or tips."));
    ImGui::EndGroup ();

    // The group has to be measured before it is drawn, because SameLineIfFits decides where it
    // begins. The widest of the three translated labels counts, including "Win11 corners" on
    // systems where that box is then left out.
    const float group2 = std::max ({ NARO_ImGui_CalcCheckboxWidth (_TrLabel ("Large icons").c_str ()),
                                     NARO_ImGui_CalcCheckboxWidth (_TrLabel ("Fade covers").c_str ()),
                                     NARO_ImGui_CalcCheckboxWidth (_TrLabel ("Win11 corners").c_str ()) });
    NARO_ImGui_SameLineIfFits (group2 + ImGui::GetStyle ().ItemSpacing.x);
    ImGui::BeginGroup ();
    if (s.bTouchInputMode)
    {
      // Touch mode forces large icons, so a ticked and disabled box is shown over a local
      // variable. The user's own choice in bUILargeIcons stays as it was and applies again once
      // touch mode ends.
      bool forced = true;
      NARO_ImGui_PushDisableState (true);
      NARO_ImGui_Checkbox (_TrLabel ("Large icons").c_str (), &forced);
      NARO_ImGui_PopDisableState (true);
      NARO_ImGui_SetHoverTip (_Tr ("Currently enforced by touch input mode."), false, true);
    }
    else
    {
      _Checkbox ("Large icons", s.bUILargeIcons, s.regKVUILargeIcons);
      NARO_ImGui_SetHoverTip (_Tr ("Use larger game icons in the library tab."));
    }
    if (_Checkbox ("Fade covers", s.bFadeCovers, s.regKVFadeCovers))
      NARO_LibraryArtwork::GetInstance ().ResetCoverFade ();
    NARO_ImGui_SetHoverTip (_Tr ("Fade between game covers when switching games."));
    if (NARO_Util_IsWindows11orGreater ())
    {
      if (_Checkbox ("Win11 corners", s.bWin11Corners, s.regKVWin11Corners))
        NARO_RoundedCornerRequest = true;
      NARO_ImGui_SetHoverTip (_Tr ("Use rounded window corners."));
    }
    ImGui::EndGroup ();

    const float group3 = std::max (NARO_ImGui_CalcCheckboxWidth (_TrLabel ("Touch input").c_str ()),
                                   NARO_ImGui_CalcCheckboxWidth (_TrLabel ("HiDPI scaling").c_str ()));
    NARO_ImGui_SameLineIfFits (group3 + ImGui::GetStyle ().ItemSpacing.x);
    ImGui::BeginGroup ();
    // Applied at the next style application (theme, borders, start-up).
    _Checkbox ("Touch input", s.bUITouchInput, s.regKVUITouchInput);
    NARO_ImGui_SetHoverTip (_Tr ("Make the UI easier to use on touch input capable devices automatically."));
    if (NARO_ImGui_Checkbox (_TrLabel ("HiDPI scaling").c_str (), &s.bDPIScaling))
      NARO_DpiScalingChangeRequest = true;  // the main loop stores it and applies the scale
    NARO_ImGui_SetHoverTip (_Tr ("Disabling HiDPI scaling will make the application appear smaller on HiDPI displays."));
    ImGui::EndGroup ();

    // With both hint channels off the user could not learn why hints are missing. The notice is
    // grouped so that the glyph and the text act as one item for the hover tip.
    if (! s.bUITooltips && ! s.bUIStatusBar)
    {
      ImGui::BeginGroup ();
      ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
      ImGui::SameLine ();
      ImGui::TextColored (ImVec4 (0.68f, 0.68f, 0.68f, 1.0f), "%s", _Tr ("Context based information and tips will not appear!"));
      ImGui::EndGroup ();
      NARO_ImGui_SetHoverTip (_Tr ("Restore context based information and tips by enabling tooltips or the status bar."), true);
    }
    ImGui::TreePop ();
  }

  void _DrawRendering (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    ImGui::Spacing ();
    _Tip ("Move the mouse over each option to get more information");
    ImGui::SameLine ();
    _Caption ("UI mode:");
    ImGui::TreePush ("NARO_iUIMode");
    // The results are combined with |= and not with ||, since || would skip drawing the remaining
    // buttons after the first change. The same holds for the depth and HDR groups below.
    bool changed = false;
    if (NARO_Util_HasCpuSetSupport ())
    {
      changed |= NARO_ImGui_RadioButton (_TrLabel ("VRR Compatibility").c_str (), &s.iUIMode, 2);
      NARO_ImGui_SetHoverTip (_Tr ("Avoids signal loss and flickering on VRR displays."));
      ImGui::SameLine ();
    }
    changed |= NARO_ImGui_RadioButton (_TrLabel ("Normal").c_str (), &s.iUIMode, 1);
    NARO_ImGui_SetHoverTip (_Tr ("Improves UI response on low fixed-refresh rate displays."));
    ImGui::SameLine ();
    changed |= NARO_ImGui_RadioButton (_TrLabel ("Safe Mode").c_str (), &s.iUIMode, 0);
    NARO_ImGui_SetHoverTip (_Tr ("Compatibility mode for users experiencing issues with the other two modes."));
    ImGui::TreePop ();
    // Three separate buttons edit the same member, and it is stored once after all of them. The
    // mode takes part in how the rendering device is set up, so the device has to be recreated;
    // this is requested here and not done in the middle of a frame.
    if (changed)
    {
      s.regKVUIMode.putValueChecked (s.iUIMode);
      NARO_D3D11_RecreateRequested = true;
    }

    const bool v1709  = NARO_Util_IsWindows10v1709OrGreater ();
    // The cheap conditions come first, so the monitors are only updated and searched when an HDR
    // mode is selected on a Windows version that supports it. HDR counts as on only when a display
    // also has it enabled.
    const bool hdrOn  = s.iHDRMode >= 1 && v1709 && _AnyMonitor ([] (const monitor_s& m) { return m.hdrEnabled; });
    ImGui::Spacing ();
    _Tip ("Increases the color depth of the app.");
    ImGui::SameLine ();
    _Caption ("Color depth:");
    ImGui::TreePush ("iSDRMode");
    // While HDR is on, the row shows the depth that HDR uses. With iHDRMode at 2 the 16 bpc button
    // is marked even though iSDRMode may be 0, and the SDR choice comes back when HDR is turned
    // off.
    int& depth = hdrOn ? s.iHDRMode : s.iSDRMode;
    // The buttons write into a copy, so the row cannot change the HDR mode through the reference.
    // The copy goes back to iSDRMode only when a button changed it and HDR is off.
    int  shown = depth;
    NARO_ImGui_PushDisableState (hdrOn);
    bool depthChanged = NARO_ImGui_RadioButton ("8 bpc", &shown, 0);
    if (v1709)
    {
      ImGui::SameLine ();
      depthChanged |= NARO_ImGui_RadioButton ("10 bpc", &shown, 1);
    }
    ImGui::SameLine ();
    depthChanged |= NARO_ImGui_RadioButton ("16 bpc", &shown, 2);
    NARO_ImGui_PopDisableState (hdrOn);
    ImGui::TreePop ();
    if (depthChanged && ! hdrOn)
    {
      s.iSDRMode = shown;
      s.regKVSDR.putValueChecked (s.iSDRMode);
      NARO_D3D11_RecreateRequested = true;
    }
    // The option belongs to 16 bpc output, whether it comes from the SDR choice or from HDR. The
    // copy is tested, so the box appears in the same frame in which 16 bpc is picked.
    if (shown == 2)
    {
      ImGui::TreePush ("bLinearFontAlpha");
      _Checkbox ("Linear font alpha blending", s.bLinearFontAlpha, s.regKVLinearFontAlpha);
      NARO_ImGui_SetHoverTip (_Tr ("Disables the correction that makes text blend\nlike they do in 8 bpc and 10 bpc modes."));
      ImGui::TreePop ();
    }

    // Without HDR hardware the rest of the section is left out. Returning here is possible because
    // the tree levels opened so far have been popped; a level still open at this point would be
    // unbalanced.
    if (! v1709 || ! _AnyMonitor ([] (const monitor_s& m) { return m.hdrSupported; }))
      return;
    ImGui::Spacing ();
    _Tip ("Makes the app pop more on HDR displays.");
    ImGui::SameLine ();
    _Caption ("High dynamic range (HDR):");
    ImGui::TreePush ("iHDRMode");
    const ImVec4 dim = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
    // The cases run from the most general obstacle to the most specific: Safe Mode rules HDR out
    // altogether, then a display must have it enabled, and only then are there controls. One of
    // the three is drawn.
    if (s.iUIMode == 0)
      ImGui::TextColored (dim, "%s", _Tr ("HDR support is disabled while the UI is in Safe Mode."));
    else if (! _AnyMonitor ([] (const monitor_s& m) { return m.hdrEnabled; }))
      ImGui::TextColored (dim, "%s", _Tr ("Your display(s) supports HDR, but does not use it."));
    else
    {
      bool hdrChanged = NARO_ImGui_RadioButton (_TrLabel ("No").c_str (), &s.iHDRMode, 0);
      ImGui::SameLine ();
      hdrChanged |= NARO_ImGui_RadioButton ("scRGB (16 bpc)", &s.iHDRMode, 2);
      if (hdrChanged)
      {
        s.regKVHDR.putValueChecked (s.iHDRMode);
        NARO_D3D11_RecreateRequested = true;
      }
      ImGui::Spacing ();
      std::string format;
      NARO_UI_TemplateToPrintf (format, _Tr ("{0} nits"), "%d");
      // Read after the buttons above, so the brightness slider is enabled or disabled in the same
      // frame as the choice. It is also fixed for the matching push and pop.
      const bool off = s.iHDRMode == 0;
      NARO_ImGui_PushDisableState (off);
      int nits = s.iHDRBrightness;
      // A slider in ImGui can also take a typed number, which may lie outside its ends, so the
      // result passes through NARO_UI_Settings_ClampHDRBrightness. That turns 0 into the default
      // 203, 50 into 80 and 500 into 400.
      if (NARO_ImGui_SliderInt (_TrLabel ("HDR brightness").c_str (), &nits, 80, 400, format.c_str ()))
      {
        s.iHDRBrightness = NARO_UI_Settings_ClampHDRBrightness (nits);
        s.regKVHDRBrightness.putValueChecked (s.iHDRBrightness);
      }
      NARO_ImGui_PopDisableState (off);
    }
    // The hint is given only when the hotkey is really registered, since another program may hold
    // the combination. In Safe Mode it is left out, in line with the message above.
    if (NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_TOGGLE_HDR) && s.iUIMode != 0)
    {
      ImGui::Spacing ();
      ImGui::TextColored (dim, "%s", NARO_UI_Settings_HDRHotkeyHint ().c_str ());
    }
    ImGui::TreePop ();
  }

  // The text colour is pushed before the layout begins and popped after it ends, so both columns
  // use it. The order within the layout matters too: what is drawn before right goes to the first
  // column.
  void _DrawAppearance (bool wide)
  {
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
    NARO_ImGui_SpacingSmall ();
    section_layout_s layout { wide, "NARO_COLUMN_SETTINGS_APPEARANCES", "RightColumnSectionAppearance" };
    layout.begin ();
    _DrawLanguage ();
    ImGui::Spacing ();
    _DrawTheme ();
    ImGui::Spacing ();
    _DrawCovers ();
    layout.right ();
    _DrawUIElements ();
    _DrawRendering ();
    layout.end ();
    ImGui::PopStyleColor ();
  }

  // ---- Advanced section ------------------------------------------------------------------
  bool& _GfeDone (void) { static bool done = false; return done; }

  // Besides plain settings this section holds actions with immediate effect, which go through the
  // NARO_UI_Settings functions: changing the log level, closing other instances and starting the
  // GeForce Experience helper.
  void _DrawAdvanced (bool wide)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
    NARO_ImGui_Spacing (0.25f);
    section_layout_s layout { wide, "NARO_COLUMN_SETTINGS_ADVANCED", "RightColumnSectionAdvanced" };
    layout.begin ();

    _Checkbox ((_Fmt (_Tr ("Open this app on the same monitor as the {0}"), std::string (" ") + icon_pointer) + "###OpenAtCursorPosition").c_str (),
               s.bOpenAtCursorPosition, s.regKVOpenAtCursorPosition);
    _Checkbox ("Open this app in the mini service mode view", s.bOpenInServiceMode, s.regKVOpenInServiceMode);
    _Checkbox ("Do not stop the injection service on exit", s.bAllowBackgroundService, s.regKVAllowBackgroundService);
    ImGui::SameLine ();
    _Tip ("This allows the injection service to remain running even after this app has been closed.");
    if (_Checkbox ("Use hardware acceleration", s.bHardwareAcceleration, s.regKVHardwareAcceleration))
      NARO_DeviceRecreateRequest = true;
    ImGui::SameLine ();
    if (NARO_Util_IsHybridCPU ())
    {
      ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
      NARO_ImGui_SetHoverTip (_Tr ("The app will be less responsive if disabled on hybrid CPUs."));
    }
    else
      _Tip ("The app may be less responsive if disabled.");
    _Checkbox ("Use system proxy settings", s.bUseSystemProxy, s.regKVUseSystemProxy);
    ImGui::SameLine ();
    _Tip ("Downloads go through the proxy configured in Windows.\nAutomatic proxy detection and setup scripts are not used.\n"
          "If disabled, the app always connects directly.");

    const bool tray = s.bCloseToTray;
    if (tray)
      ImGui::BeginGroup ();
    NARO_ImGui_PushDisableState (tray);
    // A copy is edited because the change has a side effect. NARO_UI_Settings_SetMultipleInstances
    // closes the other instances when the permission is taken away, and it sets the member itself.
    bool multiple = s.bAllowMultipleInstances;
    if (NARO_ImGui_Checkbox (_TrLabel ("Allow multiple instances of this app").c_str (), &multiple) && ! tray)
      NARO_UI_Settings_SetMultipleInstances (multiple);
    NARO_ImGui_PopDisableState (tray);
    if (tray)
    {
      ImGui::SameLine ();
      _Tip ("Requires 'Close to the notification area' to be disabled.");
      ImGui::EndGroup ();
    }

    layout.right ();
    ImGui::TextColored (_Col (NARO_TextCaption), "%s  %s", icon_wrench, _Tr ("Troubleshooting:"));
    NARO_ImGui_Spacing (0.25f);

    // Position and stored number are the same thing here: entry 0 is "None" and entry 6 "Verbose".
    // The entries are translated with a context, so "None" can be worded differently here than in
    // the diagnostics list below.
    static constexpr const char* levels [] = { "None", "Fatal", "Error", "Warning", "Info", "Debug", "Verbose" };
    const std::string logLabel = std::string (" ") + _Tr ("Log level") + "###_registry.iLoggingCombo";
    NARO_ImGui_SetNextItemWidthForLabel (logLabel.c_str ());
    // Clamped because it is used as an index into the seven names, while the stored setting may
    // hold another number. The clamp affects only what the combo shows.
    const int level = std::clamp (s.iLogging, 0, 6);
    if (ImGui::BeginCombo (logLabel.c_str (), _TrIn ("log level", levels [level])))
    {
      for (int i = 0; i < 7; ++i)
      {
        ImGui::PushID (i);
        if (ImGui::Selectable (_TrIn ("log level", levels [i]), i == level))
          NARO_UI_Settings_SetLogLevel (i);
        if (i == level)
          ImGui::SetItemDefaultFocus ();
        ImGui::PopID ();
      }
      ImGui::EndCombo ();
    }
    // Offered only at the highest level and in developer mode. Hiding the box does not clear the
    // setting; it keeps its value until the box is shown and changed again.
    if (s.iLogging >= 6 && s.bDeveloperMode)
    {
      // The log flags of ImGui are derived from several settings together. They are recomputed
      // after a change to this box, to developer mode or to the log level, so a new setting that
      // influences them needs the same call.
      if (_Checkbox ("Enable excessive development logging", s.bLoggingDeveloper, s.regKVLoggingDeveloper))
        NARO_ImGui_SetDebugLogFlags (NARO_RegistrySettings_UseFullImGuiFlags (s));
      NARO_ImGui_SetHoverTip (_Tr ("Only intended for NARO developers as this enables excessive logging (e.g. window messages)."));
    }

    NARO_ImGui_Spacing (0.25f);
    static constexpr const char* diagnostics [] = { "None", "Normal", "Enhanced" };
    const std::string diagLabel = std::string (" ") + _Tr ("Diagnostics") + "###_registry.iDiagnostics";
    NARO_ImGui_SetNextItemWidthForLabel (diagLabel.c_str ());
    const int diag = std::clamp (s.iDiagnostics, 0, 2);
    if (ImGui::BeginCombo (diagLabel.c_str (), _TrIn ("diagnostics", diagnostics [diag])))
    {
      for (int i = 0; i < 3; ++i)
      {
        ImGui::PushID (i);
        if (ImGui::Selectable (_TrIn ("diagnostics", diagnostics [i]), i == diag))
        {
          s.iDiagnostics = i;
          s.regKVDiagnostics.putValueChecked (i);
        }
        if (i == diag)
          ImGui::SetItemDefaultFocus ();
        ImGui::PopID ();
      }
      ImGui::EndCombo ();
    }
    ImGui::SameLine ();
    _Tip ("Help improve Orvane by allowing anonymized diagnostics to be sent.\nThe data is used to identify issues, highlight common use cases, and\n"
          "facilitates the continued development of the application.");
    // The hover and click tests below refer to the item drawn last, which is the glyph of the tip
    // above. Drawing something in between would move the link to that item. Hovering replaces the
    // status text with the address, so the user sees where a click leads.
    const std::wstring privacy = NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/Privacy");
    if (ImGui::IsItemHovered ())
    {
      NARO_ImGui_SetMouseCursorHand ();
      NARO_ImGui_SetHoverText (OV_WideToUTF8 (privacy));
    }
    if (ImGui::IsItemClicked ())
      NARO_Util_OpenURI (privacy, L"OPEN", nullptr);

    NARO_ImGui_Spacing (0.25f);
    if (_Checkbox ("Developer mode", s.bDeveloperMode, s.regKVDeveloperMode))
      NARO_ImGui_SetDebugLogFlags (NARO_RegistrySettings_UseFullImGuiFlags (s));
    NARO_ImGui_SetHoverTip (_Tr ("Exposes additional information and context menu items that may be of interest for developers."));
    NARO_ImGui_SameLineIfFits (NARO_ImGui_CalcCheckboxWidth (_TrLabel ("Efficiency mode").c_str ()));
    _Checkbox ("Efficiency mode", s.bEfficiencyMode, s.regKVEfficiencyMode);
    NARO_ImGui_SetHoverTip (_Tr ("Engage efficiency mode for this app when idle.\nNot recommended for Windows 10 and earlier."));

    NARO_ImGui_Spacing (0.25f);
    ImGui::TextWrapped ("%s", _Tr ("Nvidia users: Use the below button to prevent GeForce Experience from mistaking this app for a game."));
    ImGui::Spacing ();
    const std::string gfe = NARO_L10n::GetInstance ().TranslateLabel (nullptr, icon_shield, "Disable GFE notifications");
    // The width fits the translated text but is not below 250 scaled units. The part after "##" is
    // left out of the measurement.
    const float gfeW = std::max (ImGui::CalcTextSize (gfe.c_str (), nullptr, true).x + 2.0f * style.FramePadding.x,
                                 GFE_BUTTON_MIN_WIDTH * NARO_ImGui_UIScale);
    // The helper is meant to be started once per run. The flag is read before the button and
    // NARO_UI_Settings_DisableGFE sets it, so the button turns grey in the next frame; the second
    // test below keeps a disabled button from starting it again.
    const bool used = _GfeDone ();
    NARO_ImGui_PushDisableState (used);
    const bool pressed = ImGui::Button (gfe.c_str (), ImVec2 (gfeW, BUTTON_HEIGHT * NARO_ImGui_UIScale));
    NARO_ImGui_PopDisableState (used);
    if (pressed && ! used)
      NARO_UI_Settings_DisableGFE ();
    ImGui::SameLine ();
    _Tip ("This only needs to be used if GeForce Experience notifications\nappear on the screen whenever this app is being used.");

    layout.end ();
    ImGui::PopStyleColor ();
  }

  // ---- Keybindings ---------------------------------------------------------------------------
  bool& _ShowMiscKeybinds (void) { static bool show = false; return show; }

  // Draws two kinds of rows in one label column: the app's own hotkeys, which are stored in the
  // registry, and the framework's keys from the OSD ini model. The column width is worked out for
  // both kinds first, so their widgets line up.
  void _DrawKeybindings (void)
  {
    const float scale = NARO_ImGui_UIScale;
    const ImGuiStyle& style = ImGui::GetStyle ();
    NARO_ImGui_Spacing (0.25f);

    std::vector<kb_kv_s>& rows = NARO_UI_Settings_GetKeybinds ();
    // Visibility is evaluated once and kept for the two passes over the rows. The test for the HDR
    // hotkey walks the monitors, and a different answer in the second pass could draw a row whose
    // label was not measured. A row without a test is shown.
    std::vector<bool> visible (rows.size ());
    const float offset = ImGui::GetCursorPosX ();
    // The column is as wide as the widest label that will be drawn, including the left offset and
    // two item spacings, but at least 200 scaled units. With an offset of 10, a spacing of 8 and a
    // scale of 1, a label of 220 pixels gives 246.
    float labelW = KEYBIND_LABEL_MIN * scale;
    for (size_t i = 0; i < rows.size (); ++i)
    {
      visible [i] = ! rows [i].visible || rows [i].visible ();
      if (visible [i])
        labelW = std::max (labelW, ImGui::CalcTextSize (_Tr (rows [i].binding->name.c_str ())).x + offset + 2 * style.ItemSpacing.x);
    }
    // The miscellaneous keys are measured only once they are shown. This is why the column may
    // become wider at the moment the button at the end of the section is pressed.
    for (const ini_setting_s& item : NARO_IniEditor_OsdModel)
      if (item.type == IniValue_Keybind && (item.key == "ControlPanelToggle" || _ShowMiscKeybinds ()))
        labelW = std::max (labelW, ImGui::CalcTextSize (item.key.c_str ()).x + offset + 2 * style.ItemSpacing.x);

    // The outer max decides: the widget is no wider than 300 scaled units but keeps a floor made
    // of four font sizes and padding, even when the window is too narrow for it. It is a lambda
    // because the space left is asked for at the row being drawn.
    const auto widgetW = [&] {
      return std::max (4 * ImGui::GetFontSize () + 8 * style.FramePadding.y,
                       std::min (ImGui::GetContentRegionAvail ().x - labelW, KEYBIND_WIDGET_MAX * scale));
    };

    for (size_t i = 0; i < rows.size (); ++i)
    {
      if (! visible [i])
        continue;
      kb_kv_s& row = rows [i];
      ImGui::Spacing ();
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_TextBase), "%s", _Tr (row.binding->name.c_str ()));
      ImGui::SameLine (labelW);
      if (OV_ImGui_Keybinding (row.binding, widgetW ()))
      {
        // While a new combination is still being captured nothing is stored, so a half-entered
        // hotkey does not reach the registry. The confirmed text is what gets stored.
        if (! row.binding->capturing)
          row.value->putValue (row.binding->confirmed.text);
        // The action runs on each reported change, also during a capture, and registers the
        // binding that is active at that moment. The row's own value is stored first.
        if (row.action)
          row.action (*row.binding);
      }
    }

    // The framework's key rows; an edit is stored after the row loop, never while the
    // model is walked (storing replaces the model).
    ImVec4 dim = _Col (NARO_TextBase);
    // The headings of the ini sections use the base colour at 80 percent brightness; 0.5 becomes
    // 0.4. Alpha is not scaled, so the text does not become more transparent.
    dim.x *= 0.8f; dim.y *= 0.8f; dim.z *= 0.8f;
    ImGui::PushStyleColor (ImGuiCol_Text, dim);
    const ini_setting_s* edited = nullptr;
    std::string lastSection;
    // Draws one key and prints the section heading when the section differs from the previous row.
    // The last section is shared between the two loops below, so the heading is not repeated when
    // the miscellaneous keys continue the section of the first key.
    const auto drawRow = [&] (ini_setting_s& item) {
      if (item.section != lastSection)
      {
        lastSection = item.section;
        NARO_ImGui_Spacing (0.25f);
        // A section name may end in "##" and an ID that must not be shown. "Name##2" is cut to
        // "Name"; without the mark, find returns npos and substr keeps the whole name.
        const size_t cut = item.section.find ("##");
        ImGui::TextUnformatted (item.section.substr (0, cut).c_str ());
      }
      ImGui::Spacing ();
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_TextBase), "%s", item.key.c_str ());
      if (item.description != nullptr)
        NARO_ImGui_SetHoverTip (item.description);
      ImGui::SameLine (labelW);
      // The row remembers a pointer into the model and stores nothing yet. If two rows reported an
      // edit in the same frame, the later one would be kept.
      if (item.draw != nullptr && item.draw (item))
        edited = &item;
    };
    // The control panel key is drawn first and without a condition, wherever it stands in the
    // model. The second loop leaves it out, so it does not appear twice.
    for (ini_setting_s& item : NARO_IniEditor_OsdModel)
      if (item.type == IniValue_Keybind && item.key == "ControlPanelToggle")
        drawRow (item);
    if (_ShowMiscKeybinds ())
      for (ini_setting_s& item : NARO_IniEditor_OsdModel)
        if (item.type == IniValue_Keybind && item.key != "ControlPanelToggle")
          drawRow (item);
    ImGui::PopStyleColor ();
    if (edited != nullptr)
    {
      // The pointer refers to an element of NARO_IniEditor_OsdModel, and a successful save
      // replaces that model and destroys its elements. The copy keeps the edited key alive for the
      // whole call.
      const ini_setting_s copy = *edited;
      NARO_UI_Settings_SaveOsdKey (copy, NARO_IniEditor_OsdIniPath ());
    }

    // The button disappears once it has been used, as the flag is not reset in this function. With
    // an empty model there are no further keys to show, so it is not offered then either.
    if (! NARO_IniEditor_OsdModel.empty () && ! _ShowMiscKeybinds ())
    {
      NARO_ImGui_Spacing (0.25f);
      const std::string label = std::string ("   ") + _Tr ("View miscellaneous keybinds") + "   ###ViewMiscKeybinds";
      NARO_ImGui_CenterNextItem (ImGui::CalcTextSize (label.c_str (), nullptr, true).x + 2 * style.FramePadding.x);
      if (ImGui::Button (label.c_str ()))
        _ShowMiscKeybinds () = true;
    }
  }

  // ---- Lists ---------------------------------------------------------------------------------
  void _DrawUserLists (void)
  {
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    // Has to run before the boxes are drawn, since they edit the buffers in place. It brings in
    // text that changed elsewhere unless the user has unsaved edits.
    NARO_UI_Settings_SyncUserLists (ctx);
    naro_user_lists_s& lists = NARO_UI_Settings_UserLists ();
    const float scale = NARO_ImGui_UIScale;

    ImGui::BeginGroup ();
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
    ImGui::TextWrapped ("%s", _Tr ("The following lists manage Orvane in processes as patterns are matched against the full path of the injected process."));
    ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
    ImGui::SameLine ();
    ImGui::TextUnformatted (_Tr ("Easiest is to use the name of the executable or folder of the game."));
    NARO_ImGui_SetHoverTip (_Tr ("e.g. a pattern like \"Assassin's Creed Valhalla\" will match an application at\n"
                                 "C:\\Games\\Uplay\\games\\Assassin's Creed Valhalla\\ACValhalla.exe"));
    ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
    ImGui::SameLine ();
    ImGui::TextUnformatted (_Tr ("Typing the name of a shared parent folder will match all applications below that folder."));
    NARO_ImGui_SetHoverTip (_Tr ("e.g. a pattern like \"Epic Games\" will match any\napplication installed under the Epic Games folder."));
    ImGui::Spacing ();
    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_tip);
    ImGui::SameLine ();
    ImGui::TextUnformatted (_Tr ("Note that these lists do not prevent Orvane from being injected into processes."));
    NARO_ImGui_SetHoverTip (NARO_RegistrySettings::GetInstance ().bUITooltips
      ? _Tr ("The injection service injects Orvane into any process that deals\nwith system input or some sort of window or kb/mouse input activity.\n\n"
             "These lists control whether Orvane should be enabled (the whitelist),\nor remain idle/inert (the blacklist) within the injected process.")
      : _Tr ("These lists control whether Orvane should be enabled (the whitelist) to hook APIs etc,\n"
             "or remain disabled/idle/inert (the blacklist) within the injected process."));
    ImGui::PopStyleColor ();
    ImGui::EndGroup ();
    ImGui::NewLine ();

    // Draws one list box and returns whether it is empty, which tells the caller that the example
    // text is visible and needs its explanation. The box edits the list's buffer directly, and
    // sizeof relies on that member being an array and not a pointer.
    const auto box = [&] (const char* id, naro_user_list_edit_s& list, float height, const char* placeholder) {
      const ImVec2 size (WHITELIST_BOX_W * scale, height * scale);
      // Taken before the box is submitted, because the cursor stands below the box afterwards. The
      // example text is placed relative to this corner.
      const ImVec2 at = ImGui::GetCursorScreenPos ();
      if (ImGui::InputTextMultiline (id, list.buffer, sizeof (list.buffer), size))
        list.edited = true;
      // The example is painted over the empty box and never enters the buffer, so it cannot be
      // saved by accident. Painting through the draw list submits no item, so the box is still the
      // last item when the caller attaches its hover tip.
      if (list.buffer [0] == '\0')
      {
        const ImGuiStyle& style = ImGui::GetStyle ();
        ImGui::GetWindowDrawList ()->AddText (ImVec2 (at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                                              ImGui::GetColorU32 (ImGuiCol_TextDisabled), placeholder);
        return true;
      }
      return false;
    };

    ImGui::TextColored (_Col (NARO_Success), "%s", icon_plus);
    ImGui::SameLine ();
    _Caption ("Whitelist Patterns:");
    NARO_ImGui_Spacing (0.25f);
    if (box ("###WhitelistPatterns", lists.whitelist, WHITELIST_BOX_H, "SteamApps\nEpic Games\\\\\nGOG Galaxy\\\\Games\nOrigin Games\\\\"))
      NARO_ImGui_SetHoverTip (_Tr ("These are the patterns used internally to enable Orvane for these specific platforms.\n"
                                   "They are presented here solely as examples of how a potential pattern might look like."));
    NARO_UI_Settings_DrawUserListWarnings (lists.whitelist.buffer);

    ImGui::Spacing ();
    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Failure), "%s", icon_minus);
    ImGui::SameLine ();
    _Caption ("Blacklist Patterns:");
    ImGui::SameLine ();
    ImGui::TextColored (_Col (NARO_TextBase), "%s", _Tr ("(Does not prevent injection! Use this to exclude stuff from being whitelisted)"));
    NARO_ImGui_Spacing (0.25f);
    box ("###BlacklistPatterns", lists.blacklist, BLACKLIST_BOX_H, "launcher.exe");
    NARO_UI_Settings_DrawUserListWarnings (lists.blacklist.buffer);

    ImGui::Separator ();
    // Fixed for the frame before the buttons are drawn. Saving clears the edited flags, and
    // reading them again for the pop would leave the disable state unbalanced.
    const bool anyEdited = lists.whitelist.edited || lists.blacklist.edited;
    NARO_ImGui_PushDisableState (! anyEdited);
    const ImGuiIO& io = ImGui::GetIO ();
    // The shortcut follows the same rule as the button and needs an unsaved edit. The window check
    // keeps a Ctrl+S meant for another window from saving here, and with repeat turned off a held
    // key saves once.
    const bool ctrlS = io.KeyCtrl && ImGui::IsKeyPressed (ImGuiKey_S, false) && anyEdited &&
                       NARO_ImGui_hWnd != nullptr && NARO_ImGui_GetFocusedWindow () == NARO_ImGui_hWnd;
    if (ImGui::Button ((std::string (icon_save) + " " + _TrLabel ("Save Changes")).c_str ()) || ctrlS)
    {
      // With Ctrl+S the text box still has the keyboard, and an active box in ImGui works on its
      // own copy of the text. Ending the edit first leaves the list's buffer as the one current
      // text.
      ImGui::ClearActiveID ();
      NARO_UI_Settings_SaveUserLists (ctx);
    }
    ImGui::SameLine ();
    // Reset shares the enabled state of Save. After a failed save the edited flag is still set, so
    // both buttons stay usable and the user can correct the text or drop it.
    if (ImGui::Button ((std::string (icon_rollback) + " " + _TrLabel ("Reset")).c_str ()))
      NARO_UI_Settings_ResetUserLists ();
    NARO_ImGui_PopDisableState (! anyEdited);

    ImGui::Spacing ();
    const auto error = [] (const char* text) {
      ImGui::TextColored (_Col (NARO_Info), "\xE2\x80\xA2 ");
      ImGui::SameLine ();
      ImGui::TextColored (_Col (NARO_Warning), "%s", _Tr (text));
    };
    // The message stays from a failed save until a later save succeeds or the list is reset. The
    // two lists are judged separately, so one can be stored while the other shows its error.
    if (! lists.whitelist.savedOK)
      error ("The whitelist could not be saved! Please remove any non-Latin characters and try again.");
    if (! lists.blacklist.savedOK)
      error ("The blacklist could not be saved! Please remove any non-Latin characters and try again.");
  }

  // ---- Controller popup ----------------------------------------------------------------------
  naro_binding_dialog_s& _ScreenSaverDialog (void) { static naro_binding_dialog_s d; return d; }
  // Each chord has its own capture state. NARO_UI_DrawGamepadBindingDialog decides by the frame
  // numbers in it whether the capture goes on, so a shared state would let one row react to the
  // other's capture.
  naro_binding_dialog_s& _PowerOffDialog (void)    { static naro_binding_dialog_s d; return d; }

  // One chord: a checkbox that turns it on or off, its button name as clickable text, and the
  // dialog that captures a new button. The code and the stored value change together, either
  // through the box or through a finished capture.
  void _ChordRow (int& code, NARO_RegistryValue<int>& value, bool powerOff, const std::string& label,
                  const char* bindingId, const char* dialogId, naro_binding_dialog_s& dialog, const std::string& tipGlyphs)
  {
    bool on = code != NARO_CHORD_OFF;
    if (NARO_ImGui_Checkbox (label.c_str (), &on))
    {
      code = NARO_UI_Settings_ChordToggled (code, on, powerOff);
      value.putValueChecked (code);
    }
    if (code != NARO_CHORD_OFF)
    {
      // The tip belongs to the checkbox, so it must be set before the name is drawn and becomes
      // the last item. It is skipped when the chord is off, because there is no name to click
      // then.
      NARO_ImGui_SetHoverTip (_Fmt (_Tr ("The controller binding is configurable by clicking the text after {0}"), tipGlyphs));
      bool translated = false;
      // A code without a name yields a null pointer, and the text is then left out; the checkbox
      // still works. The flag tells whether the name is a word to translate or a label that stays
      // the same in each language.
      if (const char* name = NARO_UI_Settings_ChordName (code, powerOff, &translated))
      {
        ImGui::SameLine ();
        ImGui::PushID (bindingId);
        ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextCaption));
        const char* shown = translated ? _TrIn ("gamepad button", name) : name;
        // The entry is marked as selected so that it stands out as something to click, and it is
        // only as wide as its text. The flag keeps the controller popup open, since a click on a
        // selectable normally closes the popup around it.
        if (ImGui::Selectable (shown, true, ImGuiSelectableFlags_NoAutoClosePopups, ImGui::CalcTextSize (shown)))
          NARO_UI_Settings_StartBindingCapture (dialog);
        ImGui::PopStyleColor ();
        ImGui::PopID ();
      }
    }
    // Called in each frame the row is drawn, because the dialog drops its capture after a missed
    // frame. It returns 0 until a button is pressed. A captured mask of 1 is stored as 3, as 1 is
    // the code for the default button.
    if (const int r = NARO_UI_DrawGamepadBindingDialog (dialogId, dialog))
    {
      code = NARO_UI_Settings_ChordFromCapture (r);
      value.putValueChecked (code);
    }
  }

  void _DrawKillSwitch (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    static bool state = (s.iFillTheSwamp != 0);
    ImGui::TreePush ("KillSwitch");
    ImGui::BeginGroup ();
    if (_Gatrel ().installed)
    {
      // A second toggle is blocked while a restart of Steam is under way. The state is copied
      // because the checkbox below may set the handle, and the pop at the end has to match this
      // push.
      const bool pending = NARO_SteamRestartHandle != nullptr;
      NARO_ImGui_PushDisableState (pending);
      const std::string label = _Fmt (_Tr ("Disable {0} Input (will restart Steam)"), icon_steam) + "###Gatrel";
      if (NARO_ImGui_Checkbox (label.c_str (), &state))
      {
        s.iFillTheSwamp = state ? 1 : 0;
        s.regKVFillTheSwamp.putValueChecked (s.iFillTheSwamp);
        // A process ID of 0 means that Steam is not running. The setting is then only stored, and
        // no restart is started or waited for.
        const PROCESSENTRY32W steam = NARO_Util_FindSteamProcess ();
        if (steam.th32ProcessID != 0)
          if (HANDLE h = OpenProcess (SYNCHRONIZE, FALSE, steam.th32ProcessID))
          {
            // The handle is opened before Steam is asked to exit, so the end of exactly this
            // process can be waited for. SYNCHRONIZE is the right needed for waiting. The handle
            // stays open in the global variable and is also handed to the watch list for all tabs.
            NARO_SteamRestartHandle = h;
            NARO_Util_AddWatchHandle (h, NARO_Tab_All);
            LOG_INFO << "Shutting down the Steam client...";
            NARO_Util_OpenURI (L"steam://exit", L"OPEN", nullptr);
          }
      }
      NARO_ImGui_PopDisableState (pending);
      // Waiting with a timeout of 0 only asks for the state and does not block the UI.
      // WAIT_TIMEOUT means the old process still runs; once it has ended, the notice goes away.
      if (NARO_SteamRestartHandle != nullptr && WaitForSingleObject (NARO_SteamRestartHandle, 0) == WAIT_TIMEOUT)
      {
        ImGui::SameLine ();
        ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
        ImGui::SameLine ();
        ImGui::TextColored (_Col (NARO_Warning), "%s", _Tr ("Restarting Steam..."));
      }
    }
    else
    {
      ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
      ImGui::SameLine ();
      const std::string label = _Fmt (_Tr ("Install {0} Input Kill Switch"), icon_steam) + "###InstallGatrel";
      if (ImGui::Button (label.c_str ()))
        NARO_Util_OpenURI (NARO_UI_LinkURL (NARO_LinkHost_GitHub, GATREL_RELEASES_PATH), L"OPEN", nullptr);
    }
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Allows Steam Input to be Fully Disabled or Enabled.\n\n"
                                 " * Steam Input usually does stuff whether or not it is enabled per-game.\n"
                                 " * No registry settings need to be set if you use this config menu."));
    ImGui::TreePop ();
  }

  // Draws the popup opened by the Config button and stores each change at once, so there is
  // nothing to confirm when it closes. The position was set by _DrawGeneral just before the call.
  void _DrawControllerPopup (void)
  {
    if (! ImGui::BeginPopup ("Orvane Input Config###OVInput_GamepadCfg", ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    {
      // Not drawn: both dialogs are dropped at their next call.
      return;
    }
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    const std::string bothGlyphs = std::string (icon_xbox) + " / " + icon_ps;

    ImGui::TextUnformatted (_Tr ("General Controller Settings"));
    ImGui::TreePush ("ScreenSaver");
    _ChordRow (s.iScreenSaverChord, s.regKVScreenSaverChord, false,
               _Fmt (_Tr ("Activate Screen Saver Using {0}"), std::string ("  ") + icon_xbox + "/" + icon_ps) + "  + ###ScreenSaverChord",
               "ScreenSaverBinding", "###ScreenSaverBindingDialog", _ScreenSaverDialog (), bothGlyphs);
    // The setting is stored as a number, so the box works on a bool made from it. Values other
    // than 0 count as on, and a change writes back 1 or 0.
    bool deactivate = s.iGamepadsDeactivateScreenSaver != 0;
    if (NARO_ImGui_Checkbox (_TrLabel ("Gamepad Input Deactivates Screen Saver").c_str (), &deactivate))
    {
      s.iGamepadsDeactivateScreenSaver = deactivate ? 1 : 0;
      s.regKVGamepadsDeactivateScreenSaver.putValueChecked (s.iGamepadsDeactivateScreenSaver);
    }
    if (! deactivate)
      ImGui::TextWrapped ("%s", _Fmt (_Tr ("Pressing {0} on Xbox controllers always deactivates."), icon_xbox).c_str ());
    ImGui::TreePop ();

    ImGui::Spacing ();
    ImGui::Spacing ();
    ImGui::TextUnformatted (_Tr ("PlayStation Power Management"));
    ImGui::TreePush ("PowerOff");
    _ChordRow (s.iPowerOffChord, s.regKVPowerOffChord, true,
               _Fmt (_Tr ("Power Off Controllers Using {0}"), std::string ("      ") + icon_ps) + "   + ###PowerOffChord",
               "PowerOffBinding", "###PowerOffBindingDialog", _PowerOffDialog (), icon_ps);
    // Stored in seconds but shown in minutes: 90 seconds appear as 1.5. The earlier position is
    // kept because NARO_UI_Settings_IdleSecondsFromSlider needs both the old and the new one to
    // work out what to store.
    float minutes = (float) s.iSecondsBeforeIdlePowerOff / 60.0f;
    const float before = minutes;
    std::string format;
    // Below half a minute the slider stands for no power-off, and the format is a text without a
    // number. It is chosen from the value before the slider is drawn, so it follows a change one
    // frame later.
    if (minutes >= NARO_SETTINGS_IDLE_MIN_MINUTES)
      NARO_UI_TemplateToPrintf (format, _Tr ("Power Off After {0} Minutes"), "%.1f");
    else
      format = _Tr ("Never Power Off");
    if (NARO_ImGui_SliderFloat (_TrLabel ("Idle Behavior").c_str (), &minutes, 0.0f, NARO_SETTINGS_IDLE_MAX_MINUTES, format.c_str ()))
    {
      s.iSecondsBeforeIdlePowerOff = NARO_UI_Settings_IdleSecondsFromSlider (before, minutes);
      s.regKVSecondsBeforeIdlePowerOff.putValueChecked (s.iSecondsBeforeIdlePowerOff);
    }
    NARO_ImGui_SetHoverTip (_Tr ("This only applies when this app is running and no game is actively using Orvane."));
    ImGui::TreePop ();

    ImGui::Spacing ();
    ImGui::Spacing ();
    ImGui::TextUnformatted (_Tr ("Third-Party Setup\tXInput Assignment: "));
    ImGui::SameLine ();
    ImGui::BeginGroup ();
    const auto slots = NARO_GamePadInputHelper::GetInstance ().GetConnectedSlots ();
    for (size_t i = 0; i < slots.size (); ++i)
    {
      if (i > 0)
        ImGui::SameLine ();
      // One mark per slot in the order the helper returns them, so the position of a mark is the
      // slot's index.
      ImGui::TextColored (_Col (slots [i] ? NARO_Success : NARO_Yellow), "%s", slots [i] ? icon_ok : icon_no);
    }
    ImGui::EndGroup ();
    _DrawKillSwitch ();
    ImGui::EndPopup ();
  }
}  // namespace

// ---- Update block ---------------------------------------------------------------------------

void NARO_UI_Settings_ChooseChannel (size_t index)
{
  // Does nothing for an index past the list or for the channel already selected, so picking the
  // current entry again starts no check.
  NARO_Updater& u = NARO_Updater::GetInstance ();
  const std::vector<NARO_Updater::channel_s>& channels = u.GetChannels ();
  if (index >= channels.size () || channels [index] == *u.selectedChannel)
    return;
  u.SetChannel (channels [index]);
  // An ignored version was chosen under the old channel. It is reset after the switch and before
  // the check, so the check runs with the new channel and without that choice.
  u.SetIgnoredUpdate (L"");
  u.CheckForUpdates (false, false);
}

void NARO_UI_Settings_CheckNow (void)
{
  NARO_Updater& u = NARO_Updater::GetInstance ();
  // A check asked for by hand starts from a clean state: the ignored version is reset first, so an
  // update that was dismissed earlier can be reported again.
  u.SetIgnoredUpdate (L"");
  u.CheckForUpdates (true, false);
}

bool NARO_UI_Settings_RollbackOffered (void)
{
  NARO_Updater& u = NARO_Updater::GetInstance ();
  // There are two ways to go back: a status flag of the current update or a rollback known to the
  // updater. NARO_UI_Settings_RollBack tests the same flag to choose between them, so the two
  // tests must stay in step.
  return (u.current->status & 0x04) != 0 || u.IsRollbackAvailable ();
}

void NARO_UI_Settings_RollBack (void)
{
  NARO_Updater& u = NARO_Updater::GetInstance ();
  const auto versions = NARO_InjectionContext::GetInstance ().GetVersions ();
  // The version in use is recorded as the ignored update before either way is taken. If the
  // versions are not known, an empty text is recorded in its place.
  u.SetIgnoredUpdate (versions ? versions->dll64 : std::wstring ());
  // With the flag set there is already something to present, so only the updater window is
  // requested. Otherwise the updater has to look for the earlier version, and this is the one call
  // here that passes true as its second argument.
  if ((u.current->status & 0x04) != 0)
    NARO_UpdaterWindowRequest = 1;
  else
    u.CheckForUpdates (false, true);
}

// ---- Keybindings ------------------------------------------------------------------------------

std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void)
{
  // Built once, at the first call. The rows hold pointers into the settings singleton and no
  // copies, so an edit in the tab changes the live binding. The order here is the order in the
  // tab.
  static std::vector<kb_kv_s> rows = [] {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    std::vector<kb_kv_s> r;
    r.push_back ({ &s.kbToggleHDRDisplay, &s.regKVHotkeyToggleHDRDisplay,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (kb)); },
                   [] {
                     // The hotkey for HDR is shown only where it can work: on a Windows version
                     // with the needed support and with at least one display that supports HDR,
                     // whether or not HDR is enabled on it. The test runs once per draw of the
                     // section.
                     if (!NARO_Util_IsWindows10v1709OrGreater ())
                       return false;
                     NARO_UtilInt_UpdateMonitors ();
                     for (const monitor_s& m : NARO_Monitors)
                       if (m.hdrSupported)
                         return true;
                     return false;
                   } });
    r.push_back ({ &s.kbStartService, &s.regKVHotkeyStartService,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeySVCTemp (OV_Keybind::getActive (kb)); },
                   [] { return true; } });
    return r;
  } ();
  return rows;
}

bool NARO_UI_Settings_SaveOsdKey (const ini_setting_s& edited, const std::wstring& path)
{
  // The file is read again instead of writing out the model in memory, so changes made to it by
  // other programs since the last load survive. Only the edited key is altered in the fresh model.
  ini_model_t model;
  if (GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES)
  {
    // A file that exists but cannot be parsed ends the save. Writing the incomplete model would
    // overwrite the user's other settings with whatever had been read so far.
    bool failed = false;
    model = NARO_IniReader_ParseIni (path, IniFile_OSD, &failed);
    if (failed)
    {
      LOG_ERROR << "[Settings] osd.ini could not be read again; the edited key stays unsaved";
      return false;
    }
  }
  else
    model = NARO_IniEditor_BuildModel (nullptr, IniFile_OSD);

  // Section and key together identify a setting, since the same key name may occur in more than
  // one section. If the pair is not in the file, the edited entry is added at the end.
  auto it = std::find_if (model.begin (), model.end (), [&] (const ini_setting_s& s) {
    return s.section == edited.section && s.key == edited.key;
  });
  if (it == model.end ())
  {
    model.push_back (edited);
    model.back ().unused = false;
  }
  else
  {
    // Only the text, the parsed keybind and the mark are taken over, so the entry keeps the other
    // properties it got from the file. Text and keybind describe the same value and must be copied
    // together.
    it->text    = edited.text;
    it->keybind = edited.keybind;
    it->unused  = false;
  }
  if (! NARO_IniReader_WriteIni (model, path))
    return false;
  // The shared model is replaced only after the file was written, so it does not claim a state
  // that is not on disk. The move destroys the old elements; pointers and references into the old
  // model are invalid from here on.
  NARO_IniEditor_OsdModel = std::move (model);
  return true;
}

// ---- Lists ------------------------------------------------------------------------------------

naro_user_lists_s& NARO_UI_Settings_UserLists (void)
{
  static naro_user_lists_s lists;
  return lists;
}

// Copies the lists from the injection context into the edit buffers when they have changed there.
// The lock is held for both copies, since text and generation must belong together. Unsaved edits
// take priority: an edited list is skipped until it is saved or reset.
void NARO_UI_Settings_SyncUserLists (NARO_InjectionContext& ctx)
{
  naro_user_lists_s& lists = NARO_UI_Settings_UserLists ();
  std::lock_guard<std::mutex> lock (ctx.listMutex);
  const auto sync = [] (naro_user_list_edit_s& list, const char* text, int32_t generation) {
    // The generation number shows whether the text is newer than the copy, without comparing the
    // text. A list that was skipped because of edits catches up later, as its seen number still
    // differs.
    if (list.edited || list.generationSeen == generation)
      return;
    // One byte is kept back for the terminator. A text that fills the whole size is cut there, so
    // the buffer is a valid string in every case.
    const size_t n = strnlen (text, NARO_SETTINGS_LIST_BYTES - 1);
    memcpy (list.buffer, text, n);
    list.buffer [n] = '\0';
    list.generationSeen = generation;
  };
  sync (lists.whitelist, ctx.whitelist, ctx.iWhitelistGeneration);
  sync (lists.blacklist, ctx.blacklist, ctx.iBlacklistGeneration);
}

// Saves the edited lists and returns true if none of them failed, which includes the case that
// nothing was edited. A failure of the whitelist does not keep the blacklist from being tried.
bool NARO_UI_Settings_SaveUserLists (NARO_InjectionContext& ctx)
{
  naro_user_lists_s& lists = NARO_UI_Settings_UserLists ();
  bool ok = true;
  for (auto [list, white] : { std::pair (&lists.whitelist, true), std::pair (&lists.blacklist, false) })
  {
    if (! list->edited)
      continue;
    // A failed save leaves the edited flag set. The text then stays in the box, the sync does not
    // overwrite it, and the Save button remains available.
    list->savedOK = ctx._SaveUserList (white, list->buffer);
    if (list->savedOK)
      list->edited = false;
    ok = ok && list->savedOK;
  }
  return ok;
}

// Restores nothing by itself. It marks the changed lists as unseen, and the next
// NARO_UI_Settings_SyncUserLists copies the stored text over the edits. Untouched lists are left
// alone.
void NARO_UI_Settings_ResetUserLists (void)
{
  naro_user_lists_s& lists = NARO_UI_Settings_UserLists ();
  for (naro_user_list_edit_s* list : { &lists.whitelist, &lists.blacklist })
    if (list->edited || ! list->savedOK)
    {
      list->edited = false;
      // This value has to differ from the generation numbers the context uses, as an equal number
      // would make the sync skip the list.
      list->generationSeen = -1;
      list->savedOK = true;
    }
}

void NARO_UI_Settings_DrawUserListWarnings (const char* text)
{
  // The text is scanned again in each frame the section is drawn, so a warning disappears as soon
  // as the cause is removed. The warnings are independent of each other and can appear together;
  // none of them blocks saving.
  const naro_list_warnings_s w = NARO_UI_Settings_ScanUserList (text);
  if (w.hasQuote)
  {
    ImGui::BeginGroup ();
    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_warning);
    ImGui::SameLine ();
    ImGui::TextColored (_Col (NARO_Warning), "%s", _Fmt (_Tr ("Please remove all double quotes {0} from the list."), "\"").c_str ());
    ImGui::EndGroup ();
  }
  if (w.singleBackslashes > 0)
  {
    ImGui::BeginGroup ();
    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
    ImGui::SameLine ();
    ImGui::TextColored (_Col (NARO_TextBase), "%s",
                        _Fmt (_Tr ("Folders must be separated using two backslashes {0} instead of one {1} backslash."), "\\\\", "\\").c_str ());
    // The group makes the glyph and the text one item, so the tip set next reacts to the whole
    // line and not just to the last piece of it.
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip ("e.g. C:\\\\Program Files (x86)\\\\Uplay\\\\games");
  }
  if (w.tooManyLines)
  {
    ImGui::BeginGroup ();
    ImGui::Spacing ();
    ImGui::TextColored (_Col (NARO_Info), "%s", icon_tip);
    ImGui::SameLine ();
    ImGui::TextColored (_Col (NARO_Warning), "%s",
                        _Fmt (_Tr ("The list can only include {0} lines, though multiple can be combined using a pipe {1} character."),
                              std::to_string (NARO_SETTINGS_LIST_MAX_LINES), "|").c_str ());
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("(e.g. \"NieRAutomataPC|Epic Games\" will match any application\ninstalled under a NieRAutomataPC or Epic Games folder.)"));
  }
}

// ---- Gamepad binding dialog -------------------------------------------------------------------

void NARO_UI_Settings_StartBindingCapture (naro_binding_dialog_s& state)
{
  // Both frame numbers are set to the current frame. NARO_UI_DrawGamepadBindingDialog needs this:
  // the first tells it to ignore input in the opening frame, the second counts as the last frame
  // drawn.
  state.active      = true;
  state.openedFrame = ImGui::GetFrameCount ();
  state.drawnFrame  = state.openedFrame;
}

// Runs the capture started by NARO_UI_Settings_StartBindingCapture and must be called in each
// frame while it lasts. It returns the mask of the pressed button once, and 0 while waiting, after
// Escape and when no capture is active.
int NARO_UI_DrawGamepadBindingDialog (const char* id, naro_binding_dialog_s& state)
{
  if (! state.active)
    return 0;
  const int frame = ImGui::GetFrameCount ();
  // A gap in the frame numbers means that the surrounding popup was not drawn, so the capture is
  // dropped. If it was last drawn in frame 100, a call in frame 101 continues and one in frame 105
  // ends it. Without this check a reopened popup would bring back an old dialog.
  if (frame != state.openedFrame && frame != state.drawnFrame + 1)
  {
    state.active = false;
    return 0;
  }
  state.drawnFrame = frame;
  // The press that opened the dialog may still count as pressed in this frame. Input is ignored
  // until the next one, so confirming with a gamepad button does not bind that same button.
  const bool opening = frame == state.openedFrame;

  // The dialog claims the gamepad keys and Escape, so navigation and other widgets do not react to
  // the button being assigned. The queries below pass the same owner and therefore still see the
  // keys. The claim is renewed in each frame.
  const ImGuiID owner = ImGui::GetID (id);
  for (int k = ImGuiKey_GamepadStart; k <= ImGuiKey_GamepadRStickDown; ++k)
    ImGui::SetKeyOwner ((ImGuiKey) k, owner);
  ImGui::SetKeyOwner (ImGuiKey_Escape, owner);

  // The position in this array is the index passed to NARO_UI_Settings_BindingButtonMask, so both
  // tables must keep the same order. The order also settles ties: if L1 and the lower face button
  // go down in the same frame, L1 is taken.
  static constexpr ImGuiKey keys [NARO_GAMEPAD_BINDING_BUTTONS] = {
    ImGuiKey_GamepadL1, ImGuiKey_GamepadL2, ImGuiKey_GamepadL3, ImGuiKey_GamepadR1, ImGuiKey_GamepadR2, ImGuiKey_GamepadR3,
    ImGuiKey_GamepadDpadUp, ImGuiKey_GamepadDpadDown, ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadDpadRight,
    ImGuiKey_GamepadStart, ImGuiKey_GamepadBack,
    ImGuiKey_GamepadFaceUp, ImGuiKey_GamepadFaceDown, ImGuiKey_GamepadFaceLeft, ImGuiKey_GamepadFaceRight,
  };
  bool escape = false;
  int  result = 0;
  // Input counts only while the app has the focus, so a press meant for a game or another program
  // is not assigned here. The dialog stays open in the meantime.
  const bool focused = ImGui::GetIO ().AppFocusLost == false &&
                       (NARO_ImGui_hWnd == nullptr || NARO_ImGui_GetFocusedWindow () == NARO_ImGui_hWnd);
  if (focused)
  {
    NARO_KeyCaptureActive = true;
    if (! opening)
    {
      // Without the repeat flag a key counts only in the frame it goes down. A button that was
      // already held when the dialog opened has to be released and pressed again.
      escape = ImGui::IsKeyPressed (ImGuiKey_Escape, ImGuiInputFlags_None, owner);
      result = NARO_UI_Settings_FirstPressedBinding ([&] (int i) { return ImGui::IsKeyPressed (keys [i], ImGuiInputFlags_None, owner); });
    }
  }

  // Remembered before the modal begins, since the current window is a different one inside it. The
  // focus returns to this window when the capture ends.
  ImGuiWindow* caller = ImGui::GetCurrentWindow ();
  const ImGuiViewport* vp = ImGui::GetMainViewport ();
  char name [64];
  snprintf (name, sizeof (name), "###NAROGamepadBindingDialog_%08X", (unsigned) vp->ID);
  const float font = ImGui::GetFontSize ();
  ImGui::SetNextWindowPos (vp->GetCenter (), ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
  // If the modal was closed by something else while the capture still runs, it is opened again.
  // The capture ends through a button, Escape or a missed frame.
  if (! ImGui::IsPopupOpen (name))
    ImGui::OpenPopup (name);
  if (NARO_ImGui_BeginPopupModal (name, ImVec2 (0, 0),
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize, true))
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    // An invisible item that gives the auto-sized window a minimum width of nine font sizes, with
    // the padding on both sides counted in.
    ImGui::Dummy (ImVec2 (9 * font - 2 * style.WindowPadding.x, 0));
    // The text wraps at 30 font sizes, or earlier on a narrow viewport, but not below 9. With a
    // font size of 16 and a width of 400 the limits are 144 and 368, so 480 becomes 368. The inner
    // max keeps the upper limit from falling below the lower one, which std::clamp requires.
    const float wrap = std::clamp (30 * font, 9 * font, std::max (9 * font, vp->Size.x - 2 * font));
    ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + wrap);
    ImGui::TextWrapped ("%s", _Tr ("Press a button on the gamepad to assign it."));
    ImGui::Separator ();
    ImGui::TextDisabled ("%s", _Tr ("Press ESC to cancel."));
    ImGui::PopTextWrapPos ();
    if (result != 0 || escape)
      ImGui::CloseCurrentPopup ();
    NARO_ImGui_EndPopupModal ();
  }
  // Stands outside the modal block, so the capture ends even if the modal was not drawn in this
  // frame. If a button and Escape are pressed together, the button is returned and assigned.
  if (result != 0 || escape)
  {
    state.active = false;
    ImGui::FocusWindow (caller);
  }
  return result;
}

// ---- Appearance and advanced options ---------------------------------------------------------

void NARO_UI_Settings_ChooseLanguage (const std::string& tag)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Choosing the current language again writes nothing and triggers no switch.
  if (tag == OV_WideToUTF8 (s.wsUILanguage))
    return;
  s.wsUILanguage = OV_UTF8ToWide (tag);
  // "Same as Windows" is the absence of the value, never an empty text.
  if (tag.empty ())
    s.regKVUILanguage.deleteValue ();
  else
    s.regKVUILanguage.putValue (s.wsUILanguage);
  // The language is handed over as pending and not switched here, as the rest of this frame is
  // still drawn with texts of the current one.
  NARO_L10n::GetInstance ().SetPendingLanguage (tag);
}

// Stores the rounded size and adjusts the covers already loaded. It is called repeatedly while the
// slider is dragged, so it must cope with many small changes in a row.
void NARO_UI_Settings_SetGridAnimMemory (int mb)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  s.iLibraryGridAnimationMemory = NARO_UI_Settings_RoundVramMB (mb);
  s.regKVLibraryGridAnimationMemory.putValueChecked (s.iLibraryGridAnimationMemory);
  // The shortage was noted under the old size and says nothing about the new one. It is cleared so
  // that the warning disappears until memory runs short again.
  art.gridAnimMemoryInsufficient = false;
  if (art.GetGridAnimMemoryBudget () == 0)
  {
    // With no budget there is nothing to trim or retry, so the loaded animations are released and
    // the rest is skipped.
    art.ReleaseAllAnimatedThumbnails ();
    return;
  }
  art.EvictAnimatedThumbnails (0, nullptr, true);
  // Entries refused for lack of memory may try again.
  for (const auto& entry : art.animThumbnails)
    if (entry->state == NARO_LibraryArtwork::ANIM_THUMB_FAILED)
      entry->state = entry->cacheUsable ? NARO_LibraryArtwork::ANIM_THUMB_CACHED : NARO_LibraryArtwork::ANIM_THUMB_NONE;
}

// Returns an empty text when there is nothing to warn about: when covers are not set to play
// always, or when there is a budget and it suffices. A budget that rounds to 0 MB gives the "Off"
// text; 64 MB with the shortage flag set gives the "Insufficient" one.
std::string NARO_UI_Settings_VideoMemoryWarning (bool always, uint64_t budget, bool insufficient)
{
  if (! always || (budget != 0 && ! insufficient))
    return std::string ();
  return _Tr (NARO_UI_Settings_BytesToMB (budget) >= 1 ? "Insufficient VRAM: some animated covers will only play when hovered."
                                                       : "Off: only one cover will animate at a time.");
}

// Builds the usage line and its tip from one measurement. The byte counts are converted and
// rounded one by one, so the parts in the tip need not add up exactly to the total shown.
naro_vram_texts_s NARO_UI_Settings_VideoMemoryTexts (const vram_measurement_s& m)
{
  const auto mb = [] (uint64_t bytes) { return std::to_string (NARO_UI_Settings_BytesToMB (bytes)); };
  naro_vram_texts_s out;
  const std::string count = std::to_string (static_cast<int> (m.gridAnimCount));
  NARO_L10n& l10n = NARO_L10n::GetInstance ();
  // A total of 0 is treated as not available. The line then leaves the total out, and the empty
  // tip tells the caller to attach none.
  if (m.adapterUsage == 0)
  {
    out.line = _Fmt (l10n.TranslatePlural (nullptr, "In use: {1} MB for {0} animated cover.", "In use: {1} MB for {0} animated covers.",
                                            static_cast<int> (m.gridAnimCount)), count, mb (m.gridAnimBytes));
    return out;
  }
  const uint64_t known = m.coverBytes + m.thumbnailBytes + m.iconBytes + m.gridAnimBytes + m.coverAnimBytes;
  // The total and the parts are separate figures and need not agree. The test prevents an unsigned
  // wrap: a total of 300 with known parts of 320 gives 0 and not a huge number.
  const uint64_t other = m.adapterUsage > known ? m.adapterUsage - known : 0;
  // The position of a figure is the number of its mark in the tip, so {0} is the total and {6} the
  // remainder. A new figure needs a new mark in the text and a higher loop bound.
  const std::string figures [] = { mb (m.adapterUsage), mb (m.gridAnimBytes), mb (m.coverAnimBytes), mb (m.coverBytes), mb (m.thumbnailBytes), mb (m.iconBytes), mb (other) };
  out.tip = _Tr ("NARO's video memory in use: {0} MB\nAnimated covers of the grid view: {1} MB\nThe full-size animated cover: {2} MB\n"
                 "Covers: {3} MB\nThumbnails: {4} MB\nIcons: {5} MB\nOther (the window, fonts, the graphics driver): {6} MB");
  // Done by hand because _Fmt knows only two marks. Each mark is searched by its number, so a
  // translation may use the marks in a different order or repeat them.
  for (int i = 0; i < 7; ++i)
  {
    const std::string mark = "{" + std::to_string (i) + "}";
    for (size_t at = out.tip.find (mark); at != std::string::npos; at = out.tip.find (mark, at + figures [i].size ()))
      out.tip.replace (at, mark.size (), figures [i]);
  }
  out.line = _Fmt (l10n.TranslatePlural (nullptr, "In use: {1} MB for {0} animated cover (out of {2} MB in total).",
                                         "In use: {1} MB for {0} animated covers (out of {2} MB in total).", static_cast<int> (m.gridAnimCount)),
                   count, mb (m.gridAnimBytes));
  // _Fmt has filled {0} and {1} and left {2} untouched. The search can start from the beginning
  // each time, since the inserted figure consists of digits and cannot contain the mark.
  for (size_t at = out.line.find ("{2}"); at != std::string::npos; at = out.line.find ("{2}"))
    out.line.replace (at, 3, figures [0]);
  return out;
}

std::string NARO_UI_Settings_HDRHotkeyHint (void)
{
  // Always the default combination, whatever the binding is now.
  const std::string keys = std::string ("Ctrl + ") + icon_windows + " + Shift + H";
  return _Fmt (_Tr ("Use {0} to toggle HDR where the {1} is."), keys, icon_pointer);
}

// Sets the level everywhere it counts: the member, the registry, the running logger and ImGui's
// debug log flags. The change takes effect at once, without a restart.
void NARO_UI_Settings_SetLogLevel (int level)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iLogging = std::clamp (level, 0, 6);
  s.regKVLogging.putValueChecked (s.iLogging);
  // The logger may not exist, in which case only the setting changes. The cast relies on the
  // severities being numbered like the entries of the log level combo, 0 to 6.
  if (ovlog::Logger* logger = ovlog::Get ())
    logger->setMaxSeverity (static_cast<ovlog::Severity> (s.iLogging));
  NARO_ImGui_SetDebugLogFlags (NARO_RegistrySettings_UseFullImGuiFlags (s));
}

// Callback for EnumWindows, called for one top-level window after another. The class name
// identifies the windows of this app, and its own window is left out so the current instance
// stays. It returns TRUE in each case, as FALSE would stop the search at that window.
BOOL CALLBACK NARO_UI_Settings_CloseOtherInstances (HWND hWnd, LPARAM className)
{
  wchar_t name [64] = { };
  if (RealGetWindowClassW (hWnd, name, 64) > 0 && _wcsicmp (name, reinterpret_cast<const wchar_t*> (className)) == 0 &&
      hWnd != NARO_Notify_hWnd)
    PostMessageW (hWnd, WM_QUIT, 0, 0);
  return TRUE;
}

void NARO_UI_Settings_SetMultipleInstances (bool allowed)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Instances are closed only when the permission is withdrawn. EnumWindows returns after the last
  // callback, so the class name passed as a pointer is needed no longer than this call.
  if (! allowed)
    EnumWindows (NARO_UI_Settings_CloseOtherInstances, reinterpret_cast<LPARAM> (NARO_NOTIFY_CLASS));
  s.bAllowMultipleInstances = allowed;
  s.regKVAllowMultipleInstances.putValue (allowed);
}

std::wstring NARO_UI_Settings_GFEParameters (const std::wstring& launcherFolder)
{
  // rundll32 expects the DLL path, a comma and the name of the exported function. The quotes hold
  // the path together when the folder contains spaces; the comma follows the closing quote
  // directly.
  return L"\"" + launcherFolder + L"\\" + NARO_GFE_DLL_NAME + L"\",RunDLL_DisableGFEForNARO";
}

// Starts rundll32 elevated to call the helper function in the framework DLL, and reports how far
// it got. Started means only that the process was launched; whether the notifications are really
// off is not known here.
naro_gfe_result_e NARO_UI_Settings_DisableGFE (void)
{
  // Set before the attempt and not taken back on failure, so the button works once per run
  // whatever the outcome.
  _GfeDone () = true;
  LOG_INFO << "Attempting to disable GeForce Experience / ShadowPlay notifications...";
  const std::wstring folder = NARO_PathCache::GetInstance ().installFolder;
  const std::wstring dll    = folder + L"\\" + NARO_GFE_DLL_NAME;
  // rundll32 runs the DLL as administrator: a DLL planted in a user-writable launcher
  // folder must never get there.
  // The DLL stays held (read sharing only) from its check until rundll32 has started.
  const bool present = GetFileAttributesW (dll.c_str ()) != INVALID_FILE_ATTRIBUTES;
  wchar_t system [MAX_PATH] = { };
  // The system folder gives rundll32 a full path, so its location is not left to a search. The
  // function returns 0 on failure and the needed size when the buffer is too small, which is why
  // both ends are tested before the text is used.
  const UINT n = GetSystemDirectoryW (system, MAX_PATH);
  const std::wstring rundll32 = (n > 0 && n < MAX_PATH ? std::wstring (system, n) : std::wstring ()) + L"\\rundll32.exe";
  // The request stores only a pointer to this text. Being static, the string outlives the request;
  // it is built from the folder of the first call.
  static const std::wstring parameters = NARO_UI_Settings_GFEParameters (folder);
  naro_checked_start_s start;
  if (present)
  {
    naro_checked_start_request_s request;
    request.checked    = dll;
    request.program    = rundll32;
    request.verb       = L"RUNAS";
    request.parameters = parameters.c_str ();
    request.extraMask  = SEE_MASK_NOZONECHECKS;
    request.elevated   = true;
    // Clears the thread's error code immediately before the start, so that the value read
    // afterwards is not left over from the file checks that came before it.
    request.beforeStart = [] { SetLastError (0); };
    start = NARO_Util_StartCheckedFile (request);
  }
  // Covers the cases in which nothing was started: the file is missing, could not be opened or did
  // not pass the check. The user gets a toast, and the returned value separates a missing file
  // from the other two.
  if (! present || start.failed == naro_checked_start_s::NotOpened || start.failed == naro_checked_start_s::Untrusted)
  {
    LOG_ERROR << "[Settings] " << dll << (present ? " is not signed by a trusted publisher" : " is missing") << "; nothing was started.";
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Warning, 6000, _Tr ("GFE notifications were not disabled"), "%s",
                                     _Tr (present ? "The framework DLL's signature could not be verified." : "The framework DLL was not found.")));
    return present ? naro_gfe_result_e::Untrusted : naro_gfe_result_e::Missing;
  }
  const HINSTANCE result = start.result;
  // Read directly after the start, as later calls may overwrite the thread's error code. The code
  // is only logged; success is decided by the result below.
  if (const DWORD error = GetLastError (); error != 0)
    LOG_ERROR << "An unexpected error occurred: " << NARO_Util_GetErrorAsWStr (error);
  // The convention of ShellExecute: the value is not a real handle, and results above 32 mean
  // success while smaller ones are error codes.
  if (reinterpret_cast<INT_PTR> (result) > 32)
  {
    LOG_INFO << "The operation was successful.";
    return naro_gfe_result_e::Started;
  }
  LOG_ERROR << "The operation was unsuccessful.";
  return naro_gfe_result_e::Failed;
}

bool NARO_UI_Settings_GFEUsed (void) { return _GfeDone (); }

// ---- The tab ----------------------------------------------------------------------------------

void NARO_UI_Tab_DrawSettings (void)
{
  // Runs _Gatrel once at the first draw, so that the DLL path is already formatted when the
  // refresh below probes it.
  static const bool formatted = (_Gatrel (), true);
  (void) formatted;

  // Has to be worked out before the current tab is set below; afterwards the comparison would be
  // false and the refresh on entering would not happen.
  const bool entered = NARO_CurrentTab != NARO_Tab_Settings;
  if (entered || NARO_DisplaysChangedSettings)
    _RefreshEnvironment ();
  NARO_CurrentTab = NARO_Tab_Settings;
  // The request has been fulfilled by drawing this tab, so it is cleared. A request for a
  // different tab is left standing.
  if (NARO_RequestedTab == NARO_Tab_Settings)
    NARO_RequestedTab = NARO_Tab_None;

  // Measured once, before a section has opened columns, and passed to the sections so that they
  // share one layout. The limit of 750 is in logical pixels; at a scale of 1.5 that is 1125 real
  // ones.
  const bool wide = NARO_UI_Settings_IsWideLayout (ImGui::GetContentRegionAvail ().x, NARO_ImGui_UIScale);

  ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
  NARO_ImGui_SpacingSmall ();
  _DrawGeneral (wide);
  ImGui::PopStyleColor ();
  ImGui::Spacing ();
  ImGui::Spacing ();

  // A closed section is not drawn, and its per-frame work, such as syncing the user lists or
  // measuring video memory, is skipped. The fixed IDs after "###" let a section stay open or
  // closed when the language changes.
  if (ImGui::CollapsingHeader (_TrLabel ("Library###NARO_SettingsHeader-1").c_str ()))
    _DrawLibrary (wide);
  if (ImGui::CollapsingHeader (_TrLabel ("Appearance###NARO_SettingsHeader-2").c_str ()))
    _DrawAppearance (wide);
  if (ImGui::CollapsingHeader (_TrLabel ("Keybindings###NARO_SettingsHeader-3").c_str (), ImGuiTreeNodeFlags_DefaultOpen))
    _DrawKeybindings ();
  if (ImGui::CollapsingHeader (_TrLabel ("Advanced###NARO_SettingsHeader-4").c_str (), ImGuiTreeNodeFlags_DefaultOpen))
    _DrawAdvanced (wide);
  if (ImGui::CollapsingHeader (_TrLabel ("Whitelist / Blacklist###NARO_SettingsHeader-5").c_str ()))
    _DrawUserLists ();
}
