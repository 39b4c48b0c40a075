// Sliders, framed regions, images, columns, menu entries, the minimise and key-binding
// buttons and the select-all box of the program's widget layer.  Index:
//   - Sliders with labels on the right
//   - Frames, images and columns
//   - Menu entries with coloured icons
//   - Buttons
//   - Select-all box
#include "naro_imgui_widgets.h"

#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "naro_imgui_hover.h"
#include "naro_imgui_item_hooks.h"
#include "naro_imgui_style.h"

// Draws the widget layer's controls on top of Dear ImGui's public and internal calls. Sliders are
// framed by two helpers: one sets the width so that the label still fits, the other draws the
// label after the slider and gives the slider's item record back. Menu entries remember where
// their vertices start, let ImGui draw the entry, then recolour the icon's vertices in the draw
// list. Child frames, images and buttons push style values around one ImGui call and pop them
// before returning. The select-all box keeps one flag in the window's state storage from frame to
// frame; the caller owns the selection itself.
static float _TextWidth (const char* begin, const char* end = nullptr)
{
  return std::ceil (ImGui::CalcTextSize (begin, end, false).x);
}

// ---- Sliders with labels on the right ----------------------------------------------------

void NARO_ImGui_SetNextItemWidthForLabel (const char* label)
{
  // Must run directly before the slider, since SetNextItemWidth applies to the next item only.
  // With 300 px available, an 80 px label, 4 px inner spacing and a wanted width of 250, the
  // slider gets min (300 - 84, 250) = 216 px and the label ends at the right edge.
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  float lw = _TextWidth (label, ImGui::FindRenderedTextEnd (label));
  if (lw > 0.0f)
    lw += g.Style.ItemInnerSpacing.x;

  const float avail = ImGui::GetContentRegionAvail ().x;
  // A width set by the caller through SetNextItemWidth wins over the window's current item width;
  // this function then overwrites it with the fitted one.
  float c = (g.NextItemData.HasFlags & ImGuiNextItemDataFlags_HasWidth) ? g.NextItemData.Width : window->DC.ItemWidth;
  // A negative width means "stop this far from the right edge", so it is turned into a real width
  // before it can be compared.
  if (c < 0.0f)
    c = std::max (1.0f, avail + c);
  c = std::trunc (c);

  const float w = std::min (avail - lw, c);
  // The lower limit keeps the slider usable in a narrow column, at the cost of the label: with
  // font size 13 and padding 3 it is 52 + 24 = 76 px.
  ImGui::SetNextItemWidth (std::max (w, 4.0f * g.FontSize + 8.0f * g.Style.FramePadding.y));
}

// Call directly after the slider: SameLine returns to its line, and LastItemData must still be the
// slider's. A label whose visible part is empty, such as "##id", draws nothing.
void NARO_ImGui_SliderLabel (const char* label)
{
  const char* end = ImGui::FindRenderedTextEnd (label);
  if (end == label)
    return;
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // The caller asks about the slider after this call: its item record comes back at the end.
  const ImGuiLastItemData slider = g.LastItemData;

  ImGui::SameLine (0.0f, g.Style.ItemInnerSpacing.x);
  const float  a    = ImGui::GetContentRegionAvail ().x;
  const ImVec2 size = ImGui::CalcTextSize (label, end, false);
  const float  lw   = std::ceil (size.x);
  // Shorten only when some room is left; with no width at all there is nothing to fit an ellipsis
  // into, so the label is drawn whole.
  if (lw > a && a > 0.0f)
  {
    // The baseline offset lines the text up with the text inside the framed slider, as the raw
    // drawing below does not add it.
    const ImVec2 min (window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImRect box (min, ImVec2 (min.x + a, min.y + size.y));
    ImGui::ItemSize (ImVec2 (a, size.y), 0.0f);
    if (ImGui::ItemAdd (box, 0))
    {
      ImGui::RenderTextEllipsis (window->DrawList, box.Min, box.Max, box.Max.x, label, end, &size);
      // The visible part may be followed by "##id", so it is copied into a string that ends where
      // the visible label ends.
      const std::string full (label, end);
      NARO_ImGui_SetHoverTip (full.c_str ());
    }
  }
  else
    ImGui::TextUnformatted (label, end);

  g.LastItemData = slider;
}

// The slider's own label is hidden behind "##" and drawn afterwards on the right. The id is hashed
// from that string, so two sliders with one label need different id scopes. The label must not be
// null.
bool NARO_ImGui_SliderInt (const char* label, int* value, int minimum, int maximum, const char* format)
{
  NARO_ImGui_SetNextItemWidthForLabel (label);
  const std::string hidden = std::string ("##") + label;
  const bool changed = ImGui::SliderInt (hidden.c_str (), value, minimum, maximum, format, 0);
  NARO_ImGui_SliderLabel (label);
  return changed;
}

bool NARO_ImGui_SliderFloat (const char* label, float* value, float minimum, float maximum, const char* format)
{
  NARO_ImGui_SetNextItemWidthForLabel (label);
  const std::string hidden = std::string ("##") + label;
  const bool changed = ImGui::SliderFloat (hidden.c_str (), value, minimum, maximum, format, 0);
  NARO_ImGui_SliderLabel (label);
  return changed;
}

// ---- Frames, images and columns ------------------------------------------------------------

static bool _BeginChildFrame (ImGuiID id, ImVec2 size, ImGuiChildFlags childFlags, ImGuiWindowFlags windowFlags)
{
  // BeginChild reads these style values while it opens the child, so they can be popped at once
  // and the child's contents use the normal style. As with any BeginChild, the caller calls
  // EndChild whatever the result is.
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImGui::PushStyleVar (ImGuiStyleVar_ChildRounding,   style.FrameRounding);
  ImGui::PushStyleVar (ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding,   style.FramePadding);
  // Without this flag ImGui gives a child without borders no padding, and the pushed FramePadding
  // would have no effect.
  const bool shown = ImGui::BeginChild (id, size, childFlags | ImGuiChildFlags_AlwaysUseWindowPadding, windowFlags);
  ImGui::PopStyleVar (3);
  return shown;
}

// Hashes the name in the current id scope, then shares the frame styling with NARO_ImGui_TextPair,
// which passes a number instead.
bool NARO_ImGui_BeginChildFrame (const char* id, ImVec2 size, ImGuiChildFlags childFlags, ImGuiWindowFlags windowFlags)
{
  return _BeginChildFrame (ImGui::GetID (id), size, childFlags, windowFlags);
}

void NARO_ImGui_Image (ImTextureID texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
                       const ImVec4& tint, const ImVec4& border)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  if (texture != ImTextureID_Invalid)
  {
    // The border's alpha decides whether there is one. It is at least 1 px thick even when the
    // style sets 0, and exactly 0 when no border is wanted.
    const float borderSize = border.w > 0.0f ? std::max (ImGui::GetStyle ().ImageBorderSize, 1.0f) : 0.0f;
    ImGui::PushStyleVar (ImGuiStyleVar_ImageBorderSize, borderSize);
    ImGui::PushStyleColor (ImGuiCol_Border, border);
    ImGui::ImageWithBg (ImTextureRef (texture), size, uv0, uv1, ImVec4 (0, 0, 0, 0), tint);
    ImGui::PopStyleColor ();
    ImGui::PopStyleVar ();
    return;
  }
  if (window->SkipItems)
    return;
  // No texture yet: keep the layout steady, and frame the empty place when a border is asked for.
  const float grow = border.w > 0.0f ? 2.0f : 0.0f;
  const ImRect box (window->DC.CursorPos, ImVec2 (window->DC.CursorPos.x + size.x + grow,
                                                  window->DC.CursorPos.y + size.y + grow));
  ImGui::ItemSize (box);
  if (ImGui::ItemAdd (box, 0) && border.w > 0.0f)
    window->DrawList->AddRect (box.Min, box.Max, ImGui::GetColorU32 (border), 0.0f, 0, 1.0f);
}

// Can be called for each row: a fixed two-column layout that is already open is kept as it is,
// whatever its id, and the current column does not change. Any other open layout is ended first.
// The last EndColumns is left to the caller.
void NARO_ImGui_Columns2 (const char* id)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  ImGuiOldColumns* columns = window->DC.CurrentColumns;
  if (columns != nullptr && columns->Count == 2 && (columns->Flags & ImGuiOldColumnFlags_NoResize) != 0)
    return;
  if (columns != nullptr)
    ImGui::EndColumns ();
  ImGui::BeginColumns (id, 2, ImGuiOldColumnFlags_NoResize);
}

// ---- Menu entries with coloured icons --------------------------------------------------------
// The UI library draws a menu entry's label and then its icon, both in Text.  The icon's glyphs
// are recoloured afterwards in the window's draw list: they are the Text-coloured vertices of
// the entry that lie in the icon column, left of the label column.  The columns are the
// menu's measured ones (known from the second frame of a menu on); while they are not known
// yet the icon and label overlap and the entry keeps the library's colours.

namespace
{
  // Snapshot taken before an entry is drawn, for use after it. The draw list pointer is kept
  // because opening a sub-menu changes the current window. While active is false, _EndIconEntry
  // does nothing.
  struct icon_recolor_s
  {
    ImDrawList* list   = nullptr;
    int         first  = 0;      // first vertex of the entry
    float       x      = 0.0f;   // entry's left edge (screen)
    ImU32       text   = 0;      // Text without alpha
    float       iconW  = 0.0f;
    bool        active = false;
  };
}

static icon_recolor_s _BeginIconEntry (const char* icon)
{
  icon_recolor_s r;
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  // Only vertical menus have the icon column; entries of a horizontal menu bar and entries without
  // an icon stay inactive.
  if (window->SkipItems || window->DC.LayoutType != ImGuiLayoutType_Vertical || icon == nullptr || icon[0] == '\0')
    return r;
  r.list   = window->DrawList;
  r.first  = r.list->VtxBuffer.Size;
  r.x      = window->DC.CursorPos.x;
  // Alpha is masked out because a disabled entry is drawn with the same Text colour at a lower
  // alpha, and its icon must still be recognised.
  r.text   = ImGui::GetColorU32 (ImGuiCol_Text) & ~IM_COL32_A_MASK;
  r.iconW  = ImGui::CalcTextSize (icon).x;
  r.active = true;
  return r;
}

static void _EndIconEntry (const icon_recolor_s& r, const ImVec4& iconColor, const ImGuiMenuColumns& columns)
{
  if (!r.active)
    return;
  const float iconLeft  = r.x + columns.OffsetIcon;
  const float iconRight = iconLeft + r.iconW;
  const float labelLeft = r.x + columns.OffsetLabel;
  if (labelLeft < iconRight)
    return;
  // The gap between icon and label is split in half. With the icon at 100 to 114 and the label at
  // 120, vertices from 97 up to but not including 117 count as icon, which leaves room for glyphs
  // that overhang their box.
  const float  limit = 0.5f * (iconRight + labelLeft);
  const ImU32  icon  = ImGui::ColorConvertFloat4ToU32 (iconColor);
  const float  iconA = static_cast<float> ((icon >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  for (int i = r.first; i < r.list->VtxBuffer.Size; ++i)
  {
    ImDrawVert& v = r.list->VtxBuffer[i];
    // Position alone is not enough: the highlight behind a hovered entry covers the same column,
    // and the colour test leaves it alone.
    if ((v.col & ~IM_COL32_A_MASK) != r.text || v.pos.x < iconLeft - 0.5f * (labelLeft - iconRight) || v.pos.x >= limit)
      continue;
    // The drawn alpha is multiplied by the icon colour's own, so a disabled entry stays dim: 153
    // with an icon alpha of 128 / 255 gives 76.8, stored as 77.
    const float a = static_cast<float> ((v.col >> IM_COL32_A_SHIFT) & 0xFF) * iconA;
    v.col = (icon & ~IM_COL32_A_MASK) | (static_cast<ImU32> (a + 0.5f) << IM_COL32_A_SHIFT);
  }
}

bool NARO_ImGui_BeginMenuEx (const char* label, const char* icon, const ImVec4& iconColor, bool enabled)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  const icon_recolor_s entry = _BeginIconEntry (icon);
  // An open sub-menu becomes the current window: the entry's columns are its parent's.
  const bool open = ImGui::BeginMenuEx (label, icon, enabled);
  _EndIconEntry (entry, iconColor, window->DC.MenuColumns);
  return open;
}

// MenuItemEx gets the check mark's state by value, so the flip is done here after a click. With a
// null selected the entry is a plain one without a mark, and the return value alone reports the
// click.
bool NARO_ImGui_MenuItemToggle (const char* label, const char* icon, const ImVec4& iconColor,
                                const char* shortcut, bool* selected, bool enabled)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  const icon_recolor_s entry = _BeginIconEntry (icon);
  const bool activated = ImGui::MenuItemEx (label, icon, shortcut, selected != nullptr && *selected, enabled);
  _EndIconEntry (entry, iconColor, window->DC.MenuColumns);
  if (activated && selected != nullptr)
    *selected = !*selected;
  return activated;
}

bool NARO_ImGui_MenuItemWithIcon (const char* label, const char* icon, const char* hint,
                                  const ImVec4& iconColor, const ImVec4& hintColor, bool enabled)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // Position and width are taken before MenuItemEx, which moves the cursor to the next entry.
  const float x0 = window->DC.CursorPos.x;
  const float y  = window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset;
  const float A  = ImGui::GetContentRegionAvail ().x;

  const icon_recolor_s entry = _BeginIconEntry (icon);
  const bool activated = ImGui::MenuItemEx (label, icon, nullptr, false, enabled);
  _EndIconEntry (entry, iconColor, window->DC.MenuColumns);

  if (hint != nullptr && hint[0] != '\0' && window->DC.LayoutType == ImGuiLayoutType_Vertical &&
      (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_Visible) != 0)
  {
    const ImGuiMenuColumns& columns = window->DC.MenuColumns;
    // Repeats the stretch ImGui applies when the menu is wider than its columns need. With font
    // size 16, a mark column at 150, columns 169 wide in 179 px and a 40 px hint, extra is 10, pad
    // 19 and the hint starts at x0 + 139, ending at the right edge.
    const float extra = std::max (0.0f, A - static_cast<float> (std::max (columns.TotalWidth, columns.NextTotalWidth)));
    const float pad   = std::trunc (g.FontSize * 1.2f);
    const float x     = x0 + columns.OffsetMark + pad + extra - _TextWidth (hint);
    // The entry's own disabled state ended inside MenuItemEx; it is applied again so that
    // GetColorU32 dims the hint too.
    if (!enabled)
      ImGui::BeginDisabled ();
    window->DrawList->AddText (ImVec2 (x, y), ImGui::GetColorU32 (hintColor), hint);
    if (!enabled)
      ImGui::EndDisabled ();
  }
  return activated;
}

// A clickable line made of a coloured icon and a label. Neither string may be null, as both go
// into std::string.
bool NARO_ImGui_TextPair (const char* icon, const char* label, const ImVec4& iconColor)
{
  ImGuiContext& g = *GImGui;
  const std::string spacedIcon  = std::string (" ") + icon;
  const std::string spacedLabel = std::string (label) + " ";
  const float iconW = _TextWidth (spacedIcon.c_str ());
  const ImVec2 size (iconW + _TextWidth (spacedLabel.c_str ()) + _TextWidth ("    "),
                     g.FontSize + g.Style.ItemSpacing.y + 2.0f * NARO_ImGui_UIScale);

  bool clicked = false;
  if (_BeginChildFrame (620616, size, ImGuiChildFlags_NavFlattened,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
  {
    // The icon's room is reserved first and its text is drawn last, over the selectable.
    // SpanAllColumns stretches the selectable to the left edge, so a click on the icon counts as
    // well, and the highlight does not cover the icon.
    const ImVec2 start = ImGui::GetCursorPos ();
    ImGui::Dummy (ImVec2 (iconW, g.FontSize + g.Style.ItemSpacing.y));
    ImGui::SameLine ();
    clicked = ImGui::Selectable (spacedLabel.c_str (), false, ImGuiSelectableFlags_SpanAllColumns);
    ImGui::SetCursorPos (start);
    ImGui::PushStyleColor (ImGuiCol_Text, iconColor);
    ImGui::TextUnformatted (spacedIcon.c_str ());
    ImGui::PopStyleColor ();
  }
  ImGui::EndChild ();
  return clicked;
}

// ---- Buttons -----------------------------------------------------------------------------

bool NARO_ImGui_MinimizeButton (void)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // Title bar items belong to the menu navigation layer. The layer, the item flag and the clip
  // rectangle are all put back below, or the window's later items would inherit them.
  const ImGuiNavLayer layer = window->DC.NavLayerCurrent;
  window->DC.NavLayerCurrent = ImGuiNavLayer_Menu;
  ImGui::PushItemFlag (ImGuiItemFlags_NoNavDefaultFocus, true);
  // The title bar lies outside the content's clip rectangle, so the new one replaces it instead of
  // being intersected with it.
  ImGui::PushClipRect (window->Pos, ImVec2 (window->Pos.x + window->SizeFull.x, window->Pos.y + window->TitleBarHeight), false);

  const float F = g.FontSize;
  // Leaves the rightmost place to the close button. In a 400 px window with font size 16 and
  // spacings of 4, the button covers 360 to 376 from the window's left edge.
  const ImVec2 at (window->Pos.x + window->SizeFull.x - (F + g.Style.FramePadding.x + g.Style.ItemInnerSpacing.x) - F,
                   window->Pos.y + g.Style.FramePadding.y);
  const bool pressed = NARO_ImGui_DrawMinimizeButton (window->GetID ("#MINIMIZE"), at);

  ImGui::PopClipRect ();
  ImGui::PopItemFlag ();
  window->DC.NavLayerCurrent = layer;
  return pressed;
}

bool NARO_ImGui_DrawMinimizeButton (ImGuiID id, const ImVec2& position)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  const float F = g.FontSize;
  const ImRect square (position, ImVec2 (position.x + F, position.y + F));
  ImRect hit = square;
  // A tiny window would be all button: shrink the hit area so its title can still be dragged.
  const ImVec2 visible = window->OuterRectClipped.GetSize ();
  // With font size 16 the limit is 384 square pixels; a window showing 20 x 16 gets a hit area of
  // 8 x 8 instead of 16 x 16. The drawing keeps the full square.
  if (visible.x * visible.y < 1.5f * F * F)
    hit.Expand (-std::trunc (F * 0.25f));

  const bool shown = ImGui::ItemAdd (hit, id);
  bool hovered = false, held = false;
  // Runs even when the item is clipped, so the button can still be activated from the keyboard;
  // only the drawing depends on shown.
  const bool pressed = ImGui::ButtonBehavior (hit, id, &hovered, &held);
  if (shown)
  {
    const ImVec2 c = square.GetCenter ();
    if (hovered)
      window->DrawList->AddCircleFilled (c, std::max (2.0f, F * 0.5f + 1.0f),
                                         ImGui::GetColorU32 (held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered));
    const float half = 0.35355f * F;
    const float y    = c.y - 0.5f + 0.25f * F;
    window->DrawList->AddLine (ImVec2 (c.x - 0.5f - half, y), ImVec2 (c.x - 0.5f + half, y),
                               ImGui::GetColorU32 (ImGuiCol_Text), 1.0f);
  }
  return pressed;
}

// A button that looks like an input frame. Its id comes from the text, so a caption that changes
// needs a fixed "###" part to remain the same item.
bool NARO_ImGui_KeybindButton (const char* text, ImVec2 size)
{
  ImGui::PushStyleColor (ImGuiCol_Button,        ImGui::GetStyleColorVec4 (ImGuiCol_FrameBg));
  ImGui::PushStyleColor (ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4 (ImGuiCol_FrameBgHovered));
  ImGui::PushStyleColor (ImGuiCol_ButtonActive,  ImGui::GetStyleColorVec4 (ImGuiCol_FrameBgActive));
  ImGui::PushStyleVar (ImGuiStyleVar_ButtonTextAlign, ImVec2 (0.0f, 0.0f));
  // Unlike a plain button, a width of 0 or less means the current item width, so it lines up with
  // sliders and fields.
  if (size.x <= 0.0f)
    size.x = std::trunc (ImGui::CalcItemWidth ());
  const bool pressed = ImGui::Button (text, size);
  ImGui::PopStyleVar ();
  ImGui::PopStyleColor (3);
  return pressed;
}

// ---- Select-all box --------------------------------------------------------------------------

bool NARO_ImGui_TriStateCheckbox (int state, int nextState)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // With -1 the states go round 0 (none), 1 (some), 2 (all) and back to 0. The caller applies the
  // next state when this returns true.
  if (nextState == -1)
    nextState = state == 0 ? 1 : state == 1 ? 2 : 0;

  // Must be hashed from the same string as the Checkbox below, or the hover test would look for
  // another item.
  const ImGuiID box        = window->GetID ("##selectall");
  const ImGuiID suppressId = ImGui::GetIDWithSeed ("##TriStatePreviewSuppressed", nullptr, box);
  ImGuiStorage* storage    = ImGui::GetStateStorage ();
  // The box has not been submitted yet in this frame, so its hover is usually known only from the
  // previous one.
  const ImGuiID hoveredId  = g.HoveredId != 0 ? g.HoveredId : g.HoveredIdPreviousFrame;
  const bool preview = hoveredId == box && nextState != state && !storage->GetBool (suppressId, false);

  // During a preview the box is drawn empty and the faint mark goes on top. The value Checkbox
  // flips here is thrown away.
  bool checked = !preview && state == 2;
  const bool mixed = !preview && state == 1;
  if (mixed)
    ImGui::PushItemFlag (ImGuiItemFlags_MixedValue, true);
  const bool clicked = ImGui::Checkbox ("##selectall", &checked);
  if (mixed)
    ImGui::PopItemFlag ();
  // The state shown without the preview: checked only when every row is.
  NARO_IMGUI_ITEM_INFO (box, "##selectall", (g.LastItemData.StatusFlags & ~ImGuiItemStatusFlags_Checked) |
                        ImGuiItemStatusFlags_Checkable | (state == 2 ? ImGuiItemStatusFlags_Checked : 0));

  // After a click the box shows the real state until the mouse has left it.
  if (clicked)
    storage->SetBool (suppressId, true);
  if (!ImGui::IsItemHovered ())
    storage->SetBool (suppressId, false);

  // A next state of 0 needs no mark, because the empty box is already its preview.
  if (preview && !clicked && nextState != 0)
  {
    const float side = g.FontSize + 2.0f * g.Style.FramePadding.y;
    const ImVec2 min = g.LastItemData.Rect.Min;
    ImVec4 color = g.Style.Colors[ImGuiCol_CheckMark];
    color.w *= 0.45f;
    const ImU32 col = ImGui::GetColorU32 (color);
    if (nextState == 1)
    {
      // With a side of 22 px the padding is 6 and the square 10 px; the check mark below gets
      // padding 3 and 16 px, the proportions ImGui uses for its own marks.
      const float pad = std::max (1.0f, std::trunc (side / 3.6f));
      window->DrawList->AddRectFilled (ImVec2 (min.x + pad, min.y + pad), ImVec2 (min.x + side - pad, min.y + side - pad),
                                       col, g.Style.FrameRounding);
    }
    else
    {
      const float pad = std::max (1.0f, std::trunc (side / 6.0f));
      ImGui::RenderCheckMark (window->DrawList, ImVec2 (min.x + pad, min.y + pad), col, side - 2.0f * pad);
    }
  }
  return clicked;
}
