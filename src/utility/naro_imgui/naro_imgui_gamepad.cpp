// The game-controller helper (see naro_imgui_gamepad.h).
//
// Contents:
//   Seam: the real steps and the setter
//   Rules
//   Helper: singleton, wake and sleep, library, one poll, the pump thread
//   Eligibility
#include "naro_imgui_gamepad.h"

#include <dbt.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_messages.h"
#include "../ov_utility/naro_shell.h"
#include "naro_imgui_hover.h"
#include "naro_imgui_popups.h"
#include "naro_imgui_toasts.h"
#include "../ov_utility/naro_process_state.h"
#include "naro_imgui_d3d11.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_path_cache.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_util_system.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/ov_text.h"

// Polls the controllers on a thread of its own and publishes one gated state for other threads to
// read. _Pump calls UpdateXInputState in a loop; each call probes the slots if a refresh is
// pending, reads the connected ones, picks the slot with the latest accepted activity and stores
// the outcome in ring and latest. The poll and the window walk reach the system through a table of
// functions that can be swapped. The eligibility answer is cached: every full poll reads it, while
// a refresh or a regained focus recomputes it. The poll memory belongs to the pump thread; other
// threads use the atomics.
const wchar_t* const NARO_GAMEPAD_XINPUT_NAMES [3] = { L"XInput1_4.dll", L"XInput1_3.dll", L"XInput9_1_0.dll" };

// ---- Seam ---------------------------------------------------------------------------------

namespace
{
  HMODULE _RealLoad (const wchar_t* path)
  {
    // A full path only: the standard search would also take a file of the same name from
    // the working directory or PATH.
    HMODULE module = LoadLibraryExW (path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Wine's own XInput starts a worker thread inside the library, and that thread can
    // still be running the library's code when the last reference goes: freeing it after
    // a poll that found no pad crashed the process now and then.  Under Wine the library
    // therefore stays loaded for the process's life (FreeLibrary then only drops a
    // count); on Windows it is freed as the poll says.
    if (module != nullptr && NARO_Util_RunningUnderWine ())
    {
      HMODULE pinned = nullptr;
      // A module handle is the library's base address, so it serves as the address to look up. The
      // pin cannot be undone; if it fails, the library is still returned and used.
      if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR> (module), &pinned))
        LOG_WARNING << "Could not keep the XInput library loaded (" << GetLastError () << ")";
    }
    return module;
  }
  void    _RealFree (HMODULE module) { FreeLibrary (module); }
  FARPROC _RealProc (HMODULE module, const char* name) { return GetProcAddress (module, name); }
  std::wstring _RealProgramFolder (void) { return NARO_PathCache::GetInstance ().installFolder; }
  std::wstring _RealSystemFolder (void)
  {
    wchar_t dir [MAX_PATH] = { };
    const UINT n = GetSystemDirectoryW (dir, MAX_PATH);
    // On success the count excludes the terminator; a count of MAX_PATH or more is the size that
    // was needed. Both that and 0 give an empty string, which _LoadLibrary skips.
    return n > 0 && n < MAX_PATH ? std::wstring (dir, n) : std::wstring ();
  }
  uint32_t _RealNow (void) { return NARO_Util_timeGetTime (); }
  int64_t  _RealCounter (void)
  {
    LARGE_INTEGER c = { };
    QueryPerformanceCounter (&c);
    return c.QuadPart;
  }
  // Nothing queues calls to the pump, so the pause need not be alertable; it ends early
  // when the pump is asked to stop, so the shell can join the thread at once.
  void _RealSleep (uint32_t ms, bool) { NARO_GamePadInputHelper::GetInstance ().WaitForStop (ms); }
  // Acts on the calling thread, so it has to be called from the pump itself.
  void _RealPriority (int priority) { SetThreadPriority (GetCurrentThread (), priority); }
  // SendMessageW returns only once the window's thread has handled the message, so the pump waits
  // here.
  LRESULT _RealSend (HWND window, UINT msg, WPARAM w, LPARAM l) { return window != nullptr ? SendMessageW (window, msg, w, l) : 0; }
  HDEVNOTIFY _RealRegister (HWND window)
  {
    if (window == nullptr)
      return nullptr;
    DEV_BROADCAST_DEVICEINTERFACE_W filter = { };
    filter.dbcc_size       = sizeof (filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid  = NARO_GUID_DEVINTERFACE_HID;
    return RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  BOOL  _RealUnregister (HDEVNOTIFY h) { return UnregisterDeviceNotification (h); }
  HWND  _RealForeground (void) { return GetForegroundWindow (); }
  HWND  _RealFocused (void) { return NARO_ImGui_GetFocusedWindow (); }
  DWORD _RealPid (HWND window)
  {
    DWORD pid = 0;
    if (window != nullptr)
      GetWindowThreadProcessId (window, &pid);
    return pid;
  }
  bool _RealActive (HWND window)
  {
    WINDOWINFO info = { };
    info.cbSize = sizeof (info);
    // The status must equal WS_ACTIVECAPTION; a null window or a failed query counts as not
    // active.
    return window != nullptr && GetWindowInfo (window, &info) && info.dwWindowStatus == WS_ACTIVECAPTION;
  }
  bool _RealVisible (HWND window) { return window != nullptr && IsWindowVisible (window); }
  HWND _RealTop (void) { return GetTopWindow (nullptr); }
  HWND _RealNext (HWND window) { return GetWindow (window, GW_HWNDNEXT); }
  bool _RealRect (HWND window, RECT* rect) { return GetWindowRect (window, rect) != FALSE; }
  bool _RealWorkArea (HWND window, RECT* area)
  {
    HMONITOR monitor = MonitorFromWindow (window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info = { };
    info.cbSize = sizeof (info);
    if (monitor == nullptr || !GetMonitorInfoW (monitor, &info))
      return false;
    *area = info.rcWork;
    return true;
  }
  // The framework creates the event in every process it is injected into.  An elevated
  // game's event denies us most access, so only SYNCHRONIZE is asked for and a denial
  // still proves the event is there.
  bool _RealInjected (DWORD pid)
  {
    wchar_t name [64] = { };
    // Process 1234 gives Local\OV_InjectedPid_1234. The longest number still leaves room in the 64
    // characters.
    swprintf (name, 64, L"Local\\OV_InjectedPid_%d", static_cast<int> (pid));
    HANDLE h = OpenEventW (SYNCHRONIZE, FALSE, name);
    if (h != nullptr)
    {
      CloseHandle (h);
      return true;
    }
    // Read straight after the failed open, before another call can replace the error code.
    return GetLastError () == ERROR_ACCESS_DENIED;
  }

  // Works on a copy and fills each null entry with the real step, so callers can call through any
  // entry without a null test. A table with only nowMs set therefore swaps the clock and nothing
  // else.
  NARO_GamePadSeam_s _Resolve (const NARO_GamePadSeam_s* given)
  {
    NARO_GamePadSeam_s s = given != nullptr ? *given : NARO_GamePadSeam_s ();
    if (!s.loadLibrary)   s.loadLibrary   = _RealLoad;
    if (!s.freeLibrary)   s.freeLibrary   = _RealFree;
    if (!s.getProc)       s.getProc       = _RealProc;
    if (!s.programFolder) s.programFolder = _RealProgramFolder;
    if (!s.systemFolder)  s.systemFolder  = _RealSystemFolder;
    if (!s.nowMs)         s.nowMs         = _RealNow;
    if (!s.counter)       s.counter       = _RealCounter;
    if (!s.sleepMs)       s.sleepMs       = _RealSleep;
    if (!s.setPriority)   s.setPriority   = _RealPriority;
    if (!s.sendMessage)   s.sendMessage   = _RealSend;
    if (!s.registerDeviceNotification)   s.registerDeviceNotification   = _RealRegister;
    if (!s.unregisterDeviceNotification) s.unregisterDeviceNotification = _RealUnregister;
    if (!s.foreground)    s.foreground    = _RealForeground;
    if (!s.focusedWindow) s.focusedWindow = _RealFocused;
    if (!s.processId)     s.processId     = _RealPid;
    if (!s.isActive)      s.isActive      = _RealActive;
    if (!s.isVisible)     s.isVisible     = _RealVisible;
    if (!s.topWindow)     s.topWindow     = _RealTop;
    if (!s.nextWindow)    s.nextWindow    = _RealNext;
    if (!s.windowRect)    s.windowRect    = _RealRect;
    if (!s.workArea)      s.workArea      = _RealWorkArea;
    if (!s.injectedEventExists) s.injectedEventExists = _RealInjected;
    return s;
  }

  NARO_GamePadSeam_s& _Seam (void)
  {
    static NARO_GamePadSeam_s seam = _Resolve (nullptr);
    return seam;
  }
}

void NARO_GamePad_SetSeam (const NARO_GamePadSeam_s* seam) { _Seam () = _Resolve (seam); }
NARO_GamePadSeam_s NARO_GamePad_GetSeam (void) { return _Seam (); }

// ---- Rules --------------------------------------------------------------------------------

bool NARO_GamePad_IsStickNoise (const XINPUT_GAMEPAD& remembered, const XINPUT_GAMEPAD& now)
{
  if (now.wButtons != remembered.wButtons || now.bLeftTrigger != remembered.bLeftTrigger ||
      now.bRightTrigger != remembered.bRightTrigger)
    return false;
  // Every step is rounded to single precision: an x87 build would otherwise compare in
  // extended precision and disagree with the SSE build on the radius itself.
  auto single = [] (float v) { volatile float r = v; return float (r); };
  const float lx = now.sThumbLX, ly = now.sThumbLY, rx = now.sThumbRX, ry = now.sThumbRY;
  // With the left stick at (7000, 3000) the sum is 58,000,000, below 7849 squared (61,606,801), so
  // it is noise; at (7000, 4000) it is 65,000,000 and counts as movement.
  const float left  = single (single (lx * lx) + single (ly * ly));
  const float right = single (single (rx * rx) + single (ry * ry));
  return left  <= single (NARO_GAMEPAD_LEFT_NOISE  * NARO_GAMEPAD_LEFT_NOISE) &&
         right <= single (NARO_GAMEPAD_RIGHT_NOISE * NARO_GAMEPAD_RIGHT_NOISE);
}

int NARO_GamePad_SelectSlot (const int64_t (&activity) [NARO_GAMEPAD_SLOTS])
{
  int best = -1;
  for (int i = 0; i < NARO_GAMEPAD_SLOTS; ++i)
    if (activity [i] > 0 && (best < 0 || activity [i] > activity [best]))
      best = i;
  return best;
}

// Any overlap is enough, not full cover. With the focused window at (0, 0)-(800, 600) inside the
// work area, a window at (700, 500)-(1000, 900) meets it; one that starts at x = 800 only touches
// the edge and does not.
bool NARO_GamePad_CoversWorkArea (const RECT& focused, const RECT& workArea, const RECT& other)
{
  RECT area = { }, meet = { };
  if (!IntersectRect (&area, &focused, &workArea))
    return false;
  return IntersectRect (&meet, &area, &other) != FALSE;
}

// ---- Helper -------------------------------------------------------------------------------

struct NARO_GamePadInputHelper::thread_s
{
  std::thread thread;
};

NARO_GamePadInputHelper& NARO_GamePadInputHelper::GetInstance (void)
{
  static NARO_GamePadInputHelper helper;
  return helper;
}

void NARO_GamePadInputHelper::WakeThread (void)
{
  // Already awake: the published state is left alone, so repeated calls do not blank live input.
  if (awake.load ())
    return;
  // The old state is withdrawn and the counter moved on, so a reader that watches either one sees
  // the change. SleepThread does the same, but even when the helper was already asleep.
  latest = nullptr;
  ++published;
  LOG_VERBOSE << "Waking the gamepad input child thread...";
  awake = true;
  wake.notify_all ();
}

bool NARO_GamePadInputHelper::SleepThread (void)
{
  const bool was = awake.exchange (false);
  latest = nullptr;
  ++published;
  return was;
}

bool NARO_GamePadInputHelper::SetRefreshFlag (void) { return refreshRequest.exchange (true); }

bool NARO_GamePadInputHelper::AnyConnected (void) const
{
  for (const auto& s : slotConnected)
    if (s.load ())
      return true;
  return false;
}

// Each slot is loaded on its own, so the array is not one joint snapshot if the pump changes slots
// meanwhile.
std::array<bool, NARO_GAMEPAD_SLOTS> NARO_GamePadInputHelper::GetConnectedSlots (void) const
{
  std::array<bool, NARO_GAMEPAD_SLOTS> out = { };
  for (int i = 0; i < NARO_GAMEPAD_SLOTS; ++i)
    out [i] = slotConnected [i].load ();
  return out;
}

bool NARO_GamePadInputHelper::RegisterDevNotification (HWND window)
{
  hWndMessages = window;
  HDEVNOTIFY fresh = _Seam ().registerDeviceNotification (window);
  // The exchange hands each old handle to exactly one caller, so it is released once even if two
  // threads register together. The new registration is made before the old one ends; if it fails,
  // null is stored and the old one is still released.
  if (HDEVNOTIFY old = hDevNotify.exchange (fresh); old != nullptr)
    _Seam ().unregisterDeviceNotification (old);
  return fresh != nullptr;
}

bool NARO_GamePadInputHelper::UnregisterDevNotification (void)
{
  HDEVNOTIFY h = hDevNotify.exchange (nullptr);
  if (h == nullptr)
    return true;
  return _Seam ().unregisterDeviceNotification (h) != FALSE;
}

bool NARO_GamePadInputHelper::WaitForStop (uint32_t ms)
{
  std::unique_lock<std::mutex> lock (m_lock);
  // The predicate is tested under m_lock before and after each wait: a stop already asked for
  // returns at once, and a spurious wake-up does not end the pause. NARO_ExitRequested does not
  // signal this wait; the loop sees it after the pause.
  return m_stopSignal.wait_for (lock, std::chrono::milliseconds (ms), [this] { return m_stop; });
}

bool NARO_GamePadInputHelper::_StopRequested (void) const
{
  return NARO_ExitRequested.load () || m_stopAtomic.load ();
}

void NARO_GamePadInputHelper::ResetPoll (void)
{
  // The launcher's own copy is not freed here, only its handle is forgotten. The fresh poll_s sets
  // firstLoad again, so the next load decides anew whether the library is custom.
  if (poll.library != nullptr && !poll.custom)
    _Seam ().freeLibrary (poll.library);
  poll = poll_s ();
  latest = nullptr;
  for (auto& s : slotConnected)
    s = false;
  refreshRequest = true;
}

// The bridge library sits in the launcher's folder and goes first; the system's XInput
// follows.  "Custom" means the launcher's own copy, which is kept for the whole run.
void NARO_GamePadInputHelper::_LoadLibrary (void)
{
  const NARO_GamePadSeam_s& S = _Seam ();
  const std::wstring folders [2] = { S.programFolder (), S.systemFolder () };
  // All three names are tried in the launcher's folder before the system folder, so an older name
  // there wins over a newer one in the system.
  for (int f = 0; f < 2 && poll.library == nullptr; ++f)
  {
    if (folders [f].empty ())
      continue;
    for (const wchar_t* name : NARO_GAMEPAD_XINPUT_NAMES)
    {
      const std::wstring path = folders [f] + L"\\" + name;
      const uint32_t start = S.nowMs ();
      HMODULE module = S.loadLibrary (path.c_str ());
      if (module == nullptr)
        continue;
      poll.library = module;
      LOG_VERBOSE << "Loaded the XInput library: " << OV_WideToUTF8 (name) << " (in " << (S.nowMs () - start) << " ms)";
      // Decided on the first successful load only. If that came from the system folder, custom
      // stays false and later loads are released as well, wherever they come from.
      if (poll.firstLoad)
      {
        poll.firstLoad = false;
        poll.custom    = f == 0;
        if (poll.custom)
          LOG_VERBOSE << "Custom XInput DLL file detected; will not free the library after use!";
      }
      break;
    }
  }
  if (poll.library == nullptr)
  {
    // The export pointers are still null here, so the poll finds no slots and publishes nothing.
    LOG_ERROR << "Failed to load XInput library?!";
    return;
  }
  poll.getCaps        = reinterpret_cast<NARO_XInputGetCapabilities_pfn> (reinterpret_cast<void*> (S.getProc (poll.library, "XInputGetCapabilities")));
  poll.getState       = reinterpret_cast<NARO_XInputGetState_pfn>        (reinterpret_cast<void*> (S.getProc (poll.library, "XInputGetState")));
  // Null when the loaded library lacks this export; _Pump then takes it as no PlayStation
  // controllers and keeps its short pauses.
  poll.hasPlayStation = reinterpret_cast<NARO_HasPlayStationDevices_pfn> (reinterpret_cast<void*> (S.getProc (poll.library, "OV_Input_HasPlayStationDevices")));
}

// Nothing of the library is used after it is freed: the bridge's export goes with it.
void NARO_GamePadInputHelper::_ReleaseLibrary (void)
{
  poll.getCaps        = nullptr;
  poll.getState       = nullptr;
  poll.hasPlayStation = nullptr;
  _Seam ().freeLibrary (poll.library);
  poll.library = nullptr;
  LOG_VERBOSE << "Released the XInput library!";
}

// Returns the same state it publishes. A state held back by the gates is all zero, and its packet
// number 0 tells _Pump that there is no input.
XINPUT_STATE NARO_GamePadInputHelper::UpdateXInputState (void)
{
  const NARO_GamePadSeam_s& S = _Seam ();
  const DWORD self = GetCurrentProcessId ();

  // Probing all slots is done on request only; between requests the loop below reads just the
  // slots marked connected.
  if (refreshRequest.load ())
  {
    if (poll.library == nullptr)
      _LoadLibrary ();
    if (poll.getCaps == nullptr)  LOG_ERROR << "Failed to get NARO_XInputGetCapabilities address?!";
    if (poll.getState == nullptr) LOG_ERROR << "Failed to get NARO_XInputGetState address?!";

    bool any = false;
    for (int i = 0; i < NARO_GAMEPAD_SLOTS; ++i)
    {
      XINPUT_CAPABILITIES caps = { };
      const bool connected = poll.getCaps != nullptr && poll.getCaps (static_cast<DWORD> (i), NARO_GAMEPAD_GAMEPAD_ONLY, &caps) == ERROR_SUCCESS;
      slotConnected [i] = connected;
      if (connected)
      {
        any = true;
        LOG_VERBOSE << "A gamepad is connected at XInput slot " << i << ".";
      }
    }
    if (!any)
    {
      LOG_VERBOSE << "No gamepad connected.";
      // After the release getState is null, so later polls stop at the test below until another
      // refresh request loads the library again.
      if (poll.library != nullptr && !poll.custom)
        _ReleaseLibrary ();
    }

    refreshRequest = false;
    // Asked every time: a window handle can come back for another process.
    poll.refreshForeground    = S.foreground ();
    poll.refreshForegroundPid = S.processId (poll.refreshForeground);
    const HWND focused = S.focusedWindow ();
    // The eligibility walk comes last in the test, so it runs only when our process is in front
    // with an active focused window.
    if (poll.refreshForegroundPid == self && focused != nullptr && S.isActive (focused) &&
        NARO_ImGui_UpdateGamepadProcessingEligibility ())
      S.sendMessage (hWndMessages, NARO_WM_GAMEPAD_WAKE, 0, 0);
  }

  // Without a library there is nothing to read: latest becomes null, and neither published nor the
  // focus tracking moves.
  if (poll.getState == nullptr)
  {
    latest = nullptr;
    return XINPUT_STATE { };
  }

  HWND focused = S.focusedWindow ();
  if (focused != nullptr && !S.isActive (focused))
    focused = nullptr;
  const HWND fg = S.foreground ();
  poll.pollForeground    = fg;
  poll.pollForegroundPid = S.processId (fg);
  const DWORD fgPid = poll.pollForegroundPid;
  const uint32_t now = S.nowMs ();
  // Seeds the comparison on the first full poll, so a launcher that is already in front is not
  // taken for one that just regained focus.
  if (!poll.previousSeen)
  {
    poll.previousSeen = true;
    poll.previousPid  = fgPid;
  }

  // A regain is remembered when our process comes to the front and stays pending until a focused
  // active window exists, which can be some polls later. Another process coming to the front
  // cancels it.
  if (fgPid != poll.previousPid && fgPid == self)
    poll.focusRegained = true;
  else if (fgPid != self)
    poll.focusRegained = false;
  if (poll.focusRegained && focused != nullptr)
  {
    poll.focusRegained = false;
    // The settle time starts only if the fresh eligibility test passes.
    if (NARO_ImGui_UpdateGamepadProcessingEligibility ())
      poll.focusRegainMs = now;
  }

  const bool eligible = NARO_ImGui_GamepadProcessingEligible ();
  // Unsigned subtraction survives the clock's wrap: a regain 100 ms before the wrap and a poll at
  // 404 give 504.
  const uint32_t sinceRegain = now - poll.focusRegainMs;
  // The process must also have been in front at the previous poll, so the first poll after a
  // switch takes no input.
  const bool accept = eligible && fgPid == self && fgPid == poll.previousPid &&
                      sinceRegain > NARO_GAMEPAD_FOCUS_SETTLE_MS && focused != nullptr;
  for (int i = 0; i < NARO_GAMEPAD_SLOTS; ++i)
  {
    if (!slotConnected [i].load ())
      continue;
    XINPUT_STATE st = { };
    const DWORD r = poll.getState (static_cast<DWORD> (i), &st);
    if (r == ERROR_DEVICE_NOT_CONNECTED)
    {
      slotConnected [i] = false;
      continue;
    }
    if (r != ERROR_SUCCESS || !accept)
    {
      // Zero activity removes the slot from the choice but keeps its memory. Once input is
      // accepted again, a controller whose packet number has not moved stays unchosen until it
      // sends a new report.
      poll.activity [i] = 0;
      continue;
    }
    XINPUT_STATE& memory = poll.memory [i];
    // XInput changes the packet number when the controller's state changes, so an equal number
    // means nothing new.
    if (st.dwPacketNumber == memory.dwPacketNumber)
      continue;
    if (NARO_GamePad_IsStickNoise (memory.Gamepad, st.Gamepad))
      memory.Gamepad = st.Gamepad;
    else
    {
      memory = st;
      poll.activity [i] = S.counter ();
    }
  }

  const int slot = NARO_GamePad_SelectSlot (poll.activity);
  XINPUT_STATE state = slot >= 0 ? poll.memory [slot] : XINPUT_STATE { };
  // This gate covers what is handed out, not what is remembered: with the controllers setting off,
  // the slots are still followed but a zero state is published.
  const bool publish = eligible && fgPid == self && focused != nullptr && S.isVisible (focused) &&
                       sinceRegain >= NARO_GAMEPAD_FOCUS_SETTLE_MS &&
                       *NARO_UISettings ().controllers;
  if (!publish)
    state = XINPUT_STATE { };

  // Updated only after the regain and accept tests, which need the previous poll's value.
  poll.previousPid = fgPid;
  // With published at 4 the state goes to ring [2]; the poll before it, if nothing else moved the
  // counter, used ring [1], which a reader may still hold.
  XINPUT_STATE& entry = ring [(published.load () + 1) % 3];
  entry  = state;
  // Stored after the entry is filled, so a reader that follows the new pointer finds a finished
  // state. The counter rises on each such poll, even when the state is unchanged.
  latest = &entry;
  ++published;
  return state;
}

// One pass: poll, wake the GUI thread on a new packet, drop to idle priority after a
// quiet spell (and pause long when no controller is there), else pause briefly on every
// tenth pass unless the bridge has PlayStation controllers (whose reports it waits for).
void NARO_GamePadInputHelper::_Pump (void)
{
  const NARO_GamePadSeam_s& S = _Seam ();
  S.setPriority (THREAD_PRIORITY_ABOVE_NORMAL);
  NARO_Util_SetThreadDescription (L"NARO_GamePadInputPump");
  RegisterDevNotification (NARO_Notify_hWnd);

  bool     first        = true;
  bool     idle         = false;
  uint32_t lastActivity = 0;
  DWORD    lastPacket   = 0;
  unsigned passes       = 0;
  while (!_StopRequested ())
  {
    // Counts the quiet spell from the start of the loop, not from clock value 0, which would look
    // like a long silence.
    if (first)
      lastActivity = S.nowMs ();
    const XINPUT_STATE state = UpdateXInputState ();
    uint32_t now = S.nowMs ();
    if (state.dwPacketNumber != 0 && state.dwPacketNumber != lastPacket)
    {
      lastPacket = state.dwPacketNumber;
      // Priority goes up only when the input before this one was recent. After a quiet spell the
      // first packet just restarts the clock; with input at 5000, 10000 and 10016, the one at
      // 10016 raises it.
      if (now - lastActivity <= NARO_GAMEPAD_IDLE_AFTER_MS)
        S.setPriority (THREAD_PRIORITY_ABOVE_NORMAL);
      lastActivity = now;
      S.sendMessage (hWndMessages, NARO_WM_GAMEPAD_INPUT, 0, 0);
    }
    // Held-back states have packet number 0 and do not refresh lastActivity, so a launcher in the
    // background also goes idle after 3333 ms.
    if (now - lastActivity > NARO_GAMEPAD_IDLE_AFTER_MS)
    {
      if (!idle)
      {
        idle = true;
        S.setPriority (THREAD_PRIORITY_IDLE);
      }
      // A connected but quiet controller skips the long pause, so its next press is noticed
      // quickly.
      if (!AnyConnected ())
        S.sleepMs (NARO_GAMEPAD_IDLE_SLEEP_MS, true);
    }
    else
      idle = false;

    // The export belongs to the library loaded now; it goes when that library goes.
    const bool playStation = poll.hasPlayStation != nullptr && poll.hasPlayStation () != FALSE;
    // The counter moves only while no PlayStation controller is reported, and the pause falls on
    // passes 0, 10, 20 and so on.
    if (!playStation && (passes++ % NARO_GAMEPAD_PASSES_PER_SLEEP) == 0)
      S.sleepMs (NARO_GAMEPAD_PASS_SLEEP_MS, false);
    first = false;
  }
  OV_LOG_NAMED (::ovlog::verbose, "NARO_GamePadInputPump") << "Shutting down...";
}

bool NARO_GamePadInputHelper::SpawnChildThread (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  // A pump that was already started counts as success, so a second call does not start another.
  if (m_thread)
    return true;
  // Both flags must be cleared before the thread starts; left over from an earlier stop, they
  // would end the new loop at once.
  m_stop = false;
  m_stopAtomic = false;
  auto t = std::make_unique<thread_s> ();
  try
  {
    t->thread = std::thread (&NARO_GamePadInputHelper::_Pump, this);
  }
  catch (const std::system_error& e)
  {
    LOG_ERROR << "[Gamepad] Could not start the input pump thread: " << e.what ();
    // m_thread is still null here, so a later call can try again.
    return false;
  }
  m_thread = std::move (t);
  return true;
}

// Not to be called from the pump thread, which cannot join itself.
void NARO_GamePadInputHelper::StopChildThread (void)
{
  std::unique_ptr<thread_s> t;
  {
    std::lock_guard<std::mutex> lock (m_lock);
    if (!m_thread)
      return;
    m_stop = true;
    m_stopAtomic = true;
    // Taking the thread out under the lock leaves the join to one caller; a second caller finds
    // nothing and returns without waiting.
    t = std::move (m_thread);
  }
  // Signalled and joined with m_lock released: a pump paused in WaitForStop must take that lock
  // again to return, so joining while holding it would never end.
  m_stopSignal.notify_all ();
  if (t->thread.joinable ())
    t->thread.join ();
}

// ---- Eligibility ----------------------------------------------------------------------------

namespace
{
  // The lock guards listed and injected; eligible is atomic so that the poll can read it without
  // waiting for a window walk.
  struct _eligibility_s
  {
    std::mutex        lock;
    std::atomic<bool> eligible { false };
    std::vector<HWND> listed;
    // Keyed by window and process: a handle that comes back for another process is asked again.
    std::map<std::pair<HWND, DWORD>, bool> injected;
    _eligibility_s (void) { listed.reserve (32); }
  };
  _eligibility_s& _Eligibility (void)
  {
    static _eligibility_s e;
    return e;
  }

  // The caller holds e.lock. The reason is filled only on a refusal, for the log line.
  bool _EligibilityTest (_eligibility_s& e, const char*& reason)
  {
    const NARO_GamePadSeam_s& S = _Seam ();
    reason = "";
    const HWND focused = S.focusedWindow ();
    if (focused == nullptr || !S.isActive (focused))
    {
      reason = " (NARO is not the active window)";
      return false;
    }
    // The windows above ours, top down.
    e.listed.clear ();
    // Stops at our own window, since windows below it cannot cover it. Hidden windows are left
    // out.
    for (HWND h = S.topWindow (); h != nullptr && h != focused; h = S.nextWindow (h))
      if (S.isVisible (h))
        e.listed.push_back (h);

    bool anyInjected = false;
    std::vector<bool> injected (e.listed.size (), false);
    for (size_t i = 0; i < e.listed.size (); ++i)
    {
      const DWORD pid = S.processId (e.listed [i]);
      const auto key = std::make_pair (e.listed [i], pid);
      auto it = e.injected.find (key);
      // Both answers are kept, yes and no alike, so the event is looked up once per window and
      // process until the cache is reset.
      if (it == e.injected.end ())
        it = e.injected.emplace (key, S.injectedEventExists (pid)).first;
      injected [i] = it->second;
      anyInjected = anyInjected || it->second;
    }
    // Without an injected process above us, no rectangles need to be fetched.
    if (!anyInjected)
      return true;

    RECT fr = { }, work = { };
    // If our rectangle or work area cannot be read, cover cannot be shown and input stays allowed.
    if (!S.windowRect (focused, &fr) || !S.workArea (focused, &work))
      return true;
    for (size_t i = 0; i < e.listed.size (); ++i)
    {
      RECT r = { };
      if (injected [i] && S.windowRect (e.listed [i], &r) && NARO_GamePad_CoversWorkArea (fr, work, r))
      {
        reason = " (a window of a game injected with Orvane covers NARO)";
        return false;
      }
    }
    return true;
  }
}

// The lock is held during the whole test and is not recursive, so a replaced seam step must not
// call back into this function.
bool NARO_ImGui_UpdateGamepadProcessingEligibility (void)
{
  _eligibility_s& e = _Eligibility ();
  std::lock_guard<std::mutex> lock (e.lock);
  const char* reason = "";
  const bool now = _EligibilityTest (e, reason);
  // The exchange yields the previous answer, so only a change is logged, not each recomputation.
  if (e.eligible.exchange (now) != now)
    OV_LOG_NAMED (::ovlog::verbose, "NARO_ImGui_UpdateGamepadProcessingEligibility")
      << "Gamepad input processing " << (now ? "enabled" : "disabled") << reason;
  return now;
}

// False until the first update has run.
bool NARO_ImGui_GamepadProcessingEligible (void) { return _Eligibility ().eligible.load (); }

void NARO_ImGui_ResetGamepadEligibilityCache (void)
{
  _eligibility_s& e = _Eligibility ();
  std::lock_guard<std::mutex> lock (e.lock);
  // Only the event answers go; the last eligibility answer stands until the next update.
  e.injected.clear ();
}
