// The game-controller helper: the pump thread NARO_GamePadInputPump polls the four
// XInput slots, picks the controller the user is actually moving and publishes one
// controller state that the platform layer reads each frame; the eligibility test says
// whether controller input may be processed at all (the launcher is the active window
// and no window of a game injected with the framework covers it).
//
// Index:
//   Constants ......... NARO_GAMEPAD_*
//   Seam .............. NARO_GamePadSeam_s, NARO_GamePad_SetSeam, NARO_GamePad_GetSeam
//   Rules ............. NARO_GamePad_IsStickNoise, NARO_GamePad_SelectSlot,
//                       NARO_GamePad_CoversWorkArea
//   Helper ............ NARO_GamePadInputHelper
//   Eligibility ....... NARO_ImGui_UpdateGamepadProcessingEligibility,
//                       NARO_ImGui_GamepadProcessingEligible
#pragma once

#include <windows.h>
#include <xinput.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---- Constants --------------------------------------------------------------------------

constexpr float    NARO_GAMEPAD_LEFT_NOISE        = 7849.0f;   // stick lengths inside these are noise
constexpr float    NARO_GAMEPAD_RIGHT_NOISE       = 8689.0f;
constexpr uint32_t NARO_GAMEPAD_FOCUS_SETTLE_MS   = 500;       // input ignored after a focus regain
constexpr uint32_t NARO_GAMEPAD_IDLE_AFTER_MS     = 3333;      // idle priority without new input
constexpr uint32_t NARO_GAMEPAD_IDLE_SLEEP_MS     = 750;       // the idle pause without a controller
constexpr uint32_t NARO_GAMEPAD_PASS_SLEEP_MS     = 2;         // the pause on every tenth pass
constexpr unsigned NARO_GAMEPAD_PASSES_PER_SLEEP  = 10;
constexpr DWORD    NARO_GAMEPAD_GAMEPAD_ONLY      = 1;         // XINPUT_FLAG_GAMEPAD
constexpr int      NARO_GAMEPAD_SLOTS             = 4;
// The HID device-interface class whose arrivals and removals refresh the slots.
constexpr GUID     NARO_GUID_DEVINTERFACE_HID     = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

// The XInput libraries in the order they are tried; each is looked for by full path in
// the launcher's own folder (where the bridge library sits) and then the system folder.
extern const wchar_t* const NARO_GAMEPAD_XINPUT_NAMES [3];

// ---- Seam -------------------------------------------------------------------------------
// What the helper asks of the system.  A null entry uses the real step.

typedef DWORD (WINAPI* NARO_XInputGetState_pfn)        (DWORD slot, XINPUT_STATE* state);
typedef DWORD (WINAPI* NARO_XInputGetCapabilities_pfn) (DWORD slot, DWORD flags, XINPUT_CAPABILITIES* caps);
typedef BOOL  (WINAPI* NARO_HasPlayStationDevices_pfn) (void);

struct NARO_GamePadSeam_s
{
  // The library: loads by full path (null when it cannot), frees, looks up an export.
  HMODULE  (*loadLibrary) (const wchar_t* path) = nullptr;
  void     (*freeLibrary) (HMODULE module) = nullptr;
  FARPROC  (*getProc)     (HMODULE module, const char* name) = nullptr;
  // The launcher's folder and the system folder, without a trailing backslash.
  std::wstring (*programFolder) (void) = nullptr;
  std::wstring (*systemFolder)  (void) = nullptr;

  // Clocks and pauses: the 32-bit millisecond clock, the performance counter, and a
  // pause that ends early when the helper is asked to stop.
  uint32_t (*nowMs)       (void) = nullptr;
  int64_t  (*counter)     (void) = nullptr;
  void     (*sleepMs)     (uint32_t ms, bool alertable) = nullptr;
  void     (*setPriority) (int priority) = nullptr;

  // Messages to the helper's window (9289 and 9300 are sent, not posted).
  LRESULT  (*sendMessage) (HWND window, UINT msg, WPARAM w, LPARAM l) = nullptr;
  HDEVNOTIFY (*registerDeviceNotification)   (HWND window) = nullptr;
  BOOL       (*unregisterDeviceNotification) (HDEVNOTIFY handle) = nullptr;

  // Windows: the foreground, the launcher's focused window, and the walk of the
  // top-level windows in z-order.
  HWND  (*foreground)    (void) = nullptr;
  HWND  (*focusedWindow) (void) = nullptr;
  DWORD (*processId)     (HWND window) = nullptr;
  bool  (*isActive)      (HWND window) = nullptr;   // has the active caption
  bool  (*isVisible)     (HWND window) = nullptr;
  HWND  (*topWindow)     (void) = nullptr;
  HWND  (*nextWindow)    (HWND window) = nullptr;
  bool  (*windowRect)    (HWND window, RECT* rect) = nullptr;
  bool  (*workArea)      (HWND window, RECT* area) = nullptr;  // of the window's nearest monitor
  // Whether the framework's injection event exists for the process.
  bool  (*injectedEventExists) (DWORD pid) = nullptr;
};
void               NARO_GamePad_SetSeam (const NARO_GamePadSeam_s* seam);  // null restores the real steps
NARO_GamePadSeam_s NARO_GamePad_GetSeam (void);

// ---- Rules ------------------------------------------------------------------------------

// A new report that only moves the sticks inside their noise circles: the same buttons
// and triggers as the remembered one, both sticks' squared lengths (single precision)
// within the noise radii squared.
bool NARO_GamePad_IsStickNoise (const XINPUT_GAMEPAD& remembered, const XINPUT_GAMEPAD& now);
// The slot whose activity time is greatest and above 0, the lower slot on a tie; -1 when
// none has accepted activity.
int  NARO_GamePad_SelectSlot (const int64_t (&activity) [NARO_GAMEPAD_SLOTS]);
// Whether a listed window's rectangle meets the focused window's part of its work area.
bool NARO_GamePad_CoversWorkArea (const RECT& focused, const RECT& workArea, const RECT& other);

// ---- Helper -----------------------------------------------------------------------------

class NARO_GamePadInputHelper
{
public:
  static NARO_GamePadInputHelper& GetInstance (void);

  // The pump thread: started once near the end of start-up; it ends soon after the exit
  // request (or StopChildThread), and StopChildThread joins it.
  bool SpawnChildThread (void);
  void StopChildThread  (void);
  // One poll; pump thread only.
  XINPUT_STATE UpdateXInputState (void);

  void WakeThread  (void);
  bool SleepThread (void);        // the previous awake value
  bool SetRefreshFlag (void);     // the previous value
  bool AnyConnected (void) const;
  std::array<bool, NARO_GAMEPAD_SLOTS> GetConnectedSlots (void) const;
  // Makes window the recipient of the helper's messages and registers it for HID
  // device-interface notifications; a handle registered before is given back first, so
  // a registration at start-up and the pump's own never leave one behind.  True when
  // the system gave a handle.
  bool RegisterDevNotification (HWND window);
  bool UnregisterDevNotification (void);
  // Waits up to ms or until the pump is asked to stop; true when it was asked.
  bool WaitForStop (uint32_t ms);

  HWND                      hWndMessages = nullptr;
  std::atomic<HDEVNOTIFY>   hDevNotify   { nullptr };
  std::condition_variable   wake;
  std::atomic<bool>         slotConnected [NARO_GAMEPAD_SLOTS] = { };
  std::atomic<bool>         awake        { false };
  std::atomic<uint32_t>     published    { 0 };
  std::atomic<const XINPUT_STATE*> latest { nullptr };
  XINPUT_STATE              ring [3] = { };
  // True at first, so the first poll loads the library and probes the slots.
  std::atomic<bool>         refreshRequest { true };

  // The poll's own memory (pump thread only); public so that a test can start over.
  struct poll_s
  {
    HMODULE                        library      = nullptr;
    NARO_XInputGetCapabilities_pfn getCaps      = nullptr;
    NARO_XInputGetState_pfn        getState     = nullptr;
    NARO_HasPlayStationDevices_pfn hasPlayStation = nullptr;  // only while library is loaded
    bool                           custom       = false;  // loaded from the launcher's folder
    bool                           firstLoad    = true;
    XINPUT_STATE                   memory   [NARO_GAMEPAD_SLOTS] = { };
    int64_t                        activity [NARO_GAMEPAD_SLOTS] = { };
    HWND                           refreshForeground = nullptr;
    DWORD                          refreshForegroundPid = 0;
    HWND                           pollForeground = nullptr;
    DWORD                          pollForegroundPid = 0;
    DWORD                          previousPid  = 0;
    bool                           previousSeen = false;
    bool                           focusRegained = false;
    uint32_t                       focusRegainMs = 0;
  };
  poll_s poll;
  // Forgets the library and the poll's memory (a test's fresh start; not while the pump runs).
  void ResetPoll (void);

private:
  void _Pump (void);
  void _LoadLibrary (void);
  void _ReleaseLibrary (void);
  bool _StopRequested (void) const;

  std::mutex               m_lock;
  std::condition_variable  m_stopSignal;
  bool                     m_stop = false;        // under m_lock, for the pauses
  std::atomic<bool>        m_stopAtomic { false }; // the same, for the loop's check
  struct thread_s;
  std::unique_ptr<thread_s> m_thread;
};

// ---- Eligibility --------------------------------------------------------------------------

// Recomputes whether controller input may be processed now (any thread) and returns it.
bool NARO_ImGui_UpdateGamepadProcessingEligibility (void);
// The last computed answer.
bool NARO_ImGui_GamepadProcessingEligible (void);
// Forgets the per-window injection answers (a test's fresh start).
void NARO_ImGui_ResetGamepadEligibilityCache (void);
