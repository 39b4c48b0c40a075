/*
 * Turns theme colours and screen captures into yes-or-no answers about what a control shows.
 * Expected and captured colours are both packed as 0xRRGGBB, so NearColour can compare them
 * channel by channel. WaitForLook captures and counts until enough pixels match; HoverShown puts
 * the pointer in place first and then waits the same way. PointerShapeShown polls the system's
 * cursor instead of pixels. On failure the waiting functions describe the last state they saw in
 * the caller's string, if one was given.
 */
#include "harness/frame_look.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "utility/naro_imgui/naro_imgui_style.h"

namespace ovtest
{
  uint32_t ThemeColour (int theme, bool appsUseLightTheme, int slot)
  {
    // A local style is filled, so the lookup leaves the style in use alone; a slot out of range
    // gives black.
    ImGuiStyle         style;
    NARO_ImGuiColors_s program;
    NARO_ImGui_FillThemeColors (theme, appsUseLightTheme, false, style, program);
    const ImVec4 c = slot >= 0 && slot < ImGuiCol_COUNT ? style.Colors [slot] : ImVec4 (0.0f, 0.0f, 0.0f, 1.0f);
    // As the UI library packs a colour for its vertices.
    const auto byte = [] (float v) { return static_cast<uint32_t> (std::clamp (v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    // Adding 0.5 rounds to the nearest step: 0.5 becomes 128, not 127. Alpha is dropped.
    return (byte (c.x) << 16) | (byte (c.y) << 8) | byte (c.z);
  }

  bool NearColour (uint32_t a, uint32_t b, int tolerance)
  {
    // The tolerance holds for each channel alone, not for their sum: with 1, 0x102030 is near
    // 0x112131 but not 0x122030.
    for (const int shift : { 16, 8, 0 })
      if (std::abs (static_cast<int> ((a >> shift) & 0xFF) - static_cast<int> ((b >> shift) & 0xFF)) > tolerance)
        return false;
    return true;
  }

  namespace
  {
    // Calls each with the packed colour of the pixels inside rect. Right and bottom are exclusive,
    // and a rect wholly off the frame makes no calls.
    template <typename Each>
    void _EachPixel (const Screenshot& shot, const RECT& rect, Each each)
    {
      for (LONG y = std::max<LONG> (rect.top, 0); y < std::min<LONG> (rect.bottom, shot.height); ++y)
        for (LONG x = std::max<LONG> (rect.left, 0); x < std::min<LONG> (rect.right, shot.width); ++x)
        {
          const uint8_t* p = shot.at (x, y);
          each ((static_cast<uint32_t> (p [0]) << 16) | (static_cast<uint32_t> (p [1]) << 8) | p [2]);
        }
    }
  }

  size_t ColourCount (const Screenshot& shot, const RECT& rect, uint32_t rgb, int tolerance)
  {
    size_t n = 0;
    _EachPixel (shot, rect, [&] (uint32_t c) { n += NearColour (c, rgb, tolerance); });
    return n;
  }

  std::string ColoursIn (const Screenshot& shot, const RECT& rect, int count)
  {
    std::map<uint32_t, size_t> histogram;
    _EachPixel (shot, rect, [&] (uint32_t c) { ++histogram [c]; });
    // A map is ordered by colour, so the pairs are copied out to be sorted by count; equal counts
    // come in no fixed order.
    std::vector<std::pair<uint32_t, size_t>> sorted (histogram.begin (), histogram.end ());
    std::sort (sorted.begin (), sorted.end (), [] (const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (size_t i = 0; i < sorted.size () && i < static_cast<size_t> (count); ++i)
    {
      char part [40];
      std::snprintf (part, sizeof (part), "%s0x%06x x%zu", out.empty () ? "" : ", ", static_cast<unsigned> (sorted [i].first),
                     sorted [i].second);
      out += part;
    }
    return out.empty () ? std::string ("nothing") : out;
  }

  // With shown given, captures go straight into it, so it can hold a frame even when the result is
  // false.
  bool WaitForLook (const Look_s& look, std::chrono::milliseconds deadline, Screenshot* shown, std::string* seen)
  {
    Screenshot frame;
    Screenshot& now = shown != nullptr ? *shown : frame;
    bool captured = false;
    size_t count = 0;
    const bool found = WaitUntil ([&] {
      // A failed capture does not end the wait; the next poll tries again until the deadline.
      if (! CaptureScreen (now, std::chrono::seconds (10)))
        return false;
      captured = true;
      count = ColourCount (now, look.area, look.colour);
      return count >= look.minimum;
    }, deadline);
    // seen is written only on failure, so a caller's string keeps its old content after a success.
    if (! found && seen != nullptr)
    {
      char head [160];
      std::snprintf (head, sizeof (head), "%zu of %zu pixels of 0x%06x in %ld,%ld-%ld,%ld; the area showed ", count, look.minimum,
                     static_cast<unsigned> (look.colour), look.area.left, look.area.top, look.area.right, look.area.bottom);
      *seen = captured ? head + ColoursIn (now, look.area) : std::string ("no capture of the screen");
    }
    return found;
  }

  namespace
  {
    // Moves the pointer, and on failure reports where it really is, which tells a blocked move
    // from a missing look.
    bool _PointerTo (HWND window, POINT at, std::string* seen)
    {
      if (MouseMoveTo (at, window))
        return true;
      if (seen != nullptr)
      {
        POINT cursor = { };
        GetCursorPos (&cursor);
        char text [120];
        std::snprintf (text, sizeof (text), "the pointer did not get to %ld,%ld (it is at %ld,%ld)", at.x, at.y, cursor.x, cursor.y);
        *seen = text;
      }
      return false;
    }
  }

  bool HoverShown (HWND window, POINT at, const Look_s& hovered, Screenshot* shown, std::string* seen,
                   std::chrono::milliseconds deadline)
  {
    // The wait is skipped when the pointer did not arrive, so seen keeps the pointer's message.
    return _PointerTo (window, at, seen) && WaitForLook (hovered, deadline, shown, seen);
  }

  HCURSOR ShownPointer (void)
  {
    // GetCursorInfo needs the structure's size set beforehand.
    CURSORINFO info = { sizeof (info) };
    return GetCursorInfo (&info) && (info.flags & CURSOR_SHOWING) != 0 ? info.hCursor : nullptr;
  }

  bool PointerShapeShown (HWND window, POINT at, HCURSOR from, std::string* seen, std::chrono::milliseconds deadline)
  {
    if (! _PointerTo (window, at, seen))
      return false;
    HCURSOR shown = nullptr;
    const bool found = WaitUntil ([&] {
      shown = ShownPointer ();
      // A hidden or unreadable pointer is null and does not count as a change, so polling goes on.
      return shown != nullptr && shown != from;
    }, deadline);
    if (! found && seen != nullptr)
    {
      char text [120];
      std::snprintf (text, sizeof (text), "the pointer's shape stayed %p", static_cast<void*> (shown));
      *seen = text;
    }
    return found;
  }
}
