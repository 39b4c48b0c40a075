// The viewer tab's decisions (see pela_viewer_rules.h).
#include "tab/pela_viewer_rules.h"

#include "decode/pela_image_formats.h"
#include "shell/pela_html_entities.h"

#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

// ---- Names ------------------------------------------------------------------------------

const char* PELA_Viewer_ScalingModeName (int mode)
{
  static const char* names [] = { "Auto", "Actual Size", "Zoom to Fit", "Fill Window" };
  // The range is tested before the array is read, so a mode from outside the enum gives "Invalid".
  // The array needs one name for each of PELA_SCALING_MODES.
  return mode >= 0 && mode < PELA_SCALING_MODES ? names [mode] : "Invalid";
}

const char* PELA_Viewer_VisualizationName (int visualization)
{
  static const char* names [] = { "None", "Luminance Heatmap", "Gamut Coverage", "SDR Grayscale" };
  return visualization >= 0 && visualization < 4 ? names [visualization] : "Invalid";
}

// ---- Sizes ------------------------------------------------------------------------------

ImVec2 PELA_Viewer_ScaleRule (int mode, float w, float h, float aw, float ah, bool has_texture)
{
  // Keeps the two divisions below from a zero height or a zero aspect ratio.
  if (! has_texture || w <= 0.0f || h <= 0.0f)
    return ImVec2 (0.0f, 0.0f);
  const float a = w / h;
  // A view without height counts as infinitely wide: fitting then follows the height.
  const float b = ah > 0.0f ? aw / ah : INFINITY;
  ImVec2 out;
  switch (mode)
  {
  case PELA_SCALE_AUTO:
    // Only an image smaller on both sides keeps its own size: 800 x 600 in a 1920 x 1080 view
    // stays 800 x 600. Any other one is fitted by the next case.
    if (w < aw && h < ah)
    {
      out = ImVec2 (w, h);
      break;
    }
    [[fallthrough]];
  case PELA_SCALE_FIT:
    // The wider shape decides which side limits. For 4000 x 2000 in 1000 x 800, a is 2 and b is
    // 1.25, so the width limits and the result is 1000 x 500.
    out = a > b ? ImVec2 (aw, aw / a) : ImVec2 (a * ah, ah);
    break;
  case PELA_SCALE_ACTUAL:
    out = ImVec2 (w, h);
    break;
  case PELA_SCALE_FILL:
    // The opposite choice to fitting, so the view is covered and one side may run past it: the
    // same 4000 x 2000 image in 1000 x 800 becomes 1600 x 800.
    out = a > b ? ImVec2 (a * ah, ah) : ImVec2 (aw, aw / a);
    break;
  default:
    out = ImVec2 (aw, ah);
    break;
  }
  return ImVec2 (std::floor (out.x), std::floor (out.y));
}

ImVec2 PELA_Viewer_FitSizeFor (float w, float h, float aw, float ah, int mode, float ui_scale, float zoom)
{
  if (w <= 0.0f || h <= 0.0f || aw <= 0.0f || ah <= 0.0f)
    return ImVec2 (0.0f, 0.0f);
  const ImVec2 base  = PELA_Viewer_ScaleRule (mode, w, h, aw, ah);
  // Actual Size means image pixels, so the UI scale is left out there. At UI scale 1.5 and zoom 2,
  // a 400 x 300 image gives 800 x 600.
  const float  scale = (mode == PELA_SCALE_ACTUAL ? 1.0f : ui_scale) * zoom;
  return ImVec2 (base.x * scale, base.y * scale);
}

// ---- Zoom -------------------------------------------------------------------------------

float PELA_Viewer_WheelZoom (float zoom, float notches)
{
  float next = zoom * std::pow (PELA_ZOOM_WHEEL_BASE, notches);
  next = std::clamp (next, PELA_ZOOM_MIN, PELA_ZOOM_MAX);
  // From 1.05 one notch down gives about 0.95, which crosses 1.0 and stops there. From 1.2 it
  // gives about 1.09, which is towards 1.0 and within one notch, so it stops too. Starting at
  // exactly 1.0 neither test holds, and the wheel can leave it.
  const bool crosses = (zoom > 1.0f && next < 1.0f) || (zoom < 1.0f && next > 1.0f);
  const bool towards = (zoom > 1.0f && next < zoom) || (zoom < 1.0f && next > zoom);
  if (crosses || (towards && next > 1.0f / PELA_ZOOM_WHEEL_BASE && next < PELA_ZOOM_WHEEL_BASE))
    return 1.0f;
  return next;
}

float PELA_Viewer_StickZoom (float zoom, float stick_up, float stick_down)
{
  // Up wins when both are pushed. A full push changes the zoom by 0.005 per call, so the speed
  // depends on how often this is called.
  const float step = stick_up > 0.0f ? 0.05f * stick_up : -0.05f * stick_down;
  return std::clamp (zoom + step * 0.1f, PELA_ZOOM_MIN, PELA_ZOOM_MAX);
}

ImVec2 PELA_Viewer_ZoomAbout (PELA_Viewer_ZoomAnchor_s& record, ImVec2 anchor, ImVec2 top_left, ImVec2 size,
                              float old_zoom, float new_zoom, uint32_t now_ms, void* texture, ImVec2* new_size)
{
  const float dx = anchor.x - record.anchor.x, dy = anchor.y - record.anchor.y;
  // The unsigned difference stays right when the millisecond clock wraps. The distance is compared
  // squared, 4 standing for 2 pixels, which saves a root.
  const bool  reuse = record.valid && record.texture == texture && uint32_t (now_ms - record.time) < PELA_ZOOM_ANCHOR_MS &&
                     dx * dx + dy * dy <= PELA_ZOOM_ANCHOR_DIST2;
  // The stored fraction is kept during a run of steps; taking it anew from floored sizes each time
  // would let the point under the pointer drift. The divisor is at least 1, so an empty image does
  // not divide by zero.
  if (! reuse)
    record.relative = ImVec2 ((anchor.x - top_left.x) / std::max (size.x, 1.0f),
                              (anchor.y - top_left.y) / std::max (size.y, 1.0f));
  // Updated on reuse as well, so the time and distance limits count from the previous step and not
  // from the first one of the run.
  record.anchor  = anchor;
  record.time    = now_ms;
  record.texture = texture;
  record.valid   = true;
  const float  ratio = old_zoom > 0.0f ? new_zoom / old_zoom : 1.0f;
  const ImVec2 grown (std::floor (size.x * ratio), std::floor (size.y * ratio));
  if (new_size != nullptr)
    *new_size = grown;
  // An image 400 wide at x 100 with the anchor at 200 has the fraction 0.25. Doubling the zoom
  // makes it 800 wide, and its left edge goes to 200 - 200 = 0.
  return ImVec2 (anchor.x - record.relative.x * grown.x, anchor.y - record.relative.y * grown.y);
}

ImVec2 PELA_Viewer_ClampPan (ImVec2 top_left, ImVec2 size, ImVec2 inner_min, ImVec2 inner_max, float ui_scale)
{
  const float keep = PELA_PAN_KEEP_VISIBLE * ui_scale;
  const float mx = std::min (keep, size.x), my = std::min (keep, size.y);
  // When the bounds cross (a view narrower than what must stay), the lower one wins.
  const float x = std::max (mx + inner_min.x - size.x, std::min (top_left.x, inner_max.x - mx));
  const float y = std::max (my + inner_min.y - size.y, std::min (top_left.y, inner_max.y - my));
  return ImVec2 (x, y);
}

PELA_ScrollPlace_s PELA_Viewer_ScrollPlace (ImVec2 at, ImVec2 cursor, ImVec2 size, ImVec2 inner, ImVec2 padding)
{
  const float x = std::floor (at.x + 0.5f), y = std::floor (at.y + 0.5f);
  PELA_ScrollPlace_s place;
  // On each axis at most one of scroll and empty space is above zero. An x of -120.4 rounds to
  // -120 and gives a scroll of 120; an x of 30 gives no scroll and 30 pixels of space.
  place.scroll = ImVec2 (std::max (-x, 0.0f), std::max (-y, 0.0f));
  place.offset = ImVec2 (cursor.x + std::max (x, 0.0f), cursor.y + std::max (y, 0.0f));
  place.extent = PELA_Viewer_ScrollExtent (place.offset, place.scroll, size, inner, padding);
  return place;
}

ImVec2 PELA_Viewer_ScrollExtent (ImVec2 offset, ImVec2 scroll, ImVec2 size, ImVec2 inner, ImVec2 padding)
{
  // With an inner width of 1000, padding 8 and scroll 120 the content must reach 1104; the scroll
  // range is then 1104 + 16 - 1000 = 120, just enough that ImGui does not cut the scroll back.
  return ImVec2 (std::max (offset.x + size.x, inner.x - 2.0f * padding.x + scroll.x),
                 std::max (offset.y + size.y, inner.y - 2.0f * padding.y + scroll.y));
}

ImVec2 PELA_Viewer_RecentreScroll (ImVec2 cursor, ImVec2 size, ImVec2 inner, ImVec2 padding)
{
  // An image 1500 wide at cursor 0, in an inner width of 1016 with padding 8, gives (1500 - 1000)
  // / 2 = 250. An image narrower than the view would give a negative scroll, which becomes 0.
  return ImVec2 (std::max (0.0f, std::floor (cursor.x + (size.x - (inner.x - 2.0f * padding.x)) / 2.0f)),
                 std::max (0.0f, std::floor (cursor.y + (size.y - (inner.y - 2.0f * padding.y)) / 2.0f)));
}

void PELA_Viewer_SelectionToImage (ImVec2 a, ImVec2 b, ImVec2 top_left, float displayed_width, float image_width,
                                   float out [4])
{
  // One factor, taken from the widths, serves both axes, so the image must be shown in its own
  // proportions. An image 2000 wide shown at 500 gives 4, so a band from 60 to 110 with the image
  // at 10 becomes 200 to 400.
  const float scale = (displayed_width > 0.0f && displayed_width != image_width) ? image_width / displayed_width : 1.0f;
  out [0] = (std::min (a.x, b.x) - top_left.x) * scale;
  out [1] = (std::min (a.y, b.y) - top_left.y) * scale;
  out [2] = (std::max (a.x, b.x) - top_left.x) * scale;
  out [3] = (std::max (a.y, b.y) - top_left.y) * scale;
}

// ---- Paths ------------------------------------------------------------------------------

std::wstring PELA_Viewer_UnquotePath (const std::wstring& path)
{
  std::wstring out = path;
  if (! out.empty () && out.front () == L'"')
  {
    // With no closing quote the whole rest is kept. Text after the closing quote, such as further
    // arguments, is dropped.
    const size_t close = out.find (L'"', 1);
    out = out.substr (1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  // Only the space character is trimmed, after the quotes are gone. A path of nothing but spaces
  // becomes empty.
  const size_t first = out.find_first_not_of (L' ');
  if (first == std::wstring::npos)
    return std::wstring ();
  return out.substr (first, out.find_last_not_of (L' ') - first + 1);
}

std::wstring PELA_Viewer_ExtensionOf (const std::wstring& name)
{
  if (name == L"." || name == L"..")
    return std::wstring ();
  // An alternate stream ("a.png:Zone.Identifier") is not part of the extension.
  const std::wstring base = name.substr (0, name.find (L':'));
  const size_t dot = base.find_last_of (L'.');
  // A dot at the very start names a file and not an extension, so ".config" has none, while
  // "a.tar.gz" gives ".gz".
  if (dot == std::wstring::npos || dot == 0)
    return std::wstring ();
  return base.substr (dot);
}

PELA_ViewerPath_s PELA_Viewer_ClassifyPath (const std::wstring& path)
{
  PELA_ViewerPath_s out;
  out.is_url = PathIsURLW (path.c_str ()) != FALSE;
  std::wstring part = path;
  if (out.is_url)
  {
    // When the URL yields no path, the whole text stays in use for the file name.
    const NARO_WebUrlParts_s parts = NARO_Util_CrackWebUrl (path);
    if (! parts.path.empty ())
      part = parts.path;
  }
  const size_t slash = part.find_last_of (L"\\/");
  out.file_name = slash == std::wstring::npos ? part : part.substr (slash + 1);
  out.extension = PELA_Viewer_ExtensionOf (out.file_name);
  return out;
}

bool PELA_Viewer_ShortcutLink (const std::string& text, std::string& link)
{
  static const PELA_HTML_EntityMap entities;
  std::istringstream lines (text);
  std::string line;
  while (std::getline (lines, line))
  {
    // The lowered copy is as long as the line, so a position found in it also holds in the
    // original, from which the link is cut with its case intact.
    std::string lower = line;
    std::transform (lower.begin (), lower.end (), lower.begin (), [] (unsigned char c) { return char (std::tolower (c)); });
    const size_t at = lower.find ("url=");
    if (at == std::string::npos)
      continue;
    link = line.substr (at + 4);
    // getline removes the line feed only, so a file with Windows line ends leaves a carriage
    // return that would become part of the link.
    while (! link.empty () && (link.back () == '\r' || link.back () == '\n'))
      link.pop_back ();
    PELA_HTML_DecodeEntities (entities, link);
    return true;
  }
  return false;
}

std::string PELA_Viewer_UnsupportedText (void)
{
  std::string text = "Use one of the following supported formats:\n\n";
  std::wstring previous;
  for (const image_format_s& row : PELA_SupportedImageFormats ())
  {
    if (row.extensions.empty ())
      continue;
    const std::wstring& first = row.extensions.front ();
    // Only the row before is compared, so rows that share a first extension must stand next to
    // each other in the table to give one line.
    if (first == previous)
      continue;
    previous = first;
    text += "   *" + OV_WideToUTF8 (first) + "\n";
  }
  text += "\nAnimated images are supported as APNG, GIF, WebP, AVIF, and JPEG XL.";
  return text;
}

// ---- Time -------------------------------------------------------------------------------

uint32_t PELA_Viewer_WaitMinimum (uint32_t now, std::initializer_list<uint32_t> deadlines)
{
  uint32_t wait = PELA_WAIT_FOREVER;
  for (uint32_t deadline : deadlines)
  {
    if (deadline == 0)
      continue;
    // Read as a signed number, the difference survives a clock wrap: with now at 0xFFFFFFF0 and a
    // deadline of 0x10, 32 ms are left. This holds for deadlines less than about 24 days away.
    const int32_t left = int32_t (deadline - now);
    wait = std::min (wait, left <= 0 ? 0u : uint32_t (left));
  }
  return wait;
}

bool PELA_Viewer_DebounceDue (uint32_t now, uint32_t noted)
{
  // Exactly 500 ms is not yet due; the difference has to be greater.
  return uint32_t (now - noted) > PELA_FOLDER_DEBOUNCE_MS;
}

float PELA_Viewer_PreviewOpacity (double t)
{
  // Nothing shows for the first 0.1 s, so a quick load does not flash a preview. At 0.175 s the
  // opacity is about one half, and from 0.25 s it is full.
  return float (std::clamp ((t - 0.1) * 6.6667, 0.0, 1.0));
}

uint32_t PELA_Viewer_PreviewDeadline (uint32_t now, double t)
{
  if (t >= 0.25)
    return 0;
  // The cast cuts off fractions, so 1 ms is added to avoid waking before the fade starts: at 0.05
  // s the deadline is now + 51. During the fade the deadline is now, which asks for the next frame
  // without waiting.
  if (t < 0.1)
    return now + uint32_t ((0.1 - t) * 1000.0) + 1;
  return now;
}

// ---- Shader hand-off ----------------------------------------------------------------------

PELA_ShaderMarkers_s PELA_Viewer_ShaderMarkers (bool linear_light, bool wide_gamut, bool is_dds, int visualization,
                                                ImVec2 own_uv0, ImVec2 own_uv1)
{
  // This test comes first, so a DDS image with linear light gets these marks and not the DDS ones.
  if (linear_light || (wide_gamut && visualization == 2))
    return { ImVec2 (-1024.0f, -1024.0f), ImVec2 (-2048.0f, -2048.0f) };
  if (is_dds)
    return { ImVec2 (-4096.0f, -4096.0f), ImVec2 (-8192.0f, -8192.0f) };
  return { own_uv0, own_uv1 };
}

bool PELA_Viewer_FadingNeedsConstants (bool hdr_pixels, bool wide_gamut, int visualization, bool display_hdr,
                                       int sdr_tone_mapper)
{
  // The wide-gamut condition equals the one in PELA_Viewer_ShaderMarkers; change both together so
  // that marks and constants keep matching.
  return (hdr_pixels || (wide_gamut && visualization == 2)) && ! display_hdr && sdr_tone_mapper != 0;
}

bool PELA_Viewer_PreviewNeedsConstants (bool hdr_pixels) { return hdr_pixels; }

ImVec4 PELA_Viewer_Tint (bool light_theme, bool shown, float alpha, float brightness, bool hdr16)
{
  const float factor = hdr16 ? std::pow (brightness, 0.45454544f) : brightness;
  // On a light theme the brightness acts through the opacity, letting the background through. A
  // negative alpha is raised to 0 first, since its fractional power would be NaN.
  if (light_theme)
    return ImVec4 (1.0f, 1.0f, 1.0f, std::pow (std::max (alpha, 0.0f), 0.45454544f) * factor);
  if (shown)
    return ImVec4 (factor, factor, factor, 1.0f);
  return ImVec4 (brightness, brightness, brightness, alpha);
}

// ---- Input --------------------------------------------------------------------------------

PELA_DoubleClick_s PELA_Viewer_DoubleClick (int mode, bool fits, float zoom)
{
  PELA_DoubleClick_s out;
  // This is the way back: a second double click returns to Automatic. The exact comparison with
  // 1.0 works because PELA_Viewer_WheelZoom stops on exactly that value.
  if (((mode == PELA_SCALE_ACTUAL && ! fits) || (mode == PELA_SCALE_FIT && fits)) && zoom == 1.0f)
  {
    out.mode  = PELA_SCALE_AUTO;
    out.reset = true;
    return out;
  }
  out.zoom_reset = true;
  if (! fits)
  {
    out.mode   = PELA_SCALE_ACTUAL;
    out.anchor = true;
  }
  else
  {
    out.mode  = PELA_SCALE_FIT;
    out.reset = true;
  }
  return out;
}

int PELA_Viewer_NextVisualization (int current, bool is_hdr, bool wide_gamut)
{
  if (is_hdr)
    return (current + 1) % 4;
  // Any value other than 2 leads to 2, so a mode left over from an HDR image is replaced at the
  // first press.
  if (wide_gamut)
    return current == 2 ? 0 : 2;
  return -1;
}

bool PELA_Viewer_StepTowards (float& value, float target, float step)
{
  // False tells the caller that the fade is over, so it need not ask for another step.
  if (value == target)
    return false;
  value = value < target ? std::min (value + step, target) : std::max (value - step, target);
  // Sums of a step drift off the end by a rounding: the last step lands on it exactly.
  if (std::fabs (value - target) < step * 0.5f)
    value = target;
  return true;
}

void PELA_Ghost_s::Advance (bool light_theme, float ui_scale, ImVec4& colour, float& y_offset)
{
  const float t = phase * 2.4f;
  const float k = light_theme ? 0.8f : 1.0f;
  colour = ImVec4 ((0.5f + 0.5f * std::sin (t)) * k, (0.5f + 0.5f * std::sin (t + 2.0f)) * k,
                   (0.5f + 0.5f * std::sin (t + 4.0f)) * k, 1.0f);
  // The turn is tested before the move. From 50 the position falls to about 0.83, the step turns,
  // and the same call brings it to 1.16, outside the turning range, so it does not flip again in
  // the next frame.
  if (position <= 1.0f || position >= 99.0f)
    step = -step;
  position += step;
  y_offset = (2.0f * std::sin (t) + 3.0f) * ui_scale;
  // Moved last, so the colour and the offset of this frame share one phase. A full cycle takes
  // about 262 frames.
  phase += 0.01f;
}
