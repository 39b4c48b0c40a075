// The viewer tab (see pela_viewer_tab.h).
//
// Contents:
//   system seam and small helpers
//   scaling and visualisation (GetCurrentAspectRatio, the hotkeys, the markers)
//   PELA_Viewer_CloseImage, PELA_Viewer_OpenFolderEntry, PELA_Viewer_ScrollImageTo
//   PELA_Viewer_UpdateWindowState (window state and the wheel)
//   NARO_UI_Tab_DrawViewer (the frame cycle, its steps numbered as they run)
//   PELA_Viewer_GetWaitTimeout
#include "tab/pela_viewer_tab.h"

#include "tab/pela_viewer_actions.h"
#include "tab/pela_viewer_carousel.h"
#include "tab/pela_viewer_details.h"
#include "tab/pela_viewer_download.h"
#include "tab/pela_viewer_menu.h"

#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "shell/pela_renderer.h"
#include "shell/pela_settings.h"
#include "shell/pela_state.h"
#include "shell/pela_window.h"
#include "store/pela_image_directory.h"
#include "store/pela_image_store.h"
#include "store/pela_store_rules.h"

#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_image/ov_image_d3d11.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// ---- System seam ----------------------------------------------------------------------

namespace
{
  HWND _MainWindow (void) { return NARO_ImGui_hWnd; }

  uint32_t _Now (void) { return NARO_Util_timeGetTime (); }
  bool     _HDR (void) { return PELA_RegistrySettings::GetInstance ()._hdrOutputActive; }
  void     _SetTitle (const wchar_t* title)
  {
    if (_MainWindow () != nullptr)
      SetWindowTextW (_MainWindow (), title);
  }
  // Returns -1 without a window or when it is minimised, 0 for a normal window, 1 for a maximised
  // one and 2 for fullscreen. Callers rely on these numbers: a negative value stops zooming and
  // waiting deadlines, and 2 forbids dragging the window.
  int _WindowState (void)
  {
    const HWND hwnd = _MainWindow ();
    if (hwnd == nullptr || IsIconic (hwnd))
      return -1;
    // Fullscreen is asked before IsZoomed, so a window that is both reports 2 and not 1. The -1
    // argument is used here as a question about the present state.
    if (PELA_MainWindow_SetFullscreen (-1, nullptr))
      return 2;
    return IsZoomed (hwnd) ? 1 : 0;
  }
  void _ToggleMaximise (void)
  {
    // The command is posted and not sent, so it runs from the message queue after the current
    // frame and not in the middle of an ImGui frame that is still being built.
    if (const HWND hwnd = _MainWindow ())
      PostMessageW (hwnd, WM_SYSCOMMAND, IsZoomed (hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
  }
  void _BeginMove (void)
  {
    if (const HWND hwnd = _MainWindow ())
    {
      // The mouse capture has to be given up first: Windows' own move loop takes the mouse itself,
      // and would not follow the drag while the window still holds the capture.
      ReleaseCapture ();
      PostMessageW (hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    }
  }

  const PELA_ViewerSystem_s kSystem = { _Now, _HDR, _SetTitle, _WindowState, _ToggleMaximise, _BeginMove,
                                        NARO_Util_FileExplorer_SelectFile };
  // This pointer is not null at any time: it starts at kSystem, and PELA_SetViewerSystem turns
  // null into kSystem. That is why _Sys can dereference it without a check.
  const PELA_ViewerSystem_s* g_system = &kSystem;

  const PELA_ViewerSystem_s& _Sys (void) { return *g_system; }

  // The mode the display caches were computed for (one for every image).
  int g_cached_mode = -1;
  // The shown path a folder refresh was last started for (a path the listing does not
  // hold must not start one each frame).
  std::wstring g_refreshed_for;

  constexpr const wchar_t* kAppTitle = L"PELA";

  bool _Shown (const image_s& image) { return image.srv != nullptr; }

  // Falls back to 1 for a zero or negative scale, because _Available divides by the result.
  float _UIScale (void) { return NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f; }

  // "16 bpc HDR": the output's bit depth setting of the current display mode.
  bool _HDR16 (void)
  {
    const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    // The display mode decides which of the two settings counts, so an SDR output ignores iHDRMode
    // and an HDR output ignores iSDRMode.
    return _Sys ().hdrSupported () ? s.iHDRMode == 2 : s.iSDRMode == 2;
  }

  // A toast of one kind replaces the previous one by its id.
  void _ReplaceToast (int& id, const ImGuiToast& toast)
  {
    // A negative id means no toast of this kind was shown yet. The id is a reference into the
    // viewer state, so the new toast's id is stored there and the next call finds it.
    if (id >= 0)
    {
      std::vector<ImGuiToast>& list = NARO_UI_Toasts ();
      list.erase (std::remove_if (list.begin (), list.end (), [id] (const ImGuiToast& t) { return t.id == id; }),
                  list.end ());
    }
    id = NARO_UI_InsertToast (toast);
  }

  // Both flags are needed with a null name: together they ask for a popup of whatever id at
  // whatever level of the popup stack.
  bool _PopupOpen (void) { return ImGui::IsPopupOpen (nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

  bool _ListEmpty (const pela_image_directory_s& folder)
  {
    // A listing whose first entry has an empty path counts as empty too, so the navigation keys do
    // not take that entry for a file.
    return folder.fileList.entries.empty () || folder.fileList.entries.front ().path.empty ();
  }

  std::wstring _Lower (std::wstring text)
  {
    std::transform (text.begin (), text.end (), text.begin (), [] (wchar_t c) { return wchar_t (towlower (c)); });
    return text;
  }
}

// The pointer is kept, not a copy of the struct, so a system passed in must outlive its use. Null
// puts kSystem back.
void PELA_SetViewerSystem (const PELA_ViewerSystem_s* system) { g_system = system != nullptr ? system : &kSystem; }

PELA_ViewerState& PELA_Viewer (void)
{
  static PELA_ViewerState state;
  return state;
}

// ---- Scaling and visualisation ------------------------------------------------------------

namespace
{
  ImVec2 _Available (void)
  {
    // The room is given in unscaled units: 1500 pixels at a UI scale of 1.5 become 1000. The frame
    // cycle multiplies the scale back in when it works out the drawn size.
    const ImVec2 room  = ImGui::GetContentRegionAvail ();
    const float  scale = _UIScale ();
    return ImVec2 (std::floor (room.x / scale), std::floor (room.y / scale));
  }
}

ImVec2 GetCurrentAspectRatio (image_s& image)
{
  PELA_ViewerState& v = PELA_Viewer ();
  // An image without a texture or with no size gives 0 by 0, and its cached region and size stay
  // as they were.
  if (! _Shown (image) || image.width <= 0.0f || image.height <= 0.0f)
    return ImVec2 (0.0f, 0.0f);
  const ImVec2 avail = _Available ();
  // The size is worked out again only when the room or the scaling mode changed. A caller that
  // needs a fresh size with an unchanged mode must spoil display_region, as the double click does
  // by setting it to -1.
  if (avail.x == image.display_region.x && avail.y == image.display_region.y && v.scaling_mode == g_cached_mode)
    return image.display_size;
  image.display_region = avail;
  image.uv0 = ImVec2 (0.0f, 0.0f);
  image.uv1 = ImVec2 (1.0f, 1.0f);
  image.display_size = PELA_Viewer_ScaleRule (v.scaling_mode, image.width, image.height, avail.x, avail.y);
  if (v.scaling_mode != g_cached_mode)
  {
    g_cached_mode = v.scaling_mode;
    // A new mode changes the drawn size, so an old pin would point at the wrong part of the image.
    // The frame cycle reads this flag after the size is known and drops the pin in the same frame.
    v.reset_scroll = true;
  }
  // While a mouse button is down, for instance as the window is being resized, the region can
  // change from frame to frame, and the log block is skipped then.
  if (! ImGui::IsAnyMouseDown ())
  {
    int effective = v.scaling_mode;
    if (effective == PELA_SCALE_AUTO)
      effective = (image.width < avail.x && image.height < avail.y) ? PELA_SCALE_ACTUAL : PELA_SCALE_FIT;
    LOG_VERBOSE << "\n"
                << "Image scaling  : " << effective << "\n"
                << "Content region : " << image.display_size.x << "x" << image.display_size.y << "\n"
                << "Image details  :\n"
                << " > resolution  : " << image.width << "x" << image.height << "\n"
                << " > coord 0,0   : " << image.uv0.x << "," << image.uv0.y << "\n"
                << " > coord 1,1   : " << image.uv1.x << "," << image.uv1.y;
  }
  return image.display_size;
}

ImVec2 PELA_Viewer_FitSize (float width, float height)
{
  const PELA_ViewerState& v = PELA_Viewer ();
  const ImVec2 avail = _Available ();
  return PELA_Viewer_FitSizeFor (width, height, avail.x, avail.y, v.scaling_mode, _UIScale (), v.zoom_level);
}

int PELA_Viewer_SetScalingMode (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  // The remainder wraps the last mode round to 0. The zoom level is kept here, unlike in
  // PELA_Viewer_PickScalingMode.
  v.scaling_mode = (v.scaling_mode + 1) % PELA_SCALING_MODES;
  _ReplaceToast (v.scaling_toast_id, ImGuiToast (ImGuiToastType_Info, PELA_MODE_TOAST_MS, "Scaling Mode Changed",
                                                 "New Mode:\t%hs", PELA_Viewer_ScalingModeName (v.scaling_mode)));
  return v.scaling_mode;
}

void PELA_Viewer_PickScalingMode (int mode)
{
  PELA_ViewerState& v = PELA_Viewer ();
  v.zoom_level   = 1.0f;
  // Picking the mode that is already set goes back to automatic. Ctrl+1 pressed twice gives actual
  // size and then automatic, with the zoom at 1 both times.
  v.scaling_mode = v.scaling_mode == mode ? PELA_SCALE_AUTO : mode;
}

int PELA_Viewer_CycleHDRVisualization (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  const int next = PELA_Viewer_NextVisualization (v.hdr_visualization, v.cover.is_hdr, v.cover.wide_gamut);
  // A negative answer means there is no mode to change to for this image. The current one is
  // returned and no toast is shown.
  if (next < 0)
    return v.hdr_visualization;
  v.hdr_visualization = next;
  _ReplaceToast (v.visualization_toast_id,
                 ImGuiToast (ImGuiToastType_Info, PELA_MODE_TOAST_MS, "HDR Visualization Mode Changed", "New Mode:\t%hs",
                             PELA_Viewer_VisualizationName (next)));
  return next;
}

PELA_ShaderMarkers_s PELA_Viewer_MarkersOf (const image_s& image, ImVec2 uv0, ImVec2 uv1)
{
  // An image counts as HDR for the shader either by its measured light or by holding linear light.
  // The current visualization comes from the shared state, so the same image can get other markers
  // in a later frame.
  return PELA_Viewer_ShaderMarkers (image.light.hdr_pixels || PELA_Image_HoldsLinearLight (image), image.wide_gamut, image.is_dds,
                                    PELA_Viewer ().hdr_visualization, uv0, uv1);
}

// ---- Closing, folder entries, scrolling ---------------------------------------------------

void PELA_Viewer_CloseImage (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  if (! _Shown (v.cover))
    return;
  PELA_ImageStore& store = PELA_ImageStore::Instance ();
  const bool cross_fade = PELA_RegistrySettings::GetInstance ().bCrossFade;
  // The previous fading image goes back to the store before its record is overwritten, otherwise
  // its references would be lost when a second image is closed during a fade.
  store.Release (v.cover_old);
  v.cover_old.reset ();
  v.cover_old = v.cover;   // its own references; the shown record's go back below
  const auto& r = v.image_screen_rect;
  v.cover_old_placed = r.drawn && r.window != nullptr;
  if (v.cover_old_placed)
  {
    // The place is kept relative to the window, so the fading image moves along when the window
    // moves. If the image was not drawn, cover_old_placed stays false and the frame cycle centres
    // it.
    v.cover_old_offset = ImVec2 (r.top_left.x - r.window->Pos.x, r.top_left.y - r.window->Pos.y);
    v.cover_old_size   = r.size;
  }
  // The fade-out begins at the level the image had reached: one closed at 0.4 fades from 0.4 and
  // does not jump to full. Without cross fading the old image gets 0, which makes step 6 of the
  // frame cycle release it.
  v.fade_out_alpha = cross_fade ? v.fade_in_alpha : 0.0f;
  v.fade_in_alpha  = cross_fade ? 0.0f : 1.0f;
  store.Release (v.cover);
  v.cover.reset ();
  _Sys ().setTitle (kAppTitle);
}

void PELA_Viewer_OpenFolderEntry (int index)
{
  pela_image_directory_s::fl_s& list = PELA_CurrentFolder ().fileList;
  // The sign is tested before the cast, since a negative index would turn into a huge size_t. An
  // empty list fails the second test, so index 0 needs no check by the caller.
  if (index < 0 || size_t (index) >= list.entries.size ())
    return;
  // This is a copy, not a reference, so the path stays valid whatever setActiveFile does to the
  // entries.
  const std::wstring path = list.entries [size_t (index)].path;
  if (path.empty () || index == list.active)
    return;
  list.setActiveFile (path);
  // Nothing is loaded here. The path waits in path_to_open until _OpenPath runs, which comes after
  // the navigation keys in the same frame.
  PELA_Viewer ().path_to_open = path;
}

void PELA_Viewer_ScrollImageTo (ImVec2 screen_point, ImVec2 size)
{
  // The image window scrolls to show the image at the point.  It may run before the
  // window begins this frame (the wheel) or while it draws (a pan, a double click): either
  // way the window's content start and scroll are those of one frame, and the scroll asked
  // for here is applied when the window next begins, before its items are laid out, so
  // the image is drawn at the point in that frame.
  PELA_ViewerState& v = PELA_Viewer ();
  ImGuiWindow* window = v.image_screen_rect.window;
  if (window == nullptr)
    return;   // no image was drawn yet: there is no window to scroll
  const ImVec2 cursor = v.image_screen_rect.cursor;
  // CursorStartPos already has the scroll taken off, so adding it back gives the unscrolled place.
  // With a start of -92 and a scroll of 100, home lies at 8 plus the cursor's offset.
  const ImVec2 home (window->DC.CursorStartPos.x + window->Scroll.x + cursor.x,
                     window->DC.CursorStartPos.y + window->Scroll.y + cursor.y);
  const PELA_ScrollPlace_s place =
    PELA_Viewer_ScrollPlace (ImVec2 (screen_point.x - home.x, screen_point.y - home.y), cursor, size,
                             window->InnerRect.GetSize (), window->WindowPadding);
  v.pinned_offset  = place.offset;
  v.pinned_scroll  = place.scroll;
  // The pin holds for this texture and this zoom. The frame cycle compares both and drops the pin
  // when another image or zoom level has come in between.
  v.pinned_texture = v.cover.srv;
  v.pinned_zoom    = v.zoom_level;
  v.scroll_pinned  = true;
  // The window clamps a scroll to the range its content gave: the content reaches the
  // extent now, and the tab's empty item keeps it there while the image stays pinned.
  window->DC.CursorMaxPos = ImMax (window->DC.CursorMaxPos, ImVec2 (window->DC.CursorStartPos.x + place.extent.x,
                                                                    window->DC.CursorStartPos.y + place.extent.y));
  ImGui::SetScrollX (window, place.scroll.x);
  ImGui::SetScrollY (window, place.scroll.y);
}

bool PELA_Viewer_IsPanArmed (void)
{
  const PELA_ViewerState& v = PELA_Viewer ();
  // The null test matters: without an image both pointers can be null, and the comparison alone
  // would report panning as armed.
  return v.pan_armed_texture != nullptr && v.pan_armed_texture == v.cover.srv;
}

bool PELA_Viewer_ConsumesCaptionDoubleClick (void)
{
  return PELA_State ().currentTab == 1 && (PELA_Viewer ().over_background || PELA_Carousel ().strip_hovered);
}

uint32_t PELA_Viewer_Now (void) { return _Sys ().now (); }

// ---- Window state and the wheel -----------------------------------------------------------

namespace
{
  constexpr int kMinimised = 3;

  // Turns the wheel into a new zoom level and a scroll that keeps the point under the pointer in
  // place. It works from the rectangle recorded when the image was last drawn, so it does nothing
  // before the first drawing.
  void _ZoomWithWheel (PELA_ViewerState& v)
  {
    ImGuiIO& io = ImGui::GetIO ();
    const auto& r = v.image_screen_rect;
    if (io.MouseWheel == 0.0f || ! _Shown (v.cover) || ! r.drawn || r.window == nullptr)
      return;
    // Over the thumbnails the wheel scrolls them.
    if (PELA_Carousel ().carousel_hovered)
      return;
    const ImVec2 mouse = io.MousePos;
    // ImGui marks a missing mouse position with a huge negative value, and this limit tells such a
    // value from a real point on a monitor left of or above the main one.
    const bool   valid = mouse.x >= -256000.0f && mouse.y >= -256000.0f;
    const bool   over  = valid && r.window->InnerRect.Contains (mouse);
    // With Ctrl held the wheel zooms wherever the pointer is. Without it the pointer must be over
    // the view and no item may be active, so a drag in progress is not disturbed.
    if (! io.KeyCtrl && ! (over && ! ImGui::IsAnyItemActive ()))
      return;
    const float zoom = PELA_Viewer_WheelZoom (v.zoom_level, io.MouseWheel);
    if (zoom == v.zoom_level)
      return;
    v.zoom_level        = zoom;
    // Zooming arms panning for this image, so the next press drags the image and not the window.
    v.pan_armed_texture = v.cover.srv;
    // When Ctrl zooms with the pointer outside the view, there is no useful point under it, and
    // the centre of the view stays in place instead.
    const ImVec2 anchor = over ? mouse : r.window->InnerRect.GetCenter ();
    ImVec2 size;
    const ImVec2 top_left = PELA_Viewer_ZoomAbout (v.anchor, anchor, r.top_left, r.size, r.zoom, zoom, _Sys ().now (),
                                                   v.cover.srv, &size);
    PELA_Viewer_ScrollImageTo (top_left, size);
    v.wheel_zoomed = true;
    // The wheel is used up here, before the window begins. This works together with the wheel
    // key's owner set at the end of the drawing.
    io.MouseWheel  = 0.0f;   // the image window must not scroll as well
  }
}

void PELA_Viewer_UpdateWindowState (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  // The flag lasts one frame: it is cleared here and read in NARO_UI_Tab_DrawViewer, so this
  // function has to run before the tab is drawn.
  v.wheel_zoomed = false;
  int state = _Sys ().windowState ();
  // A minimised window counts as a state of its own, so that restoring it re-centres.
  if (state < 0)
    state = kMinimised;
  if (v.window_state != -1 && state != v.window_state)
  {
    v.scroll_pinned     = false;
    v.state_change_time = ImGui::GetTime ();
    // No real size equals -1 by -1, so the first frame after the change records the new size and
    // does not count as stable.
    v.last_inner_size   = ImVec2 (-1.0f, -1.0f);
    v.panning           = false;
    v.recentre_pending  = true;
    v.stable_frames     = 0;
  }
  v.window_state = state;
  if (state != kMinimised)
    _ZoomWithWheel (v);
}

// ---- The frame cycle ----------------------------------------------------------------------

namespace
{
  struct drawn_s
  {
    ImVec2 top_left;
    ImVec2 size;
  };

  // Draws an image at a screen point and puts the cursor back.
  void _DrawImage (ID3D11ShaderResourceView* view, ImVec2 top_left, ImVec2 size, ImVec2 uv0, ImVec2 uv1, ImVec4 tint)
  {
    // Placing an item moves the layout cursor. It is put back so that whatever is laid out next
    // starts from the same place, however many images are drawn.
    const ImVec2 keep = ImGui::GetCursorPos ();
    ImGui::SetCursorScreenPos (top_left);
    NARO_ImGui_ImageOrPlaceholder (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (view)), size, uv0, uv1, tint,
                                   ImVec4 (0, 0, 0, 0), 0);
    ImGui::SetCursorPos (keep);
  }

  // An image that is not the shown one brings its own constants and gives the frame's
  // back after it.
  void _WithOwnConstants (const image_s& image, bool needed, const std::function<void ()>& draw)
  {
    ImDrawList* list = ImGui::GetWindowDrawList ();
    if (needed)
    {
      PELA_ImageLightInfo light = image.light;
      // Passing the size makes ImGui copy the block into the draw list. The callback runs later,
      // when the list is rendered, and by then this local is gone.
      list->AddCallback (ImGui_ImplDX11_Callback_ImageConstants, &light, sizeof (light));
    }
    draw ();
    if (needed)
      list->AddCallback (ImGui_ImplDX11_Callback_FrameConstants, nullptr);
  }

  // An empty item at a screen point: the window's content reaches it.
  void _EmptyItemAt (ImVec2 at)
  {
    const ImVec2 keep = ImGui::GetCursorPos ();
    ImGui::SetCursorScreenPos (at);
    // Moving the cursor does not by itself grow the window's content. An item has to be submitted
    // there, and one of zero size is enough.
    ImGui::Dummy (ImVec2 (0.0f, 0.0f));
    ImGui::SetCursorPos (keep);
  }

  ImVec2 _Centred (ImVec2 origin, ImVec2 avail, ImVec2 size)
  {
    // An axis with room to spare is centred and one without starts at the origin. A width of 301
    // in 800 starts at 249, and one of 900 starts at 0. The floors keep the image on whole pixels.
    return ImVec2 (std::floor (origin.x + (size.x < avail.x ? std::floor ((avail.x - size.x) * 0.5f) : 0.0f)),
                   std::floor (origin.y + (size.y < avail.y ? std::floor ((avail.y - size.y) * 0.5f) : 0.0f)));
  }

  // The log's line for a taken result: its format, size and range, or the failure.
  std::string _Describe (const image_s& image, bool ok)
  {
    if (! ok)
      return "Could not decode " + image.file.name_utf8;
    const int format = int (DirectX::PictureFormat (image.srv));
    return std::string (PELA_DXGI_FormatToStr (format)) + ", " + std::to_string (int (image.width)) + "x" +
           std::to_string (int (image.height)) + (image.is_hdr ? ", HDR" : ", SDR");
  }

  // Moves a finished load from the store into the viewer state and raises loaded_event or
  // failed_event, which step 8 handles later in the same frame. Without a result nothing is
  // touched, so the loading flags stay as they are.
  void _TakeResult (PELA_ViewerState& v, PELA_ImageStore& store)
  {
    bool ok = false;
    if (! store.TakeResult (v.cover, ok))
      return;
    if (ok)
      _LogColorSource (v.cover);
    // The file fields are filled after a failure as well, so the folder can still be followed and
    // the log line has a name. From C:\pics\a.png the name becomes a.png, and a path without a
    // separator is taken whole.
    const std::wstring full = NARO_Util_NormalizePath (v.cover.file.path);
    const size_t slash = full.find_last_of (L"\\/");
    v.cover.file.path        = full;
    v.cover.file.path_utf8   = OV_WideToUTF8 (full);
    v.cover.file.name        = slash == std::wstring::npos ? full : full.substr (slash + 1);
    v.cover.file.name_utf8   = OV_WideToUTF8 (v.cover.file.name);
    // The folder the browsed folder is compared with: the one folder-of rule of both
    // sides, so a drive root is "C:\\" here as there.
    v.cover.file.folder      = _FolderOf (full);
    v.cover.file.folder_utf8 = OV_WideToUTF8 (v.cover.file.folder);
    v.cover.file.size        = NARO_Util_GetFileSize (full);
    if (ok)
    {
      // After a failure these keep the last size that was taken.
      v.windowWidth  = int (v.cover.width);
      v.windowHeight = int (v.cover.height);
    }
    v.loading     = false;
    v.downloading = false;
    v.loadPending = false;
    (ok ? v.loaded_event : v.failed_event) = true;
    LOG_INFO << "[Viewer] " << _Describe (v.cover, ok);
    // The loop presents a frame when its vertices change; a new image of the old one's
    // size draws the same vertices with another texture.
    PELA_State ().forcePresent = true;
  }

  // Keeps the browsed folder in step with the shown image: it switches folders, starts refreshes,
  // waits for changes on disk to settle and takes up a finished listing. The caller skips it while
  // a load is pending, when the cover's path is not yet the new one.
  void _SyncFolder (PELA_ViewerState& v, uint32_t now)
  {
    pela_image_directory_s& folder = PELA_CurrentFolder ();
    const std::wstring& shown = v.cover.file.path;
    if (! shown.empty ())
    {
      if (folder.folder_path.empty ())
      {
        LOG_VERBOSE << "cover.file_info.folder_path: " << v.cover.file.folder;
        LOG_VERBOSE << "_current_folder.folder_path: " << folder.folder_path;
        folder.reset ();
      }
      if (v.cover.file.folder != folder.folder_path)
      {
        LOG_VERBOSE << "cover.file_info.folder_path: " << v.cover.file.folder;
        LOG_VERBOSE << "_current_folder.folder_path: " << folder.folder_path;
        folder.reset ();
        folder.folder_path = _FolderOf (shown);
        LOG_VERBOSE << "Watching the folder... " << folder.folder_path;
        // A change noted in the previous folder must not refresh the new one, and the remembered
        // path is cleared so that this folder gets its own first attempt.
        v.change_noted = false;
        g_refreshed_for.clear ();
      }
      const std::wstring active = folder.fileList.getActiveFile ();
      // A listing that does not lead to the shown file is out of date, for instance when the file
      // was just created. One refresh is started for that path, and g_refreshed_for holds back
      // further ones.
      if (! folder.fileList.entries.empty () && (active.empty () || ! PELA_Folder_SamePath (active, shown)) &&
          g_refreshed_for != shown)
      {
        g_refreshed_for = shown;
        folder.workerThread (true);
      }
    }
    if (folder.folder_path.empty ())
      return;
    if (folder.pollWatch ())
    {
      v.change_noted     = true;
      // A further change moves this time forward, so a run of file operations leads to one refresh
      // after the last of them and not to one for each.
      v.change_time      = now;
      v.change_triggered = true;
    }
    if (v.change_noted && PELA_Viewer_DebounceDue (now, v.change_time))
    {
      // The skip mark is used up by one settled change. That change starts no refresh, and the
      // next one does.
      if (folder.fileList.skip)
        folder.fileList.skip = false;
      else
        folder.workerThread (true);
      v.change_noted = false;
    }
    const int result = folder.workerThread (false);
    if (result == 1 || result == 2)
    {
      folder.fileList.setActiveFileOrFirst (shown);
      const std::wstring active = folder.fileList.getActiveFile ();
      LOG_VERBOSE << "cover.file_info.path: " << shown;
      LOG_VERBOSE << "_current_folder.fileList.getActiveFile(): " << active;
      // When the finished listing does not make the shown file active, the entry that is active is
      // opened instead, for example after the shown file was removed.
      if (! active.empty () && ! PELA_Folder_SamePath (active, shown))
        v.path_to_open = active;
      // The toast appears for a refresh that a change on disk set off. A listing made on entering
      // a folder or for a file not yet in it stays silent.
      if (result == 2 && v.change_triggered)
        NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, PELA_REFRESH_TOAST_MS, nullptr, "Refreshed nearby images."));
      v.change_triggered = false;
    }
  }

  std::wstring _ShownPath (const PELA_ViewerState& v, const PELA_ImageStore& store)
  {
    // While a first image is loading the cover has no texture, so the requested path stands in for
    // it. The neighbours can then be named before the load has finished.
    if (! _Shown (v.cover) && v.loading && store.wanted_id != 0)
      return store.requested_path;
    return v.cover.file.path;
  }

  void _Neighbours (PELA_ViewerState& v, PELA_ImageStore& store)
  {
    const std::wstring shown = _ShownPath (v, store);
    if (shown.empty ())
      return;
    const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    pela_image_directory_s& folder = PELA_CurrentFolder ();
    std::vector<std::wstring> neighbours;
    // The offsets count from the listing's active entry. If that is another file than the shown
    // one, they would name the wrong neighbours, so the list is left empty.
    if (PELA_Folder_SamePath (folder.fileList.getActiveFile (), shown))
      for (int offset : { 1, -1, 2, -2 })
      {
        const std::wstring n = folder.fileList.getFileAt (offset);
        if (! n.empty ())
          neighbours.push_back (n);
      }
    store.SetNeighbours (shown, neighbours, s.bAnimatedImages, s.iThumbnailCarousel != 0);
  }

  bool _Pressed (ImGuiKey key, bool repeat = false) { return ImGui::IsKeyPressed (key, repeat); }

  void _ImageKeys (PELA_ViewerState& v)
  {
    ImGuiIO& io = ImGui::GetIO ();
    // The shortcuts need a shown image and no text field in use, otherwise typing Delete in a
    // field would reach the image's file.
    if (! _Shown (v.cover) || io.WantTextInput)
      return;
    const bool ctrl = io.KeyCtrl;
    if (_Pressed (ImGuiKey_Delete) && PELA_Viewer_CanDelete (v))
      PELA_Viewer_DeleteImage ();
    if (ctrl && _Pressed (ImGuiKey_1))
      PELA_Viewer_PickScalingMode (PELA_SCALE_ACTUAL);
    if (ctrl && (_Pressed (ImGuiKey_2) || _Pressed (ImGuiKey_0)))
      PELA_Viewer_PickScalingMode (PELA_SCALE_FIT);
    if (ctrl && _Pressed (ImGuiKey_3))
      PELA_Viewer_PickScalingMode (PELA_SCALE_FILL);
    // Closing is tested first and excludes the Ctrl+E branch, which needs the path of an image
    // that is still open.
    const bool close = ctrl && _Pressed (ImGuiKey_W);
    if (close)
      PELA_Viewer_CloseImage ();
    else if (ctrl && _Pressed (ImGuiKey_E) && ! v.cover.file.path.empty ())
      (_Sys ().selectFile != nullptr ? _Sys ().selectFile : NARO_Util_FileExplorer_SelectFile) (v.cover.file.path);
  }

  // Lets the arrow keys, Home and End step through the folder and the space, period and comma keys
  // drive an animation. It returns after the first file key it handles, so two keys in one frame
  // do not make two steps.
  void _NavigationKeys (PELA_ViewerState& v)
  {
    ImGuiIO& io = ImGui::GetIO ();
    // Claiming the keys under this id keeps ImGui's own keyboard navigation from acting on them as
    // well. They must then be read with the same id, which the pressed helper passes along.
    const ImGuiID owner = ImGui::GetID ("###PELA_ImageArrowKeys");
    const bool owns = ! io.WantTextInput && ! _PopupOpen ();
    if (! owns)
      return;
    for (ImGuiKey key : { ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_Home, ImGuiKey_End })
      ImGui::SetKeyOwner (key, owner);
    auto pressed = [owner] (ImGuiKey key, bool repeat) {
      return ImGui::IsKeyPressed (key, repeat ? ImGuiInputFlags_Repeat : ImGuiInputFlags_None, owner);
    };
    // Keys that were not claimed above are read without an owner.
    auto any = [] (ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed (key, repeat); };
    const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    pela_image_directory_s::fl_s& list = PELA_CurrentFolder ().fileList;
    const bool empty = _ListEmpty (PELA_CurrentFolder ());

    if (! v.downloading && (pressed (ImGuiKey_RightArrow, true) || any (ImGuiKey_GamepadR1, true)))
    {
      if (! empty)
      {
        // With five entries the last index is 4. At index 4 the key goes back to 0 when looping is
        // on, and does nothing when it is off.
        const int last = int (list.entries.size ()) - 1;
        if (list.active < last)
        {
          list.active += 1;
          v.path_to_open = list.entries [size_t (list.active)].path;
        }
        else if (s.bLoop)
        {
          list.active = 0;
          v.path_to_open = list.entries.front ().path;
        }
      }
      return;
    }
    if (! v.downloading && (pressed (ImGuiKey_LeftArrow, true) || any (ImGuiKey_GamepadL1, true)))
    {
      // Wrapping to the end is left to getPrevFile. An empty answer means there is nowhere to go,
      // and the shown image stays.
      if (! empty)
      {
        const std::wstring previous = list.getPrevFile ();
        if (! previous.empty ())
          v.path_to_open = previous;
      }
      return;
    }
    if (pressed (ImGuiKey_Home, false))
    {
      PELA_Viewer_OpenFolderEntry (0);
      return;
    }
    if (pressed (ImGuiKey_End, false))
    {
      if (! empty)
        PELA_Viewer_OpenFolderEntry (int (list.entries.size ()) - 1);
      return;
    }
    // The keys below act on an animation, so a still image ends here.
    if (! v.cover.anim)
      return;
    if (any (ImGuiKey_Space, false))
    {
      if (v.cover.anim->play.paused)
        v.cover.anim->Resume ();
      else
        v.cover.anim->Pause ();
    }
    else if (any (ImGuiKey_Period, true))
      v.cover.anim->Step (1);
    else if (any (ImGuiKey_Comma, true))
      v.cover.anim->Step (-1);
  }

  // Turns path_to_open into a download, a load or a notice about an unsupported type. A local file
  // goes to path_to_load, which step 5 of the next frame picks up, since that step has already run
  // in this one.
  void _OpenPath (PELA_ViewerState& v)
  {
    if (v.path_to_open.empty ())
      return;
    std::wstring path = PELA_Viewer_UnquotePath (v.path_to_open);
    PELA_ViewerPath_s kind = PELA_Viewer_ClassifyPath (path);
    // With the error code, is_regular_file reports a path it cannot examine as false and does not
    // throw out of the frame.
    std::error_code ec;
    if (_Lower (kind.extension) == L".url" && std::filesystem::is_regular_file (std::filesystem::path (path), ec))
    {
      LOG_VERBOSE << "Parsing .url file...";
      std::ifstream file (std::filesystem::path (path), std::ios::binary);
      // The extra parentheses round the first argument are needed: without them the compiler would
      // read this line as the declaration of a function.
      const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char> ());
      std::string link;
      if (PELA_Viewer_ShortcutLink (text, link))
      {
        LOG_VERBOSE << "Extracted link: " << link;
        // Both the path and its classification are replaced, so from here on the shortcut is
        // handled as the link it holds. If no link is found, the .url extension itself goes
        // through the test below.
        path = OV_UTF8ToWide (link);
        kind = PELA_Viewer_ClassifyPath (path);
      }
    }
    LOG_VERBOSE << "New " << (kind.is_url ? "URL" : "file") << " drop was given; extension: " << kind.extension
                << ", path: " << path;
    if (PELA_Image_IsSupportedExtension (kind.extension))
    {
      if (kind.is_url)
        v.downloading = SaveTempImage (path, kind.file_name);
      else
        v.path_to_load = PELA_Folder_LongPath (NARO_Util_NormalizePath (path));
    }
    else
      NARO_ImGui_AddNumberedListEntry (PELA_UNSUPPORTED_TITLE, PELA_Viewer_UnsupportedText ());
    // The path is cleared on failure too. Otherwise the notice would be added again in the next
    // frame.
    v.path_to_open.clear ();
  }

  void _FadeAndDarken (PELA_ViewerState& v, uint32_t now)
  {
    const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    if (s.bCrossFade)
    {
      // The new image waits until the old one has been released, so the two fades run one after
      // the other. The old image's alpha reaches 0, step 6 releases it in the next frame, and then
      // the fade-in begins.
      const bool fade_in  = v.fade_in_alpha < 1.0f && _Shown (v.cover) && ! _Shown (v.cover_old);
      const bool fade_out = v.fade_out_alpha > 0.0f && _Shown (v.cover_old);
      // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
      // 0x10 it gives 32. Frames that come sooner than the step time change nothing.
      if ((fade_in || fade_out) && uint32_t (now - v.last_fade_step) >= PELA_FADE_STEP_MS)
      {
        v.last_fade_step = now;
        if (fade_in)
          PELA_Viewer_StepTowards (v.fade_in_alpha, 1.0f, PELA_FADE_STEP);
        if (fade_out)
          PELA_Viewer_StepTowards (v.fade_out_alpha, 0.0f, PELA_FADE_STEP);
      }
      if (fade_in || fade_out)
        v.activity = true;
    }
    // Mode 2 follows the pointer: full brightness over the image and the darkened level away from
    // it. In the other modes the brightness set in step 7 stays.
    if (s.iDarken == 2)
    {
      const float target = v.over_image ? 1.0f : PELA_DARKEN_LEVEL;
      if (v.image_brightness != target)
      {
        if (uint32_t (now - v.last_darken_step) >= PELA_FADE_STEP_MS)
        {
          v.last_darken_step = now;
          PELA_Viewer_StepTowards (v.image_brightness, target, PELA_DARKEN_STEP);
        }
        v.activity = true;
      }
    }
  }

  void _DeviceReset (PELA_ViewerState& v, PELA_ImageStore& store)
  {
    PELA_State_s& st = PELA_State ();
    if (st.deviceRecovery != 1)
      return;
    // Moving from 1 to 2 makes the recovery run once for a lost device, as later frames return
    // above.
    st.deviceRecovery = 2;
    // The path is copied before the record is released, since it may be needed below to load the
    // image again.
    const std::wstring shown = v.cover.file.path;
    store.Release (v.cover);
    store.Release (v.cover_old);
    v.cover_old.reset ();
    // The store is asked to repeat its own request first. If it cannot, the shown file goes
    // through the ordinary loading path in the next frame.
    if (store.Reload ())
      v.loading = true;
    else if (! shown.empty ())
      v.path_to_load = shown;
  }

  void _ZoomToast (PELA_ViewerState& v)
  {
    // The level is compared with the last one announced, so a change from the wheel, the stick, a
    // key or a double click is reported from this one place. A level of 1.25 reads as 125%.
    if (v.zoom_level == v.announced_zoom)
      return;
    v.announced_zoom = v.zoom_level;
    _ReplaceToast (v.zoom_toast_id,
                   ImGuiToast (ImGuiToastType_Info, PELA_ZOOM_TOAST_MS,
                               v.zoom_level == 1.0f ? "Zoom Level Reset" : "Zoom Level Changed", "New Scale:\t%3.0f%%",
                               double (v.zoom_level * 100.0f)));
  }

  // The image's drag item, panning, the window drag, double clicks and the selection.
  void _Pointer (PELA_ViewerState& v, ImGuiWindow* window, ImVec2 top_left, ImVec2 size)
  {
    ImGuiIO& io = ImGui::GetIO ();
    const bool ctrl = io.KeyCtrl;
    const bool nav  = io.NavVisible && io.NavActive;
    // The drag item covers just the part of the image inside the window. When less than one pixel
    // is visible in either direction there is no item, and over_image stays false.
    ImRect visible (top_left, ImVec2 (top_left.x + size.x, top_left.y + size.y));
    visible.ClipWithFull (window->InnerRect);
    v.over_image = false;
    if (visible.GetWidth () >= 1.0f && visible.GetHeight () >= 1.0f)
    {
      const ImVec2 keep = ImGui::GetCursorPos ();
      ImGui::SetCursorScreenPos (visible.Min);
      const ImGuiID id = ImGui::GetID ("###PELA_ImageDrag");
      ImGui::ItemSize (visible.GetSize ());
      if (ImGui::ItemAdd (visible, id))
      {
        bool hovered = false, held = false;
        // The button reports the press as the mouse goes down, not on release, because a drag has
        // to begin at once.
        const bool pressed = ImGui::ButtonBehavior (visible, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
        v.over_image = hovered;
        // A press pans an image that is armed. Otherwise it may become a drag of the window, which
        // is decided below once the mouse moves or is released.
        if (pressed && ! ctrl)
        {
          if (PELA_Viewer_IsPanArmed ())
            v.panning = true;
          else
            v.window_drag_pending = true;
        }
        if (hovered && ImGui::IsMouseDoubleClicked (ImGuiMouseButton_Left) && ! ctrl && ! nav)
        {
          v.pan_armed_texture = v.cover.srv;
          const PELA_DoubleClick_s click = PELA_Viewer_DoubleClick (v.scaling_mode, v.fits_at_actual_size, v.zoom_level);
          if (click.zoom_reset)
            v.zoom_level = 1.0f;
          v.scaling_mode = click.mode;
          if (click.anchor)
          {
            const ImVec2 pointer = io.MousePos;
            const ImVec2 natural (v.cover.width, v.cover.height);
            // Keeps the image point under the pointer in place at natural size. With the pointer
            // at 300, the left edge at 100, a drawn width of 400 and a natural width of 800, the
            // pointer is halfway across, so the new left edge is 300 - 400 = -100.
            const ImVec2 point (pointer.x - natural.x * (pointer.x - top_left.x) / std::max (size.x, 1.0f),
                                pointer.y - natural.y * (pointer.y - top_left.y) / std::max (size.y, 1.0f));
            // The new mode is taken as seen, so its scroll reset does not undo the anchor.
            g_cached_mode = click.mode;
            // With the cached mode already set to the new one, GetCurrentAspectRatio would return
            // the old size. An impossible region makes it work the size out again.
            v.cover.display_region = ImVec2 (-1.0f, -1.0f);
            PELA_Viewer_ScrollImageTo (point, natural);
          }
          if (click.reset)
            v.reset_scroll = true;
        }
      }
      ImGui::SetCursorPos (keep);
    }

    if (v.window_drag_pending)
    {
      // The button came up without a drag, so this was a plain click, and it arms panning for the
      // shown image.
      if (! ImGui::IsMouseDown (ImGuiMouseButton_Left) || nav)
      {
        v.pan_armed_texture   = v.cover.srv;
        v.window_drag_pending = false;
      }
      else if (ImGui::IsMouseDragging (ImGuiMouseButton_Left))
      {
        // A fullscreen window is not moved. The pending mark is cleared below either way, so a
        // drag does not arm panning on release.
        if (NARO_MouseDragMoveAllowed && _Sys ().windowState () != 2)
          _Sys ().beginMove ();
        v.window_drag_pending = false;
      }
    }
    if (v.panning)
    {
      if (! ImGui::IsMouseDown (ImGuiMouseButton_Left))
        v.panning = false;
      else
      {
        ImGui::SetMouseCursor (ImGuiMouseCursor_ResizeAll);
        if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)
        {
          // The image follows the mouse by this frame's movement, limited by PELA_Viewer_ClampPan.
          // The move shows in the next frame, when the window applies the scroll.
          const ImVec2 moved (top_left.x + io.MouseDelta.x, top_left.y + io.MouseDelta.y);
          PELA_Viewer_ScrollImageTo (
            PELA_Viewer_ClampPan (moved, size, window->InnerRect.Min, window->InnerRect.Max, _UIScale ()), size);
        }
      }
    }

    // Ctrl + drag: the area to copy.
    if (ctrl && (v.over_image || v.selecting))
    {
      v.selecting = true;
      const ImRect bounds = visible;
      if (NARO_ImGui_SelectionRect (&v.selection, &bounds, nullptr, 0))
      {
        PELA_Viewer_SelectionToImage (v.selection.start, v.selection.end, top_left, size.x, v.cover.width,
                                      v.selection_rect);
        // The rectangle is in image coordinates by now. Step 3 of the next frame sees the request
        // and copies, after the drawing of this frame has ended.
        v.copy_request = true;
        v.selection    = NARO_ImGui_Selection_s { };
        v.selecting    = false;
      }
    }
    else if (! ImGui::IsMouseDown (ImGuiMouseButton_Left))
      v.selecting = false;
  }

  void _StatusText (const char* text, ImVec2 origin, ImVec2 avail)
  {
    const ImVec2 keep = ImGui::GetCursorPos ();
    const ImVec2 size = ImGui::CalcTextSize (text);
    ImGui::SetCursorScreenPos (ImVec2 (std::floor (origin.x + (avail.x - size.x) * 0.5f),
                                       std::floor (origin.y + (avail.y - size.y) * 0.5f)));
    ImGui::TextUnformatted (text);
    ImGui::SetCursorPos (keep);
  }
}

// Runs one frame of the tab: finished loads come in first, then the keys and sizes are settled,
// the image and its panels are drawn, and new requests go out last. The steps share
// PELA_ViewerState, and many flags set late in one frame are read early in the next, so moving a
// step changes when its flags take effect.
void NARO_UI_Tab_DrawViewer (void)
{
  PELA_ViewerState&      v     = PELA_Viewer ();
  PELA_ImageStore&       store = PELA_ImageStore::Instance ();
  PELA_RegistrySettings& s     = PELA_RegistrySettings::GetInstance ();
  const uint32_t         now   = _Sys ().now ();
  ImGuiWindow*           window = ImGui::GetCurrentWindow ();
  v.frame_number++;
  // These three are built afresh in the frame. A value left from the last one would keep the loop
  // awake or show an old text.
  v.activity         = false;
  v.preview_deadline = 0;
  v.status           = nullptr;

  // 1. The store's toasts belong to the main window: they were made on a worker.
  ImGuiToast toast (0, 0);
  while (store.toasts.try_pop (toast))
  {
    toast.owner = 0;
    NARO_UI_InsertToast (toast);
  }
  // 2.
  _TakeResult (v, store);
  // 3.
  if (v.copy_request)
  {
    v.copy_request = false;
    PELA_Viewer_CopyImage ();
  }
  // 4.
  static std::atomic<bool> first_frame { true };
  bool expected = true;
  // The exchange succeeds once in the life of the process, so the starting alpha follows the
  // setting then and belongs to the fades afterwards.
  if (first_frame.compare_exchange_strong (expected, false))
    v.fade_in_alpha = s.bCrossFade ? 0.0f : 1.0f;
  // 5.
  if (! v.path_to_load.empty ())
  {
    // The old image is closed now, but the store is asked in step 22 at the end of the frame. In
    // between start_load keeps the folder, the neighbours and the status text from acting on the
    // gap.
    v.start_load = true;
    PELA_Viewer_CloseImage ();
  }
  // 6.
  if (! (v.fade_out_alpha > 0.0f) && (v.cover_old.srv != nullptr || v.cover_old.anim))
  {
    store.Release (v.cover_old);
    v.cover_old.reset ();
  }
  // 7.
  if (v.start_load || s.iDarken != v.last_darken)
    v.image_brightness = s.iDarken != 0 ? PELA_DARKEN_LEVEL : 1.0f;
  v.last_darken = s.iDarken;
  // 8.
  if (v.failed_event)
  {
    // A failure is tested first and clears the loaded mark too, so the two outcomes cannot both be
    // handled for one result.
    v.failed_event = false;
    v.loaded_event = false;
    v.load_failed  = true;
    _Sys ().setTitle (kAppTitle);
  }
  else if (v.loaded_event)
  {
    v.loaded_event = false;
    v.load_failed  = false;
    v.reset_scroll = true;
    _Sys ().setTitle ((v.cover.file.name + L" - " + kAppTitle).c_str ());
  }
  // 9. and 10.
  if (! v.start_load && ! v.loading)
    _SyncFolder (v, now);
  if (! v.start_load)
    _Neighbours (v, store);
  // 11.
  _ImageKeys (v);

  // The status text, the preview, the fading image and an image that is not pinned are
  // placed from where the content starts when not scrolled: the window's scroll moves only
  // a pinned image (and the window is asked for none otherwise).
  const ImVec2 cursor_at = ImGui::GetCursorScreenPos ();
  // The scroll is contained in both points, so it cancels out and leaves the distance from the
  // content's start. For origin it is added back: a point at -92 with a scroll of 100 becomes 8.
  const ImVec2 cursor (cursor_at.x - window->DC.CursorStartPos.x, cursor_at.y - window->DC.CursorStartPos.y);
  const ImVec2 origin (cursor_at.x + window->Scroll.x, cursor_at.y + window->Scroll.y);
  const ImVec2 avail  = ImGui::GetContentRegionAvail ();
  const float  scale  = _UIScale ();
  // 12.
  v.fits_at_actual_size = v.cover.width < std::floor (avail.x / scale) && v.cover.height < std::floor (avail.y / scale);
  // 13.
  const float  factor = (v.scaling_mode == PELA_SCALE_ACTUAL ? 1.0f : scale) * v.zoom_level;
  const ImVec2 base   = GetCurrentAspectRatio (v.cover);
  const ImVec2 size (base.x * factor, base.y * factor);
  const ImVec2 base_old = GetCurrentAspectRatio (v.cover_old);
  const ImVec2 size_old (base_old.x * factor, base_old.y * factor);

  // 15. (before the text: "..." gives way to a preview)
  const std::wstring awaited = (! _Shown (v.cover) && v.loading && store.wanted_id != 0) ? store.requested_path : std::wstring ();
  if (awaited != v.awaited_path)
  {
    v.awaited_path  = awaited;
    // Another awaited path starts the clock again, so a new preview has its own fade from the
    // beginning.
    v.awaited_since = ImGui::GetTime ();
  }
  image_s* preview = nullptr;
  float    preview_opacity = 0.0f;
  if (! awaited.empty ())
  {
    const double t = ImGui::GetTime () - v.awaited_since;
    // The preview is tried first and the thumbnail is the substitute. A record without a texture
    // counts as none, which lets the waiting text appear.
    preview = store.GetPreview (awaited);
    if (preview == nullptr)
      preview = store.GetThumbnail (awaited, false);
    if (preview != nullptr && preview->srv == nullptr)
      preview = nullptr;
    if (preview != nullptr)
      preview_opacity = PELA_Viewer_PreviewOpacity (t);
    // For the first quarter of a second a deadline is set, and PELA_Viewer_GetWaitTimeout uses it
    // to wake the loop in time to go on with the preview.
    if (t < 0.25)
    {
      v.preview_deadline = PELA_Viewer_PreviewDeadline (now, t);
    }
  }
  // 14.
  if (v.start_load)
    v.status = nullptr;
  else if (v.downloading)
    v.status = "Downloading...";
  else if (v.loading)
    v.status = preview != nullptr ? nullptr : "...";
  else if (v.load_failed)
    v.status = "The image failed to load... :(\n  Maybe try another image?";
  else if (! _Shown (v.cover) && (! (v.loading || v.downloading) || ! _Shown (v.cover_old)))
    v.status = "Drop an image...";
  if (v.status != nullptr)
    _StatusText (v.status, origin, avail);

  const bool light = s._lightStyle;
  const bool hdr16 = _HDR16 ();
  // 16.
  bool old_drawn = false;
  if (_Shown (v.cover_old) && v.fade_out_alpha > 0.0f)
  {
    // An image that was on screen keeps its last place and size, so it does not jump when the new
    // mode or window size would have laid it out differently.
    const ImVec2 at  = v.cover_old_placed ? ImVec2 (window->Pos.x + v.cover_old_offset.x, window->Pos.y + v.cover_old_offset.y)
                                          : _Centred (origin, avail, size_old);
    const ImVec2 dim = v.cover_old_placed ? v.cover_old_size : size_old;
    const PELA_ShaderMarkers_s m = PELA_Viewer_MarkersOf (v.cover_old, v.cover_old.uv0, v.cover_old.uv1);
    const bool own = PELA_Viewer_FadingNeedsConstants (v.cover_old.light.hdr_pixels, v.cover_old.wide_gamut,
                                                       v.hdr_visualization, _Sys ().hdrSupported (), s.iSDRToneMapper);
    _WithOwnConstants (v.cover_old, own, [&] {
      _DrawImage (v.cover_old.srv, at, dim, m.uv0, m.uv1,
                  PELA_Viewer_Tint (light, false, v.fade_out_alpha, v.image_brightness, hdr16));
    });
    old_drawn = true;
  }
  // 17.
  if (preview != nullptr)
  {
    const ImVec2 dim = PELA_Viewer_FitSize (preview->width, preview->height);
    const PELA_ShaderMarkers_s m = PELA_Viewer_MarkersOf (*preview, preview->uv0, preview->uv1);
    _WithOwnConstants (*preview, PELA_Viewer_PreviewNeedsConstants (preview->light.hdr_pixels), [&] {
      _DrawImage (preview->srv, _Centred (origin, avail, dim), dim, m.uv0, m.uv1,
                  ImVec4 (v.image_brightness, v.image_brightness, v.image_brightness, preview_opacity));
    });
  }
  v.drawn_preview = preview != nullptr;
  v.preview_opacity = preview_opacity;

  // 18.
  if (v.cover.srv != v.last_texture)
  {
    // Panning is armed for one texture. A new image has to be clicked, zoomed or double-clicked
    // before a drag pans it.
    v.pan_armed_texture = nullptr;
    v.last_texture      = v.cover.srv;
  }
  if (v.recentre_pending && ! v.wheel_zoomed)
    v.scroll_pinned = false;
  v.image_screen_rect.drawn = false;
  v.over_background = false;
  // The scroll the window is asked for when no image is pinned: none, or while the window
  // settles after a state change the one that keeps the image centred.
  ImVec2 unpinned_scroll (0.0f, 0.0f);
  if (_Shown (v.cover))
  {
    ID3D11ShaderResourceView* view = v.cover.srv;
    ImVec2 uv0 = v.cover.uv0, uv1 = v.cover.uv1;
    if (v.cover.anim)
    {
      int  wake    = 0;
      bool changed = false;
      if (ID3D11ShaderResourceView* frame = v.cover.anim->CurrentFrame (wake, changed))
      {
        // The frame's own texture is shown whole, so the cover's texture coordinates do not apply.
        // Without a frame the cover's view and coordinates stay in use.
        view = frame;
        uv0  = ImVec2 (0.0f, 0.0f);
        uv1  = ImVec2 (1.0f, 1.0f);
      }
      v.anim_deadline       = uint32_t (wake);
      v.anim_deadline_frame = v.frame_number;
      // The next animation frame can have the same vertices as the last, so the loop has to be
      // told to present it.
      if (changed)
        PELA_State ().forcePresent = true;
    }
    // A pin holds while no reset is asked for and the zoom and texture are still those it was made
    // for. When one test fails the image is centred, and the pin is dropped for good.
    const bool pinned = v.scroll_pinned && ! v.reset_scroll && v.pinned_zoom == v.zoom_level && v.pinned_texture == v.cover.srv;
    if (! pinned)
      v.scroll_pinned = false;
    const ImVec2 inner = window->InnerRect.GetSize ();
    ImVec2 top_left;
    if (pinned)
    {
      // The window's scroll shows the pinned image where it was asked to be; a scroll the
      // window took on its own within its range (the mouse's auto-scroll) is kept.
      v.pinned_scroll = window->Scroll;
      top_left = ImVec2 (window->DC.CursorStartPos.x + v.pinned_offset.x, window->DC.CursorStartPos.y + v.pinned_offset.y);
    }
    else
    {
      if (v.recentre_pending && ! v.wheel_zoomed)
        unpinned_scroll = PELA_Viewer_RecentreScroll (cursor, size, inner, window->WindowPadding);
      // Placed with the scroll it asks for, which the window applies from the next frame:
      // a pin dropped or a reset asked for this frame shows at once.
      const ImVec2 centred = _Centred (origin, avail, size);
      top_left = ImVec2 (centred.x - unpinned_scroll.x, centred.y - unpinned_scroll.y);
    }
    const PELA_ShaderMarkers_s m = PELA_Viewer_MarkersOf (v.cover, uv0, uv1);
    _DrawImage (view, top_left, size, m.uv0, m.uv1, PELA_Viewer_Tint (light, true, v.fade_in_alpha, v.image_brightness, hdr16));
    // While pinned, an empty item where the content must reach keeps the window's range
    // for its scroll.
    if (pinned)
    {
      const ImVec2 extent = PELA_Viewer_ScrollExtent (v.pinned_offset, v.pinned_scroll, size, inner, window->WindowPadding);
      _EmptyItemAt (ImVec2 (window->DC.CursorStartPos.x + extent.x, window->DC.CursorStartPos.y + extent.y));
    }
    auto& r   = v.image_screen_rect;
    // This record is what the wheel, PELA_Viewer_ScrollImageTo and PELA_Viewer_CloseImage work
    // from later, so it must describe what was really drawn, including the zoom of this frame.
    r.window  = window;
    r.top_left = top_left;
    r.size    = size;
    r.zoom    = v.zoom_level;
    r.cursor  = cursor;
    r.drawn   = true;
    _Pointer (v, window, top_left, size);
    // Controller zoom: L2 held, the left stick up or down.
    if (ImGui::IsKeyDown (ImGuiKey_GamepadL2))
    {
      const float up   = ImGui::GetKeyData (ImGuiKey_GamepadLStickUp)->AnalogValue;
      const float down = ImGui::GetKeyData (ImGuiKey_GamepadLStickDown)->AnalogValue;
      // The new level comes after the image was drawn and recorded, so it shows from the next
      // frame. No pin is made for it, and a pin made at another level is dropped then.
      if (up > 0.0f || down > 0.0f)
        v.zoom_level = PELA_Viewer_StickZoom (v.zoom_level, up, down);
    }
  }
  else
  {
    // Without an image nothing may stay pinned or dragged, or the next image would take over a
    // movement begun on the last one.
    v.scroll_pinned = false;
    v.panning = false;
    v.window_drag_pending = false;
    v.over_image = false;
    v.anim_deadline = 0;
  }
  const bool hovered_window = ImGui::IsWindowHovered (ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // The image's hover result comes from _Pointer, so this has to follow the drawing.
  // PELA_Viewer_ConsumesCaptionDoubleClick reads it between frames.
  v.over_background = hovered_window && ! v.over_image;
  // Over the view the wheel zooms (PELA_Viewer_UpdateWindowState reads it): no window of
  // the frame may scroll with it in the next frame, neither axis, also where it reaches
  // the view from the strip or the details panel over it (the view has a scroll range
  // while an image is pinned).
  if (_Shown (v.cover) && ImGui::IsWindowHovered (ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
  {
    ImGui::SetKeyOwner (ImGuiKey_MouseWheelY, ImGui::GetID ("###PELA_ImageWheel"));
    ImGui::SetKeyOwner (ImGuiKey_MouseWheelX, ImGui::GetID ("###PELA_ImageWheel"));
  }
  if (v.over_background && ! PELA_Carousel ().carousel_hovered && ImGui::IsMouseDoubleClicked (ImGuiMouseButton_Left) && ! ImGui::GetIO ().KeyCtrl &&
      ! (ImGui::GetIO ().NavVisible && ImGui::GetIO ().NavActive) && PELA_State ().currentTab == 1)
    _Sys ().toggleMaximise ();
  _ZoomToast (v);
  if (v.reset_scroll)
  {
    if (! old_drawn)
      LOG_VERBOSE << "Attempted to reset scroll...";
    v.scroll_pinned = false;
    // The reset is used up here and not where it is read, because the pin test above had to see it
    // first.
    v.reset_scroll  = false;
  }
  // Re-centring ends once the view kept its size for 3 frames and half a second passed.
  if (v.recentre_pending)
  {
    const ImVec2 inner = window->InnerRect.GetSize ();
    if (inner.x == v.last_inner_size.x && inner.y == v.last_inner_size.y)
      v.stable_frames++;
    else
    {
      v.stable_frames   = 0;
      v.last_inner_size = inner;
    }
    // The count starts in the frame after the size was recorded, so at least four frames are
    // needed besides the half second. A size change in between sets it back to 0.
    if (v.stable_frames >= 3 && ImGui::GetTime () - v.state_change_time >= 0.5)
    {
      v.recentre_pending = false;
      // The image stays where the last re-centring scroll showed it.
      const auto& r = v.image_screen_rect;
      // Without this pin the scroll asked for would fall back to 0 in the next frame, and the
      // image would jump away from the centre.
      if (r.drawn && ! v.scroll_pinned && (unpinned_scroll.x != 0.0f || unpinned_scroll.y != 0.0f))
        PELA_Viewer_ScrollImageTo (r.top_left, r.size);
    }
  }
  // The window is asked for the scroll an image that is not pinned was placed with.
  if (! v.scroll_pinned && (window->Scroll.x != unpinned_scroll.x || window->Scroll.y != unpinned_scroll.y))
  {
    ImGui::SetScrollX (window, unpinned_scroll.x);
    ImGui::SetScrollY (window, unpinned_scroll.y);
  }

  // 19. to 21.
  if (s.bImageDetails && (_Shown (v.cover) || preview != nullptr))
    PELA_Viewer_DrawDetailsPanel (preview, awaited);
  const std::wstring picked = PELA_Viewer_DrawCarousel (PELA_CurrentFolder (), store);
  // A pick during a download is dropped, as the arrow keys are, so it does not compete with the
  // file that is on its way.
  if (! picked.empty () && ! v.downloading)
  {
    PELA_CurrentFolder ().fileList.setActiveFile (picked);
    v.path_to_open = picked;
  }
  PELA_Viewer_DrawContextMenu ();
  PELA_Viewer_DrawEncoderPopup ();
  // 22.
  if (v.start_load)
  {
    // The marks change together with the request: from here loading keeps the waiting text up
    // until _TakeResult clears it.
    v.start_load  = false;
    v.loadPending = true;
    v.loading     = true;
    _Sys ().setTitle (L"Loading... - PELA");
    store.Request (v.path_to_load, s.bAnimatedImages);
    v.path_to_load.clear ();
  }
  // 23. to 25.
  PELA_Viewer_PendingFileActions ();
  _NavigationKeys (v);
  _OpenPath (v);
  // 26. to 28.
  _FadeAndDarken (v, now);
  _DeviceReset (v, store);
  if (ImGui::GetIO ().KeyCtrl && _Pressed (ImGuiKey_C))
    v.copy_request = true;

  // What the renderer reads for this frame: the shown image's light block and its
  // coverage views (none without an image).
  PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
  // These are written without an image too, so the renderer does not go on with the coverage views
  // of one that was closed.
  hdr.frameLight    = v.cover.light;
  hdr.visualization = uint32_t (v.hdr_visualization);
  hdr.coverageUAV   = _Shown (v.cover) ? v.cover.analysis_uav : nullptr;
  hdr.coverageSRV   = _Shown (v.cover) ? v.cover.analysis_srv : nullptr;
}

uint32_t PELA_Viewer_GetWaitTimeout (void)
{
  const PELA_ViewerState& v = PELA_Viewer ();
  // A minimised window has nothing to animate, so the loop may sleep until a message wakes it,
  // whatever deadlines are set.
  if (_Sys ().windowState () < 0)
    return PELA_WAIT_FOREVER;
  // The animation's deadline counts only when it was reported this frame or the last.
  const uint32_t anim = (v.anim_deadline != 0 && v.frame_number - v.anim_deadline_frame <= 1) ? v.anim_deadline : 0;
  return PELA_Viewer_WaitMinimum (_Sys ().now (), { anim, PELA_Carousel ().deadline, v.preview_deadline, v.shell_deadline });
}
