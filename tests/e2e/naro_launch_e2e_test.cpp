// NARO started with a game path, a URI or "AddGame=": with a running instance (a fake one
// in this test program that records what it is sent, or a real NARO), and on invalid
// input.  Every such start ends with exit code 0.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/naro_launch_test_support.h"

using namespace std::chrono_literals;

namespace
{
  // One message as it arrived. The tag and text are filled for WM_COPYDATA alone; they are copied
  // because the data behind lParam is valid only while the sender waits.
  struct Received { UINT msg; WPARAM wParam; LPARAM lParam; uintptr_t tag; std::wstring text; };

  // The running instance as other launchers see it: a top-level window of the
  // notification class, answering 1 to hand-over records.
  class FakeInstance
  {
  public:
    // The window lives on a thread of its own, since a window's messages are handled by the thread
    // that created it and the test itself blocks in Run. s_self is set before that thread starts
    // because Proc depends on it.
    FakeInstance (void)
    {
      s_self = this;
      m_thread = std::thread ([this] { run (); });
      ovtest::WaitUntil ([this] { return m_hWnd.load () != nullptr; }, 5s);
    }
    ~FakeInstance (void)
    {
      // Only the owning thread may destroy a window, so the close is posted. It leads through
      // WM_DESTROY and PostQuitMessage to the end of the message loop; s_self is cleared only
      // after the join, when Proc can no longer run.
      PostMessageW (m_hWnd, WM_CLOSE, 0, 0);
      m_thread.join ();
      s_self = nullptr;
    }
    // Returns a copy taken under the lock, so callers can walk through it while more messages
    // arrive.
    std::vector<Received> received (void) { std::lock_guard<std::mutex> g (m_lock); return m_received; }
    bool has (UINT msg) { for (const Received& r : received ()) if (r.msg == msg) return true; return false; }
    // Gives the first match, or a record of zeros if there is none. A wParam of 0 therefore proves
    // nothing without a call to has.
    Received get (UINT msg) { for (const Received& r : received ()) if (r.msg == msg) return r; return { }; }

  private:
    static LRESULT CALLBACK Proc (HWND h, UINT msg, WPARAM w, LPARAM l)
    {
      if (msg == WM_COPYDATA || (msg >= 2000 && msg < 14000))
      {
        Received r { msg, w, l, 0, { } };
        if (msg == WM_COPYDATA)
        {
          const auto* cds = reinterpret_cast<const COPYDATASTRUCT*> (l);
          r.tag = cds->dwData;
          // cbData counts bytes and includes the terminator: "ab" arrives as 6 bytes, and 6 / 2 -
          // 1 leaves 2 characters.
          r.text.assign (static_cast<const wchar_t*> (cds->lpData), cds->cbData / 2 - 1);
        }
        std::lock_guard<std::mutex> g (s_self->m_lock);
        s_self->m_received.push_back (r);
        return msg == WM_COPYDATA ? 1 : 0;
      }
      if (msg == WM_CLOSE)   { DestroyWindow (h); return 0; }
      if (msg == WM_DESTROY) { PostQuitMessage (0); return 0; }
      return DefWindowProcW (h, msg, w, l);
    }
    void run (void)
    {
      WNDCLASSEXW wc = { sizeof (wc) };
      wc.lpfnWndProc   = Proc;
      wc.lpszClassName = NARO_NOTIFY_CLASS;
      RegisterClassExW (&wc);
      m_hWnd = CreateWindowExW (0, NARO_NOTIFY_CLASS, L"fake", WS_MINIMIZE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessageW (&msg, nullptr, 0, 0) > 0)
        DispatchMessageW (&msg);
      // Several tests of this program create a fake instance in turn, and each registers the class
      // anew.
      UnregisterClassW (NARO_NOTIFY_CLASS, nullptr);
    }
    // The window procedure is static and finds its object through this pointer, so only one
    // FakeInstance may exist at a time.
    static inline FakeInstance* s_self = nullptr;
    std::atomic<HWND>           m_hWnd { nullptr };
    std::thread                 m_thread;
    std::mutex                  m_lock;
    std::vector<Received>       m_received;
  };

  class NaroLaunchE2E : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // A launcher left from another test would be taken for the running instance and would change
      // the outcome.
      ovtest::KillAll (L"NARO.exe");
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
      CreateDirectoryW ((m_dir / L"My Game").c_str (), nullptr);
      // The game is a fixture program that writes what it was started with to a report. Its folder
      // has a space in the name, so quoting is tested in every launch.
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), m_game));
    }
    void TearDown (void) override { ovtest::KillAll (L"NARO.exe"); }

    // Returns only after the launcher has ended, so its log is complete when the test reads it.
    DWORD Run (const std::wstring& args, const std::wstring& workDir)
    {
      ovtest::Process p;
      EXPECT_TRUE (p.start (m_exe, args, workDir));
      EXPECT_TRUE (p.wait (40s)) << "NARO did not end";
      return p.exitCode ();
    }
    std::string LauncherLog (void) { return ovtest::ReadFileText (m_dir / L"NARO_launcher.log"); }

    ovtest::TempDir m_dir { L"launch" };
    std::wstring    m_exe    = m_dir / L"NARO.exe";
    std::wstring    m_game   = m_dir / L"My Game\\game.exe";
    std::wstring    m_report = m_dir / L"report.txt";
  };
}

TEST_F (NaroLaunchE2E, SecondStartLaunchesAndHandsOver)
{
  FakeInstance instance;
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"My Game\\steam_appid.txt", "480"));
  // The first argument is the game, the next two are for the game, and the last is a key meant for
  // the launcher.
  const std::wstring args = L"\"" + m_game + L"\" \"" + m_report + L"\" 0 NARO_SteamAppId=480";
  EXPECT_EQ (Run (args, L"C:\\windows\\system32"), 0u);

  const ovtest::ChildReport r = ovtest::WaitForChildReport (m_report);
  ASSERT_TRUE (r.present);
  EXPECT_EQ (r.env.at ("SteamAppId"), "480") << "the key is cut and sets the environment";
  EXPECT_EQ (r.env.at ("SteamGameId"), "480");
  EXPECT_EQ (r.cmdline.find ("NARO_SteamAppId"), std::string::npos);
  EXPECT_EQ (_stricmp (r.cwd.c_str (), OV_WideToUTF8 (m_dir / L"My Game").c_str ()), 0) << "System32 is no working directory: " << r.cwd;

  // Checked before the wParam below, because get also returns 0 for a message that never came.
  EXPECT_TRUE (instance.has (NARO_WM_SERVICE_START_FOR_LAUNCH)) << "the service is asked of the running instance";
  EXPECT_EQ (instance.get (NARO_WM_SERVICE_START_FOR_LAUNCH).wParam, 0u);
  const Received record = instance.get (WM_COPYDATA);
  EXPECT_EQ (record.tag, NARO_COPYDATA_JUMPLIST);
  // The record still contains the NARO_SteamAppId key, although the game's own command line does
  // not.
  EXPECT_EQ (record.text, args) << "the whole command line for the jump list";
  const std::string log = LauncherLog ();
  EXPECT_NE (log.find ("Handed the jump list update over to the running instance."), std::string::npos);
  EXPECT_NE (log.find ("Terminating as this instance has fulfilled its purpose."), std::string::npos);
  EXPECT_TRUE (ovtest::FileExists (m_dir / L"My Game\\steam_appid.txt")) << "kept unless a behaviour asks";
}

TEST_F (NaroLaunchE2E, InvalidTargetsEndWithZero)
{
  struct Case { std::wstring args; const char* line; const char* why; };
  const Case cases [] = {
    { L"\"" + (m_dir / L"missing.exe") + L"\" -x", "Non-valid path detected: ", "a missing executable" },
    { L"\"C:\\never closed.exe",                    "Non-valid path detected: ", "an unclosed quote" },
    { L"NARO_URI= later",                            "Non-valid URI detected: ",  "an empty URI" },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ (Run (c.args, m_dir.path ()), 0u) << c.why;
    EXPECT_NE (LauncherLog ().find (c.line), std::string::npos) << c.why;
  }
}

namespace
{
  // Reads one string value of a game's key. The marker text keeps a value that is absent, of
  // another type or too long for the buffer apart from one that is present but empty.
  std::wstring GameValue (WPARAM id, const wchar_t* name)
  {
    wchar_t value [512] = { };
    DWORD   size = sizeof (value);
    const std::wstring key = L"SOFTWARE\\Halvern\\Orvane\\Games\\" + std::to_wstring (id);
    if (RegGetValueW (HKEY_CURRENT_USER, key.c_str (), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return L"(missing)";
    return value;
  }
}

TEST_F (NaroLaunchE2E, AddGameHandsTheNewIdOver)
{
  // A product name from the version resource; a shortcut with arguments and a folder.
  const std::wstring named = m_dir / L"My Game\\named.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"ver_padded"), named));
  const std::wstring lnk = m_dir / L"My Game.lnk";
  {
    // CoUninitialize must match each successful CoInitializeEx, which includes the case where COM
    // was already initialized on this thread. After a failure, such as another threading mode, it
    // must not be called.
    const bool com = SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_TRUE (NARO_Util_CreateShortcut (lnk.c_str (), m_game.c_str (), L"-from-link", m_dir.path (), L"", L""));
    if (com)
      CoUninitialize ();
  }

  // The fields after added are the values expected in the registry; an empty dir stands for the
  // executable's own folder. The line field is used only when nothing is added.
  struct Case { std::wstring args; bool added; std::wstring exe, options, dir, name; const char* line; const char* why; };
  const Case cases [] = {
    { L"AddGame=\"" + m_game + L"\" -opt 1", true, m_game, L"-opt 1", L"", L"game", nullptr,
      "a quoted path with spaces and options (the leading space dropped); no product name: the stem" },
    { L"AddGame=\"" + named + L"\"", true, named, L"", L"", L"Padded Name", nullptr, "the trimmed product name" },
    { L"AddGame=\"" + lnk + L"\"", true, m_game, L"-from-link", m_dir.path (), L"game", nullptr,
      "a shortcut: its target, arguments and folder" },
    { L"AddGame=\"" + (m_dir / L"missing.exe") + L"\"", false, L"", L"", L"", L"", "Non-valid path detected: ",
      "a missing file: nothing added, the running instance is raised" },
    { L"AddGame=C:\\notes.txt", false, L"", L"", L"", L"", "Non-valid string detected: ", "neither .exe nor .lnk" },
  };
  FakeInstance instance;
  for (const Case& c : cases)
  {
    // One fake instance serves all cases and its list keeps growing. Looking only at entries from
    // this index on keeps the id of an earlier case out of this one.
    const size_t before = instance.received ().size ();
    EXPECT_EQ (Run (c.args, m_dir.path ()), 0u) << c.why;
    const std::vector<Received> got = instance.received ();
    // Zero stands for "no game selected", so a case that adds a game must hand over an id other
    // than 0.
    WPARAM id = 0;
    for (size_t i = before; i < got.size (); ++i)
      if (got [i].msg == NARO_WM_SELECT_GAME)
        id = got [i].wParam;
    if (!c.added)
    {
      EXPECT_EQ (id, 0u) << c.why;
      EXPECT_NE (ovtest::ReadFileText (m_dir / L"NARO.log").find (c.line), std::string::npos) << c.why;
      continue;
    }
    ASSERT_NE (id, 0u) << c.why;
    // The part before the last backslash. The file name then starts at folder.size () + 1: for
    // "C:\Games\a.exe" the folder has 8 characters and the name begins at index 9.
    const std::wstring folder = c.exe.substr (0, c.exe.find_last_of (L'\\'));
    EXPECT_EQ (_wcsicmp (GameValue (id, L"Exe").c_str (), c.exe.c_str ()), 0) << c.why;
    EXPECT_EQ (_wcsicmp (GameValue (id, L"ExeFileName").c_str (), c.exe.substr (folder.size () + 1).c_str ()), 0) << c.why;
    EXPECT_EQ (_wcsicmp (GameValue (id, L"InstallDir").c_str (), folder.c_str ()), 0) << c.why;
    EXPECT_EQ (GameValue (id, L"LaunchOptions"), c.options) << c.why;
    EXPECT_EQ (_wcsicmp (GameValue (id, L"WorkingDir").c_str (), (c.dir.empty () ? folder : c.dir).c_str ()), 0)
      << c.why << " (no folder given: the executable's)";
    EXPECT_EQ (GameValue (id, L"Name"), c.name) << c.why;
  }
}

TEST_F (NaroLaunchE2E, RealInstanceTakesTheJumpListRecord)
{
  ovtest::Process first;
  ASSERT_TRUE (first.start (m_exe, L"", m_dir.path ()));
  ASSERT_NE (ovtest::WaitForWindow (NARO_NOTIFY_CLASS, first.pid (), 30s), nullptr);
  // The window alone is not enough: it can exist before the instance has reached its main loop.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::ReadFileText (m_dir / L"NARO.log").find ("Entering main loop...") != std::string::npos; }, 30s));

  EXPECT_EQ (Run (L"\"" + m_game + L"\" \"" + m_report + L"\" 0", m_dir.path ()), 0u);
  EXPECT_TRUE (ovtest::WaitForChildReport (m_report).present);
  EXPECT_NE (LauncherLog ().find ("Handed the jump list update over to the running instance."), std::string::npos)
    << "the real receiver accepts a record from the same executable";
  // The sender has already ended here, but the running instance writes this line in its own time,
  // hence the wait.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    return ovtest::ReadFileText (m_dir / L"NARO.log").find ("The launch was not started from an item of the Recent category") != std::string::npos;
  }, 20s)) << "the running instance looked the entry up";
}

TEST_F (NaroLaunchE2E, BehavioursOfTheGameFolder)
{
  // The folder's value: steam_appid.txt removal (bits 4-5 = 1) and no service (bits 2-3 = 3).
  HKEY key = nullptr;
  ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Launch Behaviors", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
  // The registry value is named after the game folder's path in lower case.
  std::wstring folder = m_dir / L"My Game";
  for (wchar_t& c : folder)
    c = static_cast<wchar_t> (towlower (c));
  // Together 0x1C: 0x10 puts 1 into bits 4-5, and 0x0C puts 3 into bits 2-3.
  const DWORD value = 0x10 | 0x0C;
  RegSetValueExW (key, folder.c_str (), 0, REG_DWORD, reinterpret_cast<const BYTE*> (&value), sizeof (value));

  FakeInstance instance;
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"My Game\\steam_appid.txt", "480"));
  EXPECT_EQ (Run (L"\"" + m_game + L"\" \"" + m_report + L"\" 0", m_dir.path ()), 0u);
  EXPECT_TRUE (ovtest::WaitForChildReport (m_report).present);
  // Without the registry value the same launch keeps the file, as the first launch test shows.
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"My Game\\steam_appid.txt")) << "the behaviour asks for its removal";
  EXPECT_FALSE (instance.has (NARO_WM_SERVICE_START_FOR_LAUNCH)) << "the game runs without the service";
  // The value lies in the user's registry and would otherwise outlive the temporary folder it is
  // named after.
  RegDeleteValueW (key, folder.c_str ());
  RegCloseKey (key);
}
