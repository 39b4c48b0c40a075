// Test harness: paths of the build, and end-to-end helpers that start the real programs
// in the test's Wine prefix and wait for what they do, always with a deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace ovtest
{
  // The build's folders and files, as Unix paths.  They reach the test programs at run time
  // (tools/wine-run.sh exports them from the test folder's ov-test-env file), never as
  // compile definitions: a test unit's object is then the same in every clone and build
  // folder, so a fresh clone finds it in the compiler cache.  A program started without
  // them finds the build folder from its own place (<build>/tests/<program>.exe).
  std::string BinaryDir (void);
  std::string SourceDir (void);
  std::string SqliteDll (void);  // the SQLite DLL the set-up built
  // One of the above by its variable name; empty (with a line on stderr) when unset.
  std::string TestSetting (const char* name);
  // Whether the build requires the viewer's codec libraries (OV_REQUIRE_CODECS, set by CI):
  // then a codec test may not skip for a library that is missing (OV_SKIP_WITHOUT_CODEC).
  bool CodecsRequired (void);
  // Whether the build requires the host packages the set-up installs for the tests
  // (OV_REQUIRE_HOST_PACKAGES, set by CI): ImageMagick, cjpeg, cjxl, avifenc, python3 with
  // Pillow, the DejaVu fonts, and the Mesa libraries Wine's Direct3D device draws with.
  // Then a test may not skip for one that is missing (OV_SKIP_WITHOUT_HOST_PACKAGE).
  bool HostPackagesRequired (void);
  // UTF-8 text as UTF-16.
  std::wstring Wide (const std::string& text);

  // A Unix path of the build (BinaryDir ()...) as Wine sees it ("Z:\...").
  std::wstring HostPath (const std::string& unixPath);

  // The build's output folder of programs, and a program in it.
  std::wstring BinDir (void);
  std::wstring NaroExe (void);
  std::wstring PelaExe (void);  // PELA.exe, or PELA32.exe in the 32-bit build

  // The viewer's settings key below HKEY_CURRENT_USER.
  inline constexpr const wchar_t* kViewerKey = L"SOFTWARE\\Halvern\\Orvane\\Viewer";

  // A fresh empty folder under the prefix's temp folder, removed by the destructor.
  class TempDir
  {
  public:
    explicit TempDir (const std::wstring& tag);
    ~TempDir (void);
    const std::wstring& path (void) const { return m_path; }
    std::wstring operator/ (const std::wstring& name) const { return m_path + L"\\" + name; }
  private:
    std::wstring m_path;
  };

  // Deletes a folder and everything below it.
  void RemoveTree (const std::wstring& path);

  // The launcher's settings in the prefix's HKCU\SOFTWARE\Halvern\Orvane, as the programs
  // keep them: numbers as REG_DWORD, switches as one REG_BINARY byte.
  inline constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Halvern\\Orvane";
  inline void SetSettingDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, kSettingsKey, name, REG_DWORD, &v, sizeof (v));
  }
  inline void SetSettingBool (const wchar_t* name, bool v)
  {
    const BYTE b = v ? 1 : 0;
    RegSetKeyValueW (HKEY_CURRENT_USER, kSettingsKey, name, REG_BINARY, &b, 1);
  }
  inline void DeleteSetting (const wchar_t* name) { RegDeleteKeyValueW (HKEY_CURRENT_USER, kSettingsKey, name); }
  // 0xDEADBEEF when the value is missing or no number.
  inline DWORD ReadSettingDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  bool CopyFileTo (const std::wstring& from, const std::wstring& to);
  std::string ReadFileText (const std::wstring& path);  // empty when missing
  // A PNG of one colour (0xRRGGBB), its RGB rows in stored (uncompressed) deflate blocks.
  std::string SolidPng (uint32_t rgb, int w, int h);
  // The same with each pixel's colour (0xRRGGBB) given by rgb (x, y).
  std::string Png (int w, int h, const std::function<uint32_t (int x, int y)>& rgb);
  // A GIF of w x h, looping for ever, whose frames alternate two colours (red and green),
  // each shown for delay hundredths of a second.
  std::string LoopingGif (uint16_t w, uint16_t h, int frames, uint16_t delay);
  bool WriteFileText (const std::wstring& path, const std::string& text);
  bool FileExists (const std::wstring& path);
  // A file's size and times, read without opening it: a reader's handle makes the move
  // that replaces a file fail, so a wait on a file the program under test replaces polls
  // this, and reads the file once it changed.  All zero when the file is missing.
  struct file_stamp_s
  {
    uint64_t size = 0, created = 0, written = 0;
    bool operator== (const file_stamp_s&) const = default;
  };
  file_stamp_s FileStamp (const std::wstring& path);
  // Waits until the text of a file that the program under test replaces satisfies pred,
  // reading it only when its stamp changed (a missing file reads as empty); text, when
  // given, holds the last text read.
  bool WaitForFileText (const std::wstring& path, const std::function<bool (const std::string&)>& pred,
                        std::chrono::milliseconds deadline, std::string* text = nullptr);
  // A directory link at link leading to target, which the file system lists as a reparse
  // point; false when none could be made.  Wine's CreateSymbolicLinkW answers yes and makes
  // nothing, so there the host's ln makes a symbolic link (started as a host program through
  // CreateProcessW), which Wine lists as a directory reparse point.
  bool MakeDirectoryLink (const std::wstring& link, const std::wstring& target);
  // Removes such a link, not what it leads to (Wine's RemoveDirectoryW looks through it).
  bool RemoveDirectoryLink (const std::wstring& link);

  // Polls pred every 50 ms until it holds or the deadline passes.
  bool WaitUntil (const std::function<bool ()>& pred, std::chrono::milliseconds deadline);

  // The calling thread's processor time so far (user + kernel), in milliseconds.  A bound
  // on the work a call does is checked on it rather than on the clock: on a loaded machine
  // the clock also counts the time the thread waited for a processor.  Wine reports it in
  // the kernel's clock ticks (10 ms).
  double ThreadCpuMs (void);

  // A started program.
  class Process
  {
  public:
    Process (void) = default;
    Process (Process&& o) noexcept;
    Process& operator= (Process&& o) noexcept;
    ~Process (void);  // terminates it if still running

    // Starts exe with the argument text (the part after the program name) in workDir.
    bool start (const std::wstring& exe, const std::wstring& args, const std::wstring& workDir = L"",
                int showCommand = SW_SHOWNORMAL);
    // Waits for the exit; false on time-out.  exitCode() then holds the code.
    bool wait (std::chrono::milliseconds deadline);
    DWORD exitCode (void) const { return m_exitCode; }
    DWORD pid (void) const { return m_pid; }
    HANDLE handle (void) const { return m_process; }
    void kill (void);

  private:
    HANDLE m_process  = nullptr;
    DWORD  m_pid      = 0;
    DWORD  m_exitCode = STILL_ACTIVE;
  };

  // A process's memory in bytes, read while it runs or after it ended (while the handle is
  // open); zeros when it cannot be read.
  // - resident_peak: the most of it that was ever resident at once, its high-water mark.
  //   Windows keeps it as the peak working set; under Wine that figure is the Linux
  //   process's VmHWM, which the kernel keeps: a spike is in it however short it was and
  //   however long ago it was freed.  The figure to bound.
  // - committed_now: the private bytes it holds now.  Not a peak: under Wine the peak that
  //   Windows keeps of it repeats the current figure (the Linux process's anonymous resident
  //   memory and swap), so a freed spike is not in it.  For the log only.
  struct peak_memory_s
  {
    uint64_t resident_peak = 0;
    uint64_t committed_now = 0;
  };
  peak_memory_s PeakMemory (HANDLE process);

  // Starts a Linux program of the host (its Windows path, "Z:\\usr\\bin\\..."; null when the
  // command line names it) with the whole command line; its end is seen by its effect, as
  // Wine gives no handle to wait on.  For such a program Wine reports success but leaves
  // the process information's handles as whatever its own stack held: they may be the
  // values of this process's live handles (a program under test, an event), so they are
  // never closed or used.  startup (optional) sets the standard handles, inherited when
  // inheritHandles is set.
  bool StartHostProgram (const wchar_t* program, std::wstring commandLine, STARTUPINFOW* startup = nullptr,
                         bool inheritHandles = false);

  // Runs a Windows program (its Windows path) with the argument text from a Linux shell
  // through this architecture's Wine loader, in this prefix, as a user's shell starts it;
  // the exit status the shell sees (128 + the signal's number for a program a signal
  // ended), or -1 when it did not end within the deadline.
  int ShellExitStatus (const std::wstring& exe, const std::wstring& args, std::chrono::milliseconds deadline);

  // The first top-level window of a class owned by pid (0: any process).
  HWND FindWindowOf (const wchar_t* cls, DWORD pid);
  HWND WaitForWindow (const wchar_t* cls, DWORD pid, std::chrono::milliseconds deadline);

  // The screen as the X server shows it, captured with ImageMagick's import (a Linux
  // program started from Wine) and read as 8-bit RGB; false when no capture arrived
  // within the deadline.
  struct Screenshot
  {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3
    const uint8_t* at (int x, int y) const { return rgb.data () + (static_cast<size_t> (y) * width + x) * 3; }
  };
  bool CaptureScreen (Screenshot& out, std::chrono::milliseconds deadline);
  // The most frequent colour (0xRRGGBB) of the screen inside rect, captured again until
  // the area shows more than one colour (a presented frame with content), two captures in
  // a row show it in one and the same colour (a solid area), or the deadline passes;
  // false when no capture arrived.
  bool DominantColour (const RECT& rect, std::chrono::milliseconds deadline, uint32_t& rgb);

  // The main window of pid (the launcher's class "NARO_ImGuiWindow" unless another is
  // named; the viewer's is "PELA_ImGuiWindow"): its screen rectangle and whether it is
  // visible.
  struct MainWindow_s
  {
    HWND hwnd    = nullptr;
    RECT rect    = { };
    bool visible = false;
    LONG width  (void) const { return rect.right - rect.left; }
    LONG height (void) const { return rect.bottom - rect.top; }
  };
  MainWindow_s MainWindowOf (DWORD pid, const wchar_t* cls = L"NARO_ImGuiWindow");
  // Polls the main window until pred holds or the deadline passes; the last state seen.
  MainWindow_s WaitForMainWindow (DWORD pid, const std::function<bool (const MainWindow_s&)>& pred,
                                  std::chrono::milliseconds deadline);

  // Brings the window to the front and types the chord through SendInput: the
  // modifiers (virtual keys) go down in order, the key goes down and up, the modifiers up.
  bool SendChord (HWND window, std::initializer_list<WORD> modifiers, WORD key);

  // The mouse through SendInput, in screen pixels.  After each step the helper waits until
  // the thread of settle (when given) has answered two WM_NULL round trips, each bounded
  // to 30 s (a loaded machine's software renderer can take seconds for one full-screen
  // frame): a loop that builds a frame between two pumps has built one after the step; one
  // that takes its whole queue in a round may answer both in that round.  False when
  // SendInput refused the input, the system's pointer did not reach the point within 5 s
  // or the thread did not answer in time.  Each step is made once: what the program shows
  // of it is the caller's to wait for (harness/frame_look.h for a control's hover look).
  bool MouseMoveTo (POINT to, HWND settle);
  bool MouseButton (int button, bool down, HWND settle);  // 0 left, 1 right
  bool MouseClick  (POINT at, int button, HWND settle);
  // The left button down at from, moved in steps to to, up there.  A program may see
  // the last move and the release in one frame; beforeRelease lets the caller wait until
  // the program shows that it took the last move, and afterPress, before the first move,
  // until it shows that the press began the drag (each polled up to 20 s).  False, with
  // the button released, when a step failed or the program did not show what was waited
  // for: no step is made twice.
  bool MouseDrag   (POINT from, POINT to, HWND settle, int steps = 8,
                    const std::function<bool ()>& beforeRelease = { }, const std::function<bool ()>& afterPress = { });

  // Ends every process of an image name in the prefix (cleanup between end-to-end cases).
  void KillAll (const wchar_t* imageName);

  // Before a PELA.exe run: every process of the image name ended, the viewer's settings
  // (kViewerKey) removed, then verbose logging (6) and no screenshot hotkeys stored.
  void FreshViewerStart (const wchar_t* imageName);

  // The closed loopback origin that stands for every outside host in end-to-end runs.
  inline constexpr const wchar_t* kClosedOrigin = L"http://127.0.0.1:9";
  // Configures every outside host the programs read from the machine configuration
  // (HKLM\SOFTWARE\Halvern\Orvane, the 64-bit view) as kClosedOrigin, keeping values a test
  // has already set.  The programs that start NARO.exe or PELA.exe call it before their
  // first test (tests/harness/e2e).
  void CloseOutsideHosts (void);
  // Sets (or, with an empty value, deletes) one value of that machine configuration key.
  void SetMachineValue (const wchar_t* name, const std::wstring& value);
}

// A test that needs what the set-up may not have made: skipped where the build went
// without it, a failure where the build requires it (CI), so a set-up that lost a part
// cannot pass as skips.  Returns from the test.
#define OV_SKIP_UNLESS_REQUIRED(required, why, what)                                        \
  do                                                                                        \
  {                                                                                         \
    if (required)                                                                           \
      GTEST_FAIL () << (why) << " (" what " are required in this build)";                   \
    else                                                                                    \
      GTEST_SKIP () << (why);                                                               \
  } while (0)
// A codec library the set-up did not build.
#define OV_SKIP_WITHOUT_CODEC(why) OV_SKIP_UNLESS_REQUIRED (::ovtest::CodecsRequired (), why, "the codec libraries")
// A host package the set-up did not install (a host program, Pillow, a font).
#define OV_SKIP_WITHOUT_HOST_PACKAGE(why)                                                   \
  OV_SKIP_UNLESS_REQUIRED (::ovtest::HostPackagesRequired (), why, "the set-up's host packages")
