// The local installs manager: the registry list, installs, updates and deletes with real
// file copies, the candidate states of a picked game folder and the selection rules.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <tabs/local/naro_local_manager.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_version_resource.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  const std::wstring current_version = L"25.3.11.0";

  void ClearLocalKey (void) { RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY); }

  void SetLocalValue (const std::wstring& name, const std::wstring& data, bool withNul, DWORD type = REG_SZ)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW (key, name.c_str (), 0, type, reinterpret_cast<const BYTE*> (data.c_str ()),
                    static_cast<DWORD> ((data.size () + (withNul ? 1 : 0)) * sizeof (wchar_t)));
    RegCloseKey (key);
  }

  // Raw data of a value (size in bytes), or -1 when absent.
  long LocalValueBytes (const std::wstring& name)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return -1;
    DWORD size = 0;
    const LSTATUS status = RegQueryValueExW (key, name.c_str (), nullptr, nullptr, nullptr, &size);
    RegCloseKey (key);
    return status == ERROR_SUCCESS ? static_cast<long> (size) : -1;
  }

  std::wstring Orvane (const wchar_t* build, const wchar_t* name) { return ovtest::ServiceFixture (std::wstring (build) + L"\\" + name); }
  std::wstring LocalFixture (const wchar_t* name) { return std::wstring (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\") + name; }

  // A launcher folder holding the current framework DLLs, a game folder and a clean key.
  struct LocalScope
  {
    ovtest::ControllerScope controller { L"local-installs" };
    std::wstring game = controller.dir / L"game";
    LocalScope (void)
    {
      ClearLocalKey ();
      controller.InstallService ();
      CreateDirectoryW (game.c_str (), nullptr);
      NARO_UI_Toasts ().clear ();
    }
    ~LocalScope (void) { ClearLocalKey (); }
    std::unique_ptr<NARO_LocalManager> Make (void)
    {
      auto m = std::make_unique<NARO_LocalManager> ();
      m->SetCurrentVersion (current_version);
      return m;
    }
  };

  void WriteArm64Stub (const std::wstring& path)
  {
    std::vector<uint8_t> bytes (512, 0);
    bytes [0] = 'M'; bytes [1] = 'Z';
    bytes [0x3C] = 0x80;
    bytes [0x80] = 'P'; bytes [0x81] = 'E';
    bytes [0x84] = 0x64; bytes [0x85] = 0xAA;   // IMAGE_FILE_MACHINE_ARM64
    ovtest::WriteFileText (path, std::string (bytes.begin (), bytes.end ()));
  }

  int Index (const NARO_LocalManager& m, const std::wstring& path) { return m.FindInstall (path); }
}

TEST (LocalInstalls, ReadingTheList)
{
  LocalScope s;
  const std::wstring a = s.game + L"\\DXGI.dll", b = s.game + L"\\D3D11.dll", gone = s.controller.dir / L"gone\\DXGI.dll";
  CopyFileW (Orvane (L"orvane_210811", L"Orvane32.dll").c_str (), a.c_str (), FALSE);
  SetLocalValue (a, L"21.08.11.0", false);
  SetLocalValue (b, L"25.3.11.0", true);
  SetLocalValue (gone, L"1.0", false);
  SetLocalValue (s.game + L"\\number", L"x", false, REG_DWORD);
  auto m = s.Make ();
  m->RefreshInstalls ();
  ASSERT_EQ (m->installs.size (), 3u) << "another type is skipped";
  const local_install_s& ra = m->installs [Index (*m, a)];
  const local_install_s& rb = m->installs [Index (*m, b)];
  const local_install_s& rg = m->installs [Index (*m, gone)];
  EXPECT_EQ (ra.version, L"21.08.11.0");
  EXPECT_EQ (rb.version, L"25.3.11.0") << "with and without a NUL read the same";
  EXPECT_TRUE (ra.outdated && ra.dllExists && ra.folderExists);
  EXPECT_TRUE (!rb.outdated && !rb.dllExists && rb.folderExists);
  EXPECT_TRUE (!rg.folderExists && !rg.dllExists);
  EXPECT_TRUE (m->anyMissing && m->anyOutdated && !m->anySelected);
  EXPECT_EQ (NARO_LocalManager::StatusRank (ra), 0);
  EXPECT_EQ (NARO_LocalManager::StatusRank (rb), 1);
  EXPECT_EQ (NARO_LocalManager::StatusRank (rg), 2);

  // A refresh keeps the selection of outdated rows only.
  for (local_install_s& r : m->installs)
    r.selected = true;
  m->RefreshInstalls ();
  EXPECT_TRUE (m->installs [Index (*m, a)].selected);
  EXPECT_FALSE (m->installs [Index (*m, b)].selected);

  // The default order, Status ascending: outdated first, up to date last.
  m->SortInstalls (4, true);
  EXPECT_EQ (m->installs [0].path, a);
  EXPECT_EQ (m->installs [2].path, gone);
  EXPECT_EQ (m->FindInstall (L""), -1);
  EXPECT_EQ (m->FindInstall (a.substr (0, a.size () - 1) + L"L"), -1) << "exact comparison";
}

// A fresh profile has no key until the first install; the manager makes it (empty) so
// that its watch lives, and an install written by another process shows with no
// "Refresh".
TEST (LocalInstalls, AFirstInstallByAnotherProcessShows)
{
  LocalScope s;
  auto m = s.Make ();
  EXPECT_TRUE (m->installs.empty ());
  HKEY key = nullptr;
  ASSERT_EQ (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey (key);

  const std::wstring dll = s.game + L"\\DXGI.dll";
  ovtest::Process reg;
  wchar_t system [MAX_PATH] = { };
  GetSystemDirectoryW (system, MAX_PATH);
  ASSERT_TRUE (reg.start (std::wstring (system) + L"\\reg.exe",
                          L"add \"HKCU\\" + std::wstring (NARO_LOCAL_INSTALLS_KEY) + L"\" /v \"" + dll +
                          L"\" /t REG_SZ /d 25.3.11.0 /f"));
  ASSERT_TRUE (reg.wait (std::chrono::seconds (30)));
  ASSERT_EQ (reg.exitCode (), 0u);
  EXPECT_TRUE (ovtest::WaitUntil ([&] { m->Draw (); return m->installs.size () == 1; }, std::chrono::seconds (10)));
  ASSERT_EQ (m->installs.size (), 1u);
  EXPECT_EQ (m->installs [0].path, dll);
}

TEST (LocalInstalls, InstallUpdateAndDelete)
{
  LocalScope s;
  auto m = s.Make ();
  const std::wstring target = s.game + L"\\DXGI.dll";
  ovtest::LogCapture log;

  // A new install: the launcher's 32-bit version is recorded, without a NUL.
  m->InstallInto (target, 2);
  ASSERT_EQ (m->installs.size (), 1u);
  EXPECT_TRUE (ovtest::ReadFileText (target) == ovtest::ReadFileText (s.controller.install + L"\\Orvane64.dll"));
  EXPECT_EQ (m->installs [0].version, current_version);
  EXPECT_EQ (LocalValueBytes (target), static_cast<long> (current_version.size () * 2));
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
  ASSERT_FALSE (NARO_UI_Toasts ().empty ());
  EXPECT_STREQ (NARO_UI_Toasts ().back ().title, "Orvane Installed");

  // The same path in another case updates that row.
  std::wstring upper = target;
  for (wchar_t& c : upper)
    c = static_cast<wchar_t> (towupper (c));
  m->InstallInto (upper, 1);
  EXPECT_EQ (m->installs.size (), 1u);
  EXPECT_TRUE (ovtest::ReadFileText (target) == ovtest::ReadFileText (s.controller.install + L"\\Orvane32.dll"));

  // A failed new install (no such folder) leaves no row and says so.
  m->InstallInto (s.controller.dir / L"missing\\DXGI.dll", 2);
  EXPECT_EQ (m->installs.size (), 1u);
  EXPECT_STREQ (NARO_UI_Toasts ().back ().title, "Install Failed");

  // A locked target: refused, the old file intact, no ".tmp" left.
  CopyFileW (Orvane (L"orvane_210811", L"Orvane64.dll").c_str (), target.c_str (), FALSE);
  const std::string before = ovtest::ReadFileText (target);
  HANDLE held = CreateFileW (target.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE (m->UpdateInstall (&m->installs [0], 0));
  CloseHandle (held);
  EXPECT_TRUE (ovtest::ReadFileText (target) == before) << "the old file intact";
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
  EXPECT_TRUE (log.has ("Failed to copy "));

  // A row outside the list does nothing.
  local_install_s stray;
  stray.path = target;
  EXPECT_FALSE (m->UpdateInstall (&stray, 2));

  // Delete: the file and the value go; an already missing file counts as deleted.
  m->DeleteInstall (&m->installs [0]);
  EXPECT_TRUE (m->installs [0].removed);
  EXPECT_FALSE (ovtest::FileExists (target));
  EXPECT_EQ (LocalValueBytes (target), -1);
}

TEST (LocalInstalls, ValuesNamingOtherFilesAreLeftAlone)
{
  LocalScope s;
  // A value naming a user's file, a non-framework DLL under a wrapper name, and a bitness
  // that cannot be read: nothing is overwritten or deleted, and the rows stay.
  const std::wstring notes = s.game + L"\\notes.txt", plain = s.game + L"\\D3D11.dll", arm = s.game + L"\\DDraw.dll";
  ovtest::WriteFileText (notes, "my notes");
  CopyFileW (LocalFixture (L"fixture_plain.dll").c_str (), plain.c_str (), FALSE);
  WriteArm64Stub (arm);
  const std::string plainBytes = ovtest::ReadFileText (plain);
  for (const std::wstring& p : { notes, plain, arm })
    SetLocalValue (p, L"1.0", false);
  auto m = s.Make ();
  ASSERT_EQ (m->installs.size (), 3u);
  for (local_install_s& row : m->installs)
    row.selected = true;
  m->UpdateSummaryFlags ();
  ovtest::LogCapture log;
  m->UpdateSelected ();
  m->DeleteSelected ();
  EXPECT_EQ (m->installs.size (), 3u) << "the undeletable rows stay";
  EXPECT_EQ (ovtest::ReadFileText (notes), "my notes");
  EXPECT_TRUE (ovtest::ReadFileText (plain) == plainBytes) << "bytes unchanged";
  EXPECT_TRUE (ovtest::FileExists (arm));
  EXPECT_GE (log.count ("Refusing to"), 4u);
  EXPECT_TRUE (log.has ("Failed to retrieve binary type from ")) << "the ARM64 stub's machine is -1";
  for (const std::wstring& p : { notes, plain, arm })
    EXPECT_NE (LocalValueBytes (p), -1);
}

TEST (LocalInstalls, BulkUpdateSkipsCurrentRowsAndDeleteDropsRemoved)
{
  LocalScope s;
  const std::wstring old = s.game + L"\\DXGI.dll", fresh = s.game + L"\\D3D9.dll";
  CopyFileW (Orvane (L"orvane_210811", L"Orvane64.dll").c_str (), old.c_str (), FALSE);
  CopyFileW (Orvane (L"orvane_210811", L"Orvane64.dll").c_str (), fresh.c_str (), FALSE);
  SetLocalValue (old, L"21.08.11.0", false);
  SetLocalValue (fresh, current_version, false);
  auto m = s.Make ();
  for (local_install_s& row : m->installs)
    row.selected = true;
  m->UpdateSummaryFlags ();
  const std::string freshBytes = ovtest::ReadFileText (fresh);
  // The copy in place decides the bitness (the fake libraries are of the build's own machine).
  const wchar_t* source = NARO_Util_GetBinaryMachine (old.c_str ()) == 2 ? L"\\Orvane64.dll" : L"\\Orvane32.dll";
  m->UpdateSelected ();
  EXPECT_TRUE (ovtest::ReadFileText (old) == ovtest::ReadFileText (s.controller.install + source)) << "updated";
  EXPECT_TRUE (ovtest::ReadFileText (fresh) == freshBytes) << "a current row is not updated";

  // One row cannot be deleted (held open): it stays, the other goes.
  HANDLE held = CreateFileW (fresh.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  m->DeleteSelected ();
  CloseHandle (held);
  ASSERT_EQ (m->installs.size (), 1u);
  EXPECT_EQ (m->installs [0].path, fresh);
  EXPECT_TRUE (m->anchorPath.empty ());
}

TEST (LocalInstalls, CandidateStatesOfAPickedFolder)
{
  LocalScope s;
  auto m = s.Make ();
  const std::wstring exe = s.game + L"\\game.exe";
  CopyFileW (LocalFixture (L"fixture_game.exe").c_str (), exe.c_str (), FALSE);

  // An up-to-date copy: only the "Already Up-to-Date" message.
  CopyFileW (Orvane (L"orvane_25311", L"Orvane64.dll").c_str (), (s.game + L"\\D3D9.dll").c_str (), FALSE);
  m->InspectExecutable (exe);
  EXPECT_TRUE (m->pickedExecutable.empty ());
  EXPECT_EQ (m->upToDateText, OV_WideToUTF8 (s.game + L"\\D3D9.dll") + " (v 25.3.11.0)");
  m->upToDateText.clear ();

  // An outdated copy and another file of a wrapper name: only the copy's name is usable.
  CopyFileW (Orvane (L"orvane_210811", L"Orvane64.dll").c_str (), (s.game + L"\\D3D9.dll").c_str (), FALSE);
  CopyFileW (LocalFixture (L"fixture_plain.dll").c_str (), (s.game + L"\\DXGI.dll").c_str (), FALSE);
  m->InspectExecutable (exe);
  EXPECT_EQ (m->pickedExecutable, exe);
  EXPECT_EQ (m->candidateStates, (std::vector<int> { 2, 3, 1, 3, 3, 3, 3 }));
  EXPECT_EQ (m->pickedBitness, NARO_Util_GetBinaryMachine (exe.c_str ()));

  // A folder without a copy: every free name is usable; an ARM64 executable gives -1.
  const std::wstring other = s.controller.dir / L"other";
  CreateDirectoryW (other.c_str (), nullptr);
  WriteArm64Stub (other + L"\\arm.exe");
  m->InspectExecutable (other + L"\\arm.exe");
  EXPECT_EQ (m->candidateStates, (std::vector<int> (7, 0)));
  EXPECT_EQ (m->pickedBitness, -1);
}

TEST (LocalInstalls, SelectionRules)
{
  LocalScope s;
  auto owner = s.Make ();
  NARO_LocalManager& m = *owner;
  auto rows = [&] (std::vector<bool> outdated) {
    m.installs.clear ();
    for (size_t i = 0; i < outdated.size (); ++i)
    {
      local_install_s r;
      r.path = L"C:\\g" + std::to_wstring (i) + L"\\DXGI.dll";
      r.outdated = outdated [i];
      r.dllExists = r.folderExists = true;
      m.installs.push_back (r);
    }
    m.anchorPath.clear ();
  };
  auto selected = [&] {
    std::string out;
    for (const local_install_s& r : m.installs)
      out += r.selected ? '1' : '0';
    return out;
  };
  rows ({ false, false, false, false, false });
  const struct { int index; bool checkbox, shift, ctrl; const char* after; } clicks [] = {
    { 1, false, false, false, "01000" },   // plain: one row, the anchor
    { 3, false, true,  false, "01110" },   // Shift: the range from the anchor
    { 0, false, false, true,  "11110" },   // Ctrl: toggles, new anchor
    { 2, false, true,  true,  "11110" },   // Shift+Ctrl: adds the range, keeps the rest
    { 4, false, true,  false, "11111" },   // Shift from anchor 0
    { 4, true,  false, false, "11110" },   // the checkbox toggled it already; anchor moves
    { 2, false, true,  false, "00111" },   // Shift from anchor 4
  };
  for (const auto& c : clicks)
  {
    if (c.checkbox)
      m.installs [c.index].selected = !m.installs [c.index].selected;
    m.ClickInstallWith (c.index, c.checkbox, c.shift, c.ctrl);
    EXPECT_EQ (selected (), c.after) << c.index << c.checkbox << c.shift << c.ctrl;
  }
  m.ClickInstallWith (9, false, false, false);
  EXPECT_EQ (selected (), "00111") << "outside the list: nothing";

  // Ctrl+A: outdated first, then everything, then it stays; the header goes on to none.
  rows ({ true, false, true });
  m.CycleSelection (false); EXPECT_EQ (selected (), "101");
  m.CycleSelection (false); EXPECT_EQ (selected (), "111");
  m.CycleSelection (false); EXPECT_EQ (selected (), "111");
  m.CycleSelection (true);  EXPECT_EQ (selected (), "000");
  EXPECT_FALSE (m.anySelected);

  // The context menu adds to a multiple selection, replaces a single one.
  m.installs [0].selected = true;
  m.SelectForContextMenu (2);  EXPECT_EQ (selected (), "001");
  m.installs [0].selected = true;
  m.SelectForContextMenu (1);  EXPECT_EQ (selected (), "111");
  EXPECT_TRUE (m.anySelected && m.anySelectedOutdated);
}
