// Toasts (see naro_imgui_toasts.h).
#include "naro_imgui_toasts.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui_internal.h>

#include "naro_imgui_hover.h"
#include "naro_imgui_style.h"
#include "../ov_utility/ov_text.h"

// ---- Seam -------------------------------------------------------------------------------

static int64_t _SystemClock (void)
{
  FILETIME ft = { };
  GetSystemTimeAsFileTime (&ft);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
  // undefined.
  return static_cast<int64_t> ((static_cast<uint64_t> (ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The constructor's timestamp and the renderer's ages both come from this clock, so replacing it
// moves them together.
static NARO_UI_ToastClock_pfn s_clock = _SystemClock;

void NARO_UI_SetToastClock (NARO_UI_ToastClock_pfn clock) { s_clock = clock != nullptr ? clock : _SystemClock; }

// ---- Rules -------------------------------------------------------------------------------

int64_t NARO_UI_ToastAgeMs (int64_t created, int64_t now) { return (now - created) / 10000; }

// With a dismiss time of 3000, age 75 gives 0.5, ages 150 to 3150 give 1, age 3225 gives 1 - 75 /
// 150 = 0.5, and age 3300 gives 0. The later limits are tested first, so each branch can rely on
// the ones above having failed.
float NARO_UI_ToastOpacity (int64_t age, int32_t dismiss)
{
  const int64_t d = dismiss;
  if (age > d + NARO_TOAST_EXPIRY_EXTRA_MS)
    return 1.0f;
  if (age > d + NARO_TOAST_FADE_IN_MS)
    return 1.0f - static_cast<float> (age - NARO_TOAST_FADE_IN_MS - d) / static_cast<float> (NARO_TOAST_FADE_OUT_MS);
  if (age <= NARO_TOAST_FADE_IN_MS)
    return static_cast<float> (age) / static_cast<float> (NARO_TOAST_FADE_IN_MS);
  return 1.0f;
}

// The edge margin is not scaled, the maximum is: at scale 1 a parent 1000 wide gives 600 and one
// 500 wide gives 460; at scale 2 the wide parent gives 960.
float NARO_UI_ToastWrapWidth (float parentWidth, float uiScale)
{
  return std::min (parentWidth - 2.0f * NARO_TOAST_EDGE_PX, NARO_TOAST_MAX_WIDTH * uiScale);
}

const char* NARO_UI_ToastDefaultTitle (uint8_t kind)
{
  switch (kind)
  {
    case ImGuiToastType_Success: return "Success";
    case ImGuiToastType_Warning: return "Warning";
    case ImGuiToastType_Error:   return "Error";
    case ImGuiToastType_Info:    return "Info";
    default:                     return "";
  }
}

// Other kinds get an empty string, not null, because the renderer reads the first byte to decide
// whether to draw an icon.
const char* NARO_UI_ToastIcon (uint8_t kind)
{
  switch (kind)
  {
    case ImGuiToastType_Success: return "\xef\x81\x98";  // U+F058 check in a circle
    case ImGuiToastType_Warning: return "\xef\x81\xb1";  // U+F071 exclamation in a triangle
    case ImGuiToastType_Error:   return "\xef\x81\xaa";  // U+F06A exclamation in a circle
    case ImGuiToastType_Info:    return "\xef\x81\x9a";  // U+F05A i in a circle
    default:                     return "";
  }
}

ImVec4 NARO_UI_ToastIconColor (uint8_t kind)
{
  switch (kind)
  {
    case ImGuiToastType_Success: return ImVec4 (0.0f, 1.0f, 0.0f, 1.0f);
    case ImGuiToastType_Warning: return ImVec4 (1.0f, 1.0f, 0.0f, 1.0f);
    case ImGuiToastType_Error:   return ImVec4 (1.0f, 0.0f, 0.0f, 1.0f);
    case ImGuiToastType_Info:    return ImVec4 (0.0f, 1.0f, 1.0f, 1.0f);
    default:                     return ImVec4 (1.0f, 1.0f, 1.0f, 1.0f);
  }
}

// ---- ImGuiToast -------------------------------------------------------------------------

// Copies text into a zero-terminated buffer of NARO_TOAST_TEXT_SIZE bytes, cut on a
// character boundary when it does not fit.
static void _CopyText (char (&buffer) [NARO_TOAST_TEXT_SIZE], std::string_view text)
{
  // One byte is held back for the terminator, which memcpy does not add.
  const size_t n = OV_UTF8PrefixLength (text, NARO_TOAST_TEXT_SIZE - 1);
  std::memcpy (buffer, text.data (), n);
  buffer [n] = '\0';
}

// The root of the window being drawn, through popups to the window that opened them; 0
// (the main window) outside any window.
static ImGuiID _CurrentOwner (void)
{
  const ImGuiContext* g = ImGui::GetCurrentContext ();
  // Tested first so that a toast can also be built without a UI context.
  if (g == nullptr || g->CurrentWindow == nullptr)
    return 0;
  const ImGuiWindow* root = g->CurrentWindow->RootWindowPopupTree != nullptr ? g->CurrentWindow->RootWindowPopupTree
                                                                              : g->CurrentWindow->RootWindow;
  return root != nullptr ? root->ID : g->CurrentWindow->ID;
}

// Time and owner are taken here, not at insertion, so a toast kept back before it is inserted is
// already ageing.
ImGuiToast::ImGuiToast (uint8_t kind_, int32_t dismissMs_, const char* title_, const char* format, ...)
  : kind (kind_), dismissMs (dismissMs_), created (s_clock ()), owner (_CurrentOwner ())
{
  _CopyText (title, NARO_UI_ToastDefaultTitle (kind));
  if (format != nullptr)
  {
    va_list args;
    va_start (args, format);
    // Formatted at full length first, so that the cut to the buffer is made by _CopyText on a
    // character boundary.
    const std::string text = OV_FormatStringV (format, args);
    va_end (args);
    _CopyText (content, text);
  }
  // Null keeps the default title set above; an empty string replaces it and leaves the toast
  // without a title.
  SetTitle (title_);
}

void ImGuiToast::SetTitle (const char* text)
{
  if (text != nullptr)
    _CopyText (title, text);
}

void ImGuiToast::SetAction (const char* label, std::function<void ()> run)
{
  _CopyText (buttonLabel, label != nullptr ? label : "");
  // An empty function counts as no action: the renderer then draws no button and lets clicks
  // through.
  action = std::move (run);
}

// ---- List --------------------------------------------------------------------------------

static int s_nextId = 0;

std::vector<ImGuiToast>& NARO_UI_Toasts (void)
{
  static std::vector<ImGuiToast> toasts;
  return toasts;
}

int NARO_UI_InsertToast (const ImGuiToast& toast)
{
  std::vector<ImGuiToast>& toasts = NARO_UI_Toasts ();
  toasts.push_back (toast);
  // Only the stored copy gets the id; the caller's object keeps its own.
  toasts.back ().id = s_nextId;
  return s_nextId++;
}

int NARO_UI_LiveToastCount (void) { return static_cast<int> (NARO_UI_Toasts ().size ()); }

// Goes through the list once, dropping expired toasts and drawing this window's as child windows,
// the oldest lowest.
void NARO_UI_RenderToasts (bool mainWindow)
{
  ImGuiWindow* parent = ImGui::GetCurrentWindow ();
  if (parent == nullptr)
    return;
  const ImGuiID here  = _CurrentOwner ();
  const float   wrap  = NARO_UI_ToastWrapWidth (parent->Size.x, NARO_ImGui_UIScale);
  // Height already used above the bottom margin: after a toast 60 high it is 70, so the next one's
  // lower edge sits 90 above the parent's.
  float         stack = 0.0f;
  std::vector<ImGuiToast>& toasts = NARO_UI_Toasts ();
  // A pressed action runs once the list is no longer walked: it may insert toasts.
  std::function<void ()> pressed;

  // No increment here: after an erase the next toast has moved into position i.
  for (size_t i = 0; i < toasts.size (); )
  {
    // Expiry comes before the owner test, so toasts whose window is no longer drawn are removed
    // too.
    if (NARO_UI_ToastAgeMs (toasts [i].created, s_clock ()) > toasts [i].dismissMs + NARO_TOAST_EXPIRY_EXTRA_MS)
    {
      toasts.erase (toasts.begin () + static_cast<ptrdiff_t> (i));
      continue;
    }
    ImGuiToast& t = toasts [i];
    const bool ours = t.owner == here || (t.owner == 0 && mainWindow);
    // The limit counts positions in the whole list, other windows' toasts included; one at
    // position 6 waits, still ageing, until an earlier one goes.
    if (!ours || i >= static_cast<size_t> (NARO_TOAST_MAX_SHOWN))
    {
      ++i;
      continue;
    }

    const float opacity = NARO_UI_ToastOpacity (NARO_UI_ToastAgeMs (t.created, s_clock ()), t.dismissMs);
    char name [32];
    std::snprintf (name, sizeof (name), "##TOAST%d", static_cast<int> (i));
    ImGui::SetNextWindowBgAlpha (opacity);
    // The pivot (1, 1) makes this the lower right corner, so the auto-sized toast grows up and to
    // the left.
    ImGui::SetNextWindowPos (ImVec2 (parent->Pos.x + parent->Size.x - NARO_TOAST_EDGE_PX,
                                     parent->Pos.y + parent->Size.y - NARO_TOAST_EDGE_PX - stack),
                             ImGuiCond_Always, ImVec2 (1.0f, 1.0f));
    if (!t.action)
      t.flags |= ImGuiWindowFlags_NoMouseInputs;

    if (ImGui::BeginChild (name, ImVec2 (0.0f, 0.0f),
                           ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeX | ImGuiChildFlags_AutoResizeY |
                           ImGuiChildFlags_AlwaysAutoResize, t.flags))
    {
      ImGui::PushTextWrapPos (wrap);
      const char* icon = NARO_UI_ToastIcon (t.kind);
      const bool  hasIcon  = *icon != '\0';
      const bool  hasTitle = t.title [0] != '\0';
      if (hasIcon)
      {
        ImVec4 colour = NARO_UI_ToastIconColor (t.kind);
        // The kind's colour has alpha 1; replacing it makes the icon fade with the background.
        colour.w = opacity;
        ImGui::TextColored (colour, "%s", icon);
      }
      if (hasTitle)
      {
        if (hasIcon)
          ImGui::SameLine ();
        ImGui::Text ("%s", t.title);
      }
      if (t.content [0] != '\0')
      {
        if (hasIcon || hasTitle)
          ImGui::SetCursorPosY (ImGui::GetCursorPosY () + NARO_TOAST_CONTENT_GAP_PX);
        // Printed through "%s" because the text was already formatted once and may contain percent
        // signs.
        ImGui::Text ("%s", t.content);
      }
      if (t.action && ImGui::Button (t.buttonLabel))
        pressed = t.action;
      ImGui::PopTextWrapPos ();
      // Read before EndChild, while the toast is still the current window.
      stack += ImGui::GetWindowHeight () + NARO_TOAST_SPACING_PX;
    }
    // The UI library requires EndChild whatever BeginChild returned.
    ImGui::EndChild ();
    ++i;
  }

  // The parent is the current window again, so a toast built by the action belongs to the same
  // owner. Calling an empty function would throw, hence the test.
  if (pressed)
    pressed ();
}
