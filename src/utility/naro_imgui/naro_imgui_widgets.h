// The program's widget layer over the UI library: text and label widgets, sliders with
// their labels on the right, framed regions, images, menu entries with coloured icons,
// the title-bar minimise button, the key-binding button and the select-all box.
//
// Index
//   - Text and labels   (naro_imgui_widgets_text.cpp)
//   - Line breaking     (naro_imgui_widgets_text.cpp): pure, no UI context needed
//   - Controls          (naro_imgui_widgets_controls.cpp)
//
// Every function runs on the GUI thread inside a frame and keeps no state of its own between
// frames, except what the UI library keeps for its items.  "Visible label" is a label's text
// up to its first "##"; text widths are rounded up to whole pixels.
#pragma once

#include <span>
#include <string>

#include <imgui.h>

struct ImRect;

// ---- Text and labels ---------------------------------------------------------------------
// Reserves a square of side (FontSize + ItemSpacing.y) * fraction; no item, no id.
void  NARO_ImGui_Spacing               (float fraction);
void  NARO_ImGui_SpacingSmall          (void);
// Wrapped text in the colour (wraps at the content edge unless a wrap position is set).
void  NARO_ImGui_ColoredText           (const ImVec4& color, const char* text);
// A single-line text field on a growable string: nothing typed or loaded is ever cut
// (the string's buffer follows the text).  True when the text changed.
bool  NARO_ImGui_InputTextGrowable     (const char* id, std::string& text, ImGuiInputTextFlags flags = 0, const char* hint = nullptr);
// Around a read-only text field: the library's read-only item flag, so the item's data
// (navigation, the item hooks) says the field takes no edits; the field behaves the same.
void  NARO_ImGui_PushReadOnlyItem      (bool readOnly = true);
void  NARO_ImGui_PopReadOnlyItem       (bool readOnly = true);
// One line in the colour; cut with an ellipsis (and the whole text as hover tip) when too wide.
void  NARO_ImGui_ColoredTextEllipsis   (const ImVec4& color, const char* text);
// The width a combo box needs to show every label: widest visible label + frame room.
float NARO_ImGui_CalcMaxTextWidth      (std::span<const char* const> labels, float minWidth);
// Text with {N} placeholders (one digit) drawn in the argument colour; {{ and }} escape.
void  NARO_ImGui_TextArgs              (const char* format, std::span<const char* const> args, const ImVec4& argColor);
void  NARO_ImGui_TextArg               (const char* format, const char* arg, const ImVec4& argColor);
float NARO_ImGui_CalcCheckboxWidth     (const char* label);
// Same line when the width still fits there (true), else a new line (false).
bool  NARO_ImGui_SameLineIfFits        (float width);
// The visible label as wrapped text after the previous item; true when clicked.
bool  NARO_ImGui_ClickableLabel        (const char* label);
// Check box and radio button whose labels wrap instead of running past the window edge.
bool  NARO_ImGui_Checkbox              (const char* label, bool* value);
bool  NARO_ImGui_RadioButton           (const char* label, int* value, int buttonValue);
// Wrapped text with bracketed links ("[text]", "[[" and "]]" for literal brackets); a link
// whose prefix entry is set starts with that prefix and a no-break space.  The number of the
// link clicked in this frame, else -1.
int   NARO_ImGui_TextRichLink          (const char* text, std::span<const char* const> prefixes,
                                        const ImVec4& linkColor, bool interactive);
// Separator with a clickable label; with an arrow flag a collapse arrow (right when true,
// down when false) sits before it.  The id is the label's either way.
bool  NARO_ImGui_ClickableSeparator    (const char* label, const bool* arrow = nullptr);

// ---- Line breaking -----------------------------------------------------------------------
// Whether a line may end just before breakPos (UTF-8 within [lineStart, lineEnd)): spaces and
// ASCII punctuation allow it, words of scripts without wide characters are never split, and
// the kinsoku sets keep closing marks and small kana off a line start and opening brackets
// off a line end.
bool  NARO_ImGui_IsLineBreakAllowed    (const char* lineStart, const char* breakPos, const char* lineEnd);

// ---- Controls ----------------------------------------------------------------------------
// Next item's width so that the visible label fits to its right (never below the slider's
// minimum 4 * FontSize + 8 * FramePadding.y).
void  NARO_ImGui_SetNextItemWidthForLabel (const char* label);
// The visible label right of the previous item, cut with an ellipsis when it does not fit;
// the previous item stays the last item for the caller's queries.
void  NARO_ImGui_SliderLabel           (const char* label);
bool  NARO_ImGui_SliderInt             (const char* label, int* value, int minimum, int maximum, const char* format = "%d");
bool  NARO_ImGui_SliderFloat           (const char* label, float* value, float minimum, float maximum, const char* format = "%.3f");
// A child region framed like a widget; the caller ends it with ImGui::EndChild.
bool  NARO_ImGui_BeginChildFrame       (const char* id, ImVec2 size, ImGuiChildFlags childFlags = 0, ImGuiWindowFlags windowFlags = 0);
// An image, or for a null texture a reserved box (framed when the border is not transparent).
void  NARO_ImGui_Image                 (ImTextureID texture, const ImVec2& size, const ImVec2& uv0 = ImVec2 (0, 0),
                                        const ImVec2& uv1 = ImVec2 (1, 1), const ImVec4& tint = ImVec4 (1, 1, 1, 1),
                                        const ImVec4& border = ImVec4 (0, 0, 0, 0));
// The image turned by orientation (0 as is, 1 as 0, 2 a quarter turn clockwise, 3 half a
// turn, 4 a quarter turn counter-clockwise; others as 0); a null texture keeps its space.
void  NARO_ImGui_ImageOrPlaceholder    (ImTextureID texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
                                        const ImVec4& tint, const ImVec4& border, int orientation);
// The texture coordinates of the corners top-left, top-right, bottom-right, bottom-left
// of a picture turned by orientation (pure).
void  NARO_ImGui_OrientationUVs        (int orientation, ImVec2 uv0, ImVec2 uv1, ImVec2 out [4]);
// The monospace font's size at which its rendered pixel size is whole: floor (size x s) / s
// with s the style's main and DPI font scales; 0 without the font or for s not positive.
float NARO_ImGui_GetSnappedScale       (void);
float NARO_ImGui_SnappedFontSize       (float fontSize, float scale);  // the rule (pure)

// A rubber band: start and end points; flag bits 1 track the left button through the
// system's key state, 2 keep the points as dragged, 4 fill, 8 draw nothing.
struct NARO_ImGui_Selection_s { ImVec2 start = ImVec2 (0, 0), end = ImVec2 (0, 0); };
struct NARO_ImGui_SelectionIn_s
{
  ImVec2 mouse;
  bool   clicked = false, held = false, released = false, navCursorShown = false, asyncDown = false;
  ImVec2 boundsMin, boundsMax;
  int    flags = 0;
};
// One frame of the rule: whether the selection is done (pure).  draw receives whether the
// band is shown this frame.
bool  NARO_ImGui_SelectionStep         (NARO_ImGui_Selection_s& selection, const NARO_ImGui_SelectionIn_s& in, bool* draw);
// The widget: the rule on this frame's mouse, drawn on the foreground list (0, 130, 216).
bool  NARO_ImGui_SelectionRect         (NARO_ImGui_Selection_s* selection, const ImRect* bounds, void* unused, int flags);

// Two no-resize legacy columns under the id; a no-op while they are already current.
void  NARO_ImGui_Columns2              (const char* id);
// Menu entries whose icon text is drawn in the icon colour while the label keeps Text.
bool  NARO_ImGui_BeginMenuEx           (const char* label, const char* icon, const ImVec4& iconColor, bool enabled = true);
bool  NARO_ImGui_MenuItemToggle        (const char* label, const char* icon, const ImVec4& iconColor,
                                        const char* shortcut, bool* selected, bool enabled = true);
bool  NARO_ImGui_MenuItemWithIcon      (const char* label, const char* icon, const char* hint,
                                        const ImVec4& iconColor, const ImVec4& hintColor, bool enabled = true);
// Framed coloured icon and selectable label (fixed id: one per window); true when clicked.
bool  NARO_ImGui_TextPair              (const char* icon, const char* label, const ImVec4& iconColor);
// Minimise button left of the close button in the current window's title bar.
bool  NARO_ImGui_MinimizeButton        (void);
bool  NARO_ImGui_DrawMinimizeButton    (ImGuiID id, const ImVec2& position);
// Button drawn like an input frame with left-aligned text; width <= 0: the item width.
bool  NARO_ImGui_KeybindButton         (const char* text, ImVec2 size);
// Select-all box: state 0 none, 1 some (mixed mark), 2 all; nextState -1 = automatic.  While
// hovered it previews the next state, except right after a click until the mouse leaves.
// True when clicked; the caller moves to the next state.
bool  NARO_ImGui_TriStateCheckbox      (int state, int nextState);
