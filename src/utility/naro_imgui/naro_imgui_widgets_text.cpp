// Text and label widgets of the program's widget layer, and the line-breaking rule of the
// rich text.  Index:
//   - Small helpers
//   - Spacing, coloured text, argument text
//   - Check boxes and radio buttons with wrapping labels
//   - Line breaking (pure)
//   - Rich text with links
//   - Clickable separator
#include "naro_imgui_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "naro_imgui_hover.h"
#include "naro_imgui_item_hooks.h"
#include "../ov_utility/naro_process_state.h"

// ---- Small helpers -------------------------------------------------------------------------

// Width of [begin, end) at the current font size, rounded up (the layer's "text width").
static float _TextWidth (const char* begin, const char* end = nullptr)
{
  return std::ceil (ImGui::CalcTextSize (begin, end, false).x);
}

// End of a label's visible part (its first "##").
static const char* _VisibleEnd (const char* label)
{
  return ImGui::FindRenderedTextEnd (label, nullptr);
}

// Unformatted text that takes no extra width when clipped, as every piece of a line is drawn.
static void _DrawPiece (const char* begin, const char* end)
{
  ImGui::TextEx (begin, end, ImGuiTextFlags_NoWidthForLargeClippedText);
}

// ---- Spacing, coloured text, argument text -----------------------------------------------

void NARO_ImGui_Spacing (float fraction)
{
  ImGuiContext& g = *GImGui;
  if (g.CurrentWindow->SkipItems)
    return;
  // A fraction of one text line, used both ways so that it also works between items on one line:
  // font size 16, spacing 4 and 0.25 give 5 px.
  const float side = (g.FontSize + g.Style.ItemSpacing.y) * fraction;
  ImGui::ItemSize (ImVec2 (side, side));
}

void NARO_ImGui_SpacingSmall (void) { NARO_ImGui_Spacing (0.25f); }

void NARO_ImGui_ColoredText (const ImVec4& color, const char* text)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow ();
  // A negative wrap position means no wrapping. Only then is wrapping at the window's edge
  // switched on, so a wrap position set by the caller stays in force.
  const bool setWrap = window->DC.TextWrapPos < 0.0f;
  if (setWrap)
    ImGui::PushTextWrapPos (0.0f);
  ImGui::PushStyleColor (ImGuiCol_Text, color);
  ImGui::TextUnformatted (text != nullptr ? text : "");
  ImGui::PopStyleColor ();
  if (setWrap)
    ImGui::PopTextWrapPos ();
}

void NARO_ImGui_ColoredTextEllipsis (const ImVec4& color, const char* text)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (text == nullptr)
    text = "";
  const float w = _TextWidth (text);
  const float a = ImGui::GetContentRegionAvail ().x;
  ImGui::PushStyleColor (ImGuiCol_Text, color);
  if (w > a && a > 0.0f)
  {
    // RenderTextEllipsis writes straight to the draw list and does not check for a skipped window
    // itself. The Dummy after it reserves the line, as raw drawing does not move the cursor.
    if (!window->SkipItems)
    {
      const ImVec2 min = window->DC.CursorPos;
      const ImVec2 max (min.x + a, min.y + g.FontSize);
      ImGui::RenderTextEllipsis (window->DrawList, min, max, max.x, text, nullptr, nullptr);
    }
    ImGui::Dummy (ImVec2 (a, g.FontSize));
    ImGui::PopStyleColor ();
    NARO_ImGui_SetHoverTip (text);
    return;
  }
  ImGui::TextUnformatted (text);
  ImGui::PopStyleColor ();
}

// Width for a framed field that must show the longest label: the text, padding on both sides and a
// square as high as the frame, the size of a combo's arrow. A 90 px label with font size 16 and
// padding 4 x 3 needs 90 + 8 + 22 = 120. Null labels are skipped, and an empty list gives at least
// minWidth.
float NARO_ImGui_CalcMaxTextWidth (std::span<const char* const> labels, float minWidth)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  float widest = 0.0f;
  for (const char* label : labels)
    if (label != nullptr)
      widest = std::max (widest, _TextWidth (label, _VisibleEnd (label)));
  const float frameHeight = ImGui::GetFontSize () + 2.0f * style.FramePadding.y;
  return std::max (minWidth, widest + 2.0f * style.FramePadding.x + frameHeight);
}

// Draws a format with {0} to {9} replaced by coloured arguments. "Uses {0} of {1}" becomes four
// pieces on one line: "Uses ", the first argument, " of " and the second. Doubled braces give one
// brace, and anything else, such as "{10}", stays literal.
void NARO_ImGui_TextArgs (const char* format, std::span<const char* const> args, const ImVec4& argColor)
{
  if (format == nullptr)
    format = "";
  // The group makes all pieces one item, so the caller can ask about hovering the whole text.
  ImGui::BeginGroup ();
  bool first = true;
  auto draw = [&first] (const char* begin, const char* end) {
    if (!first)
      ImGui::SameLine (0.0f, 0.0f);
    first = false;
    _DrawPiece (begin, end);
  };
  std::string pending;
  for (const char* p = format; *p != '\0'; )
  {
    // Tested before the placeholder, so "{{0}}" prints "{0}" and does not insert an argument.
    if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}'))
    {
      pending.push_back (p[0]);
      p += 2;
    }
    else if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}')
    {
      // Literal text is collected and drawn just before an argument, to keep the order and avoid
      // one item per character.
      if (!pending.empty ())
      {
        draw (pending.data (), pending.data () + pending.size ());
        pending.clear ();
      }
      const size_t n = static_cast<size_t> (p[1] - '0');
      // A missing, null or empty argument draws nothing, but its placeholder is still removed.
      if (n < args.size () && args[n] != nullptr && args[n][0] != '\0')
      {
        ImGui::PushStyleColor (ImGuiCol_Text, argColor);
        draw (args[n], nullptr);
        ImGui::PopStyleColor ();
      }
      p += 3;
    }
    else
      pending.push_back (*p++);
  }
  if (!pending.empty ())
    draw (pending.data (), pending.data () + pending.size ());
  // With no piece drawn the group would have no height, so an empty line takes its place.
  if (first)
    ImGui::NewLine ();
  ImGui::EndGroup ();
}

void NARO_ImGui_TextArg (const char* format, const char* arg, const ImVec4& argColor)
{
  const char* args[] = { arg };
  NARO_ImGui_TextArgs (format, args, argColor);
}

// Follows the layout of ImGui's Checkbox: with font size 16, padding 3, inner spacing 4 and a 60
// px label it is 22 + 4 + 60 = 86. Without a visible label only the square counts.
float NARO_ImGui_CalcCheckboxWidth (const char* label)
{
  const ImGuiStyle& style = ImGui::GetStyle ();
  float width = ImGui::GetFontSize () + 2.0f * style.FramePadding.y;
  const float lw = label != nullptr ? _TextWidth (label, _VisibleEnd (label)) : 0.0f;
  if (lw > 0.0f)
    width += style.ItemInnerSpacing.x + lw;
  return width;
}

bool NARO_ImGui_SameLineIfFits (float width)
{
  // The room left can only be measured from the place after the last item, so SameLine comes
  // first. If the width does not fit, NewLine ends that line again without leaving an empty one.
  ImGui::SameLine ();
  if (ImGui::GetContentRegionAvail ().x >= width)
    return true;
  ImGui::NewLine ();
  return false;
}

// Draws the label beside the box just submitted, wrapped at the window's edge. Plain text has no
// button behaviour, so the click is tested by hand and counts when the mouse goes down, not on
// release.
bool NARO_ImGui_ClickableLabel (const char* label)
{
  ImGui::SameLine (0.0f, ImGui::GetStyle ().ItemInnerSpacing.x);
  ImGui::PushTextWrapPos (0.0f);
  ImGui::TextUnformatted (label, _VisibleEnd (label));
  ImGui::PopTextWrapPos ();
  NARO_IMGUI_ITEM_INFO (GImGui->LastItemData.ID, label, GImGui->LastItemData.StatusFlags);
  return ImGui::IsItemHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Left);
}

// ---- Check boxes and radio buttons with wrapping labels -----------------------------------

bool NARO_ImGui_Checkbox (const char* label, bool* value)
{
  // ImGui's own check box does not wrap its label, so it is used only when box and label fit on
  // the line.
  if (NARO_ImGui_CalcCheckboxWidth (label) <= ImGui::GetContentRegionAvail ().x)
    return ImGui::Checkbox (label, value);

  // The box in the wrapped form has a fixed hidden name; the label's id scope keeps several of
  // them apart. The group lets the caller treat box and label as one item.
  ImGui::PushID (label);
  ImGui::BeginGroup ();
  bool changed = ImGui::Checkbox ("##NARO_Checkbox", value);
  if (NARO_ImGui_ClickableLabel (label))
  {
    *value  = !*value;
    changed = true;
  }
  ImGui::EndGroup ();
  ImGui::PopID ();
  return changed;
}

// Writes the value only when the button is chosen. The result is true on each choice, even if that
// value was already set.
bool NARO_ImGui_RadioButton (const char* label, int* value, int buttonValue)
{
  if (NARO_ImGui_CalcCheckboxWidth (label) <= ImGui::GetContentRegionAvail ().x)
  {
    if (!ImGui::RadioButton (label, *value == buttonValue))
      return false;
    *value = buttonValue;
    return true;
  }

  ImGui::PushID (label);
  ImGui::BeginGroup ();
  bool chosen = ImGui::RadioButton ("##NARO_RadioButton", *value == buttonValue);
  // The |= has no short cut: the label must be drawn even when the button itself was pressed.
  chosen |= NARO_ImGui_ClickableLabel (label);
  ImGui::EndGroup ();
  ImGui::PopID ();
  if (chosen)
    *value = buttonValue;
  return chosen;
}

// ---- Line breaking (pure) ----------------------------------------------------------------

static bool _IsSpace (unsigned int c) { return c == ' ' || c == '\t'; }

static bool _InAny (unsigned int c, std::initializer_list<unsigned int> set)
{
  for (unsigned int v : set)
    if (v == c)
      return true;
  return false;
}

// Scripts written without spaces between words: a line may break between their characters.
static bool _IsWideScript (unsigned int c)
{
  // Hangul syllables (0xAC00 to 0xD7A3) are not included, so Korean text breaks at its spaces.
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3001 && c <= 0x312F) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Closing marks, iteration marks and small kana: never the first character of a line.
static bool _MayNotStartLine (unsigned int c)
{
  if (c < 0x80)
    return _InAny (c, { ')', ']', '}', '.', ',', ';', ':', '!', '?', '%' });
  if ((c >= 0x30FB && c <= 0x30FE) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF63 && c <= 0xFF65))
    return true;
  return _InAny (c, { 0x2019, 0x201D, 0x2025, 0x2026, 0x3001, 0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F,
                      0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0x301E, 0x301F, 0x3041, 0x3043, 0x3045, 0x3047,
                      0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096, 0x309D, 0x309E, 0x30A1,
                      0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6,
                      0xFF01, 0xFF05, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61,
                      0xFF9E, 0xFF9F });
}

// Opening brackets and quotes: never the last character of a line.
static bool _MayNotEndLine (unsigned int c)
{
  if (c < 0x80)
    return c == '(' || c == '[' || c == '{';
  return _InAny (c, { 0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A,
                      0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF62 });
}

// Tells whether a line may end at breakPos, which must lie between two UTF-8 characters. The tests
// go from strong to weak: spaces and punctuation allow a break, two characters of ordinary scripts
// forbid it, and the start and end rules matter only next to a wide character. "and/or" may break
// after the slash, but not inside "and".
bool NARO_ImGui_IsLineBreakAllowed (const char* lineStart, const char* breakPos, const char* lineEnd)
{
  if (breakPos <= lineStart || breakPos >= lineEnd)
    return true;

  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the previous
  // character; for a three-byte character that is two extra steps.
  const char* prevStart = breakPos - 1;
  while (prevStart > lineStart && (static_cast<unsigned char> (*prevStart) & 0xC0) == 0x80)
    --prevStart;
  unsigned int prev = 0, next = 0;
  ImTextCharFromUtf8 (&prev, prevStart, lineEnd);
  ImTextCharFromUtf8 (&next, breakPos, lineEnd);

  if (_IsSpace (next) || _IsSpace (prev))
    return true;
  if (_InAny (prev, { '.', ',', ';', ':', '!', '?', '"', ')', '-', '/' }))
    return true;
  if (!_IsWideScript (prev) && !_IsWideScript (next))
    return false;
  if (_MayNotStartLine (next) || _MayNotEndLine (prev))
    return false;
  return true;
}

// ---- Rich text with links ------------------------------------------------------------------

namespace
{
  // A run of text of one kind. Segments follow one another on the same line, so a change of kind
  // is not a place to break.
  struct rich_segment_s
  {
    std::string text;
    int         link = -1;  // -1 plain, else the link's number in order of appearance
  };
}

// Splits the text into plain and link segments; the list starts with one empty plain segment.
static std::vector<rich_segment_s> _ParseRichText (const char* text, std::span<const char* const> prefixes)
{
  // "See [docs] now" gives "See ", link 0 with "docs" and " now". There is always a last segment
  // to append to: it exists from the start, and closing a link adds a new plain one.
  std::vector<rich_segment_s> segments (1);
  int  nextLink = 0;
  bool inLink   = false;
  for (const char* p = text; *p != '\0'; )
  {
    if ((p[0] == '[' && p[1] == '[') || (p[0] == ']' && p[1] == ']'))
    {
      // Doubled brackets print one bracket and neither open nor close a link, so they are tested
      // first.
      segments.back ().text.push_back (p[0]);
      p += 2;
    }
    else if (p[0] == '[' && !inLink && std::strchr (p + 1, ']') != nullptr)
    {
      rich_segment_s link;
      link.link = nextLink++;
      // Prefixes are matched by link number; a link beyond the list or with a null prefix shows
      // only its own text.
      if (static_cast<size_t> (link.link) < prefixes.size () && prefixes[link.link] != nullptr)
        link.text = std::string (prefixes[link.link]) + "\xC2\xA0";  // no-break space: prefix and link stay together
      segments.push_back (std::move (link));
      inLink = true;
      ++p;
    }
    else if (p[0] == ']' && inLink)
    {
      segments.emplace_back ();
      inLink = false;
      ++p;
    }
    else
      segments.back ().text.push_back (*p++);
  }
  return segments;
}

static bool _HasNonBlank (const char* begin, const char* end)
{
  for (const char* p = begin; p < end; ++p)
    if (*p != ' ' && *p != '\t')
      return true;
  return false;
}

// Returns the number of the link clicked in this frame, or -1. Each segment is cut into pieces
// that fit the line, and each piece is its own item. A link wrapped over two lines is therefore
// two items that report the same number. Without interactive, links are only coloured and the
// result is -1.
int NARO_ImGui_TextRichLink (const char* text, std::span<const char* const> prefixes, const ImVec4& linkColor,
                             bool interactive)
{
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (window->SkipItems || text == nullptr)
    return -1;

  const std::vector<rich_segment_s> segments = _ParseRichText (text, prefixes);

  const float x0 = ImGui::GetCursorPosX ();
  // The right limit, in the same window coordinates as the cursor. Without a positive wrap
  // position it is the edge of the content region.
  const float W  = window->DC.TextWrapPos > 0.0f ? window->DC.TextWrapPos
                                                 : ImGui::GetCursorPosX () + ImGui::GetContentRegionAvail ().x;
  ImGui::PushID (text);
  bool continuing = false;
  bool drawn      = false;
  int  linkPiece  = 0;
  int  clicked    = -1;
  ImFont* font    = ImGui::GetFont ();

  for (const rich_segment_s& segment : segments)
  {
    const char* p   = segment.text.data ();
    const char* end = p + segment.text.size ();
    while (p < end)
    {
      if (*p == '\n')
      {
        // After a piece the cursor is already on the next line, so the first line feed only ends
        // that line. In "a\n\nb" the second one finds nothing to end and adds the empty line.
        if (!continuing)
          ImGui::NewLine ();
        ++p;
        continuing = false;
        continue;
      }
      const char* E = static_cast<const char*> (std::memchr (p, '\n', static_cast<size_t> (end - p)));
      if (E == nullptr)
        E = end;
      if (continuing)
        ImGui::SameLine (0.0f, 0.0f);
      else if (drawn)
        ImGui::SetCursorPosX (x0);

      // The width is what remains on this line after earlier segments; max keeps it from going
      // negative when they have used it up.
      const char* B = font->CalcWordWrapPosition (g.FontSize, p, E, std::max (0.0f, W - ImGui::GetCursorPosX ()));
      if (continuing)
      {
        // CalcWordWrapPosition cuts inside a word that is wider than the space it is given. With
        // 30 px left, a 90 px word after a link would be split; such a cut is refused and the word
        // goes to a new line, where the break is worked out again with the full width.
        const bool stays = B > p && NARO_ImGui_IsLineBreakAllowed (p, B, E) && (B >= E || _HasNonBlank (p, B));
        if (!stays)
        {
          ImGui::NewLine ();
          ImGui::SetCursorPosX (x0);
          // Spaces at the break would otherwise indent the new line.
          while (p < E && (*p == ' ' || *p == '\t'))
            ++p;
          if (p >= E)
          {
            continuing = false;
            continue;
          }
          B = font->CalcWordWrapPosition (g.FontSize, p, E, std::max (0.0f, W - x0));
        }
      }
      // Every piece draws at least one character, so a very narrow column never stalls.
      if (B <= p)
      {
        unsigned int c = 0;
        B = p + std::max (1, ImTextCharFromUtf8 (&c, p, E));
      }

      if (segment.link < 0)
        _DrawPiece (p, B);
      else if (!interactive)
      {
        ImGui::PushStyleColor (ImGuiCol_Text, linkColor);
        _DrawPiece (p, B);
        ImGui::PopStyleColor ();
      }
      else
      {
        // Saved before Selectable moves the cursor. The selectable has only a hidden name and
        // supplies click and highlight; the visible text is drawn over it at this position.
        const ImVec2 at (window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
        // Each piece needs its own id, because the pieces of one link share the hidden name.
        ImGui::PushID (linkPiece++);
        const ImVec2 size = B > p ? ImGui::CalcTextSize (p, B, false) : ImVec2 (0.0f, g.FontSize);
        if (ImGui::Selectable ("##NARO_TextRichLink", false, 0, size))
          clicked = segment.link;
        NARO_IMGUI_ITEM_INFO (g.LastItemData.ID, std::string (p, B).c_str (), g.LastItemData.StatusFlags);
        ImGui::PopID ();
        // An item can also count as hovered through keyboard focus; the rectangle test limits the
        // hand cursor to the mouse.
        if (ImGui::IsItemHovered () && ImGui::IsMouseHoveringRect (g.LastItemData.Rect.Min, g.LastItemData.Rect.Max))
        {
          ImGui::SetMouseCursor (ImGuiMouseCursor_Hand);
          // Cleared while the mouse is over a link; this function does not set it back.
          NARO_MouseDragMoveAllowed = false;
        }
        if (linkColor.w != 0.0f && B > p)
        {
          ImDrawList* list = window->DrawList;
          const ImVec4 clip (list->GetClipRectMin ().x, list->GetClipRectMin ().y, list->GetClipRectMax ().x,
                             list->GetClipRectMax ().y);
          list->AddText (list->_Data->Font, list->_Data->FontSize, at, ImGui::GetColorU32 (linkColor), p, B, 0.0f,
                         &clip);
        }
      }

      // A piece that reached the end of its text leaves the line open for the next segment; one
      // cut earlier was wrapped, and the spaces at the break are dropped below.
      continuing = B >= E;
      drawn      = true;
      p = B;
      while (p < E && (*p == ' ' || *p == '\t'))
        ++p;
    }
  }
  ImGui::PopID ();
  return clicked;
}

// ---- Clickable separator -----------------------------------------------------------------

bool NARO_ImGui_ClickableSeparator (const char* label, const bool* arrow)
{
  // A separator whose label works as a button. The arrow only chooses the drawing and is not
  // changed here: the caller flips it when the result is true. A null arrow draws none.
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (window->SkipItems)
    return false;
  const ImGuiStyle& style = g.Style;

  // With an arrow the label is shifted right by enough spaces for it; "###" keeps the id.
  char shown[256];
  const char* display = label;
  if (arrow != nullptr)
  {
    const float s = _TextWidth (" ");
    // Spaces that cover the arrow and its gap: with inner spacing 4, font size 16 and a 4 px
    // space, 20 / 4 = 5. The max avoids dividing by a width of zero.
    int n = static_cast<int> (std::ceil ((style.ItemInnerSpacing.x + g.FontSize) / std::max (s, 1.0f)));
    n = std::clamp (n, 1, 16);
    std::snprintf (shown, sizeof (shown), "%*s%s###%s", n, "", label, label);
    display = shown;
  }

  const ImVec2 labelSize = ImGui::CalcTextSize (display, nullptr, true);
  const float  lw = std::ceil (labelSize.x), lh = labelSize.y;
  const ImVec2 start = window->DC.CursorPos;
  // From here to labelX the layout of ImGui's SeparatorText is repeated, so that the button lies
  // exactly on the label. With a 16 px text, padding 3 and alignment 0.5, H is 22 and the label
  // starts 3 px down. Any change to how the separator is drawn must be matched here.
  const float  H = std::max (2.0f * style.SeparatorTextPadding.y + lh, style.SeparatorTextBorderSize);
  const float  labelY = start.y + std::floor ((H - lh) * style.SeparatorTextAlign.y + 0.5f);
  const float  right  = start.x + ImGui::GetContentRegionAvail ().x;
  const float  freeW  = std::max (0.0f, right - start.x - 2.0f * style.SeparatorTextPadding.x);
  const float  labelX = start.x + style.SeparatorTextPadding.x + std::max (0.0f, (freeW - lw) * style.SeparatorTextAlign.x);

  ImGui::PushID (label);
  // The button comes before the drawing so that its hover and press colours apply in the same
  // frame. Then the cursor returns to the start and the separator takes up the space as if there
  // were no button.
  ImGui::SetCursorScreenPos (ImVec2 (labelX, labelY));
  // InvisibleButton asserts on a size of zero, which an empty label would give.
  const bool pressed = ImGui::InvisibleButton ("##clickable_sep", ImVec2 (std::max (lw, 1.0f), std::max (lh, 1.0f)));
  const bool hovered = ImGui::IsItemHovered ();
  const bool held    = ImGui::IsItemActive ();
  ImGui::PopID ();
  ImGui::SetCursorScreenPos (start);

  const ImGuiCol slot = held ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Text;
  const ImVec4 color = style.Colors[slot];
  ImGui::PushStyleColor (ImGuiCol_Text, color);
  ImGui::SeparatorText (display);
  ImGui::PopStyleColor ();

  if (arrow != nullptr)
  {
    const ImU32 col = ImGui::GetColorU32 (color);
    if ((col & IM_COL32_A_MASK) != 0)
    {
      const float F  = g.FontSize;
      // The arrow is centred half a font size into the label, inside the leading spaces.
      const float cx = labelX + F * 0.5f;
      const float cy = std::floor (start.y + H * 0.5f + 1.0f);
      // True points right, false points down; both are the same triangle, 0.48 of the font size
      // from base to tip.
      if (*arrow)
        window->DrawList->AddTriangleFilled (ImVec2 (cx + 0.24f * F, cy), ImVec2 (cx - 0.24f * F, cy + 0.27712f * F),
                                             ImVec2 (cx - 0.24f * F, cy - 0.27712f * F), col);
      else
        window->DrawList->AddTriangleFilled (ImVec2 (cx, cy + 0.24f * F), ImVec2 (cx - 0.27712f * F, cy - 0.24f * F),
                                             ImVec2 (cx + 0.27712f * F, cy - 0.24f * F), col);
    }
  }
  return pressed;
}

// ---- Growable text field -------------------------------------------------------------------

static int _GrowableResize (ImGuiInputTextCallbackData* data)
{
  // Called by ImGui when the edited text no longer fits the buffer. Resizing may move the string's
  // memory, so Buf must be set to the new address before returning, or ImGui would go on writing
  // to the old one.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
  {
    std::string* text = static_cast<std::string*> (data->UserData);
    text->resize (static_cast<size_t> (data->BufTextLen), '\0');
    data->Buf = text->data ();
  }
  return 0;
}

// Pass the same value to NARO_ImGui_PopReadOnlyItem: the push depends on it, and unequal calls
// would unbalance ImGui's item flag stack.
void NARO_ImGui_PushReadOnlyItem (bool readOnly)
{
  if (readOnly)
    ImGui::PushItemFlag (ImGuiItemFlags_ReadOnly, true);
}

void NARO_ImGui_PopReadOnlyItem (bool readOnly)
{
  if (readOnly)
    ImGui::PopItemFlag ();
}

// Edits a std::string in place. The buffer size is capacity () + 1, as ImGui counts the closing
// zero and the string does not. The string's address travels as user data, which is how
// _GrowableResize reaches it.
bool NARO_ImGui_InputTextGrowable (const char* id, std::string& text, ImGuiInputTextFlags flags, const char* hint)
{
  const bool readOnly = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
  flags |= ImGuiInputTextFlags_CallbackResize;
  NARO_ImGui_PushReadOnlyItem (readOnly);
  const bool changed = hint != nullptr
    ? ImGui::InputTextWithHint (id, hint, text.data (), text.capacity () + 1, flags, _GrowableResize, &text)
    : ImGui::InputText (id, text.data (), text.capacity () + 1, flags, _GrowableResize, &text);
  NARO_ImGui_PopReadOnlyItem (readOnly);
  return changed;
}
