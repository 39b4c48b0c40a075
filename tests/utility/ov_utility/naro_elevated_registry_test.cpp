// The elevated registry request: this test program plays both the requester and the
// elevated instance (Wine's "runas" has no prompt), so the hand-over runs for real.  The
// instance writes only REG_DWORD 0 or 1 over existing REG_DWORD values of the Vulkan layer
// keys; any other write refuses the whole request.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <harness/harness.h>
#include <utility/ov_utility/naro_elevation.h>

#include "harness/launcher/naro_launch_test_support.h"

using namespace std::chrono_literals;

// Turns this program into the elevated instance when its command line carries a request. The
// initializer runs before main, so the started copy serves the request and exits without running a
// test, and its exit code carries the result back. In an ordinary run it does nothing. The tests
// below cover the request text, the writes made through such an instance, the refusals and a
// declined prompt, and they compare real registry values before and after.
static const int s_elevatedRegistryInstance = [] {
  // Skips the executable's path, so only the arguments are tested for a request.
  const wchar_t* args = PathGetArgsW (GetCommandLineW ());
  // ExitProcess does not return, so the test runner is not reached in the elevated copy; otherwise
  // it would run the whole suite again.
  if (NARO_Util_IsElevatedRegistryRequest (args))
    ExitProcess (static_cast<UINT> (NARO_Util_RunElevatedRegistryRequest (args)));
  return 0;
} ();

namespace
{
  const wchar_t kImplicit [] = L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers";
  const wchar_t kExplicit [] = L"SOFTWARE\\Khronos\\Vulkan\\ExplicitLayers";

  HKEY _Hive (bool hklm) { return hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

  // Creates the key if it is missing and sets the starting value. The elevated writes only replace
  // existing values, so each one needs this first. A failed ASSERT leaves this helper only, not
  // the calling test.
  void _SetDword (bool hklm, bool view32, const wchar_t* key, const std::wstring& name, DWORD v)
  {
    HKEY k = nullptr;
    // KEY_WOW64_32KEY selects the 32-bit registry view; without it the process gets its native
    // one.
    ASSERT_EQ (RegCreateKeyExW (_Hive (hklm), key, 0, nullptr, 0, KEY_SET_VALUE | (view32 ? KEY_WOW64_32KEY : 0), nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExW (k, name.c_str (), 0, REG_DWORD, reinterpret_cast<const BYTE*> (&v), sizeof (v));
    RegCloseKey (k);
  }
  // 0xDEADBEEF when missing.
  DWORD _GetDword (bool hklm, bool view32, const wchar_t* key, const std::wstring& name)
  {
    // The buffer holds exactly one DWORD, so a longer value fails the query and is reported like a
    // missing one.
    DWORD v = 0, size = sizeof (v), type = 0;
    HKEY  k = nullptr;
    if (RegOpenKeyExW (_Hive (hklm), key, 0, KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : 0), &k) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    const LSTATUS status = RegQueryValueExW (k, name.c_str (), nullptr, &type, reinterpret_cast<BYTE*> (&v), &size);
    RegCloseKey (k);
    // A value of another type counts as missing too. The marker is neither 0 nor 1, so it cannot
    // pass for data that was written.
    return status == ERROR_SUCCESS && type == REG_DWORD ? v : 0xDEADBEEF;
  }
  naro_registry_write_s _Write (bool hklm, bool view32, const wchar_t* key, const std::wstring& name, uint32_t data)
  {
    return { hklm, view32, key, name, data };
  }
}

TEST (NARO_ElevatedRegistry, RequestDocumentRoundTrip)
{
  // The two writes differ in every field, so a swapped or dropped field shows. The first name
  // holds quotes, a backslash, & and %, which the document must escape and restore.
  const std::vector<naro_registry_write_s> writes = {
    _Write (true,  false, kImplicit, L"C:\\a \"&%x\".json", 1),
    _Write (false, true,  kExplicit, L"C:\\b.json", 0),
  };
  std::vector<naro_registry_write_s> back;
  ASSERT_TRUE (NARO_Util_ParseElevatedRegistryRequest (NARO_Util_BuildElevatedRegistryRequest (writes), back));
  // An ASSERT, because the loop below indexes both entries.
  ASSERT_EQ (back.size (), 2u);
  for (size_t i = 0; i < 2; ++i)
  {
    EXPECT_EQ (back [i].hklm,   writes [i].hklm);
    EXPECT_EQ (back [i].view32, writes [i].view32);
    EXPECT_EQ (back [i].key,    writes [i].key);
    EXPECT_EQ (back [i].name,   writes [i].name);
    EXPECT_EQ (back [i].data,   writes [i].data);
  }
  // These go from no text at all to single entries with an unknown hive, negative data or a
  // missing field. An empty write list is refused as well, not taken as a request with nothing to
  // do.
  for (const char* bad : { "", "[]", "{}", "{\"Writes\":[]}", "{\"Writes\":[{\"Hive\":\"HKCR\",\"Data\":1,\"View32\":false}]}",
                           "{\"Writes\":[{\"Hive\":\"HKCU\",\"Data\":-1,\"View32\":false}]}",
                           "{\"Writes\":[{\"Hive\":\"HKCU\",\"Data\":1}]}" })
    EXPECT_FALSE (NARO_Util_ParseElevatedRegistryRequest (bad, back)) << bad;
}

TEST (NARO_ElevatedRegistry, WritesLayerValuesThroughTheElevatedInstance)
{
  // Names that a command processor would have read as quoting, chaining or expansion.
  const std::wstring odd   = L"C:\\x\\\" & echo owned > C:\\owned.txt & \"%PATH%.json";
  const std::wstring plain = L"C:\\layers\\plain.json";
  // Each value starts as the opposite of what is requested, 0 before 1 and 1 before 0, so reading
  // it back proves that the write took place.
  _SetDword (false, false, kImplicit, odd,   0);
  _SetDword (true,  false, kImplicit, plain, 0);
  _SetDword (true,  true,  kExplicit, plain, 1);

  // Here 0 means success, as with a Windows error code. One request covers both hives and both
  // registry views.
  ASSERT_EQ (NARO_Util_WriteRegistryElevated ({ _Write (false, false, kImplicit, odd,   1),
                                                _Write (true,  false, kImplicit, plain, 1),
                                                _Write (true,  true,  kExplicit, plain, 0) }), 0u);
  EXPECT_EQ (_GetDword (false, false, kImplicit, odd),   1u);
  EXPECT_EQ (_GetDword (true,  false, kImplicit, plain), 1u);
  // The 32-bit view's value, which is the native one of the x86 build.
  EXPECT_EQ (_GetDword (true,  true,  kExplicit, plain), 0u);
  // The odd name would create this file if a command processor ever interpreted it.
  EXPECT_FALSE (ovtest::FileExists (L"C:\\owned.txt")) << "no command ran";

  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, odd.c_str ());
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kImplicit, plain.c_str ());
}

TEST (NARO_ElevatedRegistry, RefusesEverythingElseAndWritesNothing)
{
  const std::wstring name = L"C:\\layers\\kept.json";
  // Starts at 0, so the good write of 1 that goes with each bad one would be visible if it were
  // made.
  _SetDword (false, false, kImplicit, name, 0);
  // The size is in bytes: one character and the terminating zero at two bytes each. The value
  // exists, so its type is the only reason to refuse it.
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kImplicit, L"text", REG_SZ, L"0", 4), ERROR_SUCCESS);
  // Puts a valid REG_DWORD under the other key, so that the key itself and not a missing value
  // causes the refusal.
  _SetDword (false, false, L"SOFTWARE\\Khronos\\Vulkan\\Other", name, 0);

  struct case_s { naro_registry_write_s bad; const char* why; };
  // Every row breaks one rule and keeps to the others where it can, which ties a failure to the
  // rule named in why.
  const case_s cases [] = {
    { _Write (false, false, L"SOFTWARE\\Khronos\\Vulkan\\Other", name, 1), "another key" },
    { _Write (false, false, L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers\\..\\Other", name, 1), "a key that climbs" },
    { _Write (false, false, kImplicit, L"text", 1),                            "not REG_DWORD" },
    { _Write (false, false, kImplicit, name, 2),                               "data 2" },
    { _Write (false, false, kImplicit, L"C:\\layers\\missing.json", 1),        "a missing value" },
  };
  for (const case_s& c : cases)
  {
    // A good write beside the bad one is not made either.
    EXPECT_EQ (NARO_Util_ApplyElevatedRegistryWrites ({ _Write (false, false, kImplicit, name, 1), c.bad }), 0) << c.why;
    // Checked after every row, because a single write that slipped through would spoil the rows
    // that follow.
    EXPECT_EQ (_GetDword (false, false, kImplicit, name), 0u) << c.why;
  }
  // The refused request must not have created the missing value either.
  EXPECT_EQ (_GetDword (false, false, kImplicit, L"C:\\layers\\missing.json"), 0xDEADBEEFu);
  EXPECT_EQ (_GetDword (false, false, L"SOFTWARE\\Khronos\\Vulkan\\Other", name), 0u);

  // Through the instance: the refusal is its exit code.
  EXPECT_EQ (NARO_Util_WriteRegistryElevated ({ _Write (false, false, kImplicit, name, 2) }), static_cast<DWORD> (ERROR_FUNCTION_FAILED));
  // An empty list is rejected with a code of its own, distinct from a refusal by the instance.
  EXPECT_EQ (NARO_Util_WriteRegistryElevated ({ }), static_cast<DWORD> (ERROR_INVALID_PARAMETER));

  // A requester that is another executable hands over nothing.
  ovtest::TempDir dir (L"elevreg");
  ovtest::Process other;
  // The other process has to be alive while the request runs, so that its id leads to a real
  // executable that is not this one.
  ASSERT_TRUE (other.start (ovtest::FixtureExe (L"child"), L"\"" + (dir / L"r.txt") + L"\" 0 20000"));
  const std::wstring args = L"\"x\" NARO_ElevatedRegistry=" + std::to_wstring (other.pid ()) + L":4";
  EXPECT_EQ (NARO_Util_RunElevatedRegistryRequest (args.c_str ()), 0);
  // Ends the child only after the request has been judged; before that its process id could no
  // longer be looked up.
  other.kill ();

  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, name.c_str ());
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, L"text");
  // Removes the key together with the value set in it; RegDeleteKeyW needs the key to have no
  // subkeys.
  RegDeleteKeyW (HKEY_CURRENT_USER, L"SOFTWARE\\Khronos\\Vulkan\\Other");
}

TEST (NARO_ElevatedRegistry, DeclinedPromptChangesNothing)
{
  struct decline_s
  {
    // Fails the way ShellExecuteEx does when the user declines the prompt. The last error is the
    // only thing that tells this case from other failures, and it must come back from the write
    // call unchanged.
    static BOOL WINAPI Shell (SHELLEXECUTEINFOW*) { SetLastError (ERROR_CANCELLED); return FALSE; }
  };
  const std::wstring name = L"C:\\layers\\declined.json";
  _SetDword (false, false, kImplicit, name, 0);
  NARO_ElevationSeam_s seam;
  seam.ShellExecuteEx = &decline_s::Shell;
  // The seam is a local passed by address, so it has to be taken out again before the test
  // returns.
  NARO_Util_SetElevationSeam (&seam);
  EXPECT_EQ (NARO_Util_WriteRegistryElevated ({ _Write (false, false, kImplicit, name, 1) }), static_cast<DWORD> (ERROR_CANCELLED));
  NARO_Util_SetElevationSeam (nullptr);
  // Still the starting value: without an elevated instance the requester does not write the value
  // itself.
  EXPECT_EQ (_GetDword (false, false, kImplicit, name), 0u);
  RegDeleteKeyValueW (HKEY_CURRENT_USER, kImplicit, name.c_str ());
}
