// The controller helper with a fake XInput table, a fake clock and fake windows: one poll
// at a time for the selection, focus and library rules, the pump thread for its wake-ups,
// priorities and pauses, and the eligibility walk over a fake z-order.
#include <gtest/gtest.h>

#include <windows.h>
#include <xinput.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_registry_settings.h>

using namespace std::chrono_literals;

namespace
{

  // ---- The fake system ---------------------------------------------------------------------

  const HMODULE kModule = reinterpret_cast<HMODULE> (static_cast<uintptr_t> (0x5000));
  // These handles are plain numbers that the fakes compare or use as map keys. FakeSeam maps kOurs
  // to the id of the running test process, while the other windows get their ids from the pids
  // map.
  const HWND    kOurs   = reinterpret_cast<HWND> (static_cast<uintptr_t> (0x10));
  const HWND    kGame   = reinterpret_cast<HWND> (static_cast<uintptr_t> (0x20));
  const HWND    kOther  = reinterpret_cast<HWND> (static_cast<uintptr_t> (0x30));
  const DWORD   kGamePid  = 4242;
  const DWORD   kOtherPid = 4343;

  // Shared by the test and, in the pump tests, by the pump thread. The lock guards sleeps,
  // priorities and sent, and the atomics can be read while the pump runs. The plain fields have no
  // guard, so set them before SpawnChildThread and read them after StopChildThread.
  struct fake_s
  {
    std::mutex lock;
    // Library: the full paths that load, the exports that are missing.
    std::vector<std::wstring> loadable;
    // Holds each path asked for, failed ones included, so its size is the number of load attempts.
    std::vector<std::wstring> tried;
    std::vector<std::string>  missing;
    int      frees = 0;
    bool     playStation = false;
    // Pads: the result and state each slot answers; a script of packets per slot, one per call.
    DWORD        caps   [4] = { ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED };
    // Zero is ERROR_SUCCESS, so by default a state call succeeds even on a slot whose capabilities
    // call reports no pad.
    DWORD        result [4] = { };
    XINPUT_STATE state  [4] = { };
    std::vector<DWORD> script;   // slot 0's packet numbers, one per call; the last one repeats
    size_t       scriptAt = 0;
    std::atomic<int> stateCalls { 0 };
    // Clocks.
    std::atomic<uint32_t> now { 100000 };
    int64_t  counter = 0;
    bool     counterFrozen = false;
    std::vector<std::pair<uint32_t, bool>> sleeps;
    // SIZE_MAX means that no pause blocks. With 3, the third pause and all later ones wait for the
    // stop; 0 blocks from the next pause on.
    std::atomic<size_t> blockAfterSleeps { SIZE_MAX };  // then the pause waits for the stop
    std::vector<int>  priorities;
    std::vector<UINT> sent;
    // Windows.
    HWND  foreground = kOurs;
    HWND  focused    = kOurs;
    bool  active     = true;
    bool  visible    = true;
    std::vector<HWND>       zorder;          // top first; the walk stops at the focused one
    std::map<HWND, DWORD>   pids;
    std::map<HWND, RECT>    rects;
    std::map<HWND, bool>    hidden;
    std::map<DWORD, bool>   injected;
    bool  monitorReadable = true;
    RECT  work = { 0, 0, 1920, 1040 };
    int   eventLookups = 0;
  };
  // The XInput fakes are plain WINAPI functions and the seam's lambdas capture nothing, so both
  // reach the current fixture's state through this pointer. It is valid from SetUp to TearDown.
  fake_s* F = nullptr;

  DWORD WINAPI FakeCaps (DWORD slot, DWORD flags, XINPUT_CAPABILITIES*)
  {
    EXPECT_EQ (flags, 1u) << "gamepads only";
    return slot < 4 ? F->caps [slot] : ERROR_BAD_ARGUMENTS;
  }
  // Copies the state out even when the slot's result is an error, so a caller has to go by the
  // return value. A script applies to slot 0 and overwrites the packet number and buttons a test
  // put there.
  DWORD WINAPI FakeState (DWORD slot, XINPUT_STATE* st)
  {
    ++F->stateCalls;
    if (slot >= 4) return ERROR_BAD_ARGUMENTS;
    if (slot == 0 && !F->script.empty ())
    {
      // Each new packet presses another button, so that it is more than stick noise.
      F->state [0].dwPacketNumber = F->script [std::min (F->scriptAt, F->script.size () - 1)];
      // Odd packets press A and even ones B: the script 1, 1, 2 gives A, A, B. Two neighbouring
      // numbers therefore differ in a button, while a repeated number repeats the whole state.
      F->state [0].Gamepad.wButtons = (F->state [0].dwPacketNumber & 1) != 0 ? XINPUT_GAMEPAD_A : XINPUT_GAMEPAD_B;
      ++F->scriptAt;
    }
    *st = F->state [slot];
    return F->result [slot];
  }
  BOOL WINAPI FakePlayStation (void) { return F->playStation ? TRUE : FALSE; }

  // Builds the table that stands between the helper and Windows. Each entry answers from the
  // current fake_s or records the call there, so a test steers the helper by changing fields and
  // reads back what it did.
  NARO_GamePadSeam_s FakeSeam (void)
  {
    NARO_GamePadSeam_s s;
    s.loadLibrary = [] (const wchar_t* path) -> HMODULE {
      F->tried.push_back (path);
      for (const std::wstring& p : F->loadable)
        if (p == path) return kModule;
      return nullptr;
    };
    s.freeLibrary = [] (HMODULE m) { EXPECT_EQ (m, kModule); ++F->frees; };
    // The missing list is checked first, so a test can take away an export that the fake otherwise
    // has.
    s.getProc = [] (HMODULE, const char* name) -> FARPROC {
      for (const std::string& m : F->missing)
        if (m == name) return nullptr;
      const std::string n = name;
      if (n == "XInputGetCapabilities") return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (&FakeCaps));
      if (n == "XInputGetState")        return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (&FakeState));
      if (n == "OV_Input_HasPlayStationDevices") return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (&FakePlayStation));
      return nullptr;
    };
    s.programFolder = [] { return std::wstring (L"C:\\NARO"); };
    s.systemFolder  = [] { return std::wstring (L"C:\\windows\\system32"); };
    s.nowMs   = [] { return F->now.load (); };
    // Each call gives a greater value than the one before, so later activity wins. Frozen, it
    // gives 7 every time, which lets two pads get equal activity times.
    s.counter = [] { return F->counterFrozen ? int64_t (7) : ++F->counter; };
    // No real time passes here: the pause is recorded and the fake clock moves on by its length.
    // The lock is released before the wait, because the test thread needs it to look at the pauses
    // while the pump is held.
    s.sleepMs = [] (uint32_t ms, bool alertable) {
      size_t n;
      {
        std::lock_guard<std::mutex> l (F->lock);
        F->sleeps.push_back ({ ms, alertable });
        n = F->sleeps.size ();
      }
      F->now += ms;
      // Holds the pump until StopChildThread asks it to end, or for 60 seconds at most.
      if (n >= F->blockAfterSleeps)
        NARO_GamePadInputHelper::GetInstance ().WaitForStop (60000);
    };
    s.setPriority = [] (int p) { std::lock_guard<std::mutex> l (F->lock); F->priorities.push_back (p); };
    s.sendMessage = [] (HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { std::lock_guard<std::mutex> l (F->lock); F->sent.push_back (msg); return 0; };
    s.registerDeviceNotification   = [] (HWND) -> HDEVNOTIFY { return nullptr; };
    s.unregisterDeviceNotification = [] (HDEVNOTIFY) -> BOOL { return TRUE; };
    s.foreground    = [] { return F->foreground; };
    s.focusedWindow = [] { return F->focused; };
    // A window without an entry in pids yields process id 0.
    s.processId = [] (HWND h) -> DWORD {
      if (h == kOurs) return GetCurrentProcessId ();
      auto it = F->pids.find (h);
      return it != F->pids.end () ? it->second : 0;
    };
    s.isActive  = [] (HWND h) { return h == kOurs && F->active; };
    // The lookup adds a missing window as not hidden, so other windows are visible unless a test
    // hides them.
    s.isVisible = [] (HWND h) { return h == kOurs ? F->visible : !F->hidden [h]; };
    s.topWindow = [] () -> HWND { return F->zorder.empty () ? nullptr : F->zorder.front (); };
    // Gives the next window down. The last window, one that is not in the list, and an empty list
    // all end the walk with null.
    s.nextWindow = [] (HWND h) -> HWND {
      for (size_t i = 0; i + 1 < F->zorder.size (); ++i)
        if (F->zorder [i] == h) return F->zorder [i + 1];
      return nullptr;
    };
    s.windowRect = [] (HWND h, RECT* r) {
      auto it = F->rects.find (h);
      if (it == F->rects.end ()) return false;
      *r = it->second;
      return true;
    };
    // The rectangle is filled in even when the call reports failure, so the return value alone
    // tells whether the monitor could be read.
    s.workArea = [] (HWND, RECT* r) { *r = F->work; return F->monitorReadable; };
    // Counts the lookups so that a test can tell an answer from the eligibility cache from a fresh
    // one. A process without an entry counts as not injected.
    s.injectedEventExists = [] (DWORD pid) { ++F->eventLookups; return F->injected [pid]; };
    return s;
  }

  XINPUT_STATE Pad (DWORD packet, WORD buttons, SHORT lx = 0, SHORT ly = 0, SHORT rx = 0, SHORT ry = 0)
  {
    XINPUT_STATE s = { };
    s.dwPacketNumber = packet;
    s.Gamepad.wButtons = buttons;
    s.Gamepad.sThumbLX = lx; s.Gamepad.sThumbLY = ly;
    s.Gamepad.sThumbRX = rx; s.Gamepad.sThumbRY = ry;
    return s;
  }

  // The helper is a singleton and keeps its state between tests, so SetUp and TearDown both reset
  // it. Tests either call Poll on their own thread or spawn the pump; with the pump running, its
  // passes do the polling.
  class GamePad : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      F = &m_fake;
      // Our window starts alone in the z-order, active, visible and in front, so a test begins
      // eligible and takes away what it wants to examine.
      m_fake.zorder = { kOurs };
      m_fake.rects [kOurs] = { 100, 100, 900, 900 };
      m_seam = FakeSeam ();
      NARO_GamePad_SetSeam (&m_seam);
      NARO_ImGui_ResetGamepadEligibilityCache ();
      NARO_RegistrySettings::GetInstance ().bEnableControllersInApps = true;
      pad ().ResetPoll ();
      pad ().awake = false;
      // The ring test counts from here: with 0 published, the first poll fills entry 1.
      pad ().published = 0;
    }
    void TearDown (void) override
    {
      // The pump goes first because it uses F and the seam on its own thread. The poll state is
      // reset while the fake table is still in place, and F is cleared last.
      pad ().StopChildThread ();
      pad ().ResetPoll ();
      NARO_GamePad_SetSeam (nullptr);
      NARO_ImGui_ResetGamepadEligibilityCache ();
      F = nullptr;
    }
    static NARO_GamePadInputHelper& pad (void) { return NARO_GamePadInputHelper::GetInstance (); }
    // Pads in the given slots, loaded from the system folder.
    void Connect (std::initializer_list<int> slots)
    {
      m_fake.loadable = { L"C:\\windows\\system32\\XInput1_4.dll" };
      // Both answers are needed: a refresh goes by the capabilities result, while a later poll
      // drops the slot when its state call fails.
      for (int s : slots) { m_fake.caps [s] = ERROR_SUCCESS; m_fake.result [s] = ERROR_SUCCESS; }
    }
    // A poll with the clock moved on first.
    XINPUT_STATE Poll (uint32_t advanceMs = 16)
    {
      // The clock stands still between polls unless it is moved here, so the sum of the steps is
      // the exact time the helper sees.
      m_fake.now += advanceMs;
      return pad ().UpdateXInputState ();
    }
    fake_s             m_fake;
    NARO_GamePadSeam_s m_seam;
  };
}

// ---- Rules --------------------------------------------------------------------------------------

TEST (GamePadRules, StickNoiseAndSelection)
{
  const XINPUT_GAMEPAD rest = { };
  struct Case { XINPUT_GAMEPAD now; bool noise; const char* why; };
  // The right trigger is left out of the parameters and stays 0.
  auto g = [] (WORD b, BYTE lt, SHORT lx, SHORT ly, SHORT rx, SHORT ry) { XINPUT_GAMEPAD p = { b, lt, 0, lx, ly, rx, ry }; return p; };
  // The radii are 7849 for the left stick and 8689 for the right, measured as a distance and not
  // per axis. For the left stick, 5550 on both axes is about 7848.9 and inside, while 5600 on both
  // is about 7920 and outside, although each axis alone is well below 7849.
  const Case cases [] = {
    { g (0, 0, 7849, 0, 0, 0),     true,  "left on its radius" },
    { g (0, 0, 7850, 0, 0, 0),     false, "left just outside" },
    { g (0, 0, 0, 0, 0, -8689),    true,  "right on its radius" },
    { g (0, 0, 0, 0, 8690, 0),     false, "right just outside" },
    { g (0, 0, 5550, 5550, 6000, 6000), true, "diagonals inside both" },
    { g (0, 0, 5600, 5600, 0, 0),  false, "diagonal outside the left circle" },
    { g (XINPUT_GAMEPAD_A, 0, 0, 0, 0, 0), false, "a button changed" },
    { g (0, 1, 0, 0, 0, 0),        false, "a trigger changed" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_GamePad_IsStickNoise (rest, c.now), c.noise) << c.why;

  struct Sel { int64_t a [4]; int slot; const char* why; };
  // Each entry is the time of a slot's last activity, where zero or less means none. Slot -1 is
  // the answer when no slot has a positive time.
  const Sel sels [] = {
    { { 0, 0, 0, 0 }, -1, "no activity" },
    { { 5, 9, 2, 0 },  1, "the greatest" },
    { { 0, 7, 7, 0 },  1, "the lower slot wins a tie" },
    { { -3, 0, 0, 1 }, 3, "only positive times count" },
  };
  for (const Sel& s : sels)
    EXPECT_EQ (NARO_GamePad_SelectSlot (s.a), s.slot) << s.why;
}

// ---- One poll -----------------------------------------------------------------------------------

TEST_F (GamePad, TheLastMovedPadIsPublished)
{
  Connect ({ 0, 1 });
  m_fake.state [0] = Pad (1, XINPUT_GAMEPAD_A);
  EXPECT_EQ (Poll ().Gamepad.wButtons, XINPUT_GAMEPAD_A) << "the first poll after start accepts input";
  EXPECT_TRUE (pad ().AnyConnected ());
  const auto slots = pad ().GetConnectedSlots ();
  EXPECT_TRUE (slots [0] && slots [1] && !slots [2] && !slots [3]);

  // Packet 1 is new for slot 1, whose remembered state is still all zero. Packet numbers are
  // compared within a slot, not between pads.
  m_fake.state [1] = Pad (1, XINPUT_GAMEPAD_B);
  EXPECT_EQ (Poll ().Gamepad.wButtons, XINPUT_GAMEPAD_B) << "the other pad pressed a button";
  EXPECT_EQ (Poll ().Gamepad.wButtons, XINPUT_GAMEPAD_B) << "nothing new keeps it";
  m_fake.state [0] = Pad (2, XINPUT_GAMEPAD_X);
  EXPECT_EQ (Poll ().Gamepad.wButtons, XINPUT_GAMEPAD_X) << "back to the first";

  // Noise on the other pad: its sticks move inside the circles with a new packet number.
  m_fake.state [1] = Pad (2, XINPUT_GAMEPAD_B, 7000, -3000, 0, 8000);
  // The left stick is about 7616 from the centre and the right one 8000, both inside their
  // circles, and the button is the same as before. Slot 0 therefore stays selected with its packet
  // 2.
  XINPUT_STATE s = Poll ();
  EXPECT_EQ (s.Gamepad.wButtons, XINPUT_GAMEPAD_X) << "noise selects nothing";
  EXPECT_EQ (s.dwPacketNumber, 2u);
  EXPECT_EQ (pad ().poll.memory [1].Gamepad.sThumbLX, 7000) << "but its sticks are remembered";
  EXPECT_EQ (pad ().poll.memory [1].dwPacketNumber, 1u) << "under the old packet number";
  // The button is still B, so the stick at one unit past the radius is the sole reason for the
  // switch.
  m_fake.state [1] = Pad (3, XINPUT_GAMEPAD_B, 7850, 0);
  EXPECT_EQ (Poll ().Gamepad.sThumbLX, 7850) << "outside the circle it counts";

  // A tie of activity times goes to the lower slot.
  m_fake.counterFrozen = true;
  // Both pads change in the same poll and get the same time. Slot 1 was the selected one, so Y
  // shows that the tie goes by slot number and not to the pad already in use.
  m_fake.state [0] = Pad (3, XINPUT_GAMEPAD_Y);
  m_fake.state [1] = Pad (4, XINPUT_GAMEPAD_B);
  EXPECT_EQ (Poll ().Gamepad.wButtons, XINPUT_GAMEPAD_Y);
}

// Publishing moves through three entries in turn, so a new state does not overwrite the one
// published just before it. The second half checks that a refused poll still publishes, but with
// an all-zero state.
TEST_F (GamePad, RingEntriesAndWhatIsZeroed)
{
  Connect ({ 0 });
  m_fake.state [0] = Pad (1, XINPUT_GAMEPAD_A);
  for (int i = 0; i < 5; ++i)
  {
    const uint32_t before = pad ().published.load ();
    Poll ();
    // From 0 published, the five polls use entries 1, 2, 0, 1 and 2. The pad does not change after
    // the first poll, so this also shows that a poll without news still publishes.
    EXPECT_EQ (pad ().latest.load (), &pad ().ring [(before + 1) % 3]) << "poll " << i;
    EXPECT_EQ (pad ().published.load (), before + 1);
  }

  struct Case { const char* why; void (*change) (fake_s&); };
  // The foreground case has to stay last. Regaining the foreground starts a span in which input is
  // ignored, and the first poll of a following round would fall into it. Getting the active state
  // back alone does not do this, as the round after the inactive case shows.
  const Case cases [] = {
    { "controller support off", [] (fake_s&) { NARO_RegistrySettings::GetInstance ().bEnableControllersInApps = false; } },
    { "our window is hidden",   [] (fake_s& f) { f.visible = false; } },
    { "our window is inactive", [] (fake_s& f) { f.active = false; } },
    { "another program is in front", [] (fake_s& f) { f.foreground = kOther; f.pids [kOther] = kOtherPid; } },
  };
  DWORD packet = 10;
  for (const Case& c : cases)
  {
    // Undoes the change of the previous round. The eligibility is then worked out again, so the
    // first poll of each round is accepted and the second one is refused for this round's reason
    // alone.
    m_fake.visible = m_fake.active = true;
    m_fake.foreground = kOurs;
    NARO_RegistrySettings::GetInstance ().bEnableControllersInApps = true;
    NARO_ImGui_UpdateGamepadProcessingEligibility ();
    // A refused poll forgets the pad's activity: only a new packet that is more than
    // stick noise selects it again.
    ++packet;
    const WORD button = (packet & 1) != 0 ? XINPUT_GAMEPAD_A : XINPUT_GAMEPAD_B;
    m_fake.state [0] = Pad (packet, button);
    ASSERT_EQ (Poll ().Gamepad.wButtons, button) << c.why;
    c.change (m_fake);
    NARO_ImGui_UpdateGamepadProcessingEligibility ();
    EXPECT_EQ (Poll ().dwPacketNumber, 0u) << c.why;
    // A null latest pointer means that nothing is published; an entry with packet number 0 means
    // that there is no input. A reader has to tell the two apart.
    EXPECT_NE (pad ().latest.load (), nullptr) << "still published, as no input: " << c.why;
  }
  // The settings object outlives the fixture, and TearDown does not restore this value.
  NARO_RegistrySettings::GetInstance ().bEnableControllersInApps = true;
}

// The span is half a second from the poll that notices the regain, not from the regain itself. The
// steps of 400, 99 and 2 ms reach 499 and then 501 ms, one on each side of the limit.
TEST_F (GamePad, InputRightAfterAFocusRegainIsIgnored)
{
  Connect ({ 0 });
  m_fake.state [0] = Pad (1, XINPUT_GAMEPAD_A);
  ASSERT_EQ (Poll ().dwPacketNumber, 1u);

  m_fake.foreground = kOther;
  m_fake.pids [kOther] = kOtherPid;
  m_fake.active = false;
  EXPECT_EQ (Poll ().dwPacketNumber, 0u) << "away";
  m_fake.foreground = kOurs;
  m_fake.active = true;
  // A new packet with another button would be selected at any other time, so the zero result comes
  // from the regain rule.
  m_fake.state [0] = Pad (2, XINPUT_GAMEPAD_B);
  EXPECT_EQ (Poll ().dwPacketNumber, 0u) << "the poll that sees the regain";
  m_fake.state [0] = Pad (3, XINPUT_GAMEPAD_B);
  EXPECT_EQ (Poll (400).dwPacketNumber, 0u) << "400 ms later";
  EXPECT_EQ (Poll (99).dwPacketNumber, 0u) << "499 ms later";
  // Input seen during the span is not kept for later, so the accepted poll gets a new packet with
  // a new button.
  m_fake.state [0] = Pad (4, XINPUT_GAMEPAD_Y);
  EXPECT_EQ (Poll (2).Gamepad.wButtons, XINPUT_GAMEPAD_Y) << "501 ms later";
}

TEST_F (GamePad, DisconnectedSlotAndLibraryRelease)
{
  ovtest::LogCapture log;
  Connect ({ 0 });
  m_fake.state [0] = Pad (1, XINPUT_GAMEPAD_A);
  Poll ();
  // The state call fails while the capabilities call still succeeds. This separates the two steps:
  // the poll drops the slot, and the library stays until a refresh.
  m_fake.result [0] = ERROR_DEVICE_NOT_CONNECTED;
  EXPECT_EQ (Poll ().dwPacketNumber, 1u) << "the slot's memory stays until another is chosen";
  EXPECT_FALSE (pad ().AnyConnected ()) << "1167 drops the slot at once";
  EXPECT_EQ (m_fake.frees, 0) << "the library goes only with the next refresh";
  m_fake.caps [0] = ERROR_DEVICE_NOT_CONNECTED;
  // The flag makes the next poll ask for the capabilities again. It now finds no pad, which lets
  // the helper free the library.
  pad ().SetRefreshFlag ();
  EXPECT_EQ (Poll ().dwPacketNumber, 0u);
  EXPECT_EQ (m_fake.frees, 1) << "no pad and the system's library";
  EXPECT_EQ (pad ().poll.library, nullptr);
  EXPECT_TRUE (log.has ("No gamepad connected."));
  EXPECT_TRUE (log.has ("Released the XInput library!"));
  EXPECT_EQ (pad ().latest.load (), nullptr) << "nothing published without the library";
}

// No case has a pad connected, so what happens after loading depends on where the library came
// from: one from the launcher's folder is kept, one from the system folder is freed in the same
// poll.
TEST_F (GamePad, LibraryChoiceByFullPath)
{
  struct Case { std::vector<std::wstring> loadable; std::vector<std::string> missing; size_t tries; bool loaded; bool custom; int frees; const char* why; };
  // The order is XInput1_4, XInput1_3, XInput9_1_0, first in C:\NARO and then in the system
  // folder. That gives 1 try for the first name in our folder, 4 for the first in the system
  // folder, 5 for the second there, and 6 when all fail. With a missing export the count stays at
  // 4: the helper frees that library and does not go on to the next name.
  const std::vector<Case> cases = {
    { { L"C:\\NARO\\XInput1_4.dll", L"C:\\windows\\system32\\XInput1_4.dll" }, { }, 1, true, true, 0,
      "the launcher's own folder first; kept without a pad" },
    { { L"C:\\windows\\system32\\XInput1_4.dll" }, { }, 4, true, false, 1,
      "the system folder after all three names in ours; freed without a pad" },
    { { L"C:\\windows\\system32\\XInput9_1_0.dll", L"C:\\windows\\system32\\XInput1_3.dll" }, { }, 5, true, false, 1,
      "1_3 before 9_1_0" },
    { { }, { }, 6, false, false, 0, "nothing loads" },
    { { L"C:\\windows\\system32\\XInput1_4.dll" }, { "XInputGetState" }, 4, true, false, 1, "a missing export" },
  };
  for (const Case& c : cases)
  {
    ovtest::LogCapture log;
    pad ().ResetPoll ();
    // Cleared after ResetPoll, so that nothing the reset does to the previous case's library
    // counts here.
    m_fake.tried.clear ();
    m_fake.frees = 0;
    m_fake.loadable = c.loadable;
    m_fake.missing  = c.missing;
    const XINPUT_STATE s = Poll ();
    EXPECT_EQ (s.dwPacketNumber, 0u) << c.why;
    EXPECT_EQ (m_fake.tried.size (), c.tries) << c.why;
    for (const std::wstring& t : m_fake.tried)
      EXPECT_TRUE (t.rfind (L"C:\\", 0) == 0) << "a full path: " << c.why;
    EXPECT_EQ (pad ().poll.custom, c.custom) << c.why;
    EXPECT_EQ (m_fake.frees, c.frees) << c.why;
    EXPECT_EQ (log.has ("Loaded the XInput library: "), c.loaded) << c.why;
    EXPECT_EQ (log.has ("Failed to load XInput library?!"), !c.loaded) << c.why;
    EXPECT_EQ (log.has ("Custom XInput DLL file detected; will not free the library after use!"), c.custom) << c.why;
    if (!c.missing.empty ())
    {
      EXPECT_TRUE (log.has ("Failed to get NARO_XInputGetState address?!")) << c.why;
    }
  }
}

TEST_F (GamePad, RefreshTellsTheWindowWhenEligible)
{
  Connect ({ 0 });
  // The first poll after a reset does a refresh by itself, so one wake message is sent without the
  // flag being set.
  Poll ();
  ASSERT_EQ (m_fake.sent.size (), 1u);
  EXPECT_EQ (m_fake.sent [0], static_cast<UINT> (NARO_WM_GAMEPAD_WAKE));
  Poll ();
  EXPECT_EQ (m_fake.sent.size (), 1u) << "only with a refresh";
  m_fake.foreground = kOther;
  pad ().SetRefreshFlag ();
  Poll ();
  EXPECT_EQ (m_fake.sent.size (), 1u) << "not while another program is in front";
}

TEST_F (GamePad, WakeAndSleepClearThePublishedState)
{
  Connect ({ 0 });
  m_fake.state [0] = Pad (1, XINPUT_GAMEPAD_A);
  Poll ();
  ASSERT_NE (pad ().latest.load (), nullptr);
  const uint32_t before = pad ().published.load ();
  pad ().WakeThread ();
  EXPECT_EQ (pad ().latest.load (), nullptr);
  EXPECT_TRUE (pad ().awake.load ());
  // The count goes up although the pointer is now null, so a reader who watches the count notices
  // the change.
  EXPECT_EQ (pad ().published.load (), before + 1);
  pad ().WakeThread ();
  EXPECT_EQ (pad ().published.load (), before + 1) << "already awake: nothing";
  // Publishes a state again, so that the null after SleepThread comes from that call and not from
  // the wake above.
  Poll ();
  EXPECT_TRUE (pad ().SleepThread ());
  EXPECT_EQ (pad ().latest.load (), nullptr);
  EXPECT_FALSE (pad ().SleepThread ());
  // Returns what the flag was before the call: false the first time, and true the second time
  // because no poll has used it up in between.
  EXPECT_FALSE (pad ().SetRefreshFlag ());
  EXPECT_TRUE (pad ().SetRefreshFlag ());
  EXPECT_TRUE (pad ().UnregisterDevNotification ()) << "none registered";
}

// ---- The pump thread ----------------------------------------------------------------------------

TEST_F (GamePad, PumpWakesPerNewPacket)
{
  Connect ({ 0 });
  m_fake.state [0] = Pad (0, XINPUT_GAMEPAD_A);
  // Slot 0 reports packets 1, 1, 2, 2, 2, 3 and then 3 again and again. The value changes three
  // times from the initial 0, hence the three input messages expected below.
  m_fake.script = { 1, 1, 2, 2, 2, 3 };
  m_fake.blockAfterSleeps = 3;  // a few passes past the script, then the pump waits for the stop
  ASSERT_TRUE (pad ().SpawnChildThread ());
  ASSERT_TRUE (ovtest::WaitUntil ([&] { std::lock_guard<std::mutex> l (m_fake.lock); return m_fake.sleeps.size () >= 3; }, 20s));
  pad ().StopChildThread ();
  int inputs = 0;
  // The refresh also sends a wake message, so the input messages are picked out. The lock is not
  // needed any more, as the pump has been stopped.
  for (UINT m : m_fake.sent) inputs += m == NARO_WM_GAMEPAD_INPUT ? 1 : 0;
  EXPECT_EQ (inputs, 3) << "one per new packet";
  ASSERT_FALSE (m_fake.priorities.empty ());
  EXPECT_EQ (m_fake.priorities.front (), THREAD_PRIORITY_ABOVE_NORMAL);
  for (const auto& s : m_fake.sleeps)
    EXPECT_EQ (s.first, NARO_GAMEPAD_PASS_SLEEP_MS) << "short pauses only while active";
  // Three pauses ten passes apart span at least 21 passes, wherever the first one falls, and each
  // pass asks the one connected pad for its state.
  EXPECT_GE (m_fake.stateCalls.load (), 21) << "a short pause on every tenth pass";
}

TEST_F (GamePad, PumpIdlesWithoutAPad)
{
  // No library at all: the errors are logged once and the pump idles after 3333 ms.
  ASSERT_TRUE (pad ().SpawnChildThread ());
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    std::lock_guard<std::mutex> l (m_fake.lock);
    size_t longOnes = 0;
    for (const auto& s : m_fake.sleeps) longOnes += s.first == NARO_GAMEPAD_IDLE_SLEEP_MS ? 1 : 0;
    // From here on the next pause blocks. Until then the pump runs without real waiting, and its
    // list of pauses would keep growing.
    if (longOnes >= 3) m_fake.blockAfterSleeps = 0;
    return longOnes >= 3;
  }, 30s));
  pad ().StopChildThread ();
  std::lock_guard<std::mutex> l (m_fake.lock);
  int idles = 0;
  for (int p : m_fake.priorities) idles += p == THREAD_PRIORITY_IDLE ? 1 : 0;
  // At least three long pauses were taken, so a priority change on each of them would show up as a
  // higher count.
  EXPECT_EQ (idles, 1) << "once on entering the idle state";
  // Before the first long pause at least 3333 ms of short pauses went by.
  uint32_t before = 0;
  // The pauses are all that moves the fake clock in this test, so the sum of the short ones is the
  // time the helper measured before it went idle.
  for (const auto& s : m_fake.sleeps)
  {
    if (s.first == NARO_GAMEPAD_IDLE_SLEEP_MS)
    {
      EXPECT_TRUE (s.second) << "the long pause is alertable";
      break;
    }
    before += s.first;
  }
  EXPECT_GE (before, NARO_GAMEPAD_IDLE_AFTER_MS);
  for (UINT m : m_fake.sent)
    EXPECT_NE (m, static_cast<UINT> (NARO_WM_GAMEPAD_INPUT)) << "no input to tell";
}

TEST_F (GamePad, PumpTakesNoPauseWhileTheBridgeHasPlayStationPads)
{
  // The library has to come from the launcher's own folder here, so Connect, which offers the
  // system's, is not used. The fake also answers for the extra export that reports PlayStation
  // devices.
  m_fake.loadable = { L"C:\\NARO\\XInput1_4.dll" };
  m_fake.caps [0] = m_fake.result [0] = ERROR_SUCCESS;
  m_fake.playStation = true;
  ASSERT_TRUE (pad ().SpawnChildThread ());
  // With one pad and a pause on every tenth pass, 200 state calls would leave about 20 pauses. An
  // empty list is therefore no accident of timing.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return m_fake.stateCalls.load () >= 200; }, 20s));
  pad ().StopChildThread ();
  EXPECT_TRUE (m_fake.sleeps.empty ());
}

TEST_F (GamePad, PumpEndsOnTheExitRequest)
{
  m_fake.blockAfterSleeps = 1;  // the pump sits in a pause
  ASSERT_TRUE (pad ().SpawnChildThread ());
  ASSERT_TRUE (ovtest::WaitUntil ([&] { std::lock_guard<std::mutex> l (m_fake.lock); return !m_fake.sleeps.empty (); }, 20s));
  const auto start = std::chrono::steady_clock::now ();
  pad ().StopChildThread ();
  // The fake pause would last up to 60 seconds by itself, so ending within 10 shows that the stop
  // request woke it.
  EXPECT_LT (std::chrono::steady_clock::now () - start, 10s) << "the pause ends with the stop";
}

// ---- Eligibility ----------------------------------------------------------------------------------

TEST_F (GamePad, EligibilityWalk)
{
  ovtest::LogCapture log;
  struct Case
  {
    const char* why;
    bool active;
    bool gameInjected;
    RECT gameRect;
    bool gameHidden;
    bool monitorReadable;
    bool eligible;
  };
  // Our window covers 100 to 900 on both axes. This rectangle shares the square from 800 to 900
  // with it, while the next one starts at x = 1000 and shares nothing.
  const RECT partly = { 800, 800, 1200, 1200 };
  const RECT beside = { 1000, 0, 1900, 500 };
  const Case cases [] = {
    { "a game that is not injected covers it",    true,  false, partly, false, true,  true },
    { "our window is not active",                 false, false, partly, false, true,  false },
    { "an injected game beside ours",             true,  true,  beside, false, true,  true },
    { "an injected game covers part of ours",     true,  true,  partly, false, true,  false },
    { "an injected game that is hidden",          true,  true,  partly, true,  true,  true },
    { "the monitor cannot be read",               true,  true,  partly, false, false, true },
  };
  for (const Case& c : cases)
  {
    // The cases use the same window and process id with different injection answers, so an answer
    // cached in one case would be wrong in the next.
    NARO_ImGui_ResetGamepadEligibilityCache ();
    m_fake.active = c.active;
    m_fake.zorder = { kGame, kOurs, kOther };
    m_fake.pids [kGame] = kGamePid;
    m_fake.pids [kOther] = kOtherPid;
    m_fake.injected [kGamePid] = c.gameInjected;
    m_fake.injected [kOtherPid] = true;  // below ours: never looked at
    m_fake.rects [kGame] = c.gameRect;
    // Covers ours completely and belongs to an injected process. If the walk went on below our
    // window, the cases that expect true would fail.
    m_fake.rects [kOther] = { 0, 0, 1920, 1080 };
    m_fake.hidden [kGame] = c.gameHidden;
    m_fake.monitorReadable = c.monitorReadable;
    EXPECT_EQ (NARO_ImGui_UpdateGamepadProcessingEligibility (), c.eligible) << c.why;
    // The first call works the answer out and the second one reads what was stored; both have to
    // agree.
    EXPECT_EQ (NARO_ImGui_GamepadProcessingEligible (), c.eligible) << c.why;
  }
  EXPECT_TRUE (log.has ("Gamepad input processing disabled (NARO is not the active window)"));
  EXPECT_TRUE (log.has ("Gamepad input processing disabled (a window of a game injected with Orvane covers NARO)"));
  EXPECT_TRUE (log.has ("Gamepad input processing enabled"));
}

TEST_F (GamePad, EligibilityCacheIsKeyedByWindowAndProcess)
{
  m_fake.zorder = { kGame, kOurs };
  m_fake.rects [kGame] = { 0, 0, 500, 500 };
  // The window starts out owned by a process that is not injected, so it may cover ours without a
  // refusal.
  m_fake.pids [kGame] = kOtherPid;
  m_fake.injected [kOtherPid] = false;
  m_fake.injected [kGamePid] = true;
  EXPECT_TRUE (NARO_ImGui_UpdateGamepadProcessingEligibility ());
  EXPECT_TRUE (NARO_ImGui_UpdateGamepadProcessingEligibility ());
  EXPECT_EQ (m_fake.eventLookups, 1) << "one lookup per window while it lives";
  // The handle comes back for an injected game.
  m_fake.pids [kGame] = kGamePid;
  EXPECT_FALSE (NARO_ImGui_UpdateGamepadProcessingEligibility ());
  EXPECT_EQ (m_fake.eventLookups, 2);
}

TEST (GamePadSystem, InjectionEventOfARealProcess)
{
  // The system's lookup, for this process: absent, then present once the event exists.
  NARO_GamePad_SetSeam (nullptr);
  // Without a seam set, this returns the table of real system functions, so the lookup below asks
  // Windows.
  const NARO_GamePadSeam_s real = NARO_GamePad_GetSeam ();
  const DWORD pid = GetCurrentProcessId ();
  EXPECT_FALSE (real.injectedEventExists (pid));
  wchar_t name [64];
  swprintf (name, 64, L"Local\\OV_InjectedPid_%d", static_cast<int> (pid));
  // The event is never signalled: its existence is what counts, not its state.
  HANDLE ev = CreateEventW (nullptr, TRUE, FALSE, name);
  ASSERT_NE (ev, nullptr);
  EXPECT_TRUE (real.injectedEventExists (pid));
  CloseHandle (ev);
  // Windows removes a named event with its last handle. The lookup above must have closed its own
  // handle, or the event would still be found here.
  EXPECT_FALSE (real.injectedEventExists (pid));
}

TEST (GamePadSystem, RealWindowsCoveringOurs)
{
  // The system's walk over real windows: ours active below a window that partly covers
  // it.  The covering window belongs to this process, so an injection event made for
  // this process marks it as a game's.
  NARO_GamePad_SetSeam (nullptr);
  NARO_ImGui_ResetGamepadEligibilityCache ();
  HWND ours = CreateWindowExW (0, L"STATIC", L"ours", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 600, 400,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE (ours, nullptr);
  SetForegroundWindow (ours);
  SetActiveWindow (ours);
  // Handles this thread's pending messages before each check, as the window cannot finish becoming
  // active without them. GetWindowInfo needs cbSize set before the call.
  auto active = [&] {
    MSG m;
    while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW (&m);
    WINDOWINFO info = { };
    info.cbSize = sizeof (info);
    return GetWindowInfo (ours, &info) && info.dwWindowStatus == WS_ACTIVECAPTION;
  };
  ASSERT_TRUE (ovtest::WaitUntil (active, 10s)) << "our window became active";
  HWND saved = NARO_ImGui_FocusedHwnd.load ();
  // Tells the system's functions which window is ours. The old value is put back at the end,
  // because this variable is global and no fixture restores it.
  NARO_ImGui_FocusedHwnd = ours;

  // Topmost puts it above ours in the z-order, and not activating it leaves ours the active
  // window. Ours spans x 100 to 700 and y 100 to 500, so the two share x 500 to 700 and y 300 to
  // 500.
  HWND cover = CreateWindowExW (WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"STATIC", L"cover", WS_POPUP, 500, 300, 300, 300,
                                nullptr, nullptr, nullptr, nullptr);
  ShowWindow (cover, SW_SHOWNOACTIVATE);
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return active () && IsWindowVisible (cover); }, 10s));
  EXPECT_TRUE (NARO_ImGui_UpdateGamepadProcessingEligibility ()) << "nothing injected";

  wchar_t name [64];
  swprintf (name, 64, L"Local\\OV_InjectedPid_%d", static_cast<int> (GetCurrentProcessId ()));
  HANDLE ev = CreateEventW (nullptr, TRUE, FALSE, name);
  ASSERT_NE (ev, nullptr);
  // The check above already cached this window and process as not injected, and creating the event
  // does not change a cached answer.
  NARO_ImGui_ResetGamepadEligibilityCache ();
  EXPECT_FALSE (NARO_ImGui_UpdateGamepadProcessingEligibility ()) << "an injected window covers part of ours";
  MoveWindow (cover, 1200, 600, 200, 200, FALSE);
  // No cache reset is needed here: the window still counts as injected, but its rectangle is read
  // anew and no longer meets ours.
  EXPECT_TRUE (NARO_ImGui_UpdateGamepadProcessingEligibility ()) << "moved away";

  CloseHandle (ev);
  NARO_ImGui_FocusedHwnd = saved;
  DestroyWindow (cover);
  DestroyWindow (ours);
  NARO_ImGui_ResetGamepadEligibilityCache ();
}
