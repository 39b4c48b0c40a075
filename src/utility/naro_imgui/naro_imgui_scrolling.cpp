// Scrolling and layout aids.  Index:
//   - Disabled look
//   - Auto-scroll (mouse) and drag scrolling (touch)
//   - Content column
//   - Highlight rows
//   - Centring
#include "naro_imgui_scrolling.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

#include "naro_imgui_hover.h"
#include "naro_imgui_popups.h"
#include "../ov_utility/naro_process_state.h"
#include "naro_imgui_d3d11.h"
#include "../ov_utility/naro_ui_settings.h"

// Helpers that tabs and tool windows call around their items to dim them, scroll them, centre them
// and light up rows. Scrolling branches on the touch setting read here: with a mouse, a middle
// click sets an anchor and the distance from it gives the speed; with touch, a held drag moves the
// region by the mouse delta. Both go through _ScrollBy. Auto-scroll state lasts for one ImGui
// context and has one active key, while columns and rows keep stacks, so each Begin needs its End
// in order.
static bool _TouchMode (void) { return *NARO_UISettings ().touchInputMode; }

// ---- Disabled look -------------------------------------------------------------------------

static ImVec4 _Toward (const ImVec4& from, const ImVec4& to, float k)
{
  // Alpha comes out as 1 whatever the inputs hold, so the mixed colour is opaque.
  return ImVec4 (from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, from.z + (to.z - from.z) * k, 1.0f);
}

void NARO_ImGui_PushDisableState (bool enable)
{
  if (!enable)
    return;
  ImGuiContext& g = *GImGui;
  ImGui::PushItemFlag (ImGuiItemFlags_Disabled, true);
  const ImVec4* c     = g.Style.Colors;
  const bool    light = *NARO_UISettings ().lightTheme;
  ImVec4 text = c[ImGuiCol_TextDisabled];
  text.w = 1.0f;
  // With the program's dark colours, WindowBg 0.1 and TextDisabled 0.5 give 0.1 + 0.4 * 0.25 =
  // 0.2; with the light ones, 0.94 and 0.6 give 0.94 - 0.34 * 0.75 = 0.685.
  const ImVec4 mark  = _Toward (c[ImGuiCol_WindowBg], c[ImGuiCol_TextDisabled], light ? 0.75f : 0.25f);
  const ImVec4 frame = _Toward (c[ImGuiCol_WindowBg], c[ImGuiCol_FrameBg],      light ? 0.75f : 0.15f);
  ImGui::PushStyleColor (ImGuiCol_Text,       text);
  ImGui::PushStyleColor (ImGuiCol_SliderGrab, mark);
  ImGui::PushStyleColor (ImGuiCol_CheckMark,  mark);
  ImGui::PushStyleColor (ImGuiCol_FrameBg,    frame);
}

void NARO_ImGui_PopDisableState (bool enable)
{
  if (!enable)
    return;
  // Four matches the colours pushed by NARO_ImGui_PushDisableState; change both together or
  // ImGui's colour stack goes out of step.
  ImGui::PopStyleColor (4);
  ImGui::PopItemFlag ();
}

// ---- Auto-scroll (mouse) and drag scrolling (touch) -----------------------------------------

namespace
{
  struct autoscroll_entry_s
  {
    ImVec2 anchor   { 0.0f, 0.0f };
    int    lastSeen = 0;
    // Mouse mode: the middle button was held past the short-click limit, so its release ends the
    // scroll. Touch mode: the drag is held.
    bool   engaged  = false;
  };

  // Belongs to one UI context: frame numbers of another context mean nothing here.
  struct autoscroll_state_s
  {
    ImGuiContext* context   = nullptr;
    int           lastFrame = -1;
    // Key of the region that scrolls, 0 for none. With a mouse a region can start only while this
    // is 0.
    ImGuiID       active    = 0;
    std::unordered_map<ImGuiID, autoscroll_entry_s> entries;
  };
}

static autoscroll_state_s& _AutoScrollState (void)
{
  static autoscroll_state_s state;
  if (state.context != GImGui)
  {
    state = autoscroll_state_s ();
    state.context = GImGui;
  }
  return state;
}

// Scrolls to the window's position plus the offset, per axis that moved: no centring
// ratio, no edge snapping.
static void _ScrollBy (ImGuiWindow* window, ImVec2 d, bool bothAxes)
{
  // A zero delta sets no scroll target, so another scroll request made for this window in the same
  // frame survives.
  if (d.y != 0.0f)
    ImGui::SetScrollY (window, window->Scroll.y + d.y);
  if (bothAxes && d.x != 0.0f)
    ImGui::SetScrollX (window, window->Scroll.x + d.x);
}

static void _AutoScrollMouse (autoscroll_state_s& s, ImGuiID key, autoscroll_entry_s& entry, bool bothAxes)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  const ImGuiIO& io = g.IO;

  if (!NARO_ImGui_IsFocused ())
  {
    // Only the region that owns the scroll may end it here; others without focus leave it running.
    if (s.active == key)
    {
      entry.engaged = false;
      s.active = 0;
    }
    return;
  }

  if (s.active == key)
  {
    // The click that starts a scroll can't end it at once: in that frame active was still 0 when
    // tested, so the start branch ran instead.
    if (ImGui::IsMouseClicked (ImGuiMouseButton_Left) || ImGui::IsMouseClicked (ImGuiMouseButton_Right) ||
        ImGui::IsMouseClicked (ImGuiMouseButton_Middle))
    {
      entry.engaged = false;
      s.active = 0;
    }
    else
    {
      // Held past a short click: the release ends it (press, move, release); a short click
      // leaves it running until the next click.
      if (ImGui::IsMouseDown (ImGuiMouseButton_Middle) && io.MouseDownDuration[ImGuiMouseButton_Middle] > 0.15f)
        entry.engaged = true;
      if (entry.engaged && ImGui::IsMouseReleased (ImGuiMouseButton_Middle))
      {
        entry.engaged = false;
        s.active = 0;
      }
    }
  }
  else if (s.active == 0 && ImGui::IsMouseClicked (ImGuiMouseButton_Middle) && ImGui::IsMousePosValid () &&
           window->Rect ().Contains (io.MousePos))
  {
    s.active      = key;
    entry.anchor  = io.MousePos;
    entry.engaged = false;
  }

  if (s.active == key && ImGui::IsMousePosValid ())
  {
    ImGui::SetMouseCursor (bothAxes ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_ResizeNS);
    NARO_MouseDragMoveAllowed = false;
    const ImVec2 d (io.MousePos.x - entry.anchor.x, io.MousePos.y - entry.anchor.y);
    // Applied once per frame: a mouse 80 pixels below the anchor scrolls 8 pixels each frame, so
    // the speed also follows the frame rate.
    _ScrollBy (window, ImVec2 (d.x * 0.1f, d.y * 0.1f), bothAxes);
  }
}

bool NARO_ImGui_AutoScrollActive (void)
{
  // A touch drag counts too, because it stores its key in the same active field.
  return GImGui != nullptr && _AutoScrollState ().active != 0;
}

void NARO_ImGui_AutoScroll (bool skipWhenHovered, const char* id, bool bothAxes)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  autoscroll_state_s& s = _AutoScrollState ();
  const int frame = ImGui::GetFrameCount ();

  // Regions not drawn since before the previous frame are gone; so is their auto-scroll.
  if (s.lastFrame != frame)
  {
    s.lastFrame = frame;
    auto active = s.entries.find (s.active);
    // In frame 10 a region last seen in frame 9 stays, since it may simply not have been drawn
    // yet; one last seen in frame 8 is dropped.
    if (active == s.entries.end () || active->second.lastSeen < frame - 1)
      s.active = 0;
    for (auto it = s.entries.begin (); it != s.entries.end (); )
      it = (it->second.lastSeen < frame - 1 && it->first != s.active) ? s.entries.erase (it) : std::next (it);
  }

  const ImGuiID key = window->GetID (id);
  // The key goes to ButtonBehavior without being added as an item, so ImGui has to be told that it
  // still exists, or it would drop the active id during a drag.
  ImGui::KeepAliveID (key);
  autoscroll_entry_s& entry = s.entries[key];
  entry.lastSeen = frame;

  if (!_TouchMode ())
  {
    _AutoScrollMouse (s, key, entry, bothAxes);
    return;
  }

  if (skipWhenHovered && ImGui::IsAnyItemHovered ())
    return;
  bool hovered = false, held = false;
  // The whole window acts as one invisible button, held from a left press on it until the release.
  ImGui::ButtonBehavior (window->Rect (), key, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  entry.engaged = held;
  if (!held)
  {
    if (s.active == key)
      s.active = 0;
    return;
  }
  s.active = key;
  // Negated so that the content follows the finger: a move of 12 pixels up gives a delta of -12
  // and scrolls down by 12.
  _ScrollBy (window, ImVec2 (-g.IO.MouseDelta.x, -g.IO.MouseDelta.y), bothAxes);
}

// ---- Content column --------------------------------------------------------------------------

static std::vector<ImGuiWindow*> s_contentColumns;
static bool                      s_columnDragging = false;
static int                       s_columnDragFrame = -1;

// The state is only as fresh as the last column drawn: a column that is gone drags nothing.
bool NARO_ImGui_ColumnScrollDragging (void)
{
  // One frame of slack lets callers ask before the column is drawn again: a column ended in frame
  // 20 still answers in frame 21, not in 22.
  return s_columnDragging && GImGui != nullptr && ImGui::GetFrameCount () - s_columnDragFrame <= 1;
}

bool NARO_ImGui_BeginContentColumn (const char* id, float maxWidth)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float available = ImGui::GetWindowWidth () - style.WindowPadding.x - ImGui::GetCursorPosX ();
  // Keeps a scrollbar's width free on both sides. With 1000 available, a scrollbar of 14 and a
  // maximum of 800, the width is 800 and the margin 100; with 600 available they are 572 and 14.
  // At least 1, because BeginChild gives zero and negative widths another meaning.
  const float width  = std::trunc (std::max (1.0f, std::min (available - 2.0f * style.ScrollbarSize, maxWidth)));
  const float margin = std::trunc (std::max (0.0f, (available - width) * 0.5f));
  ImGui::SetCursorPosX (ImGui::GetCursorPosX () + margin);
  // The child grows to its content's height and passes the wheel to its parent, so the parent does
  // the scrolling.
  const bool shown = ImGui::BeginChild (id, ImVec2 (width, 0.0f), ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_NavFlattened,
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Pushed even when shown is false: EndChild is due whatever BeginChild returned, so
  // NARO_ImGui_EndContentColumn must follow in both cases.
  s_contentColumns.push_back (ImGui::GetCurrentWindow ());
  return shown;
}

void NARO_ImGui_EndContentColumn (bool allowDragScrolling, bool skipWhenHovered)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* column = g.CurrentWindow;
  // Cleared first, so when several columns are drawn in a frame the last one ended decides the
  // answer.
  s_columnDragging  = false;
  s_columnDragFrame = ImGui::GetFrameCount ();
  if (_TouchMode () && allowDragScrolling && column->ParentWindow != nullptr &&
      !(skipWhenHovered && ImGui::IsAnyItemHovered ()))
  {
    const ImGuiID id = column->GetID ("##columnscrolldragging");
    ImGui::KeepAliveID (id);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior (column->Rect (), id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    s_columnDragging = held;
    if (held && g.IO.MouseDelta.y != 0.0f)
      _ScrollBy (column->ParentWindow, ImVec2 (0.0f, -g.IO.MouseDelta.y), false);
  }
  if (!s_contentColumns.empty ())
    s_contentColumns.pop_back ();
  ImGui::EndChild ();
}

// ---- Highlight rows ------------------------------------------------------------------------

ImDrawList*        NARO_ImGui_GroupBoxDrawList = nullptr;
ImDrawListSplitter NARO_ImGui_GroupBoxSplitter;
ImU32              NARO_ImGui_GroupBoxColor    = 0;

namespace
{
  struct group_box_s
  {
    ImVec2 start;
    float  width = 0.0f;
  };
}
static std::vector<group_box_s> s_groupBoxes;

// The right edge of the region the row spans (the work rectangle under columns or a table).
static float _ContentRight (ImGuiWindow* window)
{
  // In columns or tables WorkRect is narrowed to the current cell, while the content region still
  // spans the whole window.
  if (window->DC.CurrentColumns != nullptr || GImGui->CurrentTable != nullptr)
    return window->WorkRect.Max.x;
  return window->ContentRegionRect.Max.x;
}

void NARO_ImGui_BeginGroupBox (void)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  group_box_s row;
  row.start = window->DC.CursorPos;
  row.width = _ContentRight (window) - row.start.x;
  s_groupBoxes.push_back (row);
  // The row's size is known only at its end, so its items go to the upper channel and the
  // highlight can be drawn later yet lie beneath.
  if (NARO_ImGui_GroupBoxDrawList != nullptr)
    NARO_ImGui_GroupBoxSplitter.SetCurrentChannel (NARO_ImGui_GroupBoxDrawList, 1);
}

void NARO_ImGui_EndGroupBox (void)
{
  if (s_groupBoxes.empty ())
    return;
  const group_box_s row = s_groupBoxes.back ();
  s_groupBoxes.pop_back ();

  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  const float halfSpacing = g.Style.ItemSpacing.y * 0.5f;
  // Half the item spacing above and below makes neighbouring rows meet without a gap. The bottom
  // comes from the last item, which is the whole row when it was closed as a group.
  const ImRect rect (ImVec2 (row.start.x, row.start.y - halfSpacing),
                     ImVec2 (row.start.x + row.width, g.LastItemData.Rect.Max.y + halfSpacing));

  ImRect hit = rect;
  // Clipping comes first, so parts scrolled out of view don't react; the touch padding is then
  // added to what is visible.
  hit.ClipWith (window->ClipRect);
  hit.Expand (g.Style.TouchExtraPadding);
  const bool mouseInside = hit.Contains (g.IO.MousePos);
  // The same window rule as an item's hover: no popup or modal of another window above it.
  const bool windowHovered = ImGui::IsWindowHovered (ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // While another item is held, such as a slider being dragged, rows under the mouse stay dark
  // unless that item allows overlap.
  const bool activeAllows  = g.ActiveId == 0 || g.ActiveIdAllowOverlap || g.ActiveId == window->MoveId;
  if (!mouseInside || !windowHovered || !activeAllows || NARO_ImGui_GroupBoxDrawList == nullptr)
    return;

  NARO_ImGui_GroupBoxSplitter.SetCurrentChannel (NARO_ImGui_GroupBoxDrawList, 0);
  NARO_ImGui_GroupBoxDrawList->AddRectFilled (rect.Min, rect.Max, NARO_ImGui_GroupBoxColor, 0.0f);
}

// ---- Centring --------------------------------------------------------------------------------

void NARO_ImGui_CenterNextItem (float width)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  const float offset = (_ContentRight (window) - window->DC.CursorPos.x - width) * 0.5f;
  // An item wider than the remaining space gives a negative offset and stays at the cursor.
  if (offset > 0.0f)
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + offset);
}
