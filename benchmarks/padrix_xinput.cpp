// XInputGetState through Padrix against the system library's, loaded directly, in one
// run: slots 0-3 round-robin, a warm-up, then 1,000,000 calls each, in rounds that take
// turns so that a busy moment of the machine falls on both; the best round of each is
// printed.  Figures only.
//
// Under Wine a file named XInput1_4.dll loaded by full path is Wine's builtin unless
// xinput1_4 is native-first for the program, so the program sets that override for
// itself in the prefix's registry and measures in a child process.  There every slot is
// empty: this measures the empty-slot path.
#include <windows.h>
#include <xinput.h>

#include <cstdio>
#include <string>

namespace
{
  using GetState_pfn = DWORD (WINAPI*) (DWORD, XINPUT_STATE*);
  constexpr int kCalls  = 1000000;
  constexpr int kWarmUp = 10000;
  constexpr int kRounds = 7;

  double NsPerCall (GetState_pfn fn)
  {
    XINPUT_STATE s;
    for (int i = 0; i < kWarmUp; ++i)
      fn (static_cast<DWORD> (i & 3), &s);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency (&f);
    QueryPerformanceCounter (&a);
    for (int i = 0; i < kCalls; ++i)
      fn (static_cast<DWORD> (i & 3), &s);
    QueryPerformanceCounter (&b);
    return static_cast<double> (b.QuadPart - a.QuadPart) * 1e9 / static_cast<double> (f.QuadPart) / kCalls;
  }

  std::wstring Folder (void)
  {
    wchar_t self [MAX_PATH] = { };
    GetModuleFileNameW (nullptr, self, MAX_PATH);
    std::wstring p (self);
    return p.substr (0, p.find_last_of (L"\\/"));
  }

  int Measure (void)
  {
    const std::wstring bridgePath = Folder () + L"\\..\\bin\\XInput1_4.dll";
    wchar_t sysdir [MAX_PATH] = { };
    GetSystemDirectoryW (sysdir, MAX_PATH);
    const std::wstring systemPath = std::wstring (sysdir) + L"\\XInput1_4.dll";

    HMODULE bridge = LoadLibraryW (bridgePath.c_str ());
    if (bridge == nullptr || GetProcAddress (bridge, "OV_Input_HasPlayStationDevices") == nullptr)
    {
      std::printf ("padrix_xinput: %ls is not the bridge (not built, or the builtin won)\n", bridgePath.c_str ());
      return 1;
    }
    HMODULE system = LoadLibraryW (systemPath.c_str ());
    auto viaBridge = reinterpret_cast<GetState_pfn> (reinterpret_cast<void*> (GetProcAddress (bridge, "XInputGetState")));
    auto direct    = system ? reinterpret_cast<GetState_pfn> (reinterpret_cast<void*> (GetProcAddress (system, "XInputGetState"))) : nullptr;
    if (viaBridge == nullptr || direct == nullptr)
    {
      std::printf ("padrix_xinput: XInputGetState missing\n");
      return 1;
    }
    double b = 1e30, d = 1e30;
    for (int r = 0; r < kRounds; ++r)
    {
      const double rb = NsPerCall (viaBridge);
      const double rd = NsPerCall (direct);
      b = rb < b ? rb : b;
      d = rd < d ? rd : d;
    }
    std::printf ("XInputGetState, slots 0-3 round-robin, %d calls each, best of %d rounds\n", kCalls, kRounds);
    std::printf ("  through Padrix        %10.1f ns/call\n", b);
    std::printf ("  system library direct %10.1f ns/call\n", d);
    std::printf ("  ratio                 %10.2f\n", d > 0 ? b / d : 0.0);
    return 0;
  }
}

int main (int argc, char** argv)
{
  if (argc > 1 && std::string (argv [1]) == "--measure")
    return Measure ();

  const bool underWine = GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;
  if (! underWine)
    return Measure ();

  wchar_t self [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, self, MAX_PATH);
  std::wstring name (self);
  name = name.substr (name.find_last_of (L"\\/") + 1);
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\DllOverrides";
  const wchar_t order [] = L"native,builtin";
  RegSetKeyValueW (HKEY_CURRENT_USER, key.c_str (), L"xinput1_4", REG_SZ, order, sizeof (order));

  std::wstring cmd = L"\"" + std::wstring (self) + L"\" --measure";
  STARTUPINFOW si = { };
  si.cb = sizeof (si);
  PROCESS_INFORMATION pi = { };
  DWORD code = 1;
  if (CreateProcessW (self, cmd.data (), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
  {
    WaitForSingleObject (pi.hProcess, INFINITE);
    GetExitCodeProcess (pi.hProcess, &code);
    CloseHandle (pi.hThread);
    CloseHandle (pi.hProcess);
  }
  RegDeleteKeyValueW (HKEY_CURRENT_USER, key.c_str (), L"xinput1_4");
  return static_cast<int> (code);
}
