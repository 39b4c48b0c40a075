// A control's look read off a captured frame: the colour the product's own theme gives it
// (its hovered colour, its background), counted inside the control's rectangle.  An
// end-to-end step that points at a control waits for that look, not for any change: a
// frame that is still settling, a caret that blinks or another widget's animation also
// change pixels near the control, and none of them says that the program has the pointer
// over it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "harness/harness.h"

namespace ovtest
{
  // A colour slot of a theme (an ImGuiCol_ value) as an opaque 8-bit frame shows it
  // (0xRRGGBB), filled in by the product's theme code.  theme and appsUseLightTheme are the
  // "Style" setting and the system's app theme; the launcher and the viewer share the themes.
  uint32_t ThemeColour (int theme, bool appsUseLightTheme, int slot);
  // Whether two colours (0xRRGGBB) are within tolerance of each other in every channel.
  bool NearColour (uint32_t a, uint32_t b, int tolerance = 1);
  // The pixels of the frame inside rect (clipped to the frame) near rgb.
  size_t ColourCount (const Screenshot& shot, const RECT& rect, uint32_t rgb, int tolerance = 1);
  // The most frequent colours inside rect, most frequent first ("0x3b3b3b x861, ..."): what
  // a frame showed there, for a failure's message.
  std::string ColoursIn (const Screenshot& shot, const RECT& rect, int count = 4);

  // A control's look: at least minimum pixels of colour inside area.
  struct Look_s
  {
    RECT     area    = { };
    uint32_t colour  = 0;
    size_t   minimum = 1;
  };
  // Captures the screen until a frame shows the look (true; the frame in shown, when given)
  // or the deadline passes (false, with what the last frame showed inside the area in seen).
  bool WaitForLook (const Look_s& look, std::chrono::milliseconds deadline, Screenshot* shown = nullptr,
                    std::string* seen = nullptr);
  // The pointer moved to at once (the thread of window settled after it, as MouseMoveTo
  // does), then WaitForLook: the frame that shows the control under the pointer in its
  // hovered look.  False when the pointer did not get there or no frame showed the look.
  bool HoverShown (HWND window, POINT at, const Look_s& hovered, Screenshot* shown = nullptr, std::string* seen = nullptr,
                   std::chrono::milliseconds deadline = std::chrono::seconds (20));
  // The pointer's shape the system shows now; null when it is hidden or cannot be read.
  // Wine gives each process handles of its own for the system's shapes (and none of
  // another's can be read), so shapes are told apart by the handle the program set: the
  // same handle, the same shape.
  HCURSOR ShownPointer (void);
  // A text field has no hovered colour: the program shows that it has the pointer over one
  // by the pointer's shape (the text beam).  The pointer moved to at once, then polled
  // until the system shows it in another shape than from (the arrow, read with the pointer
  // over empty space); false, with the shape seen in seen, when it did not get there or
  // the shape did not change.
  bool PointerShapeShown (HWND window, POINT at, HCURSOR from, std::string* seen = nullptr,
                          std::chrono::milliseconds deadline = std::chrono::seconds (20));
}
