// pela_viewer_rules: the viewer tab's decisions as plain functions of values, so that they
// are checked without a window or a device.
//
// Index:
//   PELA_Viewer_ScaleRule ........ display size of an image for a scaling mode (floored)
//   PELA_Viewer_FitSizeFor ....... the same in screen units (UI scale and zoom applied)
//   PELA_Viewer_WheelZoom ........ 1.1^notches with the 100 % stop and the clamp
//   PELA_Viewer_StickZoom ........ the controller's zoom step
//   PELA_Viewer_ZoomAnchor_s ..... the wheel's anchor, reused within 1 s and 2 px
//   PELA_Viewer_ClampPan ......... the part of a panned image that stays in view
//   PELA_Viewer_ScrollPlace ...... the image window's scroll and content for a placed image
//   PELA_Viewer_RecentreScroll ... the scroll that keeps an image centred while the window settles
//   PELA_Viewer_SelectionToImage . a dragged band as image pixels, corners ordered
//   PELA_Viewer_ClassifyPath ..... URL or file, bare name and extension
//   PELA_Viewer_UnsupportedText .. the pop-up text naming the supported formats
//   PELA_Viewer_WaitMinimum ...... the idle wait from a set of deadlines
//   PELA_Viewer_DebounceDue ...... the folder watch's 500 ms debounce (wrap-safe)
//   PELA_Viewer_PreviewOpacity ... the preview's fade in and its wake deadline
//   PELA_Viewer_ShaderMarkers .... the texture-coordinate markers of the image shader
//   PELA_Viewer_*NeedsConstants .. when an image gets its own constant block
//   PELA_Viewer_Tint ............. the tint of the shown and the fading image
//   PELA_Viewer_DoubleClick ...... what a double click on the image does
//   PELA_Viewer_NextVisualization  the HDR visualisation hotkey
//   PELA_Ghost_s ................. the mascot's motion per frame
#pragma once

#include <imgui.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// Scaling modes and visualisations.
enum : int
{
  PELA_SCALE_AUTO   = 0,
  PELA_SCALE_ACTUAL = 1,
  PELA_SCALE_FIT    = 2,
  PELA_SCALE_FILL   = 3,
};
inline constexpr int      PELA_SCALING_MODES        = 4;
inline constexpr float    PELA_ZOOM_MIN             = 0.05f;
inline constexpr float    PELA_ZOOM_MAX             = 5.0f;
inline constexpr float    PELA_ZOOM_WHEEL_BASE      = 1.1f;
inline constexpr uint32_t PELA_ZOOM_ANCHOR_MS       = 1000;
inline constexpr float    PELA_ZOOM_ANCHOR_DIST2    = 4.0f;
inline constexpr float    PELA_PAN_KEEP_VISIBLE     = 48.0f;
inline constexpr uint32_t PELA_FOLDER_DEBOUNCE_MS   = 500;
inline constexpr uint32_t PELA_FADE_STEP_MS         = 16;
inline constexpr float    PELA_FADE_STEP            = 0.05f;
inline constexpr float    PELA_DARKEN_STEP          = 0.01f;
inline constexpr float    PELA_DARKEN_LEVEL         = 0.75f;
inline constexpr int      PELA_ZOOM_TOAST_MS        = 500;
inline constexpr int      PELA_MODE_TOAST_MS        = 2500;
inline constexpr int      PELA_REFRESH_TOAST_MS     = 5000;
inline constexpr uint32_t PELA_WAIT_FOREVER         = 0xFFFFFFFFu;

// Names of the scaling modes in toasts, and of the visualisations ("Invalid" for others).
const char* PELA_Viewer_ScalingModeName   (int mode);
const char* PELA_Viewer_VisualizationName (int visualization);

// The display size of a w x h image in an aw x ah view for a mode, each side floored;
// 0 x 0 when the image has no texture or a zero size.  Modes of 4 or more stretch to the
// view.
ImVec2 PELA_Viewer_ScaleRule (int mode, float w, float h, float aw, float ah, bool has_texture = true);
// The same for a preview, in screen units: floored, then times the UI scale (1.0 in
// Actual Size) and the zoom; 0 x 0 when any input is not positive.
ImVec2 PELA_Viewer_FitSizeFor (float w, float h, float aw, float ah, int mode, float ui_scale, float zoom);

// New zoom after notches of the wheel: zoom x 1.1^notches within 0.05..5.0.  A step that
// crosses 1.0, or moves towards 1.0 and ends strictly between 1/1.1 and 1.1, gives exactly
// 1.0, so 100 % is always one stop away.
float PELA_Viewer_WheelZoom (float zoom, float notches);
// The controller: while L2 is held, +0.05 x up else -0.05 x down, times 0.1, clamped.
float PELA_Viewer_StickZoom (float zoom, float stick_up, float stick_down);

// The wheel keeps the point under its anchor: the anchor's place across the image is
// reused for consecutive steps within 1 s, 2 px and the same texture.
struct PELA_Viewer_ZoomAnchor_s
{
  ImVec2   relative = ImVec2 (0.5f, 0.5f);
  ImVec2   anchor   = ImVec2 (0.0f, 0.0f);
  uint32_t time     = 0;
  void*    texture  = nullptr;
  bool     valid    = false;
};
// The new top-left of the image after a zoom from old_zoom to new_zoom, with the size
// floored on each side; updates the anchor record.
ImVec2 PELA_Viewer_ZoomAbout (PELA_Viewer_ZoomAnchor_s& record, ImVec2 anchor, ImVec2 top_left, ImVec2 size,
                              float old_zoom, float new_zoom, uint32_t now_ms, void* texture, ImVec2* new_size);

// The panned top-left, clamped so that min (48 x UI scale, size) of the image stays in the
// inner rectangle on each axis.
ImVec2 PELA_Viewer_ClampPan (ImVec2 top_left, ImVec2 size, ImVec2 inner_min, ImVec2 inner_max, float ui_scale);

// An image placed at a point is shown by scrolling the image window, not by moving the
// image: at is the asked top-left measured from the content's home (the window's unscrolled
// content start plus the cursor offset), rounded to whole pixels.  A point left of or above
// the home is reached by scrolling by that distance; one right of or below it, where a
// scroll cannot go (it is never negative), by as much empty space in front of the image.
// The content must then reach, from its start, the image's far edge and far enough that
// the window's range (content + 2 x padding - inner size) holds the scroll.
struct PELA_ScrollPlace_s
{
  ImVec2 scroll = ImVec2 (0.0f, 0.0f);   // the window's scroll offset
  ImVec2 offset = ImVec2 (0.0f, 0.0f);   // the image in the content: cursor offset + empty space
  ImVec2 extent = ImVec2 (0.0f, 0.0f);   // how far the content reaches from its start
};
PELA_ScrollPlace_s PELA_Viewer_ScrollPlace (ImVec2 at, ImVec2 cursor, ImVec2 size, ImVec2 inner, ImVec2 padding);
// The extent alone, for an image at offset in the content shown with a scroll: the larger
// of offset + size and inner size - 2 x padding + scroll, per axis.
ImVec2 PELA_Viewer_ScrollExtent (ImVec2 offset, ImVec2 scroll, ImVec2 size, ImVec2 inner, ImVec2 padding);
// The scroll that centres an image of the size laid out at the cursor offset:
// floor (cursor + (size - (inner - 2 x padding)) / 2), at least 0, per axis.
ImVec2 PELA_Viewer_RecentreScroll (ImVec2 cursor, ImVec2 size, ImVec2 inner, ImVec2 padding);

// A selection band in screen points as image pixels: corners ordered, made relative to
// the image's top-left and scaled by image width / displayed width (1.0 when equal).
void PELA_Viewer_SelectionToImage (ImVec2 a, ImVec2 b, ImVec2 top_left, float displayed_width, float image_width,
                                   float out [4]);

// The path a request names: when it starts with a double quote, the text between the first
// and the second one (Explorer and shortcuts hand paths over quoted); spaces trimmed at
// both ends.
std::wstring PELA_Viewer_UnquotePath (const std::wstring& path);

struct PELA_ViewerPath_s
{
  bool         is_url = false;
  std::wstring file_name;   // after the last "\" or "/"
  std::wstring extension;   // with its dot; empty for none
};
// A URL when PathIsURLW says so (its file part from the URL's path); else a file path.
PELA_ViewerPath_s PELA_Viewer_ClassifyPath (const std::wstring& path);
// The extension by the standard path rule ("." and ".." have none; an alternate stream's
// ":" ends it).
std::wstring PELA_Viewer_ExtensionOf (const std::wstring& name);
// The link of an Internet shortcut's text: what follows "url=" on the first line that
// holds it (searched without regard to case), its HTML entities decoded; false without.
bool PELA_Viewer_ShortcutLink (const std::string& text, std::string& link);

// "Use one of the following supported formats:..." with one line per distinct first
// extension of the format table, then the animated-formats note.
std::string PELA_Viewer_UnsupportedText (void);
inline constexpr const char* PELA_UNSUPPORTED_TITLE = "Unsupported file format";

// The idle wait in ms: the smallest (unsigned) of the deadlines, each 0 ignored; time to
// it is deadline - now, 0 when past (wrap-safe); PELA_WAIT_FOREVER with none.
uint32_t PELA_Viewer_WaitMinimum (uint32_t now, std::initializer_list<uint32_t> deadlines);
// True once 500 ms passed since the noted notification; the difference is taken as an
// unsigned number so a clock that wraps does not fire early.
bool PELA_Viewer_DebounceDue (uint32_t now, uint32_t noted);

// The preview's opacity t seconds after its path was awaited, and its wake deadline
// (0 once t reached 0.25 s).
float    PELA_Viewer_PreviewOpacity  (double t);
uint32_t PELA_Viewer_PreviewDeadline (uint32_t now, double t);

// The image shader reads its mode from the texture coordinates.  linear_light: the image
// has HDR pixels or its texels hold linear light (PELA_Image_HoldsLinearLight), which the
// HDR marks tell the shader so that it does not decode them again.
struct PELA_ShaderMarkers_s { ImVec2 uv0, uv1; };
PELA_ShaderMarkers_s PELA_Viewer_ShaderMarkers (bool linear_light, bool wide_gamut, bool is_dds, int visualization,
                                                ImVec2 own_uv0, ImVec2 own_uv1);
// The image fading out gets its own constants when it has HDR pixels (or is wide gamut
// with Gamut Coverage shown) while the display is not in HDR and the SDR tone mapper is
// not 0; previews and thumbnails when they have HDR pixels.
bool PELA_Viewer_FadingNeedsConstants  (bool hdr_pixels, bool wide_gamut, int visualization, bool display_hdr,
                                        int sdr_tone_mapper);
bool PELA_Viewer_PreviewNeedsConstants (bool hdr_pixels);

// The tint's colour: light theme white with alpha^(1/2.2) x factor; else (b, b, b, alpha)
// for the fading image, white opaque for the shown one.  The factor is the brightness,
// raised to 1/2.2 in "16 bpc HDR".
ImVec4 PELA_Viewer_Tint (bool light_theme, bool shown, float alpha, float brightness, bool hdr16);

// A double click on the image: the new mode, whether the zoom becomes 1.0, whether the
// scroll resets and whether the image is anchored at the pointer (Actual Size).
struct PELA_DoubleClick_s
{
  int  mode       = 0;
  bool zoom_reset = false;
  bool reset      = false;
  bool anchor     = false;
};
PELA_DoubleClick_s PELA_Viewer_DoubleClick (int mode, bool fits, float zoom);

// The visualisation after the hotkey: HDR cycles 0..3, wide-gamut SDR toggles 0 and 2;
// -1 for any other image (nothing changes, no toast).
int PELA_Viewer_NextVisualization (int current, bool is_hdr, bool wide_gamut);

// One fade or darken step towards its end; false when nothing moved.
bool PELA_Viewer_StepTowards (float& value, float target, float step);

// The ghost: per drawn frame, never per time.
struct PELA_Ghost_s
{
  float phase    = 0.0f;
  float position = 50.0f;   // percent of the free width
  float step     = -0.33f;

  // Turns at the ends, moves, and returns the colour and the vertical offset of this
  // frame; then advances the phase.
  void Advance (bool light_theme, float ui_scale, ImVec4& colour, float& y_offset);
};
