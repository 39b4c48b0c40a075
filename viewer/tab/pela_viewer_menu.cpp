// The viewer tab's context menu and encoder pop-up (see pela_viewer_menu.h).
#include "tab/pela_viewer_menu.h"

#include "tab/pela_viewer_actions.h"
#include "tab/pela_viewer_icons.h"
#include "tab/pela_viewer_tab.h"

#include "decode/pela_animation.h"
#include "shell/pela_frame.h"
#include "shell/pela_settings.h"
#include "shell/pela_settings_tab.h"
#include "shell/pela_state.h"
#include "shell/pela_window.h"
#include "store/pela_image_directory.h"

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_widgets.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell_dialogs.h>

#include <imgui.h>
#include <imgui_internal.h>

namespace
{
  const ImVec4 kFolderColour (255.0f / 255.0f, 207.0f / 255.0f, 72.0f / 255.0f, 1.0f);

  HRESULT _SystemShellMenu (HWND owner, const std::wstring& path, POINT at)
  {
    return NARO_Util_ShowExplorerContextMenu (owner, path, at);
  }
  // Never null: PELA_SetViewerShellMenu puts _SystemShellMenu back when it is given null, so
  // PELA_Viewer_DrawContextMenu calls it without a check.
  PELA_ShellMenu_pfn g_shell_menu = _SystemShellMenu;

  // The entry of the visualisation submenu last picked there (the hotkey does not move it).
  int g_visualization_check = 0;

  // Both colours are read from the style at each call instead of being kept, so a theme change or
  // a pushed colour shows at once.
  ImVec4 _Text (void)     { return ImGui::GetStyleColorVec4 (ImGuiCol_Text); }
  ImVec4 _Disabled (void) { return ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled); }

  // Draws one icon row and returns true when it is picked. The row changes no state itself, the
  // caller acts on the result.
  bool _Item (const char* label, const char* icon, const ImVec4& colour, const char* shortcut = nullptr,
              bool checked = false, bool enabled = true)
  {
    // The widget gets a copy of the check mark; what it writes there is dropped, since the
    // caller's own setting decides what the next frame shows.
    bool selected = checked;
    return NARO_ImGui_MenuItemToggle (label, icon != nullptr ? icon : "", colour, shortcut, &selected, enabled);
  }

  // An entry drawn in a colour of its own, label and all.
  bool _ColouredItem (const char* label, const ImVec4& colour, const char* shortcut)
  {
    ImGui::PushStyleColor (ImGuiCol_Text, colour);
    // The result is held until the colour is popped, so the push and pop stay paired and the
    // colour covers just this row.
    const bool picked = ImGui::MenuItem (label, shortcut);
    ImGui::PopStyleColor ();
    return picked;
  }

  // The mode in use is checked and drawn in the disabled colour, yet it stays clickable, and
  // picking it calls PELA_Viewer_PickScalingMode again with the same mode.
  void _ScalingItem (int mode, const char* label, const char* shortcut)
  {
    PELA_ViewerState& v = PELA_Viewer ();
    const bool current = v.scaling_mode == mode;
    if (current)
      ImGui::PushStyleColor (ImGuiCol_Text, _Disabled ());
    const bool picked = ImGui::MenuItem (label, shortcut, current);
    if (current)
      ImGui::PopStyleColor ();
    if (picked)
      PELA_Viewer_PickScalingMode (mode);
  }

  void _VisualizationMenu (const image_s& image)
  {
    // The text after ### alone forms the ID, so the visible label can change without closing an
    // open submenu. EndMenu may be called only when this returned true.
    if (! NARO_ImGui_BeginMenuEx ("Visualization###HDRVisualization", PELA_ICON_OPEN, _Text ()))
      return;
    PELA_ViewerState& v = PELA_Viewer ();
    const struct { int mode; const char* label; const char* icon; ImVec4 colour; bool hdr_only; } rows [] = {
      { 0, "None",              PELA_ICON_NONE,      _Text (),                                      false },
      { 1, "Luminance Heatmap", PELA_ICON_HEATMAP,   NARO_ImGui_GetStyleColorVec4 (NARO_Yellow),    true  },
      { 2, "Gamut Coverage",    PELA_ICON_GAMUT,     NARO_ImGui_GetStyleColorVec4 (NARO_Icon),      false },
      { 3, "SDR Grayscale",     PELA_ICON_GRAYSCALE, NARO_ImGui_GetStyleColorVec4 (NARO_Icon),      true  },
    };
    for (const auto& r : rows)
    {
      // A wide-gamut SDR image keeps just the rows 0 and 2, the same pair between which
      // PELA_Viewer_NextVisualization toggles such an image.
      if (r.hdr_only && ! image.is_hdr)
        continue;
      if (_Item (r.label, r.icon, r.colour, "    ", g_visualization_check == r.mode))
      {
        g_visualization_check = r.mode;
        v.hdr_visualization   = r.mode;
      }
    }
    ImGui::EndMenu ();
  }

  void _ToneMapperMenu (void)
  {
    if (! NARO_ImGui_BeginMenuEx ("SDR Tone Mapping###SDRToneMapper", PELA_ICON_TONE_MAP, _Text ()))
      return;
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    const struct { int value; const char* label; const char* tip; } rows [] = {
      { 0, "Default",        "The image's range mapped to that of SDR (darker, by design)." },
      { 1, "PELA Piecewise", "Up to half of SDR white left as is, the highlights above it compressed." },
      { 2, "PELA Auto Tone", "Piecewise, with the midtones of bright scenes darkened to make room." },
    };
    for (const auto& r : rows)
    {
      // MenuItem stands first in the condition so that the row is drawn in any case. Picking the
      // value already in use then neither writes the registry nor applies the settings again.
      if (ImGui::MenuItem (r.label, nullptr, s.iSDRToneMapper == r.value) && s.iSDRToneMapper != r.value)
      {
        s.iSDRToneMapper = r.value;
        s.regKVSDRToneMapper.putValue (r.value);
        PELA_Settings_ApplyToneMapSettings (s);
      }
      // The tip belongs to the item drawn just before it, so it has to follow its row directly.
      NARO_ImGui_SetHoverTip (r.tip);
    }
    ImGui::Separator ();
    ImGui::TextDisabled ("%s", s._hdrOutputActive ? "Used when saving or copying as SDR (the display is in HDR)"
                                                   : "Used on this display, and when saving or copying as SDR");
    ImGui::EndMenu ();
  }

  bool _MayOpen (void)
  {
    // The two flags together ask for a pop-up of any name at any level, so the menu does not open
    // over the encoder pop-up or another one.
    if (ImGui::IsPopupOpen (nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
      return false;
    // A dialog shown in this frame or the last one: its closing click is not a request.
    return ! NARO_ImGui_ModalFrameOpen (ImGui::GetFrameCount (), NARO_ImGui_LastModalFrame.load ());
  }

  // Tells whether the user asks for the menu in this frame. It also alters ImGui's key state, so
  // it should run only when the menu may really open.
  bool _OpenAsked (void)
  {
    // A right click the shell already used in this frame (the capture overlay's cancel) is not
    // a request.
    bool open = ImGui::IsMouseClicked (ImGuiMouseButton_Right) && PELA_State ().rightClickUsedFrame != ImGui::GetFrameCount ();
    // Repeat is off, so a held button counts once. ImGui goes on counting the hold from the
    // DownDuration written here until the button is released.
    if (ImGui::IsKeyPressed (ImGuiKey_GamepadStart, false))
    {
      ImGui::ClearActiveID ();
      ImGui::GetKeyData (ImGuiKey_GamepadStart)->DownDuration = PELA_CONTEXT_MENU_START_HELD_S;
      open = true;
    }
    ImGuiKeyData* a = ImGui::GetKeyData (ImGuiKey_GamepadFaceDown);
    // The hold counts only strictly between the two limits. Setting the duration to the upper
    // limit leaves that range, and as it then just grows, one long press cannot ask twice; a
    // release starts the count afresh.
    if (a->Down && a->DownDuration > PELA_CONTEXT_MENU_HOLD_S && a->DownDuration < PELA_CONTEXT_MENU_HOLD_END_S)
    {
      ImGui::ClearActiveID ();
      a->DownDuration = PELA_CONTEXT_MENU_HOLD_END_S;
      open = true;
    }
    return open;
  }

  // The menu's entries; the shell menu is shown after the pop-up ended (show_shell).
  void _Entries (bool& show_shell)
  {
    PELA_ViewerState&      v = PELA_Viewer ();
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    image_s&               image = v.cover;
    // Taken once, so the sections below agree with each other within the frame. A cover with a
    // texture is still not offered for saving or copying while a download or load is running.
    const bool shown = image.srv != nullptr && ! v.downloading && ! v.loading;
    // An animation carries a wide-gamut flag of its own, and either flag is enough to offer the
    // visualisation submenu.
    const bool wide  = image.wide_gamut || (image.anim && image.anim->wide_gamut);

    if (_Item ("Open", PELA_ICON_OPEN, _Text (), "Ctrl+A"))
      v.open_request = 1;
    // A status row that cannot be picked. When both flags are set, the download is the one named.
    if (v.downloading)
      _Item ("Downloading...", PELA_ICON_BUSY, _Disabled (), nullptr, false, false);
    else if (v.loading)
      _Item ("Loading...", PELA_ICON_BUSY, _Disabled (), nullptr, false, false);
    if (shown)
    {
      if (_Item ("Save As...", PELA_ICON_SAVE, _Text (), "Ctrl+S"))
        v.save_request = 1;
      // The HDR test comes first, so for an SDR image the row is not drawn at all, rather than
      // drawn and ignored.
      if (image.is_hdr && _Item ("Export to SDR", PELA_ICON_EXPORT, _Text (), "Ctrl+X"))
        v.export_request = 1;
      ImGui::Separator ();
      if (_Item ("Copy", PELA_ICON_COPY, _Text (), "Ctrl+C"))
        v.copy_request = true;
      if (image.anim)
      {
        // Read before the row is drawn, so that the label, the icon and the action on a click all
        // follow the same state.
        const bool paused = image.anim->play.paused;
        if (_Item (paused ? "Play" : "Pause", paused ? PELA_ICON_PLAY : PELA_ICON_PAUSE, _Text (), "Space"))
        {
          if (paused)
            image.anim->Resume ();
          else
            image.anim->Pause ();
        }
        if (ImGui::MenuItem ("Next frame", "."))
          image.anim->Step (1);
        if (ImGui::MenuItem ("Previous frame", ","))
          image.anim->Step (-1);
      }
      if (_ColouredItem ("Close", NARO_ImGui_GetStyleColorVec4 (NARO_Info), "Ctrl+W"))
        PELA_Viewer_CloseImage ();
    }
    // The row is drawn only after both tests passed, and a click calls the delete function
    // directly instead of setting a request as Save and Export do.
    if (shown && PELA_Viewer_CanDelete (v) &&
        _Item ("Delete", PELA_ICON_DELETE, NARO_ImGui_GetStyleColorVec4 (NARO_Failure), "Delete"))
      PELA_Viewer_DeleteImage ();
    if (shown)
    {
      ImGui::Separator ();
      if (ImGui::BeginMenu ("Scaling###ImageScaling"))
      {
        _ScalingItem (PELA_SCALE_AUTO,   "Automatic",        nullptr);
        _ScalingItem (PELA_SCALE_ACTUAL, "View actual size", "Ctrl+1");
        _ScalingItem (PELA_SCALE_FIT,    "Zoom to fit",      "Ctrl+2");
        _ScalingItem (PELA_SCALE_FILL,   "Fill window",      "Ctrl+3");
        ImGui::EndMenu ();
      }
      if (image.is_hdr || wide)
        _VisualizationMenu (image);
      if (image.is_hdr)
        _ToneMapperMenu ();
      if (ImGui::MenuItem ("Details", "Ctrl+D", s.bImageDetails))
      {
        s.bImageDetails = ! s.bImageDetails;
        s.regKVImageDetails.putValue (s.bImageDetails);
      }
      // Only a request is set. A pop-up's ID depends on the window that opens it, so OpenPopup
      // called from inside this menu would not match the BeginPopup in
      // PELA_Viewer_DrawEncoderPopup.
      if (ImGui::MenuItem ("Encoder Setup", "Ctrl+B"))
        v.encoder_popup_state = 1;
      ImGui::Separator ();
      // Both entries hand the file's path on, so an image without one gets neither.
      if (! image.file.path.empty ())
      {
        if (_Item ("Browse Folder", PELA_ICON_FOLDER, kFolderColour, "Ctrl+E"))
          NARO_Util_FileExplorer_SelectFile (image.file.path);
        if (_Item ("Context Menu", PELA_ICON_SHELL, NARO_ImGui_GetStyleColorVec4 (NARO_Info)))
          show_shell = true;
      }
    }
    ImGui::Separator ();
    ImGui::PushStyleColor (ImGuiCol_Text, _Text ());
    if (ImGui::MenuItem ("Settings"))
      PELA_Frame ().requestedTab = 2;
    ImGui::PopStyleColor ();
    ImGui::Separator ();
    // With -1 the call serves as a query here: its result chooses the icon, and a click passes the
    // opposite state, 0 or 1.
    const bool fullscreen = PELA_MainWindow_SetFullscreen (-1, nullptr);
    if (_Item ("Fullscreen", fullscreen ? PELA_ICON_WINDOWED : PELA_ICON_FULLSCREEN, _Text (), "Ctrl+F"))
      PELA_MainWindow_SetFullscreen (fullscreen ? 0 : 1, nullptr);
    ImGui::Separator ();
    const ImVec4 info = NARO_ImGui_GetStyleColorVec4 (NARO_Info);
    // Just one of the two rows is evaluated and so drawn. Either one posts the same message; as it
    // is posted and not sent, the window handles it later and not in the middle of this frame.
    if (s.bCloseToTray ? _ColouredItem ("Close app", info, "Esc") : _ColouredItem ("Minimize", info, "Ctrl+N"))
      PostMessageW (NARO_Notify_hWnd, PELA_WM_MINIMIZE, 0, 0);
    if (_ColouredItem ("Exit", info, "Ctrl+Q"))
      PELA_State ().keepRunning = false;
  }
}

void PELA_SetViewerShellMenu (PELA_ShellMenu_pfn show)
{
  g_shell_menu = show != nullptr ? show : _SystemShellMenu;
}

// The result is a valid row of the three-entry depth list for any stored number. A stored 0, for
// instance, shows as 12 bpc, and the stored value stays as it is until the user picks a row.
int PELA_Viewer_AVIFBitDepthIndex (int stored)
{
  return stored == 8 ? 0 : stored == 10 ? 1 : 2;
}

// Runs once per frame. The state goes from 0 (closed) to 1 (asked for) to 2 (shown), and back to 0
// in the frame in which ImGui reports the pop-up closed.
void PELA_Viewer_DrawContextMenu (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  // The order matters: _OpenAsked changes key durations, so it is reached only when the menu is
  // closed and nothing blocks it.
  if (v.context_menu_state == 0 && _MayOpen () && _OpenAsked ())
    v.context_menu_state = 1;
  // The shared state can be set to 1 by other code too, which opens the menu here without a click.
  // OpenPopup and BeginPopup must name the same ID from the same window.
  if (v.context_menu_state == 1)
    ImGui::OpenPopup ("ContextMenu");

  bool show_shell = false;
  // Hides the navigation cursor while the menu is drawn. The pop stands after both branches, so
  // the style stack is balanced whether or not the pop-up is open.
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0.0f, 0.0f, 0.0f, 0.0f));
  if (ImGui::BeginPopup ("ContextMenu", ImGuiWindowFlags_NoMove))
  {
    v.context_menu_state = 2;
    _Entries (show_shell);
    ImGui::EndPopup ();
  }
  else
    v.context_menu_state = 0;
  ImGui::PopStyleColor ();

  // By now the pop-up and the style colour are closed, so the shell's menu runs with nothing of
  // this function left open in ImGui.
  if (show_shell)
  {
    POINT at = { };
    // Gives the pointer in screen coordinates, as the shell menu expects; the point stays 0, 0 if
    // the call fails.
    GetCursorPos (&at);
    g_shell_menu (NARO_Notify_hWnd, v.cover.file.path, at);
  }
}

void PELA_Viewer_DrawEncoderPopup (void)
{
  PELA_ViewerState&      v = PELA_Viewer ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // The request is used up at once, so OpenPopup runs for one frame only. Calling it in every
  // frame would keep the pop-up from being closed.
  if (v.encoder_popup_state == 1)
  {
    ImGui::OpenPopup ("ConfigEncoders");
    v.encoder_popup_state = 2;
  }
  // Also reached after a click outside or Okay closed the pop-up, which is how the state gets back
  // to 0. EndPopup must not be called on this path.
  if (! ImGui::BeginPopup ("ConfigEncoders", ImGuiWindowFlags_AlwaysAutoResize))
  {
    v.encoder_popup_state = 0;
    return;
  }
  // A fixed control width: the auto-sized pop-up keeps one width across its tabs.
  ImGui::PushItemWidth (220.0f * (NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f));
  if (ImGui::BeginTabBar ("EncoderTabs"))
  {
    if (ImGui::BeginTabItem ("AVIF"))
    {
      // The slider returns true whenever the value changes, so one drag can write the registry
      // many times and no separate save step is needed.
      if (ImGui::SliderInt ("Compression Speed", &s.AVIF.iSpeed, 0, 10, "%d"))
        s.regKVAVIFSpeed.putValue (s.AVIF.iSpeed);
      if (ImGui::SliderInt ("Compression Quality", &s.AVIF.iQuality, 80, 100, "%d"))
        s.regKVAVIFQuality.putValue (s.AVIF.iQuality);
      const char* depths [] = { " 8-bpc", " 10-bpc", " 12-bpc" };
      int index = PELA_Viewer_AVIFBitDepthIndex (s.AVIF.iHDRBitDepth);
      if (ImGui::Combo ("Compression Bit Depth", &index, depths, 3))
      {
        // The reverse of PELA_Viewer_AVIFBitDepthIndex: row 1 is stored as 10, which reads back as
        // row 1. A new depth has to be added to the list, the count and both mappings.
        s.AVIF.iHDRBitDepth = index == 0 ? 8 : index == 1 ? 10 : 12;
        s.regKVAVIFHDRBitDepth.putValue (s.AVIF.iHDRBitDepth);
      }
      ImGui::EndTabItem ();
    }
    // The sliders carry the same labels as those of the AVIF tab; their IDs still differ because
    // each tab item puts its own ID on the stack.
    if (ImGui::BeginTabItem ("JPEG XL"))
    {
      if (ImGui::SliderInt ("Compression Speed", &s.JPEGXL.iSpeed, 0, 10))
        s.regKVJPEGXLSpeed.putValue (s.JPEGXL.iSpeed);
      if (ImGui::SliderInt ("Compression Quality", &s.JPEGXL.iQuality, 80, 100))
        s.regKVJPEGXLQuality.putValue (s.JPEGXL.iQuality);
      ImGui::EndTabItem ();
    }
    if (ImGui::BeginTabItem ("PNG"))
    {
      if (ImGui::SliderInt ("HDR Bit Depth", &s.PNG.iHDRBitDepth, 10, 16))
        s.regKVPNGHDRBitDepth.putValue (s.PNG.iHDRBitDepth);
      if (ImGui::Checkbox ("Discord Compatibility", &s.PNG.bDiscordCompatibility))
        s.regKVPNGDiscordCompatibility.putValue (s.PNG.bDiscordCompatibility);
      NARO_ImGui_SetHoverTip ("Omits the cICP chunk from HDR PNGs so Discord uses the embedded ICC profile.\n"
                              "Without this, Discord's thumbnails of HDR PNGs appear in SDR without tone mapping.");
      ImGui::EndTabItem ();
    }
    ImGui::EndTabBar ();
  }
  ImGui::PopItemWidth ();
  // Every change was stored when it was made, so this only closes the pop-up and there is nothing
  // to confirm or undo.
  if (ImGui::Button ("Okay"))
    ImGui::CloseCurrentPopup ();
  ImGui::EndPopup ();
}
