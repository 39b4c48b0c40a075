/*
 * Drives Windows programs from a test process under Wine: starts and ends them, finds their
 * windows, sends keys and mouse moves, captures the screen, and prepares folders, pictures and
 * registry values. Waits for files, links, windows and the pointer share one poll, WaitUntil.
 * Linux helpers go through StartHostProgram and are known to be done by a change in the file
 * system, so the same poll serves them. HostPath turns the build folder's Unix paths into Z: paths
 * this process can open. Failures come back as false, -1, null or an empty string, so the caller
 * has to look at the result.
 */
#include "harness.h"

#include <shlwapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace ovtest
{

// Maps /a/b to Z:\a\b. The bytes are widened one by one without decoding UTF-8; the step through
// unsigned char keeps a byte above 127 from being sign-extended.
std::wstring HostPath (const std::string& unixPath)
{
  std::wstring out = L"Z:";
  for (char c : unixPath)
    out += (c == '/') ? L'\\' : static_cast<wchar_t> (static_cast<unsigned char> (c));
  return out;
}

// Converts UTF-8 in two calls, one to measure and one to fill. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error; a failed conversion also gives an empty
// string.
std::wstring Wide (const std::string& text)
{
  if (text.empty ())
    return { };
  const int n = MultiByteToWideChar (CP_UTF8, 0, text.data (), static_cast<int> (text.size ()), nullptr, 0);
  std::wstring out (static_cast<size_t> (n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar (CP_UTF8, 0, text.data (), static_cast<int> (text.size ()), out.data (), n);
  return out;
}

namespace
{
  // Names this process's files in the build folder, which programs in other prefixes share:
  // each prefix has a Wine server of its own, which hands out the same small process ids,
  // so the id is joined by the start's performance-counter reading.
  std::string _HostFileTag (void)
  {
    // Made once per process, so the names built from it share one tag and differ by their callers'
    // counters.
    static const std::string tag = []
    {
      LARGE_INTEGER now = { };
      QueryPerformanceCounter (&now);
      return std::to_string (GetCurrentProcessId ()) + "-" + std::to_string (static_cast<unsigned long long> (now.QuadPart));
    } ();
    return tag;
  }

  // An unset variable and an empty one both read as an empty string, so callers cannot tell them
  // apart.
  std::string _EnvValue (const char* name)
  {
    const DWORD n = GetEnvironmentVariableA (name, nullptr, 0);
    if (n == 0)
      return { };
    std::string v (n, '\0');
    const DWORD got = GetEnvironmentVariableA (name, v.data (), n);
    // On success the second call returns the length without the terminator, which is less than n.
    // A result of n or more means the value grew between the two calls, and it is dropped instead
    // of being returned cut short.
    v.resize (got < n ? got : 0);
    return v;
  }

  // <build>/tests/<program>.exe, as a Unix path: the program's folder's parent.
  std::string _BinaryDirFromProgram (void)
  {
    wchar_t module [MAX_PATH * 4] = { };
    const DWORD n = GetModuleFileNameW (nullptr, module, static_cast<DWORD> (std::size (module)));
    // A result equal to the buffer's size means the path was cut off, so it counts as a failure.
    if (n == 0 || n >= std::size (module))
      return { };
    std::wstring path (module, n);
    // Two cuts take Z:\b\tests\x.exe to Z:\b\tests and then to Z:\b.
    for (int up = 0; up < 2; ++up)
    {
      const size_t cut = path.find_last_of (L"\\/");
      if (cut == std::wstring::npos)
        return { };
      path.resize (cut);
    }
    // Z: is the Unix root under Wine.
    if (path.size () < 2 || (path [0] != L'Z' && path [0] != L'z') || path [1] != L':')
      return { };
    // Dropping the drive and turning the separators makes Z:\b into /b, the form that HostPath and
    // the shell scripts take.
    path.erase (0, 2);
    std::replace (path.begin (), path.end (), L'\\', L'/');
    const int bytes = WideCharToMultiByte (CP_UTF8, 0, path.data (), static_cast<int> (path.size ()), nullptr, 0, nullptr, nullptr);
    std::string out (static_cast<size_t> (bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
      WideCharToMultiByte (CP_UTF8, 0, path.data (), static_cast<int> (path.size ()), out.data (), bytes, nullptr, nullptr);
    return out;
  }
}

// A missing setting is reported on stderr but does not stop the program: the caller goes on with
// an empty string.
std::string TestSetting (const char* name)
{
  std::string v = _EnvValue (name);
  if (v.empty ())
    fprintf (stderr, "[Tests] %s is not set: run the program through tools/wine-run.sh from its build folder\n", name);
  return v;
}

// Only the exact value 1 turns this on. It is read at the first call and kept, so a later change
// of the environment has no effect.
bool CodecsRequired (void)
{
  static const bool required = _EnvValue ("OV_TEST_REQUIRE_CODECS") == "1";
  return required;
}

bool HostPackagesRequired (void)
{
  static const bool required = _EnvValue ("OV_TEST_REQUIRE_HOST_PACKAGES") == "1";
  return required;
}

// The environment wins over the folder worked out from the program's own path. When neither gives
// one the result is empty, with no message.
std::string BinaryDir (void)
{
  static const std::string dir = []
  {
    std::string v = _EnvValue ("OV_TEST_BINARY_DIR");
    return v.empty () ? _BinaryDirFromProgram () : v;
  } ();
  return dir;
}

// Has no fallback, unlike BinaryDir. The value is kept after the first call, so a missing setting
// is reported once.
std::string SourceDir (void)
{
  static const std::string dir = TestSetting ("OV_TEST_SOURCE_DIR");
  return dir;
}

std::string SqliteDll (void)
{
  static const std::string file = TestSetting ("OV_TEST_SQLITE_DLL");
  return file;
}

std::wstring BinDir (void)  { return HostPath (BinaryDir ()) + L"\\bin"; }
// The name is a build-time macro, copied char by char into wide characters, which suits an ASCII
// file name.
std::wstring NaroExe (void)
{
  const std::string name = OV_NARO_EXE;
  return BinDir () + L"\\" + std::wstring (name.begin (), name.end ());
}

// Creates the folder at once; the object owns it, and its destructor removes it with everything
// inside.
TempDir::TempDir (const std::wstring& tag)
{
  wchar_t tmp [MAX_PATH] = { };
  GetTempPathW (MAX_PATH, tmp);
  static LONG counter = 0;
  // The process id and the counter name a folder no other living process uses, but not one
  // no earlier run used: Wine hands a fresh wineserver's processes the same ids again, and a
  // folder an earlier run could not remove (a library it had loaded from there) is still
  // there.  Only a folder this call creates is fresh and empty.
  for (;;)
  {
    m_path = std::wstring (tmp) + L"ovtest-" + tag + L"-" + std::to_wstring (GetCurrentProcessId ()) +
             L"-" + std::to_wstring (InterlockedIncrement (&counter));
    // Only a name already taken leads to another try with the next counter. Any other error, such
    // as a missing parent folder, would repeat for ever, so it ends the loop, and m_path then
    // names a folder that was not created.
    if (CreateDirectoryW (m_path.c_str (), nullptr) || GetLastError () != ERROR_ALREADY_EXISTS)
      break;
  }
}

TempDir::~TempDir (void)
{
  RemoveTree (m_path);
}

void RemoveTree (const std::wstring& path)
{
  // SHFileOperationW reads a list of paths ended by an extra null. This adds one null and c_str
  // supplies the second; without it the call would read on past the path.
  std::wstring from = path + L'\0';
  SHFILEOPSTRUCTW op = { };
  op.wFunc  = FO_DELETE;
  op.pFrom  = from.c_str ();
  // Keeps the shell from asking or showing errors, which would hold up an unattended run.
  op.fFlags = FOF_NO_UI;
  SHFileOperationW (&op);
}

// True means the program was started, not that it succeeded. The command line is taken by value
// because CreateProcessW may write into the buffer it is given.
bool StartHostProgram (const wchar_t* program, std::wstring commandLine, STARTUPINFOW* startup, bool inheritHandles)
{
  STARTUPINFOW plain = { };
  plain.cb = sizeof (plain);
  PROCESS_INFORMATION pi = { };
  return CreateProcessW (program, commandLine.data (), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr, nullptr,
                         startup != nullptr ? startup : &plain, &pi) != FALSE;
}

// The picture in out is usable only when this returns true: width and height are filled in before
// the checks that can still fail.
bool CaptureScreen (Screenshot& out, std::chrono::milliseconds deadline)
{
  // import writes a temporary file that is renamed when complete, so a half-written
  // picture is never read.  Wine starts Linux programs but gives no handle to wait on.
  static LONG counter = 0;
  const std::string base = BinaryDir () + "/test-shots";
  const std::string name = base + "/shot-" + _HostFileTag () + "-" +
                           std::to_string (InterlockedIncrement (&counter));
  CreateDirectoryW (HostPath (base).c_str (), nullptr);
  char display [64] = { };
  GetEnvironmentVariableA ("DISPLAY", display, sizeof (display));
  // The picture is written and renamed within one folder, so the .ppm name appears in a single
  // step. DISPLAY is passed on the command line, so import captures the screen this process was
  // given.
  const std::string script = "import -display '" + std::string (display) + "' -window root -depth 8 ppm:" + name + ".tmp && mv " +
                             name + ".tmp " + name + ".ppm";
  if (!StartHostProgram (nullptr, L"Z:\\bin\\sh -c \"" + std::wstring (script.begin (), script.end ()) + L"\""))
    return false;
  const std::wstring file = HostPath (name + ".ppm");
  if (!WaitUntil ([&] { return FileExists (file); }, deadline))
    return false;
  const std::string data = ReadFileText (file);
  DeleteFileW (file.c_str ());
  // P6, width, height, maximum 255, one white-space byte, then the pixels.
  std::istringstream in (data);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  if (magic != "P6" || maxval != 255 || out.width <= 0 || out.height <= 0)
    return false;
  // After the maximum is read the stream stands on the white-space byte, and one more step reaches
  // the pixels. For a header of P6, 4 2 and 255 on three lines the stream is at 10, the pixels
  // start at 11 and take 4 * 2 * 3 = 24 bytes.
  const size_t start = static_cast<size_t> (in.tellg ()) + 1;
  const size_t bytes = static_cast<size_t> (out.width) * out.height * 3;
  // A file shorter than its header promises is refused before the copy below could run past its
  // end.
  if (data.size () < start + bytes)
    return false;
  out.rgb.assign (data.begin () + static_cast<std::ptrdiff_t> (start), data.begin () + static_cast<std::ptrdiff_t> (start + bytes));
  return true;
}

// Returns the program's exit status as the shell saw it, or -1 when the shell did not start, no
// status came in time or the status file was empty. Unix keeps the low eight bits of an exit
// status, so an exit code of 256 reads as 0. When the deadline passes, nothing here ends the
// program.
int ShellExitStatus (const std::wstring& exe, const std::wstring& args, std::chrono::milliseconds deadline)
{
  // The shell writes the status to a temporary file renamed when complete; Wine starts
  // Linux programs but gives no handle to wait on.
  static LONG counter = 0;
  const std::string base = BinaryDir () + "/test-status";
  const std::string name = base + "/status-" + _HostFileTag () + "-" +
                           std::to_string (InterlockedIncrement (&counter));
  CreateDirectoryW (HostPath (base).c_str (), nullptr);
  const std::wstring status (name.begin (), name.end ());
  // The loader follows the bitness of this test program: 8-byte pointers choose wine64.
  const std::wstring loader = sizeof (void*) == 8 ? L"/usr/lib/wine/wine64" : L"/usr/lib/wine/wine";
  // The echo must come straight after the program, since $? holds the status of the last command.
  // args is put in unquoted, so the shell splits and expands it.
  const std::wstring script = loader + L" '" + exe + L"' " + args + L" </dev/null >/dev/null 2>&1; echo $? >" + status +
                              L".tmp && mv " + status + L".tmp " + status;
  if (!StartHostProgram (nullptr, L"Z:\\bin\\sh -c \"" + script + L"\""))
    return -1;
  const std::wstring file = HostPath (name);
  if (!WaitUntil ([&] { return FileExists (file); }, deadline))
    return -1;
  const std::string text = ReadFileText (file);
  DeleteFileW (file.c_str ());
  return text.empty () ? -1 : std::atoi (text.c_str ());
}

// Finds the commonest colour in the part of rect that lies on the screen, as 0xRRGGBB. An area of
// several colours is answered from the first capture that shows them; rgb is written only when at
// least one pixel was counted.
bool DominantColour (const RECT& rect, std::chrono::milliseconds deadline, uint32_t& rgb)
{
  const auto end = std::chrono::steady_clock::now () + deadline;
  bool captured = false;
  // The one colour of the capture before, when it showed only one.
  bool     aloneSeen = false;
  uint32_t alone     = 0;
  for (;;)
  {
    Screenshot shot;
    // Each capture may use the whole deadline, and one can start just before the end, so a call
    // can last about twice the deadline.
    if (CaptureScreen (shot, deadline))
    {
      captured = true;
      std::map<uint32_t, size_t> histogram;
      for (int y = std::max<int> (rect.top, 0); y < std::min<int> (rect.bottom, shot.height); ++y)
        for (int x = std::max<int> (rect.left, 0); x < std::min<int> (rect.right, shot.width); ++x)
        {
          const uint8_t* p = shot.at (x, y);
          ++histogram [(static_cast<uint32_t> (p [0]) << 16) | (static_cast<uint32_t> (p [1]) << 8) | p [2]];
        }
      // When two colours are equally common the first in the map's order wins, which is the
      // smaller number: blue 0x0000FF before red 0xFF0000.
      if (!histogram.empty ())
        rgb = std::max_element (histogram.begin (), histogram.end (),
                                [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
      if (histogram.size () > 1)
        return true;
      // An area of one colour (a solid picture, a panel's background) never shows more:
      // two captures in a row of the same one colour are the settled screen, so the
      // deadline is not waited out on each call.
      if (histogram.size () == 1)
      {
        if (aloneSeen && alone == rgb)
          return true;
        aloneSeen = true;
        alone     = rgb;
      }
      else
        aloneSeen = false;
    }
    else
      aloneSeen = false;
    // Tested after the capture, so even a zero deadline makes one attempt. At the deadline the
    // last colour found stands, if a capture succeeded at all.
    if (std::chrono::steady_clock::now () >= end)
      return captured;
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
  }
}

// An existing target is overwritten.
bool CopyFileTo (const std::wstring& from, const std::wstring& to)
{
  return CopyFileW (from.c_str (), to.c_str (), FALSE) != FALSE;
}

// A missing file and an empty one both give an empty string. The wide sharing flags let a file be
// read while another program still has it open for writing, renaming or deleting.
std::string ReadFileText (const std::wstring& path)
{
  HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return { };
  std::string out;
  char buf [65536];
  DWORD got = 0;
  // A successful read of 0 bytes is the end of the file. A read error ends the loop too, and what
  // was read so far is returned.
  while (ReadFile (f, buf, sizeof (buf), &got, nullptr) && got > 0)
    out.append (buf, got);
  CloseHandle (f);
  return out;
}

// Replaces the whole file. The old contents are gone as soon as it is opened, even when the write
// then fails.
bool WriteFileText (const std::wstring& path, const std::string& text)
{
  HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile (f, text.data (), static_cast<DWORD> (text.size ()), &written, nullptr) && written == text.size ();
  CloseHandle (f);
  return ok;
}

// True for folders and links as well as for files.
bool FileExists (const std::wstring& path)
{
  return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

file_stamp_s FileStamp (const std::wstring& path)
{
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a))
    return { };
  // Windows gives 64-bit values as two halves: high 1 and low 0 make 4294967296. The high half is
  // widened first, or the shift by 32 would not fit its type.
  const auto u64 = [] (DWORD high, DWORD low) { return (uint64_t (high) << 32) | low; };
  return { u64 (a.nFileSizeHigh, a.nFileSizeLow), u64 (a.ftCreationTime.dwHighDateTime, a.ftCreationTime.dwLowDateTime),
           u64 (a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime) };
}

// Runs pred again only when the file's stamp changes, so pred has to depend on the text alone. A
// missing file is offered to pred once, as empty text. The last text read goes to text even when
// the deadline passes, which helps a failure message.
bool WaitForFileText (const std::wstring& path, const std::function<bool (const std::string&)>& pred,
                      std::chrono::milliseconds deadline, std::string* text)
{
  std::string last;
  bool read = false;
  file_stamp_s seen;
  const bool met = WaitUntil ([&] {
    const file_stamp_s now = FileStamp (path);
    // The read flag lets the first round through: a missing file's stamp equals the initial one,
    // and pred would otherwise not be asked about it.
    if (read && now == seen)
      return false;
    // The stamp is taken before the text is read. A write that falls between the two changes the
    // next stamp and causes another read; the other order could miss it.
    seen = now;
    read = true;
    last = now.size > 0 ? ReadFileText (path) : std::string ();
    return pred (last);
  }, deadline);
  if (text != nullptr)
    *text = std::move (last);
  return met;
}

namespace
{
  bool _IsReparsePoint (const std::wstring& path)
  {
    const DWORD a = GetFileAttributesW (path.c_str ());
    // The failure value has every bit set, so without the first test a missing path would look
    // like a link.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  // The host's path of a Windows path under Wine; empty elsewhere.
  std::string _HostPath (const std::wstring& path)
  {
    using unix_name_t = char* (CDECL*) (const wchar_t*);
    // wine_get_unix_file_name exists in Wine's kernel32 alone. Looking it up at run time lets the
    // program load on Windows too, where the result is an empty path.
    const auto name = reinterpret_cast<unix_name_t> (
      reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "wine_get_unix_file_name")));
    char* host = name != nullptr ? name (path.c_str ()) : nullptr;
    if (host == nullptr)
      return std::string ();
    std::string out (host);
    // Wine allocates the name on the process heap and leaves it to the caller to free.
    HeapFree (GetProcessHeap (), 0, host);
    return out;
  }

  // A host program by its Unix path, with the argument text.
  bool _StartHostProgram (const wchar_t* program, const std::string& arguments)
  {
    // The quoted program is the first word of the line, as a program expects its own name there.
    // CreateProcessW gets the file itself separately: /bin/ln becomes Z:\bin\ln.
    std::wstring line = std::wstring (L"\"") + program + L"\" ";
    line += std::wstring (arguments.begin (), arguments.end ());
    std::wstring exe = L"Z:" + std::wstring (program);
    std::replace (exe.begin (), exe.end (), L'/', L'\\');
    return StartHostProgram (exe.c_str (), std::move (line));
  }
}

// Tries the Windows call first and then ln on the host. True means that a reparse point was seen
// at link, whichever way made it.
bool MakeDirectoryLink (const std::wstring& link, const std::wstring& target)
{
  // Success of the call is not enough; the path must also show up as a link, or the host's ln is
  // tried.
  if (CreateSymbolicLinkW (link.c_str (), target.c_str (), SYMBOLIC_LINK_FLAG_DIRECTORY) && _IsReparsePoint (link))
    return true;
  const std::string hostLink = _HostPath (link), hostTarget = _HostPath (target);
  // An existing link path is refused because ln -s given an existing folder would put the new link
  // inside it.
  if (hostLink.empty () || hostTarget.empty () || FileExists (link) ||
      ! _StartHostProgram (L"/bin/ln", "-s \"" + hostTarget + "\" \"" + hostLink + "\""))
    return false;
  // ln gives no handle to wait on, so the link's appearance is the sign that it has finished.
  return WaitUntil ([&] { return _IsReparsePoint (link); }, std::chrono::seconds (10));
}

// Removes the link and leaves its target alone. A path with nothing there counts as success; an
// ordinary file or folder is left in place and gives false.
bool RemoveDirectoryLink (const std::wstring& link)
{
  if (! _IsReparsePoint (link))
    return ! FileExists (link);
  const std::string hostLink = _HostPath (link);
  if (hostLink.empty ())
    return RemoveDirectoryW (link.c_str ()) != FALSE;  // Windows removes the link itself
  // Without -r, rm takes away the link itself and does not go into the folder it points to.
  if (! _StartHostProgram (L"/bin/rm", "\"" + hostLink + "\""))
    return false;
  return WaitUntil ([&] { return ! FileExists (link); }, std::chrono::seconds (10));
}

// Asks pred before looking at the clock, so it runs at least once even with a zero deadline. With
// 120 ms and a quick pred the tries fall at about 0, 50, 100 and 150 ms. A slow pred is not
// interrupted and can make the call overrun.
bool WaitUntil (const std::function<bool ()>& pred, std::chrono::milliseconds deadline)
{
  const auto end = std::chrono::steady_clock::now () + deadline;
  for (;;)
  {
    if (pred ())
      return true;
    if (std::chrono::steady_clock::now () >= end)
      return false;
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
  }
}

// Processor time the calling thread has used so far, in kernel and user mode together; a cost is
// the difference of two readings taken on the same thread. For example 150000 and 50000 ticks give
// 20 ms. A failed query gives 0.
double ThreadCpuMs (void)
{
  FILETIME created = { }, exited = { }, kernel = { }, user = { };
  if (!GetThreadTimes (GetCurrentThread (), &created, &exited, &kernel, &user))
    return 0.0;
  const auto ticks = [] (const FILETIME& t) { return (static_cast<ULONGLONG> (t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double> (ticks (kernel) + ticks (user)) / 10000.0;   // 100-ns units
}

Process::Process (Process&& o) noexcept { *this = std::move (o); }

// Swaps instead of closing: the process this object held moves to o and is ended when o is
// destroyed or started again, not at the assignment.
Process& Process::operator= (Process&& o) noexcept
{
  std::swap (m_process, o.m_process);
  std::swap (m_pid, o.m_pid);
  std::swap (m_exitCode, o.m_exitCode);
  return *this;
}

// The object owns its process: one that is still running does not outlive it.
Process::~Process (void)
{
  kill ();
}

void Process::kill (void)
{
  if (m_process != nullptr)
  {
    // A wait of zero only asks whether the process still runs. TerminateProcess returns before the
    // process is gone, hence the second wait of up to 5 seconds.
    if (WaitForSingleObject (m_process, 0) == WAIT_TIMEOUT)
    {
      TerminateProcess (m_process, 0xDEAD);
      WaitForSingleObject (m_process, 5000);
    }
    CloseHandle (m_process);
    // Makes a second kill do nothing and wait return false.
    m_process = nullptr;
  }
}

// Ends the process started before, so one object holds at most one. When the new start fails the
// object is left without a process.
bool Process::start (const std::wstring& exe, const std::wstring& args, const std::wstring& workDir, int showCommand)
{
  kill ();
  // The quotes keep a path with spaces together as the first argument.
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!args.empty ())
    cmd += L" " + args;
  STARTUPINFOW si = { };
  si.cb          = sizeof (si);
  si.dwFlags     = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD> (showCommand);
  PROCESS_INFORMATION pi = { };
  if (!CreateProcessW (exe.c_str (), cmd.data (), nullptr, nullptr, FALSE, 0, nullptr,
                       workDir.empty () ? nullptr : workDir.c_str (), &si, &pi))
    return false;
  // The thread's handle is not needed; the process handle is kept until kill closes it.
  CloseHandle (pi.hThread);
  m_process  = pi.hProcess;
  m_pid      = pi.dwProcessId;
  m_exitCode = STILL_ACTIVE;
  return true;
}

// False when nothing was started or the process still runs at the deadline. The handle stays open,
// so it can be called again, and the exit code is fetched here once the process has ended.
bool Process::wait (std::chrono::milliseconds deadline)
{
  if (m_process == nullptr)
    return false;
  if (WaitForSingleObject (m_process, static_cast<DWORD> (deadline.count ())) != WAIT_OBJECT_0)
    return false;
  GetExitCodeProcess (m_process, &m_exitCode);
  return true;
}

// Carries the search into the EnumWindows callback and the result back out through its one LPARAM.
struct _FindCtx { const wchar_t* cls; DWORD pid; HWND found; };

static BOOL CALLBACK _FindProc (HWND hWnd, LPARAM lParam)
{
  auto* ctx = reinterpret_cast<_FindCtx*> (lParam);
  wchar_t cls [256] = { };
  GetClassNameW (hWnd, cls, 256);
  DWORD pid = 0;
  GetWindowThreadProcessId (hWnd, &pid);
  // Class names compare without regard to case, and a pid of 0 accepts a window of any process.
  if (lstrcmpiW (cls, ctx->cls) == 0 && (ctx->pid == 0 || ctx->pid == pid))
  {
    ctx->found = hWnd;
    // FALSE ends the enumeration, so the first match is kept.
    return FALSE;
  }
  return TRUE;
}

// Looks at top-level windows, hidden ones included; null when none matches.
HWND FindWindowOf (const wchar_t* cls, DWORD pid)
{
  _FindCtx ctx { cls, pid, nullptr };
  EnumWindows (_FindProc, reinterpret_cast<LPARAM> (&ctx));
  return ctx.found;
}

HWND WaitForWindow (const wchar_t* cls, DWORD pid, std::chrono::milliseconds deadline)
{
  HWND found = nullptr;
  // The predicate stores what it found, so after the deadline found is null from the last try.
  WaitUntil ([&] { return (found = FindWindowOf (cls, pid)) != nullptr; }, deadline);
  return found;
}

std::wstring PelaExe (void)
{
  const std::string name = OV_PELA_EXE;
  return BinDir () + L"\\" + std::wstring (name.begin (), name.end ());
}

// A picture of one moment: without a window, rect and visible keep their initial values.
MainWindow_s MainWindowOf (DWORD pid, const wchar_t* cls)
{
  MainWindow_s w;
  w.hwnd = FindWindowOf (cls, pid);
  if (w.hwnd != nullptr)
  {
    GetWindowRect (w.hwnd, &w.rect);
    w.visible = IsWindowVisible (w.hwnd) != FALSE;
  }
  return w;
}

// pred is asked only while the window exists. After the deadline the last state seen is returned,
// so the caller has to check it against its own condition.
MainWindow_s WaitForMainWindow (DWORD pid, const std::function<bool (const MainWindow_s&)>& pred,
                                std::chrono::milliseconds deadline)
{
  MainWindow_s w;
  WaitUntil ([&] { w = MainWindowOf (pid); return w.hwnd != nullptr && pred (w); }, deadline);
  return w;
}

// SendInput names no target window, so the window is first brought to the front. True means the
// events were queued, not that the program has acted on them.
bool SendChord (HWND window, std::initializer_list<WORD> modifiers, WORD key)
{
  if (window == nullptr)
    return false;
  SetForegroundWindow (window);
  SetFocus (window);
  WaitUntil ([&] { return GetForegroundWindow () == window; }, std::chrono::seconds (5));
  std::vector<INPUT> in;
  const auto add = [&] (WORD vk, bool up) {
    INPUT i = { };
    i.type       = INPUT_KEYBOARD;
    i.ki.wVk     = vk;
    i.ki.wScan   = static_cast<WORD> (MapVirtualKeyW (vk, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back (i);
  };
  // Modifiers go down in the order given and come up in reverse around the key: two modifiers and
  // a key make six events.
  for (WORD m : modifiers) add (m, false);
  add (key, false);
  add (key, true);
  for (auto it = std::rbegin (modifiers); it != std::rend (modifiers); ++it) add (*it, true);
  // One call for the whole chord keeps other input from coming between its events.
  return SendInput (static_cast<UINT> (in.size ()), in.data (), sizeof (INPUT)) == in.size ();
}

namespace
{
  // WM_NULL has no effect, but its reply shows that the window's thread is handling messages
  // again. Two round trips are made, each with up to 30 seconds. Without a window there is nothing
  // to wait for, and that counts as success.
  bool Settle (HWND window)
  {
    if (window == nullptr)
      return true;
    for (int i = 0; i < 2; ++i)
    {
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW (window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result) == 0)
        return false;
    }
    return true;
  }
  bool SendMouse (DWORD flags, LONG dx, LONG dy)
  {
    INPUT in = { };
    in.type       = INPUT_MOUSE;
    in.mi.dx      = dx;
    in.mi.dy      = dy;
    in.mi.dwFlags = flags;
    return SendInput (1, &in, sizeof (INPUT)) == 1;
  }
}

bool MouseMoveTo (POINT to, HWND settle)
{
  // Absolute positions are 0..65535 over the primary screen; rounded up so that the
  // system's truncation comes back to the pixel.
  const LONGLONG w = std::max (GetSystemMetrics (SM_CXSCREEN), 1), h = std::max (GetSystemMetrics (SM_CYSCREEN), 1);
  // On a screen 1920 wide, x = 100 gives 3414, and 3414 * 1920 / 65536 truncates to 100. Rounded
  // down it would be 3413, which comes back as 99, and the wait below would fail.
  const LONG dx = static_cast<LONG> ((static_cast<LONGLONG> (to.x) * 65536 + w - 1) / w);
  const LONG dy = static_cast<LONG> ((static_cast<LONGLONG> (to.y) * 65536 + h - 1) / h);
  if (!SendMouse (MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, dx, dy))
    return false;
  // The system has the pointer there before the program's thread is asked to settle.
  if (!WaitUntil ([&] { POINT pt = { }; return GetCursorPos (&pt) && pt.x == to.x && pt.y == to.y; }, std::chrono::seconds (5)))
    return false;
  return Settle (settle);
}

// Button 1 is the right one and any other number the left. The event happens where the pointer
// already is, so MouseMoveTo comes first.
bool MouseButton (int button, bool down, HWND settle)
{
  const DWORD flags = button == 1 ? (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP)
                                  : (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
  return SendMouse (flags, 0, 0) && Settle (settle);
}

bool MouseClick (POINT at, int button, HWND settle)
{
  return MouseMoveTo (at, settle) && MouseButton (button, true, settle) && MouseButton (button, false, settle);
}

// Presses at from, moves in equal steps to to, and releases. The optional conditions get 20
// seconds each: afterPress before the first move, beforeRelease after the last. Once the press has
// been taken, the failures below let the button up, so later input does not start with it held.
bool MouseDrag (POINT from, POINT to, HWND settle, int steps, const std::function<bool ()>& beforeRelease,
                const std::function<bool ()>& afterPress)
{
  if (!MouseMoveTo (from, settle) || !MouseButton (0, true, settle))
    return false;
  if (afterPress && !WaitUntil (afterPress, std::chrono::seconds (20)))
  {
    MouseButton (0, false, settle);
    return false;
  }
  // At least one step, since stepAt divides by this number.
  steps = std::max (steps, 1);
  // Multiplying before dividing makes the last step land exactly on to: from 10 to 110 in 4 steps
  // gives 35, 60, 85 and 110.
  const auto stepAt = [&] (int i) { return POINT { from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps }; };
  for (int i = 1; i <= steps; ++i)
    if (!MouseMoveTo (stepAt (i), settle))
    {
      MouseButton (0, false, settle);
      return false;
    }
  // The release waits for the frame that shows the last move taken: a program may see the
  // last move and the release in one frame.  A move the program does not show fails the
  // drag (with the button released): it is the program's or the harness's fault to find.
  if (beforeRelease && !WaitUntil (beforeRelease, std::chrono::seconds (20)))
  {
    std::printf ("[ mouse    ] the program does not show the drag's last move to %ld,%ld within 20 s\n",
                 static_cast<long> (to.x), static_cast<long> (to.y));
    MouseButton (0, false, settle);
    return false;
  }
  return MouseButton (0, false, settle);
}

// Ends the processes whose file name matches, whatever folder they run from. It waits up to 5
// seconds for each to be gone and passes over those it may not open.
void KillAll (const wchar_t* imageName)
{
  HANDLE snap = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return;
  PROCESSENTRY32W pe = { };
  // Process32FirstW fails unless the structure's size is filled in.
  pe.dwSize = sizeof (pe);
  for (BOOL ok = Process32FirstW (snap, &pe); ok; ok = Process32NextW (snap, &pe))
  {
    // This process is left out, in case the test program has the same name.
    if (lstrcmpiW (pe.szExeFile, imageName) == 0 && pe.th32ProcessID != GetCurrentProcessId ())
    {
      if (HANDLE p = OpenProcess (PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID))
      {
        TerminateProcess (p, 0xDEAD);
        WaitForSingleObject (p, 5000);
        CloseHandle (p);
      }
    }
  }
  CloseHandle (snap);
}

void FreshViewerStart (const wchar_t* imageName)
{
  // The programs go before the key, so that none still running can write its settings back after
  // the deletion.
  KillAll (imageName);
  RegDeleteTreeW (HKEY_CURRENT_USER, kViewerKey);
  const DWORD logging = 6, hotkeys = 0;
  RegSetKeyValueW (HKEY_CURRENT_USER, kViewerKey, L"Logging", REG_DWORD, &logging, sizeof (logging));
  RegSetKeyValueW (HKEY_CURRENT_USER, kViewerKey, L"Screenshots Hotkeys", REG_DWORD, &hotkeys, sizeof (hotkeys));
}

std::string SolidPng (uint32_t rgb, int w, int h)
{
  return Png (w, h, [rgb] (int, int) { return rgb; });
}

// Writes an 8-bit RGB picture with no compression library: the zlib stream holds plain stored
// blocks. rgb is called row by row from the top and returns 0xRRGGBB. w and h must be at least 1,
// as PNG allows no empty picture.
std::string Png (int w, int h, const std::function<uint32_t (int x, int y)>& rgb)
{
  const auto crc = [] (const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes)
    {
      c ^= b;
      // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
      // mixed in only when that bit was set.
      for (int k = 0; k < 8; ++k)
        c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  const auto be32 = [] (uint32_t v) { return std::string { char (v >> 24), char (v >> 16), char (v >> 8), char (v) }; };
  // The length counts the data alone, while the checksum covers the type and the data. An empty
  // IEND is thus 4 + 4 + 4 = 12 bytes.
  const auto chunk = [&] (const char* type, const std::string& data) {
    const std::string body = type + data;
    return be32 (static_cast<uint32_t> (data.size ())) + body + be32 (crc (body));
  };
  std::string raw;
  for (int y = 0; y < h; ++y)
  {
    // Each row starts with its filter byte, 0 for unfiltered, so a 2 by 2 picture has 2 * (1 + 6)
    // = 14 raw bytes.
    raw.push_back (0);
    for (int x = 0; x < w; ++x)
    {
      const uint32_t c = rgb (x, y);
      raw += std::string { char (c >> 16), char (c >> 8), char (c) };
    }
  }
  std::string z = "\x78\x01";
  // A stored block's length field has 16 bits, so longer data is split at 65535 bytes.
  for (size_t at = 0; at < raw.size (); at += 65535)
  {
    const size_t n = std::min<size_t> (65535, raw.size () - at);
    // The flag 1 marks the last block; without it a decoder would look for another.
    z.push_back (at + n == raw.size () ? 1 : 0);
    // The length comes low byte first, followed by its complement: 14 is written as 0E 00 F1 FF.
    z += std::string { char (n), char (n >> 8), char (~n), char (~n >> 8) };
    z += raw.substr (at, n);
  }
  // The Adler-32 sum of the uncompressed bytes. Taking the remainder at every byte keeps both
  // halves within 16 bits, and the result is stored high byte first, unlike the block lengths.
  uint32_t a = 1, b = 0;
  for (const unsigned char c : raw)
  {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  z += be32 ((b << 16) | a);
  // Bit depth 8 and colour type 2, RGB. The length 5 is given because the string holds zero bytes,
  // which would otherwise end it early.
  const std::string ihdr = be32 (static_cast<uint32_t> (w)) + be32 (static_cast<uint32_t> (h)) + std::string ("\x08\x02\x00\x00\x00", 5);
  return std::string ("\x89PNG\r\n\x1a\n", 8) + chunk ("IHDR", ihdr) + chunk ("IDAT", z) + chunk ("IEND", "");
}

// Each frame's codes keep the code size at 3 bits with a clear code before every pair of
// indices of its four-entry table.
std::string LoopingGif (uint16_t w, uint16_t h, int frames, uint16_t delay)
{
  std::string g = "GIF89a";
  const auto le16 = [&] (uint16_t v) { g += char (v & 0xFF); g += char (v >> 8); };
  le16 (w); le16 (h);
  // The global table has four entries of three bytes, the 12 bytes of the next line. Lengths are
  // explicit here too because of the zeros.
  g += std::string ("\x81\0\0", 3);
  g += std::string ("\0\0\0\xFF\0\0\0\xFF\0\0\0\xFF", 12);
  g += std::string ("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);   // loop for ever
  for (int f = 0; f < frames; ++f)
  {
    g += std::string ("\x21\xF9\x04\0", 4);
    // GIF counts the delay in hundredths of a second, so 10 shows a frame for 0.1 s.
    le16 (delay);
    g += std::string ("\0\0", 2);
    g += '\x2C';
    le16 (0); le16 (0); le16 (w); le16 (h);
    g += '\0';
    // Frames use entries 1, 2, 1, 2 and so on, so neighbouring frames differ.
    const uint8_t index = uint8_t (1 + f % 2);
    std::string packed;
    uint32_t acc = 0;
    int bits = 0;
    // Packs 3-bit codes from the lowest bit up. Codes 4, 1, 1 make 4 + 8 + 64 = 76: the byte 4C
    // goes out and one bit stays for the next code.
    const auto put = [&] (uint32_t code) {
      acc |= code << bits;
      bits += 3;
      while (bits >= 8) { packed += char (acc & 0xFF); acc >>= 8; bits -= 8; }
    };
    // Code 4 clears the decoder's table and 5 ends the picture. A third index after a clear would
    // fill the 3-bit codes and widen the next one to 4 bits.
    for (uint32_t i = 0; i < uint32_t (w) * h; i += 2)
    {
      put (4);
      put (index);
      // An odd number of pixels ends with a single index: three pixels make the six codes 4, i, i,
      // 4, i, 5, which is 18 bits or 3 bytes.
      if (i + 1 < uint32_t (w) * h)
        put (index);
    }
    put (5);
    // The bits left over go out as a last byte, filled up with zeros.
    if (bits > 0)
      packed += char (acc & 0xFF);
    g += '\x02';
    // A sub-block's length is one byte, so the data is cut every 255 bytes; the zero after the
    // loop ends the list.
    for (size_t at = 0; at < packed.size (); at += 255)
    {
      const size_t n = std::min<size_t> (255, packed.size () - at);
      g += char (n);
      g += packed.substr (at, n);
    }
    g += '\0';
  }
  g += '\x3B';
  return g;
}

// An empty value deletes the entry instead of storing an empty string. The 64-bit view is named so
// that 32-bit and 64-bit programs reach the same key. A key that cannot be opened is reported on
// stderr and nothing is changed.
void SetMachineValue (const wchar_t* name, const std::wstring& value)
{
  HKEY key = nullptr;
  if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                       nullptr, &key, nullptr) != ERROR_SUCCESS)
  {
    fprintf (stderr, "SetMachineValue: the machine configuration key cannot be created\n");
    return;
  }
  if (value.empty ())
    RegDeleteValueW (key, name);
  else
    RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()),
                    static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
  RegCloseKey (key);
}

// Gives kClosedOrigin to the listed names that have no value yet. An origin a test has set with
// SetMachineValue is kept, whichever call comes first; clearing one afterwards leaves it without a
// value until this runs again.
void CloseOutsideHosts (void)
{
  // Every machine-configured origin of the launcher and the viewer: the stores' web
  // services, the community links, the cover services and the maker's data endpoint.
  static const wchar_t* const kOrigins [] = {
    L"Steam Web API Host", L"Steam Store Host", L"Steam CDN Host", L"Steam Community Host", L"SteamDB Host",
    L"Xbox Catalogue Host", L"Epic Store Service",
    L"Wiki Host", L"PCGamingWiki Host", L"Discord Host", L"Patreon Host", L"GitHub Host", L"GOG Database Host",
    L"IGDB Cover Proxy Host", L"PCGW Cover Proxy Host", L"IGDB Image Host",
    L"Data Endpoint", L"Data Endpoint Alternate", L"File Detection Rules Host",
  };
  HKEY key = nullptr;
  if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0,
                       KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
  {
    fprintf (stderr, "CloseOutsideHosts: the machine configuration key cannot be created\n");
    return;
  }
  // The registry wants the size in bytes with the terminator counted.
  const DWORD bytes = static_cast<DWORD> ((wcslen (kClosedOrigin) + 1) * sizeof (wchar_t));
  for (const wchar_t* name : kOrigins)
  {
    if (RegQueryValueExW (key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      continue;
    RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (kClosedOrigin), bytes);
  }
  RegCloseKey (key);
}

// The two figures differ in kind: resident_peak is the highest since the process began,
// committed_now the amount at this moment. A null handle or a failed query gives the initial
// values.
peak_memory_s PeakMemory (HANDLE process)
{
  peak_memory_s peak;
  PROCESS_MEMORY_COUNTERS counters = { };
  counters.cb = sizeof (counters);
  if (process != nullptr && K32GetProcessMemoryInfo (process, &counters, sizeof (counters)))
  {
    peak.resident_peak = counters.PeakWorkingSetSize;
    peak.committed_now = counters.PagefileUsage;
  }
  return peak;
}

} // namespace ovtest
