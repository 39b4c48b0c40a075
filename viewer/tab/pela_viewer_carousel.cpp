// The thumbnail carousel (see pela_viewer_carousel.h).
#include "tab/pela_viewer_carousel.h"

#include "decode/pela_decode.h"

#include "tab/pela_viewer_rules.h"
#include "tab/pela_viewer_tab.h"

#include "shell/pela_renderer.h"
#include "shell/pela_settings.h"
#include "store/pela_image_directory.h"
#include "store/pela_image_store.h"

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/ov_text.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

// Lays out, fades and scrolls a strip of folder thumbnails over the bottom of the viewer's image
// window, and returns the path of a clicked tile. A drawn frame runs in a fixed order: visibility
// from setting and hover, the fade, following the active index, the glide, then the tiles. These
// steps share one state object, a function-local static that is built on first use, so the
// start-up reset can reach it during static initialisation. The layout helpers work on plain
// numbers. Visibility, fades and thumbnails that need another frame leave a wake time in the
// state's deadline.
PELA_CarouselState& PELA_Carousel (void)
{
  static PELA_CarouselState state;
  return state;
}

void PELA_Viewer_InitGlobals (void)
{
  // Assigning a fresh object resets every field to its initialiser in the header, so a new field
  // needs no extra line here.
  PELA_Carousel () = PELA_CarouselState { };
}

namespace
{
  // Runs before the first frame: the strip starts hidden with nothing seen.
  const bool g_initialised = (PELA_Viewer_InitGlobals (), true);

  float _Round (float x) { return std::round (x); }   // halves away from zero
}

// ---- The rules ------------------------------------------------------------------------------

PELA_CarouselMetrics_s PELA_Carousel_Metrics (float viewport_height)
{
  // For a viewport 1080 high: tile 48, pitch 48 + 6 = 54, pad 9, grow 2 and round 3, which makes
  // the strip 48 + 2 * 9 = 66 high.
  PELA_CarouselMetrics_s m;
  m.tile  = std::clamp (_Round (viewport_height / 22.5f), 32.0f, 128.0f);
  m.pitch = m.tile + _Round (m.tile * 0.125f);
  m.pad   = _Round (m.tile * 0.1875f);
  m.grow  = std::max (_Round (m.tile / 24.0f), 1.0f);
  m.round = std::max (_Round (m.tile * 0.06f), 2.0f);
  return m;
}

bool PELA_Carousel_InHoverZone (ImVec2 mouse, ImVec2 strip_min, ImVec2 strip_max)
{
  // ImGui reports a missing mouse as a huge negative position. The negated test rejects that and
  // also NaN, for which both comparisons are false.
  if (! (mouse.x >= -256000.0f && mouse.y >= -256000.0f))
    return false;
  // The zone reaches upwards so that the strip appears before the pointer is on it: a strip from
  // 1014 to 1080 reacts from 981.
  const float half = (strip_max.y - strip_min.y) * 0.5f;
  return mouse.x >= strip_min.x && mouse.x < strip_max.x && mouse.y >= strip_min.y - half && mouse.y < strip_max.y;
}

bool PELA_Carousel_Visible (PELA_CarouselState& c, int setting, bool hover, double now, uint32_t now_ms)
{
  if (setting >= 2)
    return true;
  if (hover)
  {
    c.last_hover_time = now;
    // A resting pointer sends no input, so the hover asks for a later frame to test it again.
    c.deadline        = now_ms + PELA_CAROUSEL_HOVER_WAKE_MS;
    return true;
  }
  if (c.last_hover_time >= 0.0 && now - c.last_hover_time < PELA_CAROUSEL_HOLD_S)
  {
    const double remaining = PELA_CAROUSEL_HOLD_S - (now - c.last_hover_time);
    // The cast drops the fraction of a millisecond; the added 1 puts the wake after the end of the
    // hold, not just before it.
    c.deadline = now_ms + uint32_t (remaining * 1000.0) + 1;
    return true;
  }
  return false;
}

void PELA_Carousel_Fade (PELA_CarouselState& c, int setting, bool visible, double now, uint32_t now_ms)
{
  if (visible != c.shown)
  {
    c.shown              = visible;
    // Starting from the current opacity lets a change of direction in mid-fade continue without a
    // jump.
    c.fade_start_opacity = c.opacity;
    c.fade_start_time    = now;
    // The hold ended between two frames: the fade runs from that moment.
    if (! visible && setting == 1 && c.last_hover_time >= 0.0 && c.last_hover_time + PELA_CAROUSEL_HOLD_S < now)
      c.fade_start_time = c.last_hover_time + PELA_CAROUSEL_HOLD_S;
  }
  // On the frame a fade-in begins e is 0, so the opacity is still 0 and nothing is drawn yet; the
  // deadline set below brings the next frame. For a late hide, a last hover at 10.0 and a frame at
  // 10.7 give a start of 10.6, e = 0.1 and an opacity of 1 - 0.4 = 0.6.
  const float e = float (std::max (now - c.fade_start_time, 0.0));
  const float target = visible ? std::min (c.fade_start_opacity + e * PELA_CAROUSEL_FADE_IN, 1.0f)
                               : std::max (c.fade_start_opacity - e * PELA_CAROUSEL_FADE_OUT, 0.0f);
  c.opacity = target;
  // Replaces a later wake set by PELA_Carousel_Visible, since a running fade needs its next frame
  // at once.
  if (visible ? c.opacity < 1.0f : c.opacity > 0.0f)
    c.deadline = now_ms;
}

void PELA_Carousel_Follow (PELA_CarouselState& c, int active, int per_side)
{
  // The target is moved just on a change of index, so a place the user reached with the wheel
  // stays while the strip is visible and the same image is active.
  if (active != c.last_index)
  {
    c.last_index    = active;
    c.scroll_target = float (active);
    if (std::fabs (c.scroll_position - float (active)) > float (per_side) || c.opacity <= 0.0f)
      c.scroll_position = float (active);
  }
  if (c.opacity <= 0.0f)
    c.scroll_position = c.scroll_target = float (active);
}

void PELA_Carousel_Glide (PELA_CarouselState& c, float dt)
{
  if (c.scroll_target == c.scroll_position)
    return;
  // The exponential makes the glide independent of the frame rate: two steps of dt / 2 cover the
  // same way as one of dt. A step of 0.05 s covers about half of what is left.
  c.scroll_position += (c.scroll_target - c.scroll_position) * (1.0f - std::exp (-14.0f * dt));
  // The curve alone approaches the target without a definite end; the snap lets the test at the
  // top stop the work.
  if (std::fabs (c.scroll_target - c.scroll_position) < 0.002f)
    c.scroll_position = c.scroll_target;
}

void PELA_Carousel_Wheel (PELA_CarouselState& c, float wheel_y, float wheel_x, int count)
{
  // With an empty list the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (count <= 0)
    return;
  c.scroll_target = std::clamp (c.scroll_target - (wheel_y + wheel_x), 0.0f, float (count - 1));
}

int PELA_Carousel_PerSide (float inner_width, float pitch)
{
  // A width of 1000 and a pitch of 54 give ceil (9.26) + 1 = 11; the extra tile covers positions
  // between two indices.
  return pitch > 0.0f ? int (std::ceil (inner_width * 0.5f / pitch)) + 1 : 1;
}

std::pair<int, int> PELA_Carousel_TileRange (float position, int per_side, int count)
{
  // Both ends are inclusive. An empty list gives a last index of -1, so a loop from first to last
  // does not run.
  return { std::max (int (std::floor (position)) - per_side, 0),
           std::min (int (std::ceil (position)) + per_side, count - 1) };
}

float PELA_Carousel_TileX (float centre, int index, float position, float pitch, float tile)
{
  // Flooring keeps tiles on whole pixels while the position glides through fractions.
  return std::floor (centre + (float (index) - position) * pitch - tile / 2.0f);
}

PELA_CarouselFit_s PELA_Carousel_FitThumbnail (float width, float height, float tile)
{
  PELA_CarouselFit_s fit { ImVec2 (0, 0), ImVec2 (tile, tile) };
  // Sizes of zero, below zero or NaN would spoil the division, so they get the whole tile.
  if (! (width > 0.0f && height > 0.0f))
    return fit;
  // The smaller ratio makes both sides fit: 1920x1080 in a tile of 48 becomes 48x27 at offset (0,
  // 10). A 4000x20 image would have a height of 0.24, which is raised to 1.
  const float scale = std::min (tile / width, tile / height);
  fit.size   = ImVec2 (std::max (std::floor (width * scale), 1.0f), std::max (std::floor (height * scale), 1.0f));
  fit.offset = ImVec2 (std::floor ((tile - fit.size.x) / 2.0f), std::floor ((tile - fit.size.y) / 2.0f));
  return fit;
}

float PELA_Carousel_ThumbnailAlpha (double now, double first_seen)
{
  return std::clamp (float ((now - first_seen) * PELA_CAROUSEL_FADE_IN), 0.0f, 1.0f);
}

// ---- The strip --------------------------------------------------------------------------------

namespace
{
  void _Hide (PELA_CarouselState& c)
  {
    // Forgetting the hover keeps an old hold from showing the strip again. The scroll fields can
    // stay, because PELA_Carousel_Follow pins them while the opacity is 0.
    c.last_hover_time    = -1.0;
    c.opacity            = 0.0f;
    c.shown              = false;
    c.fade_start_opacity = 0.0f;
  }

  bool _Considered (const pela_image_directory_s& folder, const PELA_ImageStore& store, int setting)
  {
    const auto& list = folder.fileList;
    // The active index is checked before it is used as a subscript; a folder with a single image
    // has nothing to pick from.
    if (setting == 0 || list.entries.size () < 2 || list.active < 0 || size_t (list.active) >= list.entries.size () ||
        list.entries [size_t (list.active)].path.empty ())
      return false;
    const PELA_ViewerState& v = PELA_Viewer ();
    // The strip needs an image that is shown, being loaded, wanted from the store or still fading
    // out.
    return ! v.cover.file.path.empty () || v.start_load || v.loading || store.wanted_id != 0 ||
           (v.cover_old.srv != nullptr && v.fade_out_alpha > 0.0f);
  }

  void _DrawThumbnail (PELA_CarouselState& c, PELA_ImageStore& store, const std::wstring& path, ImVec2 at, float tile,
                       double now, uint32_t now_ms)
  {
    image_s* thumb = store.GetThumbnail (path, true);
    if (thumb == nullptr || thumb->srv == nullptr || ! (thumb->width > 0.0f && thumb->height > 0.0f))
      return;
    // The whole map is dropped when it grows too large, after which thumbnails on screen fade in
    // once more.
    if (c.thumbnail_seen.size () > PELA_CAROUSEL_SEEN_MAX)
      c.thumbnail_seen.clear ();
    // try_emplace leaves an existing entry alone, so the time of the first drawing is kept.
    const double first = c.thumbnail_seen.try_emplace (path, now).first->second;
    const float  alpha = PELA_Carousel_ThumbnailAlpha (now, first);
    const PELA_CarouselFit_s fit = PELA_Carousel_FitThumbnail (thumb->width, thumb->height, tile);
    const bool hdr = thumb->light.hdr_pixels != 0;
    const PELA_ShaderMarkers_s m =
      PELA_Viewer_ShaderMarkers (hdr || PELA_Image_HoldsLinearLight (*thumb), false, thumb->is_dds, 0, ImVec2 (0.0f, 0.0f),
                                 ImVec2 (1.0f, 1.0f));
    ImDrawList* list = ImGui::GetWindowDrawList ();
    if (hdr)
    {
      // Passing a size makes ImGui copy the data into the draw list, so this local may end before
      // the callback runs at render time.
      PELA_ImageLightInfo light = thumb->light;
      list->AddCallback (ImGui_ImplDX11_Callback_ImageConstants, &light, sizeof (light));
    }
    const ImVec2 min (at.x + fit.offset.x, at.y + fit.offset.y);
    list->AddImage (ImTextureRef (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (thumb->srv))), min,
                    ImVec2 (min.x + fit.size.x, min.y + fit.size.y), m.uv0, m.uv1,
                    ImGui::GetColorU32 (ImVec4 (1.0f, 1.0f, 1.0f, alpha)));
    if (hdr)
      list->AddCallback (ImGui_ImplDX11_Callback_FrameConstants, nullptr);
    if (alpha < 1.0f)
      c.deadline = now_ms;
  }
}

std::wstring PELA_Viewer_DrawCarousel (pela_image_directory_s& folder, PELA_ImageStore& store)
{
  PELA_CarouselState&          c = PELA_Carousel ();
  const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // Cleared on every call, before the early returns, so that no wake or hover outlives the frame
  // that set it.
  c.deadline         = 0;
  c.strip_hovered    = false;
  c.carousel_hovered = false;
  if (! _Considered (folder, store, s.iThumbnailCarousel))
  {
    _Hide (c);
    return std::wstring ();
  }

  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  const PELA_CarouselMetrics_s m = PELA_Carousel_Metrics (ImGui::GetMainViewport ()->Size.y);
  const ImRect inner  = window->InnerRect;
  const float  height = m.tile + 2.0f * m.pad;
  const ImVec2 strip_min (inner.Min.x, inner.Max.y - height);
  const ImVec2 strip_max (inner.Max.x, inner.Max.y);
  if (inner.GetWidth () < m.tile || strip_min.y < inner.Min.y)
    return std::wstring ();

  const PELA_ViewerState& v = PELA_Viewer ();
  const double   now    = ImGui::GetTime ();
  const uint32_t now_ms = PELA_Viewer_Now ();
  // The strip is a child window, so ChildWindows keeps the hover alive while the pointer is on it.
  const bool hover = s.iThumbnailCarousel == 1 && ! v.panning &&
                     PELA_Carousel_InHoverZone (ImGui::GetIO ().MousePos, strip_min, strip_max) &&
                     ImGui::IsWindowHovered (ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool visible = PELA_Carousel_Visible (c, s.iThumbnailCarousel, hover, now, now_ms);
  PELA_Carousel_Fade (c, s.iThumbnailCarousel, visible, now, now_ms);

  const auto& entries = folder.fileList.entries;
  const int   count   = int (entries.size ());
  const int   active  = folder.fileList.active;
  const int   per_side = PELA_Carousel_PerSide (inner.GetWidth (), m.pitch);
  PELA_Carousel_Follow (c, active, per_side);
  if (c.opacity <= 0.0f)
    return std::wstring ();
  PELA_Carousel_Glide (c, ImGui::GetIO ().DeltaTime);

  // The strip is a child over the image; the window's cursor and extents are put back so
  // that it does not scroll the image window.
  const ImVec2 keep_cursor = ImGui::GetCursorScreenPos ();
  const ImVec2 keep_max    = window->DC.CursorMaxPos;
  const ImVec2 keep_ideal  = window->DC.IdealMaxPos;
  ImGui::SetCursorScreenPos (strip_min);
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0.0f, 0.0f));
  // ImGui::GetColorU32 multiplies by this alpha, so background, frames and thumbnails fade
  // together.
  ImGui::PushStyleVar (ImGuiStyleVar_Alpha, ImGui::GetStyle ().Alpha * c.opacity);
  std::wstring picked;
  if (ImGui::BeginChild ("###PELA_Carousel", ImVec2 (strip_max.x - strip_min.x, height), ImGuiChildFlags_None,
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav))
  {
    ImDrawList* list = ImGui::GetWindowDrawList ();
    ImVec4 fill = ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg);
    fill.w *= 0.8f;
    list->AddRectFilled (strip_min, strip_max, ImGui::GetColorU32 (fill), 0.0f);

    c.carousel_hovered = ImGui::IsWindowHovered ();
    if (c.carousel_hovered)
    {
      const ImGuiIO& io = ImGui::GetIO ();
      if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)
        PELA_Carousel_Wheel (c, io.MouseWheel, io.MouseWheelH, count);
    }

    const float  centre = std::floor ((inner.Min.x + inner.Max.x) / 2.0f);
    const float  top    = strip_min.y + m.pad;
    const auto [first, last] = PELA_Carousel_TileRange (c.scroll_position, per_side, count);
    bool any_tile_hovered = false;
    c.visible_indices.clear ();
    list->AddCallback (ImGui_ImplDX11_Callback_SamplerMipmapped, nullptr);
    for (int i = first; i <= last; ++i)
    {
      const float x = PELA_Carousel_TileX (centre, i, c.scroll_position, m.pitch, m.tile);
      if (x + m.tile <= strip_min.x || x >= strip_max.x)
        continue;
      c.visible_indices.push_back (i);
      const pela_file_entry_s& entry = entries [size_t (i)];
      const ImVec2 at (x, top);
      ImGui::PushID (i);
      ImGui::SetCursorScreenPos (at);
      const bool pressed = ImGui::InvisibleButton ("###PELA_CarouselTile", ImVec2 (m.tile, m.tile));
      const bool hovered = ImGui::IsItemHovered ();
      ImGui::PopID ();
      if (pressed && i != active)
        picked = entry.path;
      if (hovered)
      {
        any_tile_hovered = true;
        NARO_ImGui_SetHoverTip (OV_WideToUTF8 (entry.name));
      }
      const ImVec2 end (x + m.tile, top + m.tile);
      if (i == active)
      {
        const float g = 2.0f * m.grow;
        list->AddRectFilled (ImVec2 (at.x - g, at.y - g), ImVec2 (end.x + g, end.y + g),
                             ImGui::GetColorU32 (ImGuiCol_HeaderActive), g + m.round);
      }
      else if (hovered)
      {
        const float g = _Round (1.5f * m.grow);
        list->AddRectFilled (ImVec2 (at.x - g, at.y - g), ImVec2 (end.x + g, end.y + g),
                             ImGui::GetColorU32 (ImGuiCol_HeaderHovered), g + m.round);
      }
      // Drawn over the larger highlight rectangle, which leaves just its rim visible around the
      // tile.
      list->AddRectFilled (at, end, ImGui::GetColorU32 (ImGuiCol_FrameBg), m.round);
      _DrawThumbnail (c, store, entry.path, at, m.tile, now, now_ms);
    }
    // Ends the sampler set before the loop, so later draws do not inherit it.
    list->AddCallback (ImDrawCallback_ResetRenderState, nullptr);
    c.strip_hovered = c.carousel_hovered && ! any_tile_hovered && ! ImGui::IsAnyItemActive ();
  }
  // ImGui requires EndChild whatever BeginChild returned.
  ImGui::EndChild ();
  ImGui::PopStyleVar (2);
  ImGui::SetCursorScreenPos (keep_cursor);
  window->DC.CursorMaxPos = keep_max;
  window->DC.IdealMaxPos  = keep_ideal;
  return picked;
}
