// pela_viewer_carousel: the strip of the folder's thumbnails along the bottom of the viewer's
// image window.  It fades in while the pointer is near the bottom (or always, by the
// "Thumbnail Carousel" setting), glides to the shown image, scrolls with the wheel and
// picks an image by a click on its tile.  GUI thread only.
//
// Index:
//   PELA_CarouselState ........... the one strip's state (PELA_Carousel ())
//   PELA_Viewer_InitGlobals ...... the state at start-up
//   PELA_Carousel_* .............. sizes, visibility, fades, glide and tile layout (pure)
//   PELA_Viewer_DrawCarousel ..... one frame of the strip; the path of a picked tile
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct pela_image_directory_s;
class  PELA_ImageStore;

struct PELA_CarouselState
{
  float   opacity            = 0.0f;
  double  last_hover_time    = -1.0;   // UI seconds the pointer was last near; -1 none
  bool    shown              = false;  // the visibility of the last frame
  float   fade_start_opacity = 0.0f;
  double  fade_start_time    = 0.0;
  float   scroll_position    = 0.0f;   // the index at the strip's centre, as drawn
  float   scroll_target      = 0.0f;
  int     last_index         = -1;
  bool    strip_hovered      = false;  // over the strip's background (no tile, nothing active)
  bool    carousel_hovered   = false;  // over the strip at all (the wheel scrolls it, not the zoom)
  std::map<std::wstring, double> thumbnail_seen;   // first drawn, UI seconds; emptied past 1024
  std::vector<int> visible_indices;
  uint32_t deadline          = 0;      // frame-clock ms the idle loop wakes for the strip; 0 none
};
PELA_CarouselState& PELA_Carousel (void);

// Opacity 0, no hover, fades reset, last index -1, nothing seen.
void PELA_Viewer_InitGlobals (void);

// ---- The rules (pure) ---------------------------------------------------------------------

constexpr double PELA_CAROUSEL_HOLD_S       = 0.6;     // shown after the pointer left
constexpr float  PELA_CAROUSEL_FADE_IN      = 6.6667f; // opacity per second (0.15 s)
constexpr float  PELA_CAROUSEL_FADE_OUT     = 4.0f;    // (0.25 s)
constexpr uint32_t PELA_CAROUSEL_HOVER_WAKE_MS = 250;
constexpr size_t PELA_CAROUSEL_SEEN_MAX     = 1024;

// Sizes from the viewport height, rounded half away from zero: tile M = round(h / 22.5) in
// 32..128, pitch M + round(M / 8), vertical padding round(0.1875 M), frame growth
// Z = max(round(M / 24), 1), rounding X = max(round(0.06 M), 2).
struct PELA_CarouselMetrics_s { float tile, pitch, pad, grow, round; };
PELA_CarouselMetrics_s PELA_Carousel_Metrics (float viewport_height);

// The pointer is near the strip: a valid position, horizontally inside (left edge
// included), vertically from half a strip above its top to (not including) its bottom.
bool PELA_Carousel_InHoverZone (ImVec2 mouse, ImVec2 strip_min, ImVec2 strip_max);

// Whether the strip shows this frame under setting 1 or 2 (0 is never asked): a hover
// notes the time and a wake 250 ms on; afterwards it stays for 0.6 s, waking when that
// ends.
bool PELA_Carousel_Visible (PELA_CarouselState& c, int setting, bool hover, double now, uint32_t now_ms);

// The fade towards visible: 0.15 s in, 0.25 s out, from the opacity at the change; a hide
// after a hover's hold counts from the moment the hold ended.  Wakes at once while it runs.
void PELA_Carousel_Fade (PELA_CarouselState& c, int setting, bool visible, double now, uint32_t now_ms);

// A new active index: the target moves there; the strip jumps when it is further than
// per_side tiles away or invisible.  Opacity 0 pins both positions to it.
void PELA_Carousel_Follow (PELA_CarouselState& c, int active, int per_side);

// One glide step of dt seconds: 1 - e^(-14 dt) of the way, snapped within 0.002.
void PELA_Carousel_Glide (PELA_CarouselState& c, float dt);

// The wheel moves the target by -(vertical + horizontal), within 0..count-1.
void PELA_Carousel_Wheel (PELA_CarouselState& c, float wheel_y, float wheel_x, int count);

// Tiles per side: ceil(width / 2 / pitch) + 1.
int  PELA_Carousel_PerSide (float inner_width, float pitch);
// The indices drawn: max(floor(pos) - l, 0) .. min(ceil(pos) + l, count - 1).
std::pair<int, int> PELA_Carousel_TileRange (float position, int per_side, int count);
// A tile's left edge: floor(centre + (i - pos) pitch - M / 2).
float PELA_Carousel_TileX (float centre, int index, float position, float pitch, float tile);

// A thumbnail fitted in the tile keeping its aspect: each side floored (at least 1), the
// offset to centre it floored.
struct PELA_CarouselFit_s { ImVec2 offset, size; };
PELA_CarouselFit_s PELA_Carousel_FitThumbnail (float width, float height, float tile);
// A thumbnail's alpha: 0.15 s from the first time it was drawn.
float PELA_Carousel_ThumbnailAlpha (double now, double first_seen);

// ---- The strip ----------------------------------------------------------------------------

// One frame, inside the viewer tab's image window: the path of a tile clicked in this frame
// that is not the active entry, else empty.
std::wstring PELA_Viewer_DrawCarousel (pela_image_directory_s& folder, PELA_ImageStore& store);
