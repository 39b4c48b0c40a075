// Hover tips and status-bar hover texts (see naro_imgui_hover.h).
#include "naro_imgui_hover.h"

#include <windows.h>

#include <imgui_internal.h>

#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_clock.h"
#include "../ov_utility/naro_messages.h"
#include "naro_imgui_style.h"
#include "../ov_utility/naro_process_state.h"
#include "naro_imgui_d3d11.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/ov_text.h"
#include "naro_imgui_impl_win32.h"
#include "../ov_utility/naro_program_hooks.h"

// ---- State ---------------------------------------------------------------------------

bool        NARO_ImGui_HoverTipRequested = false;
uint32_t    NARO_ImGui_HoverTipStartMs   = 0;
ImVec2      NARO_ImGui_HoverTipMousePos  = ImVec2 (0.0f, 0.0f);
std::string NARO_StatusBar_Prefix;
std::string NARO_StatusBar_HoverText;
float       NARO_StatusBar_LeftWidth     = 0.0f;
ImVec2      NARO_ImGui_MainWindowSize    = ImVec2 (0.0f, 0.0f);

// The last shortening: available width, the text as given and what it became.
static float       s_cacheWidth = -1.0f;
static std::string s_cacheText;
static std::string s_cacheResult;

// ---- Seam -------------------------------------------------------------------------------

static void _ArmTimer (uint32_t id, uint32_t ms)
{
  // With no notification window yet, nothing is armed and the tip waits for whatever next wakes
  // the loop. SetTimer with an id already in use replaces that timer, so restarts during a long
  // mouse move leave one pending wake-up.
  if (NARO_Notify_hWnd != nullptr)
    SetTimer (NARO_Notify_hWnd, id, ms, nullptr);
}

// Not null at any time, because the setter maps null to the default; the widget calls it
// unchecked.
static NARO_HoverTipTimer_pfn s_armTimer = _ArmTimer;

void NARO_ImGui_SetHoverTipTimer (NARO_HoverTipTimer_pfn arm) { s_armTimer = arm != nullptr ? arm : _ArmTimer; }

// ---- Rules -------------------------------------------------------------------------------

NARO_HoverTipStep NARO_ImGui_HoverTipStep (uint32_t start, uint32_t now, bool moved)
{
  // With start 1000, a move at 1300 restarts the delay, while a move at 1600 falls through to
  // Show. The zero test comes first because 0 means that no delay runs, not a start at time zero.
  if (start == 0 || (moved && ! NARO_ClockPassed (now, start + NARO_HOVER_TIP_DELAY_MS)))
    return NARO_HoverTip_Restart;
  if (NARO_ClockPassed (now, start + NARO_HOVER_TIP_DELAY_MS))
    return NARO_HoverTip_Show;
  return NARO_HoverTip_Wait;
}

std::string NARO_ImGui_ShortenHoverText (std::string_view text, float available, NARO_TextWidth_pfn width)
{
  if (width (text) <= available)
    return std::string (text);
  if (text.size () <= 3)
    return { };
  // The three bytes dropped from the fitting prefix pay for the three dots, so the ellipsis itself
  // is not measured. At 10 pixels a byte and 80 available, "Hello World" fails at 11, 10 and 9
  // bytes, fits at 8 and becomes "Hello...".
  for (size_t l = text.size (); l >= 4; --l)
  {
    // Only lengths that end on a character boundary are measured.
    if (OV_UTF8PrefixLength (text, l) != l)
      continue;
    if (width (text.substr (0, l)) <= available)
      return std::string (text.substr (0, OV_UTF8PrefixLength (text, l - 3))) + "...";
  }
  return std::string (text.substr (0, OV_UTF8PrefixLength (text, 4)));
}

static float _TextWidth (std::string_view text)
{
  // A string_view need not end in a NUL, so the end pointer is passed as well.
  return ImGui::CalcTextSize (text.data (), text.data () + text.size ()).x;
}

// ---- Widgets ---------------------------------------------------------------------------

bool NARO_ImGui_SetHoverTip (std::string_view text, bool forceTooltip, bool allowWhenDisabled, bool placeAtItem)
{
  const bool hovered = ImGui::IsItemHovered (allowWhenDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0);
  // Text behind an embedded NUL is dropped, as "%s" would drop it; without a NUL, find gives npos
  // and the text stays whole.
  text = text.substr (0, text.find ('\0'));
  if (!hovered || text.empty ())
    return hovered;

  if (!*NARO_UISettings ().tooltips && !forceTooltip)
  {
    NARO_StatusBar_Prefix = NARO_Translate ("Info: ");
    NARO_ImGui_SetHoverText (text, true);
    return hovered;
  }

  // Inverted colours: the text colour becomes the background and the window's background
  // the text.
  const ImVec4 windowBg = ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg);
  ImGui::PushStyleColor (ImGuiCol_PopupBg, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
  ImGui::PushStyleColor (ImGuiCol_Text,    windowBg);
  // Set while the delay still runs too: otherwise the main loop would zero the start time after
  // this frame and the tip would never come due.
  NARO_ImGui_HoverTipRequested = true;

  const ImGuiContext& g     = *ImGui::GetCurrentContext ();
  const ImVec2        mouse = ImGui::GetIO ().MousePos;
  const bool          moved = mouse.x != NARO_ImGui_HoverTipMousePos.x || mouse.y != NARO_ImGui_HoverTipMousePos.y;
  const uint32_t      now   = static_cast<uint32_t> (NARO_CurrentTimeMs.load ());
  switch (NARO_ImGui_HoverTipStep (NARO_ImGui_HoverTipStartMs, now, moved))
  {
    // The position is stored here and not per frame, so a move is measured against where the delay
    // began.
    case NARO_HoverTip_Restart:
      NARO_ImGui_HoverTipStartMs  = now;
      NARO_ImGui_HoverTipMousePos = mouse;
      s_armTimer (NARO_TIMER_HOVER_TIP, NARO_HOVER_TIP_TIMER_MS);
      break;
    case NARO_HoverTip_Show:
    {
      if (placeAtItem)
      {
        const float  s      = ImGui::GetStyle ().MouseCursorScale;
        // With keyboard or gamepad navigation the mouse may be far away, so the tip is anchored to
        // the item's corner.
        const bool   nav    = g.NavCursorVisible && g.NavHighlightItemUnderNav;
        const ImVec2 anchor = nav ? ImGui::GetItemRectMin () : mouse;
        // The pivot (0, 1) puts the tip's lower left corner on this point: at scale 1 and mouse
        // (200, 300) that is (216, 290), up and to the right of the cursor.
        ImGui::SetNextWindowPos (ImVec2 (anchor.x + 16.0f * s, anchor.y - 10.0f * s), ImGuiCond_Always, ImVec2 (0.0f, 1.0f));
      }
      // The view is copied to gain a terminator, and passed through "%s" so that a percent sign in
      // the text is not read as a format.
      const std::string narrow (text);
      ImGui::SetTooltip ("%s", narrow.c_str ());
      break;
    }
    case NARO_HoverTip_Wait:
      break;
  }
  // Both colours were pushed ahead of the switch, so the restart and wait paths must pass here as
  // well.
  ImGui::PopStyleColor (2);
  return hovered;
}

void NARO_ImGui_SetHoverText (std::string_view text, bool force)
{
  if (!ImGui::IsItemHovered ())
    return;
  if (!force && !NARO_StatusBar_HoverText.empty ())
    return;
  if (*NARO_UISettings ().serviceMode)
    return;

  const float available = NARO_ImGui_MainWindowSize.x - NARO_StatusBar_LeftWidth;
  // Shortening may measure the text once per length, so an unchanged text and width reuse the last
  // result.
  if (available != s_cacheWidth || text != s_cacheText)
  {
    s_cacheWidth  = available;
    s_cacheText   = std::string (text);
    s_cacheResult = NARO_ImGui_ShortenHoverText (text, available, _TextWidth);
  }
  NARO_StatusBar_HoverText = s_cacheResult;
}

void NARO_ImGui_SetMouseCursorHand (void)
{
  if (!ImGui::IsItemHovered ())
    return;
  const ImVec2 min = ImGui::GetItemRectMin (), max = ImGui::GetItemRectMax ();
  // An item can count as hovered through keyboard navigation; the rectangle test makes sure that
  // the mouse is really over it.
  if (!ImGui::IsMouseHoveringRect (min, max))
    return;
  ImGui::SetMouseCursor (ImGuiMouseCursor_Hand);
  NARO_MouseDragMoveAllowed = false;
}
