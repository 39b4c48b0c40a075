// pela_viewer_tab: the viewer tab.  It is the only place where the shown image changes:
// it takes finished images from the image store, keeps the browsed folder in step, turns
// the paths the shell hands over (path_to_open) into load requests, and draws the image
// with its zoom, pan, cross-fade and darkening.  GUI thread only.
//
// Index:
//   PELA_ViewerState ............... the tab's one state record (PELA_Viewer ())
//   NARO_UI_Tab_DrawViewer ......... one frame of the tab
//   PELA_Viewer_UpdateWindowState .. pointer, wheel and re-centring, before the tab
//   PELA_Viewer_GetWaitTimeout ..... how long the idle loop may sleep
//   PELA_Viewer_CloseImage ......... the shown image fades out
//   scaling and visualisation ...... the main loop's hotkeys and the shader hand-off
//   PELA_ViewerSystem_s ............ clock, HDR support, title and window (a seam)
#pragma once

#include "decode/pela_image.h"
#include "tab/pela_viewer_rules.h"

#include <utility/naro_imgui/naro_imgui_widgets.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <string>

struct PELA_ViewerState
{
  // ---- Written by the shell ----
  std::wstring path_to_open;                // path or URL to classify and open next frame
  int          open_request = 0;            // 0 idle, 1 asked for, 2 the dialog runs
  int          save_request = 0;            // Save As, the same three states
  int          export_request = 0;          // Export to SDR, the same three states
  int          context_menu_state  = 0;     // 0 closed, 1 to open, 2 open
  int          encoder_popup_state = 0;     // the same for "ConfigEncoders"
  bool         loading      = false;        // a request is with the store, no result taken
  bool         downloading  = false;        // a web image download runs
  bool         loadPending  = false;        // the image-load-started flag (the window procedure
                                            // and the tab, both on the GUI thread)
  bool         previewWhileLoading = false; // the shell's: a preview may show while loading
  int          windowWidth  = 0;            // the shown image's size for window resizing
  int          windowHeight = 0;            // (0: none); the frame takes and clears it
  bool         activity     = false;        // the tab wants further frames (fades, previews)

  // ---- The tab's own ----
  image_s      cover;
  image_s      cover_old;
  ImVec2       cover_old_offset = ImVec2 (0, 0);   // relative to the window, when it was closed
  ImVec2       cover_old_size   = ImVec2 (0, 0);
  bool         cover_old_placed = false;
  std::wstring path_to_load;
  bool         start_load   = false;
  bool         load_failed  = false;
  bool         loaded_event = false;
  bool         failed_event = false;
  float        zoom_level   = 1.0f;
  int          scaling_mode = 0;
  int          hdr_visualization = 0;
  float        image_brightness  = 1.0f;
  float        fade_in_alpha     = 0.0f;
  float        fade_out_alpha    = 1.0f;
  bool         copy_request      = false;
  float        selection_rect [4] = { 0, 0, 0, 0 };
  bool         fits_at_actual_size = false;
  bool         calibration_locked  = true;     // the details panel's luminance slider
  float        luminance_override  = 0.0f;     // 0 none; < 0 being validated (test pattern); > 0 in use
  image_s      details_preview;                // the awaited image as the details panel describes it

  struct screen_rect_s
  {
    ImGuiWindow* window   = nullptr;
    ImVec2       top_left = ImVec2 (0, 0);
    ImVec2       size     = ImVec2 (0, 0);
    float        zoom     = 1.0f;
    ImVec2       cursor   = ImVec2 (0, 0);   // the cursor offset from the content start
    bool         drawn    = false;
  } image_screen_rect;

  void*        pan_armed_texture = nullptr;
  void*        last_texture      = nullptr;
  bool         panning           = false;
  bool         window_drag_pending = false;
  // A placed image (PELA_Viewer_ScrollImageTo): its place in the image window's content
  // and the window's scroll that shows it where it was asked to be, for this texture and
  // zoom.
  bool         scroll_pinned     = false;
  ImVec2       pinned_offset     = ImVec2 (0, 0);
  ImVec2       pinned_scroll     = ImVec2 (0, 0);
  void*        pinned_texture    = nullptr;
  float        pinned_zoom       = 1.0f;
  bool         reset_scroll      = false;
  bool         recentre_pending  = false;
  int          zoom_toast_id = -1, scaling_toast_id = -1, visualization_toast_id = -1;
  float        announced_zoom    = 1.0f;

  // Book-keeping of the frame cycle.
  int          last_darken       = -1;
  uint32_t     last_fade_step    = 0;
  uint32_t     last_darken_step  = 0;
  bool         over_image        = false;        // the pointer was over the image last frame
  bool         over_background   = false;        // over the image window outside the image
  bool         change_noted      = false;        // the folder watch fired; debounce runs
  uint32_t     change_time       = 0;
  bool         change_triggered  = false;
  std::wstring awaited_path;
  double       awaited_since     = 0.0;
  uint32_t     preview_deadline  = 0;
  uint32_t     shell_deadline    = 0;            // a wake the shell asks for; 0 none
  const char*  status            = nullptr;      // the text in the middle of the view this frame
  bool         drawn_preview     = false;
  float        preview_opacity   = 0.0f;
  uint32_t     anim_deadline     = 0;
  uint64_t     anim_deadline_frame = 0;
  uint64_t     frame_number      = 0;
  bool         wheel_zoomed      = false;
  int          window_state      = -1;           // 0 normal, 1 maximised, 2 fullscreen; -1 not seen
  double       state_change_time = 0.0;
  ImVec2       last_inner_size   = ImVec2 (-1, -1);
  int          stable_frames     = 0;
  PELA_Viewer_ZoomAnchor_s anchor;
  NARO_ImGui_Selection_s   selection;
  bool         selecting         = false;
  ImVec2       press_position    = ImVec2 (0, 0);
};
PELA_ViewerState& PELA_Viewer (void);

void     NARO_UI_Tab_DrawViewer          (void);
void     PELA_Viewer_UpdateWindowState   (void);
bool     PELA_Viewer_ConsumesCaptionDoubleClick (void);
uint32_t PELA_Viewer_GetWaitTimeout      (void);
// The tab's millisecond clock (the seam's).
uint32_t PELA_Viewer_Now                 (void);
void     PELA_Viewer_CloseImage          (void);
// The next file of the folder at index (ignored past the end, for an empty path or the
// active entry).
void     PELA_Viewer_OpenFolderEntry     (int index);
// Shows the image's top-left at the screen point by scrolling the image window (pinned
// for this texture and zoom).
void     PELA_Viewer_ScrollImageTo       (ImVec2 screen_point, ImVec2 size);
bool     PELA_Viewer_IsPanArmed          (void);

// Scaling and visualisation.
ImVec2   GetCurrentAspectRatio           (image_s& image);
ImVec2   PELA_Viewer_FitSize             (float width, float height);
int      PELA_Viewer_SetScalingMode      (void);
int      PELA_Viewer_CycleHDRVisualization (void);
// A menu or Ctrl+digit pick: zoom 1.0, the mode or Auto when it already was the mode.
void     PELA_Viewer_PickScalingMode     (int mode);
// The texture coordinates an image is drawn with (its markers applied).
PELA_ShaderMarkers_s PELA_Viewer_MarkersOf (const image_s& image, ImVec2 uv0, ImVec2 uv1);

// Version line and mascot.
void     PELA_UI_DrawViewerVersion       (void);
void     PELA_UI_DrawAnimatedLabel       (void);
PELA_Ghost_s& PELA_Viewer_Ghost          (void);

// What the tab asks of the system (a seam: tests set the clock, HDR support, the title,
// the window state and the Explorer selection).
struct PELA_ViewerSystem_s
{
  uint32_t (*now)          (void);                 // NARO_Util_timeGetTime
  bool     (*hdrSupported) (void);                 // the display runs in HDR
  void     (*setTitle)     (const wchar_t* title); // the main window's title
  int      (*windowState)  (void);                 // -1 missing or minimised, 0 normal, 1 maximised, 2 fullscreen
  void     (*toggleMaximise) (void);
  void     (*beginMove)    (void);                 // the shell moves the window from the press
  void     (*selectFile)   (const std::wstring& path); // shown selected in Explorer (null: the shell's)
};
void PELA_SetViewerSystem (const PELA_ViewerSystem_s* system);  // null: the system's
