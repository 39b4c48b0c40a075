// Window sizing, information popups, dialogs and the service menu (see naro_imgui_popups.h).
#include "naro_imgui_popups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <imgui_internal.h>

#include "naro_imgui_hover.h"
#include "naro_imgui_style.h"
#include "../ov_utility/naro_process_state.h"
#include "naro_imgui_d3d11.h"
#include "../ov_utility/naro_ui_settings.h"
#include "naro_imgui_impl_win32.h"
#include "../ov_utility/naro_program_hooks.h"

static const char* _Tr      (const char* msgid) { return NARO_Translate (msgid); }
// The arguments go to NARO_TranslateLabel in the opposite order, so that the usual call can leave
// the prefix out.
static const char* _TrLabel (const char* label, const char* prefix = nullptr)
{
  return NARO_TranslateLabel (prefix, label);
}

// ---- Sizes ------------------------------------------------------------------------------

ImVec2 NARO_ImGui_SizeAppMode     = ImVec2 (NARO_ImGui_SizeAppModeBase.x, NARO_ImGui_SizeAppModeBase.y + 31.0f);
// Until the first NARO_ImGui_UpdateWindowSizes both sizes assume a status bar with tooltips on:
// 944 + 31 = 975 high for the app mode and 374 + 31 = 405 for the horizon mode.
ImVec2 NARO_ImGui_SizeHorizonMode = ImVec2 (NARO_ImGui_SizeHorizonModeBase.x, NARO_ImGui_SizeHorizonModeBase.y + 31.0f);

float NARO_ImGui_StatusBarAllowance (bool statusBar, bool tooltips)
{
  if (!statusBar)
    return 8.0f;
  return tooltips ? 31.0f : 31.0f + 18.0f;
}

void NARO_ImGui_UpdateWindowSizes (HMONITOR)
{
  const NARO_UISettings_s& s = NARO_UISettings ();
  const float allowance = NARO_ImGui_StatusBarAllowance (*s.statusBar, *s.tooltips);
  // Each size is computed from its base and not from its last value, so repeated calls do not add
  // up. With the bar on and tooltips off the allowance is 49, which gives heights of 993 and 423.
  NARO_ImGui_SizeAppMode     = ImVec2 (NARO_ImGui_SizeAppModeBase.x, NARO_ImGui_SizeAppModeBase.y + allowance);
  NARO_ImGui_SizeHorizonMode = ImVec2 (NARO_ImGui_SizeHorizonModeBase.x, NARO_ImGui_SizeHorizonModeBase.y + allowance);
}

void NARO_ImGui_BeginContentArea (void)
{
  // The allowance is read back as size minus base, so the child always matches the sizes last set,
  // even if the settings have changed since then.
  const float allowance = *NARO_UISettings ().horizonMode ? NARO_ImGui_SizeHorizonMode.y - NARO_ImGui_SizeHorizonModeBase.y
                                         : NARO_ImGui_SizeAppMode.y - NARO_ImGui_SizeAppModeBase.y;
  // What is left below the cursor, less the scaled allowance and a gap of 2 scaled pixels, rounded
  // down to whole pixels. At scale 1, a window 975 high with the cursor at 40 and an allowance of
  // 31 gives 975 - 40 - 31 - 2 = 902.
  const float height = std::floor (ImGui::GetWindowHeight () - ImGui::GetCursorPosY () - allowance * NARO_ImGui_UIScale -
                                   2.0f * NARO_ImGui_UIScale);
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImGui::PushStyleVar (ImGuiStyleVar_ChildRounding,   style.FrameRounding);
  ImGui::PushStyleVar (ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding,   style.FramePadding);
  ImGui::BeginChild ("###NARO_CONTENT_AREA", ImVec2 (0.0f, height),
                     ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened);
  // The child took over these three values when it began. Popping them here, and not after the
  // child ends, keeps them away from windows nested in it.
  ImGui::PopStyleVar (3);
}

// ---- Info popups ---------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> NARO_ImGui_InfoMessages;
int NARO_ImGui_InfoMessagesState = 0;
// The popup's width in the current frame.
static float s_infoWidth = 0.0f;

// Only queues the pair, without a lock, so other threads must go through NARO_ImGui_PostTask. As
// the newest pair is drawn, a message added while another is up takes its place, and the older one
// returns after OK.
void NARO_ImGui_InfoMessage (const std::string& title, const std::string& message)
{
  NARO_ImGui_InfoMessages.emplace_back (title, message);
}

static std::mutex                         s_postedLock;
static std::vector<std::function<void ()>> s_posted;

// The task must hold a callable: running an empty std::function throws. Whatever it captures has
// to stay valid until the GUI thread runs it.
void NARO_ImGui_PostTask (std::function<void ()> task)
{
  std::lock_guard<std::mutex> lock (s_postedLock);
  s_posted.push_back (std::move (task));
}

void NARO_ImGui_RunPostedTasks (void)
{
  // The queue is swapped out under the lock and run without it. A task may therefore post another
  // one, which would lock the same non-recursive mutex twice otherwise; the new task waits for the
  // next run.
  std::vector<std::function<void ()>> tasks;
  {
    std::lock_guard<std::mutex> lock (s_postedLock);
    tasks.swap (s_posted);
  }
  for (const std::function<void ()>& task : tasks)
    task ();
}

static void _QuarterLine (void) { ImGui::Dummy (ImVec2 (0.0f, ImGui::GetTextLineHeight () * 0.25f)); }

void NARO_ImGui_InfoMessage_Draw (void)
{
  // Runs before the empty check, so a popup queued by a posted task appears in this same frame.
  NARO_ImGui_RunPostedTasks ();
  if (NARO_ImGui_InfoMessages.empty ())
    return;
  if (NARO_ImGui_InfoMessagesState == 0)
    NARO_ImGui_InfoMessagesState = 1;

  const ImGuiStyle&  style  = ImGui::GetStyle ();
  const std::string& title  = NARO_ImGui_InfoMessages.back ().first;
  const std::string  text   = NARO_ImGui_InfoMessages.back ().second;  // a copy: OK removes the pair
  // The width is the widest text line plus three indents: text 300 wide with an indent of 20 gives
  // 360. The height is passed as 0 below, which leaves it to the library to fit.
  s_infoWidth = 3.0f * style.IndentSpacing + ImGui::CalcTextSize (text.c_str ()).x;

  // The library takes the window's identity from the part starting at ###, so all messages share
  // one window whatever their title, and FindWindowByName finds it without the title.
  const std::string name = title + "###PopupMessageInfo";
  if (NARO_ImGui_BeginPopupModal (name.c_str (), ImVec2 (s_infoWidth, 0.0f), 0, true))
  {
    if (NARO_ImGui_InfoMessagesState == 1)
    {
      // Appearing is still set in the window's first frame, so state 2 is reached in its second
      // frame at the earliest.
      const ImGuiWindow* window = ImGui::FindWindowByName ("###PopupMessageInfo");
      if (window != nullptr && !window->Appearing)
        NARO_ImGui_InfoMessagesState = 2;
    }

    ImGui::TreePush ("PopupMessageInfoTreePush");
    _QuarterLine ();
    ImGui::Text ("%s", text.c_str ());
    _QuarterLine ();
    _QuarterLine ();

    const char* ok = _TrLabel ("OK");
    // As wide as the label with its padding, but at least 80 scaled pixels. The true argument
    // leaves the hidden ID part of the label out of the measurement.
    const float b  = std::max (2.0f * style.FramePadding.x + ImGui::CalcTextSize (ok, nullptr, true).x,
                               80.0f * NARO_ImGui_UIScale);
    ImGui::SetCursorPosX (s_infoWidth / 2.0f - b / 2.0f);
    if (ImGui::Button (ok, ImVec2 (b, 0.0f)))
    {
      // With pairs left, the state stays as it is and the next older message shows in the same
      // window from the next frame.
      NARO_ImGui_InfoMessages.pop_back ();
      if (NARO_ImGui_InfoMessages.empty ())
        NARO_ImGui_InfoMessagesState = 0;
      ImGui::CloseCurrentPopup ();
    }
    // Asks about the last item, so it must follow the button directly. While the button is held,
    // the mouse must not drag the main window.
    if (ImGui::IsItemActive ())
      NARO_MouseDragMoveAllowed = false;
    _QuarterLine ();
    ImGui::TreePop ();
  }
  NARO_ImGui_EndPopupModal ();
}

void NARO_ImGui_AddNumberedListEntry (std::string title, std::string message)
{
  // The number is taken before the pair is added: with two waiting, the new title starts with "(3)
  // ". Numbers follow the present length, so one is used again after its entry was removed.
  title = "(" + std::to_string (NARO_ImGui_InfoMessages.size () + 1) + ") " + title;
  NARO_ImGui_InfoMessages.emplace_back (std::move (title), std::move (message));
}

void NARO_ImGui_InfoMessage_Dismiss (void)
{
  // The check is needed because pop_back on an empty vector is undefined.
  if (!NARO_ImGui_InfoMessages.empty ())
    NARO_ImGui_InfoMessages.pop_back ();
  if (NARO_ImGui_InfoMessages.empty ())
    NARO_ImGui_InfoMessagesState = 0;
}

// ---- Queries --------------------------------------------------------------------------

static bool _LibraryPopupOpen (void)
{
  // The context test comes first because IsPopupOpen reads the current context. The two flags make
  // it answer for any popup at any level.
  return ImGui::GetCurrentContext () != nullptr &&
         ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

static NARO_ImGui_LibraryPopupOpen_pfn s_popupQuery = _LibraryPopupOpen;

void NARO_ImGui_SetLibraryPopupQuery (NARO_ImGui_LibraryPopupOpen_pfn query)
{
  // The pointer is never null, so NARO_ImGui_IsAnyPopupOpen calls it without a check.
  s_popupQuery = query != nullptr ? query : _LibraryPopupOpen;
}

bool NARO_ImGui_IsFocused        (void) { return NARO_ImGui_AnyWindowFocused.load (); }
// This and the flag above are separate atomic loads, so a caller using both may see them from
// different moments.
HWND NARO_ImGui_GetFocusedWindow (void) { return NARO_ImGui_FocusedHwnd.load (); }

// A dialog drawn in this frame or the one before.  A mark ahead of the frame count belongs
// to an earlier UI context (its counter started again) and says nothing about this one.
bool NARO_ImGui_ModalFrameOpen (int frameCount, int lastModalFrame)
{
  // Widened to 64 bits before subtracting, so it cannot overflow. With a last modal frame of 50,
  // frames 50 and 51 count as open and 52 does not; frame 5 of a new context gives -45 and does
  // not either.
  const int64_t since = static_cast<int64_t> (frameCount) - lastModalFrame;
  return since >= 0 && since <= 1;
}

bool NARO_ImGui_IsAnyPopupOpen (bool includeModals)
{
  // The library's own popups count whatever includeModals says; the flag only adds the dialogs of
  // this program.
  if (s_popupQuery ())
    return true;
  return includeModals && ImGui::GetCurrentContext () != nullptr &&
         NARO_ImGui_ModalFrameOpen (ImGui::GetFrameCount (), NARO_ImGui_LastModalFrame.load ());
}

// ---- Dialogs -----------------------------------------------------------------------------

// Far enough in the past that no frame counts as modal before the first dialog.
std::atomic<int> NARO_ImGui_LastModalFrame { -100 };

void NARO_ImGui_DimBackground (ImGuiViewport* viewport)
{
  if (viewport == nullptr)
    viewport = ImGui::GetMainViewport ();
  char name [50];
  // The viewport ID keeps the window names of different viewports apart. The prefix and ten digits
  // fit the buffer with room to spare.
  std::snprintf (name, sizeof (name), "##NARODimBackground_%u", static_cast<unsigned> (viewport->ID));

  ImGui::SetNextWindowPos  (viewport->Pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize (viewport->Size, ImGuiCond_Always);
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding,    ImVec2 (0.0f, 0.0f));
  ImGui::PushStyleVar (ImGuiStyleVar_WindowBorderSize, 0.0f);
  // Not NoMouseInputs: the window takes the mouse over the whole viewport.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                                 ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin (name, nullptr, flags))
  {
    // The window has no background of its own, so the dimming colour is drawn here as a filled
    // rectangle.
    ImGui::GetWindowDrawList ()->AddRectFilled (viewport->Pos, ImVec2 (viewport->Pos.x + viewport->Size.x,
                                                                       viewport->Pos.y + viewport->Size.y),
                                                ImGui::GetColorU32 (ImGuiCol_ModalWindowDimBg));
    // Brought to the front in each frame, above the normal windows. The dialog has to be brought
    // forward after this, or it would lie under the dimming and get no mouse input.
    ImGui::BringWindowToDisplayFront (ImGui::GetCurrentWindow ());
  }
  ImGui::End ();
  ImGui::PopStyleVar (2);
}

// Whether ancestor is in window's chain of parent windows.
static bool _HasParent (const ImGuiWindow* window, const ImGuiWindow* ancestor)
{
  // Starts at the parent, so a window does not count as its own ancestor; a null window gives
  // false.
  for (const ImGuiWindow* w = window != nullptr ? window->ParentWindow : nullptr; w != nullptr; w = w->ParentWindow)
    if (w == ancestor)
      return true;
  return false;
}

// The order matters: the dimming window goes to the front first, then the dialog, then popups
// opened from it. The colour push and Begin happen whether or not the contents are visible, which
// is why NARO_ImGui_EndPopupModal must follow in both cases.
bool NARO_ImGui_BeginPopupModal (const char* name, ImVec2 size, ImGuiWindowFlags flags, bool markModal)
{
  ImGuiContext& g = *ImGui::GetCurrentContext ();
  if (markModal)
    NARO_ImGui_LastModalFrame.exchange (ImGui::GetFrameCount ());
  ImGui::PushStyleColor (ImGuiCol_WindowBg, ImGui::GetStyleColorVec4 (ImGuiCol_PopupBg));

  ImGuiViewport* viewport = ImGui::GetMainViewport ();
  // Read before the windows below begin, as it is the caller's window that decides about the focus
  // later.
  ImGuiWindow*   parent   = g.CurrentWindow;
  NARO_ImGui_DimBackground (viewport);

  ImGui::SetNextWindowPos (ImVec2 (viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                           ImGuiCond_Always, ImVec2 (0.5f, 0.5f));
  // Zero on both axes sets no size at all. Zero on one axis only, as the info popup passes for its
  // height, lets the library fit that axis.
  if (size.x != 0.0f || size.y != 0.0f)
    ImGui::SetNextWindowSize (size, ImGuiCond_Always);
  // Flags from the caller replace AlwaysAutoResize, so a caller that passes any and still wants it
  // must include it.
  const ImGuiWindowFlags begin = (flags != 0 ? flags : ImGuiWindowFlags_AlwaysAutoResize) | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  const bool visible = ImGui::Begin (name, nullptr, begin);
  if (visible)
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow ();
    ImGui::BringWindowToDisplayFront (window);
    // Popups opened from the dialog stay above it.
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
      if (popup.Window != nullptr && _HasParent (popup.Window, window))
        ImGui::BringWindowToDisplayFront (popup.Window);
    constexpr ImGuiWindowFlags noFocus = ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoNavInputs |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoMouseInputs;
    // The focus moves to the dialog only while it is in the window tree the dialog was begun from.
    // A popup opened from the dialog is a root window of its own, so it keeps the focus. Flags
    // that refuse focus, navigation or the mouse also prevent the move.
    if (parent != nullptr && g.NavWindow != nullptr && parent->RootWindow == g.NavWindow->RootWindow &&
        (flags & noFocus) == 0)
      ImGui::FocusWindow (window);
  }
  return visible;
}

void NARO_ImGui_EndPopupModal (void)
{
  ImGui::End ();
  ImGui::PopStyleColor ();
}

// ---- Choices --------------------------------------------------------------------------

static const NARO_ImGui_ChoiceEntry_s kChoices [] = {
  { NARO_Choice_None,     "None",       true  },
  { NARO_Choice_Cancel,   "Cancel",     true  },
  { NARO_Choice_Yes,      "Yes",        true  },
  { NARO_Choice_No,       "No",         true  },
  { NARO_Choice_Save,     "Save",       true  },
  { NARO_Choice_DontSave, "Don't Save", true  },
  { NARO_Choice_32Bit,    "32-bit",     false },
  { NARO_Choice_64Bit,    "64-bit",     false },
  { NARO_Choice_OK,       "OK",         true  },
};

const NARO_ImGui_ChoiceEntry_s* NARO_ImGui_FindChoice (int value)
{
  // Compares whole values, not bits: 3, which is Cancel and Yes together, matches no entry and
  // gives null.
  for (const NARO_ImGui_ChoiceEntry_s& c : kChoices)
    if (c.value == value)
      return &c;
  return nullptr;
}

const char* NARO_ImGui_ChoiceLabel (const NARO_ImGui_ChoiceEntry_s& entry)
{
  return entry.translated ? _TrLabel (entry.label) : entry.label;
}

int NARO_ImGui_ChoiceDialog (const char* name, bool& open, const char* message, const char* hint,
                             std::vector<int> choices)
{
  if (!open || choices.empty ())
    return 0;

  int result = 0;
  if (NARO_ImGui_BeginPopupModal (name, ImVec2 (0.0f, 0.0f), 0, true))
  {
    if (message != nullptr) ImGui::Text ("%s", message);
    if (hint != nullptr)    ImGui::TextDisabled ("%s", hint);
    if (message != nullptr || hint != nullptr)
      ImGui::Separator ();

    const ImGuiStyle& style = ImGui::GetStyle ();
    // All buttons share the width of the widest label, at least 110 scaled pixels. At scale 1, a
    // label 130 wide with a padding of 8 makes each of them 146.
    float width = 110.0f * NARO_ImGui_UIScale;
    for (int value : choices)
      if (const NARO_ImGui_ChoiceEntry_s* c = NARO_ImGui_FindChoice (value))
        width = std::max (width, ImGui::CalcTextSize (NARO_ImGui_ChoiceLabel (*c), nullptr, true).x + 2.0f * style.FramePadding.x);

    for (int value : choices)
    {
      const NARO_ImGui_ChoiceEntry_s* c = NARO_ImGui_FindChoice (value);
      // Values outside the table get no button; the width loop above skips them too.
      if (c == nullptr)
        continue;
      if (ImGui::Button (NARO_ImGui_ChoiceLabel (*c), ImVec2 (width, 0.0f)))
        result = c->value;
      ImGui::SameLine ();
    }
    // Each button leaves its line open with SameLine; this empty item takes up the last one.
    ImGui::Dummy (ImVec2 (0.0f, 0.0f));
  }
  NARO_ImGui_EndPopupModal ();

  // The answer is returned in the frame of the press only. The next call finds open false and
  // returns 0, so the caller must act on it at once.
  if (result != 0)
    open = false;
  return result;
}

int NARO_ImGui_ConfirmDialog (const char* name, bool& open, const char* message, const char* hint)
{
  // A null message gets the default question, looked up on each call; a null hint stays null and
  // draws no hint line.
  return NARO_ImGui_ChoiceDialog (name, open, message != nullptr ? message : _Tr ("Are you sure you want to continue?"),
                                  hint, { NARO_Choice_Yes, NARO_Choice_No, NARO_Choice_Cancel });
}

int NARO_ImGui_SaveChangesDialog (const char* name, bool& open, const char* message)
{
  // The hint is fixed here; only the question can be replaced.
  return NARO_ImGui_ChoiceDialog (name, open, message != nullptr ? message : _Tr ("Do you want to save the changes made?"),
                                  _Tr ("Your changes will be lost if you don't save them."),
                                  { NARO_Choice_Save, NARO_Choice_DontSave, NARO_Choice_Cancel });
}

int NARO_ImGui_BitnessDialog (const char* name, bool& open, const char* message, const char* hint)
{
  return NARO_ImGui_ChoiceDialog (name, open, message != nullptr ? message : _Tr ("Should 64-bit or 32-bit be used?"),
                                  hint != nullptr ? hint : _Tr ("Processes can only load DLL files of the same bitness."),
                                  { NARO_Choice_64Bit, NARO_Choice_32Bit, NARO_Choice_Cancel });
}

// ---- Service menu -----------------------------------------------------------------------

int NARO_ImGui_ServiceMenuRequested = 0;

void NARO_ImGui_ServiceMenu (void)
{
  // Opened before BeginPopup below, so the menu shows in the same frame. Clearing the request
  // keeps it from being opened again in each frame.
  if (NARO_ImGui_ServiceMenuRequested == 1)
  {
    ImGui::OpenPopup ("ServiceMenu");
    NARO_ImGui_ServiceMenuRequested = 0;
  }
  // EndPopup may only follow a BeginPopup that returned true, so this leaves before any style
  // colour is pushed.
  if (!ImGui::BeginPopup ("ServiceMenu", ImGuiWindowFlags_NoMove))
    return;

  const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
  // A fully transparent colour hides the keyboard and gamepad navigation outline on the menu rows.
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0.0f, 0.0f, 0.0f, 0.0f));
  // A program may leave the hook null; the row is still shown, and choosing it then just closes
  // the menu. The argument tells the hook whether to start elevated.
  if (ImGui::Selectable (_TrLabel ("Force start service###ServiceMenuStart")))
    { if (hooks.serviceStart != nullptr) hooks.serviceStart (false); }
  ImVec4 dim = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  // The elevated row keeps the text colour at 70 % of its opacity, which marks it as a variant of
  // the row above; it can still be chosen.
  dim.w *= 0.7f;
  ImGui::PushStyleColor (ImGuiCol_Text, dim);
  if (ImGui::Selectable (_TrLabel ("Elevated###ServiceMenuStartElevated", "\xe2\x94\x94")))
    { if (hooks.serviceStart != nullptr) hooks.serviceStart (true); }
  ImGui::PopStyleColor ();
  if (ImGui::Selectable (_TrLabel ("Force stop service###ServiceMenuStop")))
    { if (hooks.serviceStop != nullptr) hooks.serviceStop (); }
  ImGui::PopStyleColor ();
  ImGui::EndPopup ();
}
