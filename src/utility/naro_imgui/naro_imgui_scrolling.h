// Scrolling and layout aids shared by the tabs and tool windows: the program's disabled look,
// middle-click auto-scroll (mouse) or finger drag (touch mode) of a region, the centred
// content column of the tabs, rows that light up under the mouse and horizontal centring.
// GUI thread, inside a frame.
#pragma once

#include <imgui.h>

// Disables and dims the items between them when enable is true; nothing when false (pass the
// same value to both).
void NARO_ImGui_PushDisableState (bool enable);
void NARO_ImGui_PopDisableState  (bool enable);

// Called right after a scrollable region was drawn, on the current window: middle click
// starts auto-scroll at the mouse (one tenth of the distance to that anchor per frame), any
// click, a release after a held start or focus loss ends it; in touch mode a drag on the
// window scrolls it.  skipWhenHovered leaves the region alone while an item is hovered.
// Vertical only unless bothAxes, which scrolls sideways as well (four-way cursor).
void NARO_ImGui_AutoScroll (bool skipWhenHovered, const char* id, bool bothAxes = false);
// True while some region's mouse auto-scroll runs (clicks then steer it, not the items).
bool NARO_ImGui_AutoScrollActive (void);

// A centred child column of at most maxWidth; EndContentColumn ends it and, in touch mode,
// lets a drag on the column scroll its parent.
bool NARO_ImGui_BeginContentColumn (const char* id, float maxWidth);
void NARO_ImGui_EndContentColumn   (bool allowDragScrolling, bool skipWhenHovered);
// True while a column is dragged in touch mode.
bool NARO_ImGui_ColumnScrollDragging (void);

// Highlight rows.  The caller sets the colour and the draw list, splits the list into two
// channels with the splitter before the rows, brackets each row (a group) with Begin/End, and
// merges the channels afterwards; the row draws in channel 1, its highlight in channel 0.
extern ImDrawList*        NARO_ImGui_GroupBoxDrawList;
extern ImDrawListSplitter NARO_ImGui_GroupBoxSplitter;
extern ImU32              NARO_ImGui_GroupBoxColor;
void NARO_ImGui_BeginGroupBox (void);
void NARO_ImGui_EndGroupBox   (void);

// Moves the cursor so that an item of the width is centred in the remaining width.
void NARO_ImGui_CenterNextItem (float width);
