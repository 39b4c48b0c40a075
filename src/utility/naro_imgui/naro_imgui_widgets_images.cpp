// Turned images, the snapped monospace size and the rubber band (see naro_imgui_widgets.h).
#include "naro_imgui_widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "naro_imgui_fonts.h"

// Turns images by choosing texture corners, rounds the monospace font to whole pixels and runs a
// rubber-band selection. Corners are listed clockwise from the top left: 2 is a quarter turn
// clockwise, 4 one counter-clockwise, 3 a half turn, and other values leave the image upright. The
// image function uses that table for quarter turns only and passes the rest to NARO_ImGui_Image.
// For the selection, one function collects the frame's input and draws, while the step function
// changes the caller's selection without calling ImGui.
void NARO_ImGui_OrientationUVs (int orientation, ImVec2 uv0, ImVec2 uv1, ImVec2 out [4])
{
  switch (orientation)
  {
    case 2:  out [0] = ImVec2 (uv0.x, uv1.y); out [1] = uv0; out [2] = ImVec2 (uv1.x, uv0.y); out [3] = uv1; break;
    case 4:  out [0] = ImVec2 (uv1.x, uv0.y); out [1] = uv1; out [2] = ImVec2 (uv0.x, uv1.y); out [3] = uv0; break;
    case 3:  out [0] = uv1; out [1] = ImVec2 (uv0.x, uv1.y); out [2] = uv0; out [3] = ImVec2 (uv1.x, uv0.y); break;
    default: out [0] = uv0; out [1] = ImVec2 (uv1.x, uv0.y); out [2] = uv1; out [3] = ImVec2 (uv0.x, uv1.y); break;
  }
}

// The size is the one on screen, after the turn; width and height are not swapped here. A half
// turn needs only uv0 and uv1 exchanged, while a quarter turn needs a quad with its own
// coordinates for each corner.
void NARO_ImGui_ImageOrPlaceholder (ImTextureID texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
                                    const ImVec4& tint, const ImVec4& border, int orientation)
{
  if (texture == ImTextureID_Invalid || (orientation != 2 && orientation != 4))
  {
    const bool half = orientation == 3;
    NARO_ImGui_Image (texture, size, half ? uv1 : uv0, half ? uv0 : uv1, tint, border);
    return;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  if (window->SkipItems)
    return;
  const float grow = border.w > 0.0f ? 2.0f : 0.0f;
  const ImRect box (window->DC.CursorPos, ImVec2 (window->DC.CursorPos.x + size.x + grow, window->DC.CursorPos.y + size.y + grow));
  ImGui::ItemSize (box);
  if (!ImGui::ItemAdd (box, 0))
    return;
  ImVec2 a = box.Min, b = box.Max;
  if (border.w > 0.0f)
  {
    window->DrawList->AddRect (a, b, ImGui::GetColorU32 (border), 0.0f, 0, 1.0f);
    // Undoes the 2 px added for the border, so the image keeps exactly the requested size inside
    // it.
    a = ImVec2 (a.x + 1.0f, a.y + 1.0f);
    b = ImVec2 (b.x - 1.0f, b.y - 1.0f);
  }
  if (tint.w == 0.0f)
    return;
  ImVec2 uv [4];
  NARO_ImGui_OrientationUVs (orientation, uv0, uv1, uv);
  window->DrawList->AddImageQuad (ImTextureRef (texture), a, ImVec2 (b.x, a.y), b, ImVec2 (a.x, b.y), uv [0], uv [1], uv [2], uv [3],
                                  ImGui::GetColorU32 (tint));
}

// Rounds down to whole pixels at the given scale: 13 at 1.25 would be 16.25 px, becomes 16 and
// returns 12.8, which times 1.25 is 16 again.
float NARO_ImGui_SnappedFontSize (float fontSize, float scale)
{
  if (scale <= 0.0f)
    return 0.0f;
  return std::floor (fontSize * scale) / scale;
}

// The result is a font size before scaling, not a factor; 0 means there is no monospace font or no
// ImGui context yet.
float NARO_ImGui_GetSnappedScale (void)
{
  if (NARO_ImGui_MonospaceFont == nullptr || ImGui::GetCurrentContext () == nullptr)
    return 0.0f;
  const ImGuiStyle& style = ImGui::GetStyle ();
  return NARO_ImGui_SnappedFontSize (NARO_ImGui_MonospaceFont->LegacySize, style.FontScaleMain * style.FontScaleDpi);
}

bool NARO_ImGui_SelectionStep (NARO_ImGui_Selection_s& sel, const NARO_ImGui_SelectionIn_s& in, bool* draw)
{
  const bool system = (in.flags & 1) != 0;
  // With bit 1 a start of exactly (0, 0) means "not started", so the caller zeroes it before a new
  // selection; it is not reset here. Without the bit, a click starts a selection.
  if (system ? (sel.start.x == 0.0f && sel.start.y == 0.0f) : in.clicked)
    sel.start = in.mouse;
  const bool tracking = system || (in.held && !in.navCursorShown);
  if (tracking)
    sel.end = in.mouse;
  // Both points are pulled into the bounds at each step: with bounds 0 to 100, a mouse at 140
  // counts as 100. The inner max keeps std::clamp's upper limit from falling below the lower one
  // when the bounds are inverted.
  for (ImVec2* p : { &sel.start, &sel.end })
  {
    p->x = std::clamp (p->x, in.boundsMin.x, std::max (in.boundsMin.x, in.boundsMax.x));
    p->y = std::clamp (p->y, in.boundsMin.y, std::max (in.boundsMin.y, in.boundsMax.y));
  }
  if (draw != nullptr)
    *draw = tracking && (in.flags & 8) == 0;
  // With bit 1 the selection ends when the button goes down, otherwise when it is released. Unless
  // bit 2 is set, the corners are then sorted: (80, 20) and (30, 60) become (30, 20) and (80, 60).
  const bool done = system ? in.asyncDown : in.released;
  if (done && (in.flags & 2) == 0)
  {
    if (sel.start.x > sel.end.x) std::swap (sel.start.x, sel.end.x);
    if (sel.start.y > sel.end.y) std::swap (sel.start.y, sel.end.y);
  }
  return done;
}

bool NARO_ImGui_SelectionRect (NARO_ImGui_Selection_s* selection, const ImRect* bounds, void*, int flags)
{
  if (selection == nullptr || bounds == nullptr || ImGui::GetCurrentContext () == nullptr)
    return false;
  const ImGuiIO& io = ImGui::GetIO ();
  NARO_ImGui_SelectionIn_s in;
  in.mouse = io.MousePos;
  in.clicked = ImGui::IsMouseClicked (ImGuiMouseButton_Left);
  in.held = ImGui::IsMouseDown (ImGuiMouseButton_Left);
  in.released = ImGui::IsMouseReleased (ImGuiMouseButton_Left);
  in.navCursorShown = ImGui::GetCurrentContext ()->NavCursorVisible;
  in.asyncDown = (flags & 1) != 0 && GetAsyncKeyState (VK_LBUTTON) != 0;
  in.boundsMin = bounds->Min;
  in.boundsMax = bounds->Max;
  in.flags = flags;
  bool draw = false;
  const bool done = NARO_ImGui_SelectionStep (*selection, in, &draw);
  if (draw)
  {
    // IM_COL32 expects 0 to 255 for each channel; a style alpha above 1 would overflow the byte.
    const float alpha = std::min (ImGui::GetStyle ().Alpha, 1.0f);
    ImDrawList* list = ImGui::GetForegroundDrawList (ImGui::GetCurrentWindow ()->Viewport);
    // The points are unsorted while dragging, so the drawing sorts copies and leaves the selection
    // alone.
    const ImVec2 a (std::min (selection->start.x, selection->end.x), std::min (selection->start.y, selection->end.y));
    const ImVec2 b (std::max (selection->start.x, selection->end.x), std::max (selection->start.y, selection->end.y));
    list->AddRect (a, b, IM_COL32 (0, 130, 216, static_cast<int> (255.0f * alpha)), 0.0f, 0, 5.0f);
    if ((flags & 4) != 0)
      list->AddRectFilled (a, b, IM_COL32 (0, 130, 216, static_cast<int> (50.0f * alpha)));
  }
  return done;
}
