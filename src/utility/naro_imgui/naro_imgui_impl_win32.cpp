// The Win32 platform layer (see the header).
//
// Index:
//   State and seam
//   Helpers: versions, DPI, monitors, keyboard code page
//   Initialisation, shutdown, frame
//   Mouse, keys, gamepad
//   Focus
//   The main window
//   Window attributes
//   Input handler
//   Platform window procedure
#include "naro_imgui_impl_win32.h"

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>
#include <xinput.h>

#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "naro_imgui_win32_rules.h"
#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_shell.h"
#include "../ov_utility/naro_util_text.h"
#include "naro_imgui_droptarget.h"
#include "naro_imgui_gamepad.h"
#include "naro_imgui_hover.h"
#include "naro_imgui_popups.h"
#include "naro_imgui_toasts.h"
#include "naro_imgui_style.h"
#include "../ov_utility/naro_process_state.h"
#include "naro_imgui_d3d11.h"
#include "naro_window_geometry.h"
#include "../ov_utility/naro_program_hooks.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_util_system.h"
#include "../ov_utility/naro_wm_names.h"
#include "../ov_utility/ov_text.h"

// ---- State and seam -----------------------------------------------------------------

std::atomic<HWND>    NARO_ImGui_FocusedHwnd      { nullptr };
// Stored by _PublishFocus right after the focused handle. Each is atomic on its own, but a reader
// may see the new handle with the old flag.
std::atomic<bool>    NARO_ImGui_AnyWindowFocused { false };
// Taken in NewFrame from the same counter reading as the microsecond value, so the two describe
// one moment.
std::atomic<int64_t> NARO_CurrentTimeMs          { 0 };
std::atomic<uint32_t> NARO_UIFrameNumber         { 0 };
std::atomic<int64_t> NARO_CurrentTimeUs          { 0 };
// Collected between frames. NewFrame turns each entry into flags on the matching record and
// empties the list; an entry for another window is dropped.
std::vector<NARO_ImGui_PlatformRequest_s> NARO_ImGui_PendingPlatformRequests;
// True between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE. _OnDpiChanged reads it so as not to move a
// window the user is dragging.
bool                 NARO_ImGui_InSizeMove       = false;

// Optional replacements for two system calls. Only the pointer is kept, so the structure must
// outlive its use; a null member means the real call.
static const NARO_ImGui_Win32System_s* _system = nullptr;
void NARO_ImGui_Win32_SetSystem (const NARO_ImGui_Win32System_s* system) { _system = system; }
static HWND _Foreground (void)
{
  return (_system && _system->foreground) ? _system->foreground () : GetForegroundWindow ();
}
static void _SetWindowAttribute (HWND hWnd, DWORD attribute, const void* value, DWORD size)
{
  if (_system && _system->setWindowAttribute)
    _system->setWindowAttribute (hWnd, attribute, value, size);
  else
    DwmSetWindowAttribute (hWnd, attribute, value, size);
}

void NARO_ImGui_Win32_SetWindowAttribute (HWND hWnd, DWORD attribute, const void* value, DWORD size)
{
  _SetWindowAttribute (hWnd, attribute, value, size);
}

// Null without a context or before ImGui_ImplWin32_InitEx. Window messages can arrive at such
// times, so callers test the result.
ImGui_ImplWin32_Data* ImGui_ImplWin32_GetBackendData (void)
{
  return ImGui::GetCurrentContext () != nullptr ? static_cast<ImGui_ImplWin32_Data*> (ImGui::GetIO ().BackendPlatformUserData)
                                                : nullptr;
}

// The address lies inside the backend data. It is non-null even while no window exists, so callers
// that need the window test Hwnd as well.
ImGui_ImplWin32_ViewportData* ImGui_ImplWin32_GetViewportData (ImGuiViewport* viewport)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  return (bd != nullptr && viewport != nullptr && viewport == ImGui::GetMainViewport ()) ? &bd->MainViewportData : nullptr;
}

// The record of a window of this layer (only the main window has one).
static ImGui_ImplWin32_ViewportData* _RecordOf (HWND hWnd)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  return (bd != nullptr && hWnd != nullptr && bd->MainViewportData.Hwnd == hWnd) ? &bd->MainViewportData : nullptr;
}

// ---- Helpers: versions, DPI, monitors, keyboard code page -----------------------------

using _GetDpiForMonitor_pfn = HRESULT (WINAPI*) (HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using _GetDpiForWindow_pfn  = UINT (WINAPI*) (HWND);

// Looked up at run time because older Windows versions lack the export. The static keeps the
// answer, a null one included, so the search runs once.
static _GetDpiForMonitor_pfn _GetDpiForMonitorFn (void)
{
  static const _GetDpiForMonitor_pfn fn = reinterpret_cast<_GetDpiForMonitor_pfn> (
    reinterpret_cast<void*> (NARO_Util_ResolveSystemExport (L"shcore.dll", "GetDpiForMonitor")));
  return fn;
}

// Resolved in the same way: the export exists from Windows 10 1607 on, and a null result sends
// ImGui_ImplWin32_GetWindowDpiScale to the monitor instead.
static _GetDpiForWindow_pfn _GetDpiForWindowFn (void)
{
  static const _GetDpiForWindow_pfn fn = reinterpret_cast<_GetDpiForWindow_pfn> (
    reinterpret_cast<void*> (NARO_Util_ResolveSystemExport (L"user32.dll", "GetDpiForWindow")));
  return fn;
}

float ImGui_ImplWin32_GetDpiScaleForMonitor (void* monitor)
{
  UINT xdpi = 96, ydpi = 96;
  const _GetDpiForMonitor_pfn getDpi = NARO_Util_IsWindowsVersionOrGreater (6, 3, 0) ? _GetDpiForMonitorFn () : nullptr;
  // Without the per-monitor call, or if it fails, the screen DC gives one system-wide value for
  // every monitor. Only the horizontal figure is used; Windows reports both axes alike for the
  // effective DPI.
  if (getDpi == nullptr || FAILED (getDpi (static_cast<HMONITOR> (monitor), MDT_EFFECTIVE_DPI, &xdpi, &ydpi)))
  {
    HDC dc = GetDC (nullptr);
    xdpi = static_cast<UINT> (GetDeviceCaps (dc, LOGPIXELSX));
    ReleaseDC (nullptr, dc);
  }
  return static_cast<float> (xdpi) / NARO_DPI_BASE;
}

float ImGui_ImplWin32_GetWindowDpiScale (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  HWND hWnd = vd != nullptr ? vd->Hwnd : nullptr;
  if (hWnd == nullptr)
    return 1.0f;
  // GetDpiForWindow returns 0 for a window it does not accept; the monitor is asked then.
  if (_GetDpiForWindow_pfn fn = _GetDpiForWindowFn ())
    if (const UINT dpi = fn (hWnd); dpi != 0)
      return static_cast<float> (dpi) / NARO_DPI_BASE;
  return ImGui_ImplWin32_GetDpiScaleForMonitor (MonitorFromWindow (hWnd, MONITOR_DEFAULTTONEAREST));
}

// Returns TRUE even for a monitor it skips, since FALSE would end the enumeration and lose the
// ones after it.
static BOOL CALLBACK _MonitorEnum (HMONITOR monitor, HDC, LPRECT, LPARAM lParam)
{
  auto* list = reinterpret_cast<std::vector<ImGui_ImplWin32_Monitor>*> (lParam);
  MONITORINFO info = { };
  // GetMonitorInfoW fails unless the size field is filled in first.
  info.cbSize = sizeof (info);
  if (!GetMonitorInfoW (monitor, &info))
    return TRUE;
  ImGui_ImplWin32_Monitor m;
  // Desktop coordinates, which can be negative: a 1920-wide monitor left of the primary has left
  // -1920 and right 0, hence position -1920 and size 1920.
  m.MainPos  = ImVec2 (static_cast<float> (info.rcMonitor.left), static_cast<float> (info.rcMonitor.top));
  m.MainSize = ImVec2 (static_cast<float> (info.rcMonitor.right - info.rcMonitor.left),
                       static_cast<float> (info.rcMonitor.bottom - info.rcMonitor.top));
  m.WorkPos  = ImVec2 (static_cast<float> (info.rcWork.left), static_cast<float> (info.rcWork.top));
  m.WorkSize = ImVec2 (static_cast<float> (info.rcWork.right - info.rcWork.left),
                       static_cast<float> (info.rcWork.bottom - info.rcWork.top));
  m.DpiScale = ImGui_ImplWin32_GetDpiScaleForMonitor (monitor);
  m.Monitor  = monitor;
  // A scale of zero or less is no use to anyone who divides by it or multiplies with it, so such a
  // monitor is left out.
  if (m.DpiScale <= 0.0f)
    return TRUE;
  // The primary monitor goes to the front whatever the order of enumeration: B, A (primary), C
  // becomes A, B, C.
  if (info.dwFlags & MONITORINFOF_PRIMARY)
    list->insert (list->begin (), m);
  else
    list->push_back (m);
  return TRUE;
}

static void _UpdateMonitors (ImGui_ImplWin32_Data* bd)
{
  // The callback only adds, so the list is emptied first. Pointers from
  // ImGui_ImplWin32_GetMonitorForViewport do not survive this.
  bd->Monitors.clear ();
  EnumDisplayMonitors (nullptr, nullptr, _MonitorEnum, reinterpret_cast<LPARAM> (&bd->Monitors));
  bd->WantUpdateMonitors = false;
}

const std::vector<ImGui_ImplWin32_Monitor>& ImGui_ImplWin32_GetMonitors (void)
{
  // Gives the returned reference something lasting to refer to when there is no backend.
  static const std::vector<ImGui_ImplWin32_Monitor> none;
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  return bd != nullptr ? bd->Monitors : none;
}

// The result points into the backend's monitor list and holds only until the list is next rebuilt.
// It is null when the centre lies on no monitor, as with a window dragged mostly off screen.
const ImGui_ImplWin32_Monitor* ImGui_ImplWin32_GetMonitorForViewport (const ImGuiViewport* viewport)
{
  if (viewport == nullptr)
    return nullptr;
  ImVec2 centre = viewport->GetCenter ();
  // The main viewport is in client coordinates; its window's rectangle places it.
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  RECT rc;
  if (bd != nullptr && viewport == ImGui::GetMainViewport () && bd->hWnd != nullptr && GetWindowRect (bd->hWnd, &rc))
    centre = ImVec2 ((rc.left + rc.right) * 0.5f, (rc.top + rc.bottom) * 0.5f);
  // Left and top edges are included, right and bottom are not, so a centre at x = 1920 between two
  // 1920-wide monitors side by side belongs to the right one only.
  for (const ImGui_ImplWin32_Monitor& m : ImGui_ImplWin32_GetMonitors ())
    if (centre.x >= m.MainPos.x && centre.x < m.MainPos.x + m.MainSize.x &&
        centre.y >= m.MainPos.y && centre.y < m.MainPos.y + m.MainSize.y)
      return &m;
  return nullptr;
}

void ImGui_ImplWin32_UpdateKeyboardCodePage (void)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  if (bd == nullptr)
    return;
  // Zero means the calling thread's layout; its low word is the language identifier from which the
  // locale is built.
  const HKL layout = GetKeyboardLayout (0);
  const LCID locale = MAKELCID (LOWORD (reinterpret_cast<uintptr_t> (layout)), SORT_DEFAULT);
  DWORD codePage = 0;
  // With LOCALE_RETURN_NUMBER the call writes a DWORD into the buffer, yet the size is still
  // counted in wide characters: 4 / 2 = 2. A failure leaves 0, which is CP_ACP, the system's ANSI
  // code page.
  if (GetLocaleInfoW (locale, LOCALE_RETURN_NUMBER | LOCALE_IDEFAULTANSICODEPAGE, reinterpret_cast<LPWSTR> (&codePage),
                      sizeof (codePage) / sizeof (wchar_t)) == 0)
    codePage = 0;
  bd->KeyboardCodePage = codePage;
}

// True from a display or work-area change until the next NewFrame has rebuilt the monitor list.
bool ImGui_ImplWin32_QueryBackendState (void)
{
  const ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  return bd != nullptr && bd->WantUpdateMonitors;
}

bool ImGui_ImplWin32_IsMainWindowMinimized (void)
{
  return NARO_ImGui_hWnd != nullptr && IsIconic (NARO_ImGui_hWnd);
}

// ---- Initialisation, shutdown, frame --------------------------------------------------

bool ImGui_ImplWin32_Init (void* hWnd) { return ImGui_ImplWin32_InitEx (hWnd); }

// The handle passed in is not used: the window is made later by ImGui_ImplWin32_CreateWindow. A
// second call changes nothing and returns true, and a failure returns before anything has been
// allocated.
bool ImGui_ImplWin32_InitEx (void*)
{
  ImGuiIO& io = ImGui::GetIO ();
  if (io.BackendPlatformUserData != nullptr)
    return true;
  LARGE_INTEGER frequency, counter;
  if (!QueryPerformanceFrequency (&frequency) || !QueryPerformanceCounter (&counter))
    return false;

  ImGui_ImplWin32_Data* bd = IM_NEW (ImGui_ImplWin32_Data) ();
  io.BackendPlatformUserData = bd;
  io.BackendPlatformName     = "imgui_impl_win32";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
  bd->hWnd            = nullptr;
  bd->TicksPerSecond  = frequency.QuadPart;
  // The first NewFrame measures its delta from this reading.
  bd->Time            = counter.QuadPart;
  bd->LastMouseCursor = ImGuiMouseCursor_COUNT;  // no valid cursor, so the first frame sets one

  ImGui_ImplWin32_UpdateKeyboardCodePage ();
  // Done at once, so that the list is filled before the first frame and not only after a display
  // change.
  _UpdateMonitors (bd);

  ImGuiViewport* main = ImGui::GetMainViewport ();
  main->PlatformHandle = main->PlatformHandleRaw = nullptr;

  WNDCLASSEXW wc = { };
  wc.cbSize        = sizeof (wc);
  // CS_DBLCLKS is absent, so presses in the client area come as plain button-downs. Windows sends
  // non-client double-clicks regardless, and the caption handling depends on that.
  wc.style         = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc   = ImGui_ImplWin32_WndProcHandler_PlatformWindow;
  wc.hInstance     = GetModuleHandleW (nullptr);
  wc.hIcon         = LoadIconW (wc.hInstance, MAKEINTRESOURCEW (107));
  wc.hIconSm       = wc.hIcon;
  wc.lpszClassName = NARO_MainWindowClass ();
  // The class must exist before ImGui_ImplWin32_CreateWindow can use its name.
  RegisterClassExW (&wc);
  bd->MainViewportData = ImGui_ImplWin32_ViewportData ();
  return true;
}

void ImGui_ImplWin32_Shutdown (void)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  if (bd == nullptr)
    return;
  // Removed while the window still lives: the messages of its destruction then find no context,
  // stop at the first switch of the window procedure and go on to the default handling.
  if (bd->hWnd != nullptr)
    RemovePropW (bd->hWnd, NARO_IMGUI_CONTEXT_PROP);
  // The class can only go once its windows have.
  ImGui_ImplWin32_DestroyWindow (ImGui::GetMainViewport ());
  UnregisterClassW (NARO_MainWindowClass (), GetModuleHandleW (nullptr));
  ImGuiIO& io = ImGui::GetIO ();
  io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos | ImGuiBackendFlags_HasGamepad);
  io.BackendPlatformName     = nullptr;
  // Cleared before the delete, so ImGui_ImplWin32_GetBackendData cannot hand out a dead pointer.
  io.BackendPlatformUserData = nullptr;
  IM_DELETE (bd);
}

static void _UpdateMouseData (ImGui_ImplWin32_Data* bd, ImGuiIO& io)
{
  if (bd->hWnd == nullptr)
    return;
  HWND foreground = _Foreground ();
  // The main window itself, its parent or its child may be in front. With any other window there,
  // neither the pointer is moved nor its position read.
  const bool ours = foreground != nullptr && (foreground == bd->hWnd || IsChild (foreground, bd->hWnd) ||
                                              IsChild (bd->hWnd, foreground));
  if (!ours)
    return;
  if (io.WantSetMousePos)
  {
    // The library's position is relative to the client area; SetCursorPos wants screen
    // coordinates.
    POINT pos = { static_cast<LONG> (io.MousePos.x), static_cast<LONG> (io.MousePos.y) };
    if (ClientToScreen (bd->hWnd, &pos))
      SetCursorPos (pos.x, pos.y);
  }
  else if (bd->MouseTrackedArea == 0)
  {
    // Reached only while no mouse message tracks the pointer, that is, when it is outside the
    // window. Polling keeps the position going there, and the values can be negative or beyond the
    // client size.
    POINT pos;
    if (GetCursorPos (&pos) && ScreenToClient (bd->hWnd, &pos))
      io.AddMousePosEvent (static_cast<float> (pos.x), static_cast<float> (pos.y));
  }
}

// The library may still hold a modifier whose key-up went to another window.
static void _ReleaseStuckModifiers (ImGuiIO& io)
{
  // Only releases are made up here, never presses: a key held down elsewhere is not reported as
  // pressed. The high bit of GetKeyState is the down state.
  const struct { ImGuiKey key; int vk; } mods [] = {
    { ImGuiKey_LeftShift, VK_LSHIFT }, { ImGuiKey_RightShift, VK_RSHIFT },
    { ImGuiKey_LeftSuper, VK_LWIN },   { ImGuiKey_RightSuper, VK_RWIN } };
  for (const auto& m : mods)
    if (ImGui::IsKeyDown (m.key) && (GetKeyState (m.vk) & 0x8000) == 0)
      io.AddKeyEvent (m.key, false);
}

static void _UpdateGamepads (ImGui_ImplWin32_Data* bd, ImGuiIO& io)
{
  // Cleared each frame and set again only when a state comes through, so the flag follows a pad
  // that disappears or a program that loses the foreground.
  io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  HWND foreground = _Foreground ();
  // The process identifier is looked up only when the foreground window changes, not on every
  // frame.
  if (foreground != bd->LastForeground)
  {
    bd->LastForeground = foreground;
    bd->ForegroundPid  = 0;
    if (foreground != nullptr)
      GetWindowThreadProcessId (foreground, &bd->ForegroundPid);
  }
  // Stays all zero unless every condition below holds; the packet number tells the two cases apart
  // afterwards.
  XINPUT_STATE state = { };
  HWND focused = NARO_ImGui_FocusedHwnd.load ();
  NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
  const XINPUT_STATE* latest = pad.latest.load ();
  // The foreground window must belong to this process, a reading must exist and a window of this
  // layer must have the focus.
  if (bd->ForegroundPid == GetCurrentProcessId () && latest != nullptr && focused != nullptr)
  {
    WINDOWINFO info = { };
    info.cbSize = sizeof (info);
    // The window must also have an active caption. The eligibility function is asked last, so it
    // runs only when all else has passed.
    if (GetWindowInfo (focused, &info) && info.dwWindowStatus == WS_ACTIVECAPTION &&
        NARO_ImGui_UpdateGamepadProcessingEligibility ())
      state = *latest;
  }
  // Packet number 0 means that no state was copied, and the frame goes on without a gamepad.
  if (state.dwPacketNumber == 0)
    return;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  const XINPUT_GAMEPAD& g = state.Gamepad;
  // Sends the current state on every frame, whether pressed or not, so releases need no separate
  // tracking.
  const auto button = [&io, &g] (ImGuiKey key, WORD mask) { io.AddKeyEvent (key, (g.wButtons & mask) != 0); };
  // start and end carry a sign, so one stick axis can feed two opposite keys. The key counts as
  // pressed above a threshold, while the analog value is passed on in either case.
  const auto analog = [&io] (ImGuiKey key, int value, int start, int end) {
    const float v = NARO_ImGui_AnalogValue (value, start, end);
    io.AddKeyAnalogEvent (key, v > NARO_GAMEPAD_PRESSED_ABOVE, v);
  };
  button (ImGuiKey_GamepadStart,       XINPUT_GAMEPAD_START);
  button (ImGuiKey_GamepadBack,        XINPUT_GAMEPAD_BACK);
  button (ImGuiKey_GamepadFaceLeft,    XINPUT_GAMEPAD_X);
  button (ImGuiKey_GamepadFaceRight,   XINPUT_GAMEPAD_B);
  button (ImGuiKey_GamepadFaceUp,      XINPUT_GAMEPAD_Y);
  button (ImGuiKey_GamepadFaceDown,    XINPUT_GAMEPAD_A);
  button (ImGuiKey_GamepadDpadLeft,    XINPUT_GAMEPAD_DPAD_LEFT);
  button (ImGuiKey_GamepadDpadRight,   XINPUT_GAMEPAD_DPAD_RIGHT);
  button (ImGuiKey_GamepadDpadUp,      XINPUT_GAMEPAD_DPAD_UP);
  button (ImGuiKey_GamepadDpadDown,    XINPUT_GAMEPAD_DPAD_DOWN);
  button (ImGuiKey_GamepadL1,          XINPUT_GAMEPAD_LEFT_SHOULDER);
  button (ImGuiKey_GamepadR1,          XINPUT_GAMEPAD_RIGHT_SHOULDER);
  analog (ImGuiKey_GamepadL2,          g.bLeftTrigger,  NARO_GAMEPAD_TRIGGER_START, 255);
  analog (ImGuiKey_GamepadR2,          g.bRightTrigger, NARO_GAMEPAD_TRIGGER_START, 255);
  button (ImGuiKey_GamepadL3,          XINPUT_GAMEPAD_LEFT_THUMB);
  button (ImGuiKey_GamepadR3,          XINPUT_GAMEPAD_RIGHT_THUMB);
  // A signed 16-bit axis is not symmetric: left runs from the negative dead zone to -32768, right
  // from the positive one to +32767.
  analog (ImGuiKey_GamepadLStickLeft,  g.sThumbLX, -NARO_GAMEPAD_STICK_DEADZONE, -32768);
  analog (ImGuiKey_GamepadLStickRight, g.sThumbLX, +NARO_GAMEPAD_STICK_DEADZONE, +32767);
  analog (ImGuiKey_GamepadLStickUp,    g.sThumbLY, +NARO_GAMEPAD_STICK_DEADZONE, +32767);
  analog (ImGuiKey_GamepadLStickDown,  g.sThumbLY, -NARO_GAMEPAD_STICK_DEADZONE, -32768);
  analog (ImGuiKey_GamepadRStickLeft,  g.sThumbRX, -NARO_GAMEPAD_STICK_DEADZONE, -32768);
  analog (ImGuiKey_GamepadRStickRight, g.sThumbRX, +NARO_GAMEPAD_STICK_DEADZONE, +32767);
  analog (ImGuiKey_GamepadRStickUp,    g.sThumbRY, +NARO_GAMEPAD_STICK_DEADZONE, +32767);
  analog (ImGuiKey_GamepadRStickDown,  g.sThumbRY, -NARO_GAMEPAD_STICK_DEADZONE, -32768);
}

// Runs once per frame, ahead of the library's own NewFrame, which works from the size, time and
// input queued here.
void ImGui_ImplWin32_NewFrame (void)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  if (bd == nullptr)
    return;
  ImGuiIO& io = ImGui::GetIO ();

  // Without a window the display size is 0 by 0.
  RECT rc = { 0, 0, 0, 0 };
  if (bd->hWnd != nullptr)
    GetClientRect (bd->hWnd, &rc);
  io.DisplaySize = ImVec2 (static_cast<float> (rc.right - rc.left), static_cast<float> (rc.bottom - rc.top));

  // Changes only raise a flag, so several messages between two frames cost one rebuild.
  if (bd->WantUpdateMonitors)
    _UpdateMonitors (bd);

  LARGE_INTEGER counter;
  QueryPerformanceCounter (&counter);
  // The subtraction is done on 64-bit integers and only the small difference becomes a float,
  // which keeps its precision: 166667 ticks at 10000000 per second give about 0.0167 seconds.
  const float delta = static_cast<float> (counter.QuadPart - bd->Time) / static_cast<float> (bd->TicksPerSecond);
  io.DeltaTime = delta > 0.0f ? delta : FLT_MIN;  // the library needs time to move on
  bd->Time = counter.QuadPart;

  _UpdateMouseData (bd, io);
  _ReleaseStuckModifiers (io);

  // WM_SETCURSOR comes with mouse movement. Comparing here also catches a shape that changes under
  // a resting pointer.
  const ImGuiMouseCursor cursor = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor ();
  if (bd->LastMouseCursor != cursor)
  {
    bd->LastMouseCursor = cursor;
    ImGui_ImplWin32_UpdateMouseCursor ();
  }

  _UpdateGamepads (bd, io);

  // Uses the counter reading just stored in bd->Time, so the published clock and DeltaTime rest on
  // the same moment.
  NARO_CurrentTimeMs.store (NARO_ImGui_CounterToMs (bd->Time, bd->TicksPerSecond));
  NARO_CurrentTimeUs.store (NARO_ImGui_CounterToUs (bd->Time, bd->TicksPerSecond));

  for (const NARO_ImGui_PlatformRequest_s& r : NARO_ImGui_PendingPlatformRequests)
    if (ImGui_ImplWin32_ViewportData* vd = _RecordOf (r.hWnd))
    {
      vd->WantSizeUpdate = true;
      // Combined with OR, so a later request without a move does not undo an earlier one.
      vd->WantPosUpdate |= r.moved;
    }
  NARO_ImGui_PendingPlatformRequests.clear ();
  NARO_ImGui_PendingPlatformRequests.shrink_to_fit ();
}

// ---- Mouse, keys, gamepad ---------------------------------------------------------------

bool ImGui_ImplWin32_UpdateMouseCursor (void)
{
  ImGuiIO& io = ImGui::GetIO ();
  // False tells the WM_SETCURSOR case that nothing was set, and Windows then applies its own
  // cursor.
  if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange)
    return false;
  const ImGuiMouseCursor cursor = ImGui::GetMouseCursor ();
  // Either no cursor is wanted or the library draws one itself; the system cursor is hidden in
  // both cases, or two would show.
  if (cursor == ImGuiMouseCursor_None || io.MouseDrawCursor)
  {
    SetCursor (nullptr);
    return true;
  }
  // Also what a shape missing from the switch gets.
  LPCWSTR id = IDC_ARROW;
  switch (cursor)
  {
    case ImGuiMouseCursor_Arrow:      id = IDC_ARROW;       break;
    case ImGuiMouseCursor_TextInput:  id = IDC_IBEAM;       break;
    case ImGuiMouseCursor_ResizeAll:  id = IDC_SIZEALL;     break;
    case ImGuiMouseCursor_ResizeNS:   id = IDC_SIZENS;      break;
    case ImGuiMouseCursor_ResizeEW:   id = IDC_SIZEWE;      break;
    case ImGuiMouseCursor_ResizeNESW: id = IDC_SIZENESW;    break;
    case ImGuiMouseCursor_ResizeNWSE: id = IDC_SIZENWSE;    break;
    case ImGuiMouseCursor_Hand:       id = IDC_HAND;        break;
    case ImGuiMouseCursor_Wait:       id = IDC_WAIT;        break;
    case ImGuiMouseCursor_Progress:   id = IDC_APPSTARTING; break;
    case ImGuiMouseCursor_NotAllowed: id = IDC_NO;          break;
    default: break;
  }
  SetCursor (LoadCursorW (nullptr, id));
  return true;
}

static void _AddKeyEvent (ImGuiIO& io, ImGuiKey key, bool down, int vk, int scanCode)
{
  io.AddKeyEvent (key, down);
  io.SetKeyEventNativeData (key, vk, scanCode);
}

// GetKeyState gives the state as of the message being handled, not of this instant, so it agrees
// with the key event under way.
static bool _IsVkDown (int vk) { return (GetKeyState (vk) & 0x8000) != 0; }

// ---- Focus ------------------------------------------------------------------------------

static void _PublishFocus (HWND candidate)
{
  // Without a candidate the Focused flag of the record decides, so a caller must bring that flag
  // up to date first.
  HWND focused = candidate;
  if (focused == nullptr)
    if (ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ())
      if (bd->MainViewportData.Hwnd != nullptr && bd->MainViewportData.Focused)
        focused = bd->MainViewportData.Hwnd;
  NARO_ImGui_FocusedHwnd.exchange (focused);
  NARO_ImGui_AnyWindowFocused.exchange (focused != nullptr);
}

// Updates the record before publishing. On a gain the candidate is null and the flag just set
// picks the window; on a loss to another program both lead to null, so AnyWindowFocused turns
// false.
void ImGui_ImplWin32_OnFocusChange (HWND hWnd, bool gained, HWND other)
{
  if (ImGui_ImplWin32_ViewportData* vd = _RecordOf (hWnd))
    vd->Focused = gained;
  // Focus handed to another window of this program keeps it with the program.
  HWND candidate = (!gained && _RecordOf (other) != nullptr) ? other : nullptr;
  _PublishFocus (candidate);
  if (!gained && _RecordOf (other) == nullptr && ImGui::GetCurrentContext () != nullptr)
  {
    // Focus went to another program: no key may stay down here.
    ImGuiIO& io = ImGui::GetIO ();
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
      if (ImGui::IsKeyDown (static_cast<ImGuiKey> (k)))
        io.AddKeyEvent (static_cast<ImGuiKey> (k), false);
    // The modifier flags are keys of their own beside the left and right ones, so they are
    // released separately.
    for (ImGuiKey mod : { ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super })
      io.AddKeyEvent (mod, false);
  }
}

// ---- The main window ------------------------------------------------------------------

static NARO_ImGui_StyleIn_s _StyleInputs (void)
{
  NARO_ImGui_StyleIn_s in;
  in.decorated              = false;  // the program draws its own frame
  in.noTaskbarIcon          = false;
  in.topmost                = false;
  in.hasParent              = false;
  // The presence of the export stands in for a version test: Windows has it from 8.1 on.
  in.noRedirectionAvailable = _GetDpiForMonitorFn () != nullptr;
  in.uiMode                 = *NARO_UISettings ().uiMode;
  // Becomes -1 after the first show, so a later UpdateWindow may compute with another value than
  // creation did.
  in.showCommand            = NARO_ShowCommand;
  return in;
}

void ImGui_ImplWin32_CreateWindow (ImGuiViewport* viewport)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr)
    return;
  *vd = ImGui_ImplWin32_ViewportData ();
  // Comes after the reset of the record, which would wipe the styles. UpdateWindow later compares
  // against these two values.
  NARO_ImGui_WindowStyles (_StyleInputs (), &vd->DwStyle, &vd->DwExStyle);

  // The edges are cut to whole pixels first and subtracted afterwards. A position of 10.6 with a
  // width of 100.6 gives left 10 and right 111, so 101 pixels, where cutting the width alone would
  // give 100.
  const LONG left = static_cast<LONG> (viewport->Pos.x), top = static_cast<LONG> (viewport->Pos.y);
  const LONG right = static_cast<LONG> (viewport->Pos.x + viewport->Size.x);
  const LONG bottom = static_cast<LONG> (viewport->Pos.y + viewport->Size.y);
  vd->Hwnd = CreateWindowExW (vd->DwExStyle, NARO_MainWindowClass (), L"Orvane Popup", vd->DwStyle, left, top, right - left,
                              bottom - top, vd->HwndParent, nullptr, GetModuleHandleW (nullptr), nullptr);
  // The record stays in its reset state and the platform handles are not touched, so the other
  // functions here see no window and return early.
  if (vd->Hwnd == nullptr)
  {
    LOG_ERROR << "[UI] Could not create the main window: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    return;
  }
  // Marks the handle as made by this layer; only then does ImGui_ImplWin32_DestroyWindow destroy
  // it and not just forget it.
  vd->HwndOwned = true;
  vd->WantSizeUpdate = false;
  viewport->PlatformHandle = viewport->PlatformHandleRaw = vd->Hwnd;
  // Links the window to its context for the window procedure. Messages sent during CreateWindowExW
  // come before this point and get the default handling, apart from the procedure's first switch.
  SetPropW (vd->Hwnd, NARO_IMGUI_CONTEXT_PROP, ImGui::GetCurrentContext ());
  vd->DpiScale = vd->PrevDpiScale = ImGui_ImplWin32_GetDpiScaleForMonitor (MonitorFromWindow (vd->Hwnd, MONITOR_DEFAULTTONEAREST));

  // The first window becomes the main one. Scale and target are set to the same value, so no
  // change of scale is pending at the start.
  if (bd->hWnd == nullptr || NARO_ImGui_hWnd == nullptr)
  {
    bd->hWnd = NARO_ImGui_hWnd = vd->Hwnd;
    const float scale = *NARO_UISettings ().dpiScaling ? vd->DpiScale : 1.0f;
    NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = scale;
    NARO_ImGui_UIScaleChanged = false;
  }

  if (NARO_DefaultIcon != nullptr)
  {
    // The three window icons are set by message and the class icon below, since either can be
    // asked for when the window is shown in lists.
    SendMessageW (vd->Hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM> (NARO_DefaultIcon));
    SendMessageW (vd->Hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM> (NARO_DefaultIcon));
    SendMessageW (vd->Hwnd, WM_SETICON, ICON_SMALL2, reinterpret_cast<LPARAM> (NARO_DefaultIcon));
    SetClassLongPtrW (vd->Hwnd, GCLP_HICON, reinterpret_cast<LONG_PTR> (NARO_DefaultIcon));
  }
}

void ImGui_ImplWin32_DestroyWindow (ImGuiViewport* viewport)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  HWND hWnd = vd->Hwnd;
  // The capture is given up before the window goes, as the matching button-up would no longer
  // reach it.
  if (GetCapture () == hWnd)
  {
    ReleaseCapture ();
    if (bd->hWnd != nullptr && bd->hWnd != hWnd)
      SetCapture (bd->hWnd);
  }
  // The handles and the record are cleared before DestroyWindow, which sends messages straight
  // into the window procedure. _RecordOf then finds nothing, and no handler works on a window that
  // is half gone.
  if (hWnd == NARO_ImGui_hWnd)
    NARO_ImGui_hWnd = nullptr;
  if (hWnd == bd->hWnd)
    bd->hWnd = nullptr;
  // Saved now because the reset below wipes it.
  const bool owned = vd->HwndOwned;
  *vd = ImGui_ImplWin32_ViewportData ();
  viewport->PlatformHandle = viewport->PlatformHandleRaw = nullptr;
  if (owned)
    DestroyWindow (hWnd);
  // The record is empty by now, so this publishes that no window of the program has the focus.
  _PublishFocus (nullptr);
}

void ImGui_ImplWin32_ShowWindow (ImGuiViewport* viewport)
{
  ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  const bool logEvery = NARO_ProgramHooks ().logEveryShow;
  if (logEvery)
    LOG_VERBOSE << "NARO_nCmdShow is set to: " << NARO_ShowCommand;
  // -1 marks the start-up command as used; from then on a plain show is enough.
  if (NARO_ShowCommand == -1 || vd->Hwnd != NARO_ImGui_hWnd)
  {
    ShowWindow (vd->Hwnd, SW_SHOW);
    return;
  }
  // The start-up show command is used once, for the main window's first show.
  const int command = NARO_ShowCommand;
  if (!logEvery)
    LOG_VERBOSE << "NARO_nCmdShow is set to: " << command;
  ShowWindow (vd->Hwnd, command);
  // Maximising gives the window another place and size than the viewport asked for. The request
  // makes the next NewFrame raise both update flags.
  if (command == SW_SHOWMAXIMIZED)
    NARO_ImGui_PendingPlatformRequests.push_back ({ vd->Hwnd, true });
  // Set only after the command has been used, so that every later call takes the short way above.
  NARO_ShowCommand = -1;
}

// Brings the window's styles in line with the current settings. Equal styles end the call early,
// so it is cheap to repeat.
void ImGui_ImplWin32_UpdateWindow (ImGuiViewport* viewport)
{
  ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  DWORD style = 0, exStyle = 0;
  NARO_ImGui_WindowStyles (_StyleInputs (), &style, &exStyle);

  if (style == vd->DwStyle && exStyle == vd->DwExStyle)
    return;  // a popup has no frame to refresh once

  // The no-redirection-bitmap bit in force is the one the window was created with (the
  // only window: its own last style).
  const bool noRedirection = (vd->DwExStyle & NARO_WS_EX_NOREDIRECTIONBITMAP) != 0;

  vd->DwStyle   = style;
  vd->DwExStyle = exStyle;
  // The window's show state stays as it is; only the program's style bits change.
  const DWORD keep = static_cast<DWORD> (GetWindowLongW (vd->Hwnd, GWL_STYLE)) & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  SetWindowLongW (vd->Hwnd, GWL_STYLE, static_cast<LONG> (style | keep));
  SetWindowLongW (vd->Hwnd, GWL_EXSTYLE, static_cast<LONG> (exStyle));
  // The bit takes effect only when a window is created: this one must be made again.
  const bool wantNoRedirection = (exStyle & NARO_WS_EX_NOREDIRECTIONBITMAP) != 0;
  if (wantNoRedirection != noRedirection)
    vd->WantRecreate = true;
  // Read back after the change, so the flags below follow the visible and maximised bits that are
  // really set.
  const DWORD now = static_cast<DWORD> (GetWindowLongW (vd->Hwnd, GWL_STYLE));
  RECT rc = { };
  GetWindowRect (vd->Hwnd, &rc);
  // Windows keeps the old frame data after a style change until SWP_FRAMECHANGED makes it work out
  // the frame anew.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_ASYNCWINDOWPOS;
  flags |= (now & WS_VISIBLE) ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  // A window that is not maximised keeps its place and size; a maximised one is given its present
  // rectangle again.
  if ((now & WS_MAXIMIZE) == 0)
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  SetWindowPos (vd->Hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, flags);
  vd->WantPosUpdate = vd->WantSizeUpdate = true;
}

ImVec2 ImGui_ImplWin32_GetWindowPos (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  POINT pos = { 0, 0 };
  if (vd == nullptr || vd->Hwnd == nullptr)
    return ImVec2 (0.0f, 0.0f);
  // This is the corner of the client area, while ImGui_ImplWin32_SetWindowPos places the outer
  // corner. The two agree because WM_NCCALCSIZE makes the whole window client area.
  ClientToScreen (vd->Hwnd, &pos);
  return ImVec2 (static_cast<float> (pos.x), static_cast<float> (pos.y));
}

void ImGui_ImplWin32_SetWindowPos (ImGuiViewport* viewport, ImVec2 pos)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd != nullptr && vd->Hwnd != nullptr)
    SetWindowPos (vd->Hwnd, nullptr, static_cast<int> (pos.x), static_cast<int> (pos.y), 0, 0,
                  SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ImVec2 ImGui_ImplWin32_GetWindowSize (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  RECT rc = { 0, 0, 0, 0 };
  if (vd != nullptr && vd->Hwnd != nullptr)
    GetClientRect (vd->Hwnd, &rc);
  return ImVec2 (static_cast<float> (rc.right - rc.left), static_cast<float> (rc.bottom - rc.top));
}

void ImGui_ImplWin32_SetWindowSize (ImGuiViewport* viewport, ImVec2 size)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  // The size is the outer one; it equals the client size for the same reason as the position does.
  SetWindowPos (vd->Hwnd, nullptr, 0, 0, static_cast<int> (size.x), static_cast<int> (size.y),
                SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (NARO_ProgramHooks ().logResize)
    LOG_VERBOSE << "[" << ImGui::GetFrameCount () << "] Resized window to " << static_cast<int> (size.x) << "x"
                << static_cast<int> (size.y);
}

void ImGui_ImplWin32_SetWindowFocus (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  BringWindowToTop (vd->Hwnd);
  // Windows may refuse this when the program has no right to take the foreground, so the call is a
  // request.
  SetForegroundWindow (vd->Hwnd);
  SetFocus (vd->Hwnd);
}

bool ImGui_ImplWin32_GetWindowFocus (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  // Asks Windows for the window in front, not the Focused flag, which follows focus messages.
  return vd != nullptr && vd->Hwnd != nullptr && GetForegroundWindow () == vd->Hwnd;
}

bool ImGui_ImplWin32_GetWindowMinimized (ImGuiViewport* viewport)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  return vd != nullptr && vd->Hwnd != nullptr && IsIconic (vd->Hwnd) != FALSE;
}

void ImGui_ImplWin32_SetWindowTitle (ImGuiViewport* viewport, const char* title)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr || title == nullptr)
    return;
  const std::wstring text = OV_UTF8ToWide (title);
  // Hands the text straight to the default handling without passing through the window procedure.
  // The string must live until the call returns, and it does.
  DefWindowProcW (vd->Hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM> (text.c_str ()));
}

void ImGui_ImplWin32_SetWindowAlpha (ImGuiViewport* viewport, float alpha)
{
  const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
  if (vd == nullptr || vd->Hwnd == nullptr)
    return;
  const LONG ex = GetWindowLongW (vd->Hwnd, GWL_EXSTYLE);
  // Full opacity takes the layered style away altogether and does not just set its alpha to 255.
  if (alpha >= 1.0f)
    SetWindowLongW (vd->Hwnd, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
  else
  {
    // The style has to be there first: SetLayeredWindowAttributes fails on a window that is not
    // layered. The alpha is cut to a whole number, so 0.5 gives 127.
    SetWindowLongW (vd->Hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes (vd->Hwnd, 0, static_cast<BYTE> (255 * alpha), LWA_ALPHA);
  }
}

// ---- Window attributes --------------------------------------------------------------

void ImGui_ImplWin32_UpdateWindowAttributes (HWND hWnd)
{
  // A rule from the program replaces everything below. It is not called for a null window.
  if (const auto rule = NARO_ProgramHooks ().updateWindowAttributes)
  {
    if (hWnd != nullptr)
      rule (hWnd);
    return;
  }
  // Elsewhere nothing is changed: the attributes below are set only on Windows 11 and only with
  // the setting on.
  if (hWnd == nullptr || !NARO_Util_IsWindows11orGreater () || !*NARO_UISettings ().win11Corners)
    return;
  // During the main window's WM_CREATE its global handle is still null. The second test makes such
  // a window count as the main one and get the larger corners.
  const int corner = (hWnd != NARO_ImGui_hWnd && NARO_ImGui_hWnd != nullptr) ? NARO_DWMWCP_ROUNDSMALL : NARO_DWMWCP_ROUND;
  _SetWindowAttribute (hWnd, NARO_DWMWA_WINDOW_CORNER_PREFERENCE, &corner, sizeof (corner));
  const BOOL dark = TRUE;
  _SetWindowAttribute (hWnd, NARO_DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof (dark));
  if (ImGui::GetCurrentContext () != nullptr)
  {
    const ImVec4& c = ImGui::GetStyle ().Colors [ImGuiCol_Border];
    // Each channel is cut to a whole number, so 0.5 becomes 127. The alpha is dropped, as a
    // COLORREF has no place for it.
    const COLORREF border = RGB (static_cast<BYTE> (c.x * 255.0f), static_cast<BYTE> (c.y * 255.0f), static_cast<BYTE> (c.z * 255.0f));
    _SetWindowAttribute (hWnd, NARO_DWMWA_BORDER_COLOR, &border, sizeof (border));
  }
}

void ImGui_ImplWin32_UpdateAllWindowAttributes (void)
{
  if (const ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ())
    ImGui_ImplWin32_UpdateWindowAttributes (bd->MainViewportData.Hwnd);
}

// ---- Input handler ----------------------------------------------------------------------

static int _ButtonOf (UINT msg, WPARAM wParam)
{
  switch (msg)
  {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_LBUTTONUP: return 0;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_RBUTTONUP:
    // Only right and middle presses are listed for the non-client area; the left button stays with
    // Windows, which moves and sizes the window with it.
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK: case WM_NCRBUTTONUP: return 1;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_MBUTTONUP:
    case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK: case WM_NCMBUTTONUP: return 2;
    // Meant for the extra-button messages, whose wParam names the button. The callers pass no
    // other message that is missing from the cases above.
    default: return GET_XBUTTON_WPARAM (wParam) == XBUTTON1 ? 3 : 4;
  }
}

static void _TrackMouse (HWND hWnd, int area, bool cancel)
{
  // Client and non-client tracking are separate requests, so a cancel must name the area it was
  // made for. A request is spent once its leave message has been sent.
  TRACKMOUSEEVENT tme = { sizeof (tme), static_cast<DWORD> ((cancel ? TME_CANCEL : 0) | TME_LEAVE | (area == 2 ? TME_NONCLIENT : 0)),
                          hWnd, 0 };
  TrackMouseEvent (&tme);
}

// A result other than 0 ends the handling of the message. 0 does not mean that the message was
// ignored: mouse and key cases feed the library and return 0, and the platform procedure carries
// on.
LRESULT ImGui_ImplWin32_WndProcHandlerEx (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, ImGuiIO& io)
{
  ImGui_ImplWin32_Data* bd = static_cast<ImGui_ImplWin32_Data*> (io.BackendPlatformUserData);
  if (bd == nullptr)
    return 0;
  switch (msg)
  {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    {
      // Queued ahead of the position, so the library credits the movement to the right device, be
      // it mouse, touch or pen.
      io.AddMouseSourceEvent (NARO_ImGui_MouseSourceFromExtraInfo (static_cast<uintptr_t> (GetMessageExtraInfo ())));
      // 1 is the client area, 2 the non-client area and 0, elsewhere, no tracking at all.
      const int area = msg == WM_MOUSEMOVE ? 1 : 2;
      bd->MouseHwnd = hWnd;
      if (bd->MouseTrackedArea != area)
      {
        // The old request is cancelled first; otherwise its leave message would arrive although
        // the pointer is still over the window.
        if (bd->MouseTrackedArea != 0)
          _TrackMouse (hWnd, bd->MouseTrackedArea, true);
        _TrackMouse (hWnd, area, false);
        bd->MouseTrackedArea = area;
      }
      // The signed macros matter: coordinates are negative on a monitor left of or above the
      // primary one. Client messages carry client coordinates, non-client ones carry screen
      // coordinates.
      POINT pos = { GET_X_LPARAM (lParam), GET_Y_LPARAM (lParam) };
      if (msg == WM_NCMOUSEMOVE && !ScreenToClient (hWnd, &pos))
        return 0;
      io.AddMousePosEvent (static_cast<float> (pos.x), static_cast<float> (pos.y));
      return 0;
    }
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
    {
      // The system sends a non-client leave when the hit test turns client under a resting
      // pointer; only the cursor's true place tells it from a real leave.
      NARO_ImGui_MouseLeaveIn_s in;
      in.trackedArea = bd->MouseTrackedArea;
      in.msg         = msg;
      POINT cursor   = {};
      if (msg == WM_NCMOUSELEAVE && bd->MouseTrackedArea == 2 && GetCursorPos (&cursor))
      {
        in.cursorOverWindow = WindowFromPoint (cursor) == hWnd;
        // Sent through the window procedure, so the answer includes the program's own hit-test
        // hook.
        if (in.cursorOverWindow)
          in.hit = SendMessageW (hWnd, WM_NCHITTEST, 0, MAKELPARAM (cursor.x, cursor.y));
      }
      const NARO_ImGui_MouseLeave_s out = NARO_ImGui_MouseLeave (in);
      if (!out.keepPointer)
      {
        // Another window may have taken over the pointer meanwhile; its claim is left alone.
        if (bd->MouseHwnd == hWnd)
          bd->MouseHwnd = nullptr;
        bd->MouseTrackedArea = 0;
        // The library's sign for having no mouse position, which ends hovering.
        io.AddMousePosEvent (-FLT_MAX, -FLT_MAX);
      }
      else if (out.area != bd->MouseTrackedArea)
      {
        // The leave used up the old request, so a new one is made for the other area. The position
        // is sent as well, because a resting pointer brings no move message.
        _TrackMouse (hWnd, out.area, false);
        bd->MouseTrackedArea = out.area;
        bd->MouseHwnd        = hWnd;
        if (ScreenToClient (hWnd, &cursor))
          io.AddMousePosEvent (static_cast<float> (cursor.x), static_cast<float> (cursor.y));
      }
      return 0;
    }
    case WM_DESTROY:
      // A window that disappears under the pointer may get no leave message, so the tracking is
      // ended here.
      if (bd->MouseHwnd == hWnd && bd->MouseTrackedArea != 0)
      {
        _TrackMouse (hWnd, bd->MouseTrackedArea, true);
        bd->MouseHwnd = nullptr;
        bd->MouseTrackedArea = 0;
        io.AddMousePosEvent (-FLT_MAX, -FLT_MAX);
      }
      return 0;
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK: case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK:
    {
      io.AddMouseSourceEvent (NARO_ImGui_MouseSourceFromExtraInfo (static_cast<uintptr_t> (GetMessageExtraInfo ())));
      const int button = _ButtonOf (msg, wParam);
      // Buttons recorded down while another window took the capture are stale.
      if (bd->MouseButtonsDown != 0 && GetCapture () != hWnd)
        bd->MouseButtonsDown = 0;
      // Taken with the first button only, and not away from another window. With the capture, a
      // drag that leaves the window still reports its moves and its release.
      if (bd->MouseButtonsDown == 0 && GetCapture () == nullptr)
        SetCapture (hWnd);
      bd->MouseButtonsDown |= 1 << button;
      io.AddMouseButtonEvent (button, true);
      return 0;
    }
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP:
    case WM_NCRBUTTONUP: case WM_NCMBUTTONUP:
    {
      io.AddMouseSourceEvent (NARO_ImGui_MouseSourceFromExtraInfo (static_cast<uintptr_t> (GetMessageExtraInfo ())));
      const int button = _ButtonOf (msg, wParam);
      // One bit per button: left 1, right 2, middle 4. With left and right down the mask is 3;
      // releasing left leaves 2 and keeps the capture, releasing right gives 0 and lets it go.
      bd->MouseButtonsDown &= ~(1 << button);
      if (bd->MouseButtonsDown == 0 && GetCapture () == hWnd)
        ReleaseCapture ();
      io.AddMouseButtonEvent (button, false);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // One notch is 120 units: 120 gives 1.0, and -60 from a finer wheel gives -0.5.
      io.AddMouseWheelEvent (0.0f, static_cast<float> (GET_WHEEL_DELTA_WPARAM (wParam)) / static_cast<float> (WHEEL_DELTA));
      return 0;
    case WM_MOUSEHWHEEL:
      // The sign is turned: Windows counts a tilt to the right as positive, the library counts
      // scrolling to the left as positive.
      io.AddMouseWheelEvent (-static_cast<float> (GET_WHEEL_DELTA_WPARAM (wParam)) / static_cast<float> (WHEEL_DELTA), 0.0f);
      return 0;
    case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
    {
      const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
      // Virtual-key codes fit into one byte.
      if (wParam >= 256)
        return 0;
      // The modifiers go first, so that a shortcut such as Ctrl+C finds Ctrl already down when the
      // letter arrives.
      io.AddKeyEvent (ImGuiMod_Ctrl,  _IsVkDown (VK_CONTROL));
      io.AddKeyEvent (ImGuiMod_Shift, _IsVkDown (VK_SHIFT));
      io.AddKeyEvent (ImGuiMod_Alt,   _IsVkDown (VK_MENU));
      io.AddKeyEvent (ImGuiMod_Super, _IsVkDown (VK_LWIN) || _IsVkDown (VK_RWIN));
      const int vk = static_cast<int> (wParam);
      // Bits 16 to 23 of lParam hold the scan code. The extended bit beside it tells apart keys
      // that share a virtual key, such as the two Enter keys.
      const int scanCode = static_cast<int> (LOBYTE (HIWORD (lParam)));
      const bool extended = (HIWORD (lParam) & KF_EXTENDED) != 0;
      const ImGuiKey key = NARO_ImGui_VirtualKeyToImGuiKey (vk, scanCode, extended);
      if (key != ImGuiKey_None)
      {
        // Windows sends no key-down for Print Screen.
        if (key == ImGuiKey_PrintScreen && !down)
          _AddKeyEvent (io, key, true, vk, scanCode);
        _AddKeyEvent (io, key, down, vk, scanCode);
      }
      // The plain modifier keys also name their side, whichever it is now.
      const struct { int vk, left, right; ImGuiKey l, r; } sides [] = {
        { VK_SHIFT,   VK_LSHIFT,   VK_RSHIFT,   ImGuiKey_LeftShift, ImGuiKey_RightShift },
        { VK_CONTROL, VK_LCONTROL, VK_RCONTROL, ImGuiKey_LeftCtrl,  ImGuiKey_RightCtrl  },
        { VK_MENU,    VK_LMENU,    VK_RMENU,    ImGuiKey_LeftAlt,   ImGuiKey_RightAlt   } };
      for (const auto& side : sides)
        if (vk == side.vk)
        {
          // A side is reported when its own state matches the event. If left Shift is released
          // while right Shift is held, left is up and gets its release; right is still down, does
          // not match and stays pressed.
          if (_IsVkDown (side.left) == down)  _AddKeyEvent (io, side.l, down, side.left, scanCode);
          if (_IsVkDown (side.right) == down) _AddKeyEvent (io, side.r, down, side.right, scanCode);
        }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    {
      const bool gained = msg == WM_SETFOCUS;
      // For both messages wParam is the window on the other side of the change, possibly null.
      ImGui_ImplWin32_OnFocusChange (hWnd, gained, reinterpret_cast<HWND> (wParam));
      // Repeats of the same state are not passed on; the very first one is.
      if (!bd->LastFocusEventSent || bd->LastFocusEvent != gained)
      {
        bd->LastFocusEventSent = true;
        bd->LastFocusEvent     = gained;
        io.AddFocusEvent (gained);
      }
      return 0;
    }
    case WM_INPUTLANGCHANGE:
      ImGui_ImplWin32_UpdateKeyboardCodePage ();
      return 0;
    case WM_CHAR:
      // A Unicode window gets UTF-16 units. A character beyond 16 bits comes as two messages,
      // which the library joins.
      if (IsWindowUnicode (hWnd))
      {
        if (wParam > 0 && wParam < 0x10000)
          io.AddInputCharacterUTF16 (static_cast<unsigned short> (wParam));
      }
      else
      {
        wchar_t wch = 0;
        const char byte = static_cast<char> (wParam);
        // An ANSI window gets a byte in the keyboard's code page, which WM_INPUTLANGCHANGE keeps
        // current. A byte that cannot be converted is dropped.
        if (MultiByteToWideChar (bd->KeyboardCodePage, MB_PRECOMPOSED, &byte, 1, &wch, 1) == 1)
          io.AddInputCharacter (wch);
      }
      return 0;
    case WM_IME_CHAR:
      if (!IsWindowUnicode (hWnd))
      {
        // A double-byte character arrives lead byte high; the code page wants it first.
        char bytes [2] = { static_cast<char> ((wParam >> 8) & 0xFF), static_cast<char> (wParam & 0xFF) };
        // A zero high byte means a single-byte character: 0x0041 converts only the second byte,
        // while 0x82A0 converts both, 0x82 first.
        const int n = bytes [0] != 0 ? 2 : 1;
        wchar_t wch = 0;
        if (MultiByteToWideChar (bd->KeyboardCodePage, MB_PRECOMPOSED, n == 2 ? bytes : bytes + 1, n, &wch, 1) == 1)
          io.AddInputCharacter (wch);
        // Stops the default handling, which would turn the message into WM_CHAR and enter the
        // character a second time.
        return 1;
      }
      return 0;
    case WM_IME_COMPOSITION:
    {
      // The default handling runs here and delivers the finished text. Returning 1 for a result
      // string keeps the platform procedure from running it again and doubling the text.
      const LRESULT r = DefWindowProcW (hWnd, msg, wParam, lParam);
      return ((lParam & GCS_RESULTSTR) != 0 || r != 0) ? 1 : 0;
    }
    case WM_SETCURSOR:
      // Only over the client area; elsewhere Windows keeps its own cursors. The low word of lParam
      // is the hit-test code.
      if (LOWORD (lParam) == HTCLIENT && ImGui_ImplWin32_UpdateMouseCursor ())
        return 1;
      return 0;
    case WM_DISPLAYCHANGE:
      bd->WantUpdateMonitors = true;
      return 0;
    case WM_SETTINGCHANGE:
      // A taskbar that moves or changes size alters the work area without any display change.
      if (wParam == SPI_SETWORKAREA)
        bd->WantUpdateMonitors = true;
      return 0;
    default:
      return 0;
  }
}

// ---- Platform window procedure ----------------------------------------------------------

static void _LogMessage (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  const NARO_UISettings_s& s = NARO_UISettings ();
  // The procedure calls this for each message, so it returns before any text is built unless all
  // the logging settings agree.
  if (!*s.loggingDeveloper || !*s.developerMode || *s.logLevel < 6 || !ovlog::IsEnabled (ovlog::verbose))
    return;
  const int frame = ImGui::GetCurrentContext () != nullptr ? ImGui::GetFrameCount () : 0;
  LOG_VERBOSE << NARO_ImGui_FormatMessageLine (frame, msg, NARO_Util_GetWindowMessageAsStr (msg).c_str (), hWnd == NARO_ImGui_hWnd,
                                               wParam, reinterpret_cast<HWND> (wParam) == NARO_ImGui_hWnd, lParam);
}

static LRESULT _HitTest (HWND hWnd, WPARAM wParam, LPARAM lParam)
{
  NARO_ImGui_HitTestIn_s in;
  // The system's own answer is worked out first and passed along as one input of the rule.
  in.defaultHit  = DefWindowProcW (hWnd, WM_NCHITTEST, wParam, lParam);
  in.touchMode   = *NARO_UISettings ().touchInputMode;
  in.dragAllowed = NARO_MouseDragMoveAllowed;
  if (ImGuiContext* g = ImGui::GetCurrentContext ())
  {
    // The library moves the hovered item to the previous-frame field and clears it when a frame
    // begins. A message can arrive in between, so both are looked at.
    in.itemHovered = g->HoveredId != 0 || g->HoveredIdPreviousFrame != 0;
    // The two flags make the library ignore the name and look for any popup at any level. A
    // category popup that the program reports as fully open does not count.
    in.popupOpen   = ImGui::IsPopupOpen ("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                     !(NARO_ProgramHooks ().categoryPopupFullyOpen != nullptr && NARO_ProgramHooks ().categoryPopupFullyOpen ());
  }
  return NARO_ImGui_HitTest (in);
}

static void _OnDpiChanged (HWND hWnd, WPARAM wParam, const RECT& suggested)
{
  ImGui_ImplWin32_Data* bd = ImGui_ImplWin32_GetBackendData ();
  ImGui_ImplWin32_ViewportData* vd = _RecordOf (hWnd);
  if (bd == nullptr || vd == nullptr)
    return;
  // The high word is the vertical DPI, which equals the horizontal one in this message.
  const float scale = static_cast<float> (HIWORD (wParam)) / NARO_DPI_BASE;
  vd->PrevDpiScale = vd->DpiScale;
  vd->DpiScale     = scale;

  HMONITOR monitor = MonitorFromRect (&suggested, MONITOR_DEFAULTTONEAREST);
  const ImGui_ImplWin32_Monitor* known = nullptr;
  for (const ImGui_ImplWin32_Monitor& m : bd->Monitors)
    if (m.Monitor == monitor)
      known = &m;
  // A monitor missing from the list, or one recorded with another scale, such as 1.25 against 1.5
  // now, means that the list is out of date.
  if (known == nullptr || std::fabs (known->DpiScale - scale) >= 0.01f)
    bd->WantUpdateMonitors = true;

  const NARO_UISettings_s& s = NARO_UISettings ();
  // The record and the monitor flag are updated even when the program does not scale; only the
  // interface scale and the placing depend on the setting.
  if (!*s.dpiScaling || hWnd != NARO_ImGui_hWnd)
    return;

  // Used as a divisor below, hence the replacement for zero.
  const float previous = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  NARO_ImGui_UIScaleTarget  = scale;
  NARO_ImGui_UIScaleChanged = true;
  // A program that places its own window takes over here; the new target scale is already set by
  // then.
  if (const auto place = NARO_ProgramHooks ().mainWindowDpiChanged)
  {
    place (hWnd, suggested);
    return;
  }
  MONITORINFO info = { };
  info.cbSize = sizeof (info);
  const POINT corner = { suggested.left, suggested.top };
  // A suggested corner that lies on no monitor ends the call, and neither size nor place is
  // requested.
  HMONITOR at = MonitorFromPoint (corner, MONITOR_DEFAULTTONULL);
  if (at == nullptr || !GetMonitorInfoW (at, &info))
    return;
  // Takes the old scale out and puts the new one in: a width of 600 at 1.25 becomes 600 / 1.25 *
  // 1.5 = 720.
  NARO_RequestedSize = ImVec2 (NARO_AppliedSize.x / previous * scale, NARO_AppliedSize.y / previous * scale);

  // While the user drags the window, moving it here would pull it from under the pointer. The new
  // size has already been requested, so only the placing is left out.
  const bool buttonDown = (GetAsyncKeyState (VK_LBUTTON) | GetAsyncKeyState (VK_RBUTTON) | GetAsyncKeyState (VK_MBUTTON)) & 0x8000;
  if (buttonDown || NARO_ImGui_InSizeMove)
    return;
  const ImVec2 base = *s.serviceMode ? NARO_SERVICE_MODE_SIZE : (*s.horizonMode ? NARO_ImGui_SizeHorizonMode : NARO_ImGui_SizeAppMode);
  LONG left = 0;
  // Only the position is set, with the top as suggested; the size follows from NARO_RequestedSize.
  if (NARO_ImGui_DpiChangeLeftEdge (suggested, info.rcWork, base.x, scale, &left))
    SetWindowPos (hWnd, nullptr, left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The left button is missing on purpose of the moving and sizing that Windows does with it, so its
// messages go on to the default handling.
static bool _IsNonClientPress (UINT msg)
{
  switch (msg)
  {
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK: case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK: case WM_NCMBUTTONUP:
      return true;
    default:
      return false;
  }
}

// Works in stages. The first switch needs no ImGui context; then the window's own context is found
// and made current, the input handler gets the message, and the record is updated. What is left
// over goes to DefWindowProcW.
LRESULT CALLBACK ImGui_ImplWin32_WndProcHandler_PlatformWindow (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  _LogMessage (hWnd, msg, wParam, lParam);

  switch (msg)
  {
    case WM_CREATE:
      ImGui_ImplWin32_UpdateWindowAttributes (hWnd);
      break;
    case WM_DESTROY:
      // Drag and drop must be withdrawn while the handle is still valid. This stage runs even when
      // the context property has already been removed.
      NARO_DragDropManager::GetInstance ().Revoke (hWnd);
      break;
    case WM_GETICON:
      NARO_WindowIconQueried = true;
      break;
    case WM_NCCALCSIZE:
      if (wParam == TRUE)
        return 0;  // the whole window is client area
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command for itself, so they are masked out before
      // the comparison.
      if ((wParam & 0xFFF0) == SC_KEYMENU && NARO_ImGui_AnyWindowFocused.load ())
        return 1;  // Alt does not open the system menu
      break;
    default:
      break;
  }

  // Null before ImGui_ImplWin32_CreateWindow sets the property and after shutdown removes it.
  ImGuiContext* ctx = static_cast<ImGuiContext*> (GetPropW (hWnd, NARO_IMGUI_CONTEXT_PROP));
  if (ctx == nullptr)
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  ImGuiContext* previous = ImGui::GetCurrentContext ();
  ImGui::SetCurrentContext (ctx);
  // Puts the caller's context back at every return below. Windows can call this procedure from
  // inside another call, while a different context or none is current.
  struct _Restore { ImGuiContext* p; ~_Restore () { ImGui::SetCurrentContext (p); } } restore { previous };

  if (ImGui_ImplWin32_WndProcHandlerEx (hWnd, msg, wParam, lParam, ImGui::GetIO ()) != 0)
    return 1;
  // A right or middle press on the empty area (a caption to the system) is the program's:
  // the layer took it and holds the capture until its release.  The default handling of a
  // caption press would take the mouse itself until the release, swallow that release
  // (the program would see the button held from then on, and its next clicks go nowhere)
  // and open the system menu.
  if (_IsNonClientPress (msg))
    return 0;

  ImGui_ImplWin32_ViewportData* vd = _RecordOf (hWnd);
  if (vd == nullptr)
    return DefWindowProcW (hWnd, msg, wParam, lParam);

  switch (msg)
  {
    case WM_MOVE:
      vd->WantPosUpdate = true;
      break;
    case WM_SIZE:
      vd->WantSizeUpdate = true;
      // Keeps the kind of size change, such as minimised or maximised, for whoever acts on the
      // flag later.
      vd->SizeState = static_cast<int> (wParam);
      break;
    case WM_CLOSE:
      // Returning without the default handling keeps the window alive. WM_QUIT ends the message
      // loop, and the window is destroyed by an orderly shutdown.
      if (hWnd == NARO_ImGui_hWnd)
        PostQuitMessage (0);
      return 0;
    case WM_GETMINMAXINFO:
      if (hWnd == NARO_ImGui_hWnd)
      {
        auto* mmi = reinterpret_cast<MINMAXINFO*> (lParam);
        if (const auto limits = NARO_ProgramHooks ().mainWindowMinMax)
          limits (mmi);
        else
        {
          // Only the minimum is set; the other limits stay as Windows filled them in.
          mmi->ptMinTrackSize.x = static_cast<LONG> (NARO_MinWindowSize.x);
          mmi->ptMinTrackSize.y = static_cast<LONG> (NARO_MinWindowSize.y);
        }
      }
      break;
    case WM_NCHITTEST:
    {
      const LRESULT hit = _HitTest (hWnd, wParam, lParam);
      const auto program = NARO_ProgramHooks ().mainWindowHitTest;
      // The program's hook has the last word and receives the layer's own answer, so it can leave
      // that as it is. The point is in screen coordinates.
      if (program != nullptr && hWnd == NARO_ImGui_hWnd)
        return program (hWnd, POINT { GET_X_LPARAM (lParam), GET_Y_LPARAM (lParam) }, hit);
      return hit;
    }
    case WM_NCLBUTTONDBLCLK:
    {
      const POINT pt = { GET_X_LPARAM (lParam), GET_Y_LPARAM (lParam) };
      const auto consumes = NARO_ProgramHooks ().mainWindowConsumesCaptionDoubleClick;
      // Asked first, so a program that uses the double-click itself keeps it from raising the flag
      // below.
      if (hWnd == NARO_ImGui_hWnd && wParam == HTCAPTION && consumes != nullptr && consumes ())
        return 0;
      // Non-client messages carry screen coordinates, so NARO_CaptionRect has to be in screen
      // coordinates too.
      if (hWnd == NARO_ImGui_hWnd && wParam == HTCAPTION && PtInRect (&NARO_CaptionRect, pt))
      {
        NARO_CaptionDoubleClicked = true;
        return 0;
      }
      // Windows never maximises on a double-click: the program decides what its caption does.
      return DefWindowProcW (hWnd, WM_NCLBUTTONDOWN, wParam, lParam);
    }
    case WM_ENTERSIZEMOVE:
      NARO_ImGui_InSizeMove = true;
      break;
    case WM_EXITSIZEMOVE:
      NARO_ImGui_InSizeMove = false;
      break;
    case WM_DPICHANGED:
      // lParam points to the rectangle Windows suggests and is valid only during the message.
      // Returning 0 here keeps the default handling from acting on it.
      _OnDpiChanged (hWnd, wParam, *reinterpret_cast<const RECT*> (lParam));
      return 0;
    case NARO_WM_GETDPISCALEDSIZE:
      // FALSE lets Windows scale the size in proportion to the DPI; TRUE says that the program has
      // settled the size itself.
      return *NARO_UISettings ().dpiScaling ? FALSE : TRUE;
    default:
      // The number of a registered message is known only at run time, so it cannot be a case
      // label. Zero means that it is not registered, and without that test WM_NULL would match.
      if (NARO_TaskbarButtonCreatedMsg != 0 && msg == NARO_TaskbarButtonCreatedMsg)
      {
        if (const auto hook = NARO_ProgramHooks ().taskbarButtonCreated)
          hook ();
      }
      break;
  }
  return DefWindowProcW (hWnd, msg, wParam, lParam);
}
