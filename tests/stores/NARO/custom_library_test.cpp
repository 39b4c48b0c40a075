// The custom-games store: ids, stored values, the scan, removal, modification and covers.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <stores/NARO/custom_library.h>
#include <utility/games/naro_cover_lookup.h>
#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/games_test_support.h"
#include "harness/launcher/library_test_support.h"
#include "../cover_proxy_support.h"
#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace storetest;

namespace
{
  // The key opens in this file share this mask, so that writes and reads reach the same registry
  // view.
  constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

  // Creates the key when it is missing, so even a call made only to look changes the state; the
  // scan test uses that to get an empty key. The caller closes the handle.
  HKEY GamesKey (void)
  {
    HKEY key = nullptr;
    RegCreateKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, nullptr, 0, kAccess, nullptr, &key, nullptr);
    return key;
  }

  // Reads a DWORD of the custom key or of a game below it. The subkey name is appended directly to
  // the key constant, and an empty one addresses the custom key itself, where "NextID" lies. A
  // missing key, a missing value and a value of another type all give nullopt.
  std::optional<DWORD> Dword (const std::wstring& sub, const wchar_t* value)
  {
    DWORD data = 0, size = sizeof (data), type = 0;
    HKEY  key  = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + sub).c_str (), 0, kAccess, &key) != ERROR_SUCCESS)
      return std::nullopt;
    const LSTATUS status = RegQueryValueExW (key, value, nullptr, &type, reinterpret_cast<BYTE*> (&data), &size);
    RegCloseKey (key);
    if (status != ERROR_SUCCESS || type != REG_DWORD)
      return std::nullopt;
    return data;
  }

  // The raw bytes of a text value (NUL included when stored), as characters.
  std::optional<std::wstring> RawText (uint32_t id, const wchar_t* value)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (id)).c_str (), 0,
                       kAccess, &key) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD type = 0, bytes = 0;
    std::optional<std::wstring> out;
    // The first query has no buffer and only fetches type and size; the second one fills the text.
    if (RegQueryValueExW (key, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ)
    {
      // Two bytes make one character on Windows. "Game" stored with its NUL is 10 bytes and gives
      // five characters, the last one NUL, which lets a test see whether the terminator was
      // stored.
      std::wstring text (bytes / 2, L'\0');
      RegQueryValueExW (key, value, nullptr, &type, reinterpret_cast<BYTE*> (text.data ()), &bytes);
      out = text;
    }
    RegCloseKey (key);
    return out;
  }

  void SetDword (HKEY key, const wchar_t* value, DWORD data)
  {
    RegSetValueExW (key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*> (&data), sizeof (data));
  }
  // Without a terminating NUL unless asked, as older writers stored texts.
  void SetText (HKEY key, const wchar_t* value, const std::wstring& text, bool nul = false)
  {
    // The size decides whether the NUL is written: "old" takes 6 bytes without it and 8 with it.
    RegSetValueExW (key, value, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                    static_cast<DWORD> ((text.size () + (nul ? 1 : 0)) * sizeof (wchar_t)));
  }

  // A subkey of the custom key written by hand: name, "ID" (0: none) and text values.
  void Fixture (const std::wstring& name, DWORD id, const std::vector<std::pair<const wchar_t*, std::wstring>>& texts)
  {
    // Goes around NARO_AddCustomAppID, so a subkey's name and its "ID" may differ and "NextID" is
    // not touched. The name may also be a path such as 3\Child, which creates a key below a game.
    HKEY games = GamesKey (), game = nullptr;
    RegCreateKeyExW (games, name.c_str (), 0, nullptr, 0, kAccess, nullptr, &game, nullptr);
    if (id != 0)
      SetDword (game, L"ID", id);
    for (const auto& [value, text] : texts)
      SetText (game, value, text);
    RegCloseKey (game);
    RegCloseKey (games);
  }

  bool SubkeyExists (const std::wstring& name)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + name).c_str (), 0, kAccess, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey (key);
    return true;
  }

  // Reads a game's name for comparison. An absent value gives "?", so it cannot be mistaken for an
  // empty name, and one terminating NUL is taken off.
  std::wstring Name (uint32_t id)
  {
    std::wstring text = RawText (id, L"Name").value_or (L"?");
    if (! text.empty () && text.back () == L'\0')
      text.pop_back ();
    return text;
  }
}

TEST (CustomStore, IdsAreNeverReusedOrOverwritten)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());

  EXPECT_EQ (NARO_AddCustomAppID (L"One", L"C:\\Games\\One\\one.exe", L"", L""), 1u);
  EXPECT_EQ (Dword (L"", L"NextID"), 2u);
  EXPECT_EQ (NARO_AddCustomAppID (L"Two", L"C:\\Games\\Two\\two.exe", L"", L""), 2u);
  EXPECT_EQ (NARO_AddCustomAppID (L"Three", L"C:\\Games\\Three\\three.exe", L"", L""), 3u);
  // Id 2 is free after this, but the next game still gets 4, because numbering follows "NextID"
  // and not the gaps.
  ASSERT_TRUE (NARO_RemoveCustomAppID (2));
  EXPECT_EQ (NARO_AddCustomAppID (L"Four", L"C:\\Games\\Four\\four.exe", L"", L""), 4u);

  // "NextID" gone while games remain: numbering goes on above them, nothing overwritten.
  HKEY games = GamesKey ();
  // Games 1, 3 and 4 are left, so the next id has to come from the highest one present: 4 gives 5.
  // Starting again at 1 would write over the first game.
  RegDeleteValueW (games, L"NextID");
  EXPECT_EQ (NARO_AddCustomAppID (L"Five", L"C:\\Games\\Five\\five.exe", L"", L""), 5u);
  EXPECT_EQ (Name (1), L"One");
  EXPECT_EQ (Name (3), L"Three");
  EXPECT_EQ (Name (4), L"Four");

  // A stray subkey without an "ID" at the next id is passed over, not written into.
  Fixture (L"6", 0, { { L"Name", L"Stray" } });
  // The next number would be 6, but a subkey of that name exists, so the game gets 7 and "NextID"
  // moves on to 8.
  EXPECT_EQ (NARO_AddCustomAppID (L"Seven", L"C:\\Games\\Seven\\seven.exe", L"", L""), 7u);
  EXPECT_EQ (Name (6), L"Stray");
  // Still without an "ID", which shows that the stray subkey was not turned into a game.
  EXPECT_FALSE (Dword (L"6", L"ID").has_value ());
  EXPECT_EQ (Dword (L"", L"NextID"), 8u);
  RegCloseKey (games);
}

TEST (CustomStore, StoredValues)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  gamestest::CapturedLog log;

  // The first two columns go in, the last four are what must be stored: the full path, file name,
  // install folder and working folder.
  struct Case { const wchar_t* exe; const wchar_t* workDir; const wchar_t* full; const wchar_t* file; const wchar_t* dir; const wchar_t* work; };
  // In the first path the slashes are turned, Foo is cancelled by the ".." after it and the "."
  // drops out, leaving C:\Games\Bar\game.exe. Its empty working folder becomes the install folder.
  // In the second path the drive root keeps its backslash, since D: alone would mean the current
  // folder of that drive.
  const Case cases [] = {
    { L"C:/Games/Foo/../Bar/./game.exe", L"",            L"C:\\Games\\Bar\\game.exe", L"game.exe", L"C:\\Games\\Bar", L"C:\\Games\\Bar" },
    { L"D:\\root.exe",                    L"E:\\Saves",   L"D:\\root.exe",            L"root.exe", L"D:\\",           L"E:\\Saves"     },
  };
  for (const Case& c : cases)
  {
    const uint32_t id = NARO_AddCustomAppID (L"Game", c.exe, L"-windowed", c.workDir);
    ASSERT_NE (id, 0u) << c.exe;
    // Each text stored with its terminating NUL.
    const std::pair<const wchar_t*, std::wstring> expected [] = {
      { L"Name", L"Game" }, { L"Exe", c.full }, { L"ExeFileName", c.file }, { L"InstallDir", c.dir },
      { L"WorkingDir", c.work }, { L"LaunchOptions", L"-windowed" } };
    // RawText keeps the stored NUL, so the expected text gets one too; a value written without its
    // terminator would fail here.
    for (const auto& [value, text] : expected)
      EXPECT_EQ (RawText (id, value), text + std::wstring (1, L'\0')) << c.exe << " " << OV_WideToUTF8 (value);
    EXPECT_EQ (Dword (std::to_wstring (id), L"ID"), id);

  }
  EXPECT_TRUE (log.contains ("Successfully added custom game to NARO!"));
  EXPECT_TRUE (log.contains ("ExeFileName:   root.exe"));

  // An empty name does not stop the adding: the id is not 0. Empty texts appear in the log as
  // (null).
  EXPECT_NE (NARO_AddCustomAppID (L"", L"C:\\x.exe", L"", L""), 0u);
  EXPECT_TRUE (log.contains ("Name:          (null)"));
  EXPECT_TRUE (log.contains ("LaunchOptions: (null)"));
}

TEST (CustomStore, Scan)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());

  app_list_t list;
  NARO_GetCustomAppIDs (list);                         // no key at all
  EXPECT_TRUE (list.empty ());
  // Creating the key and closing it at once leaves a custom key without games, a different case
  // from no key at all.
  RegCloseKey (GamesKey ());
  NARO_GetCustomAppIDs (list);                         // an empty key
  EXPECT_TRUE (list.empty ());

  const std::wstring longOptions (300, L'x');
  // The subkey is named 7 but holds id 9, so the record found below proves that the id comes from
  // the value and not from the name.
  Fixture (L"7", 9, { { L"Name", L"Named Nine" }, { L"ExeFileName", L"nine.exe" }, { L"Exe", L"C:\\Nine\\nine.exe" },
                      { L"InstallDir", L"C:\\Nine" }, { L"LaunchOptions", longOptions } });
  // This game lacks "ExeFileName" and the next one lacks "ID"; both are left out of the list. The
  // last one has the value with empty text, which is enough to be listed.
  Fixture (L"8", 8, { { L"Name", L"No File Name" }, { L"Exe", L"C:\\Eight\\eight.exe" } });
  Fixture (L"10", 0, { { L"Name", L"No ID" }, { L"ExeFileName", L"ten.exe" } });
  Fixture (L"11", 11, { { L"ExeFileName", L"" } });   // no name, an empty file name: still listed
  {
    // A text stored with its NUL reads the same as one without.
    HKEY games = GamesKey (), game = nullptr;
    RegOpenKeyExW (games, L"7", 0, kAccess, &game);
    // The one text here that is written with its NUL; the others come from Fixture without it.
    // Both kinds must read back without a trailing character.
    SetText (game, L"WorkingDir", L"C:\\Nine\\bin", true);
    RegCloseKey (game);
    RegCloseKey (games);
  }

  NARO_GetCustomAppIDs (list);
  ASSERT_EQ (list.size (), 2u);
  std::shared_ptr<app_record_s> nine, eleven;
  // Sorts the two records by id, so the test does not depend on the list's order. Whatever is not
  // 9 lands in eleven, and its id is checked afterwards.
  for (auto& [key, record] : list)
    (record->id == 9 ? nine : eleven) = record;
  ASSERT_TRUE (nine && eleven);
  EXPECT_EQ (eleven->id, 11u);

  EXPECT_EQ (list [0].first == "Named Nine" || list [1].first == "Named Nine", true);
  EXPECT_EQ (nine->store, NARO_Store_Custom);
  EXPECT_EQ (nine->store_name, "Custom");
  EXPECT_EQ (nine->title_raw, "Named Nine");
  EXPECT_EQ (nine->name, "Named Nine");
  EXPECT_EQ (nine->install_dir, L"C:\\Nine");
  EXPECT_EQ (nine->status.installed, 1);
  EXPECT_EQ (nine->injection.type, 1);
  EXPECT_TRUE (nine->IsCustom ());
  // A custom game launches instantly even without a chosen option, so a null pointer is a valid
  // argument here.
  EXPECT_TRUE (nine->LaunchesInstantly (false, nullptr));
  ASSERT_EQ (nine->launch_configs.size (), 1u);
  const app_record_s::launch_config_s& o = nine->launch_configs.at (0);
  EXPECT_EQ (o.id, 0);
  EXPECT_EQ (o.valid, 1);
  EXPECT_EQ (o.executable, L"nine.exe");
  EXPECT_EQ (o.executable_path, L"C:\\Nine\\nine.exe");
  EXPECT_EQ (o.install_dir, L"C:\\Nine");
  // Stored with a NUL above, yet equal to a text without one.
  EXPECT_EQ (o.working_dir, L"C:\\Nine\\bin");
  EXPECT_EQ (o.arguments, longOptions);               // a long text reads whole
  EXPECT_TRUE (o.description.empty ());

  EXPECT_TRUE (eleven->title_raw.empty ());
  EXPECT_TRUE (eleven->launch_configs.at (0).executable.empty ());
  EXPECT_TRUE (eleven->launch_configs.at (0).working_dir.empty ());
  // The copy has to keep the derived type; a clone made as a plain app_record_s would give a null
  // cast.
  EXPECT_NE (dynamic_cast<app_record_custom_s*> (nine->Clone ().get ()), nullptr);
}

TEST (CustomStore, Removal)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  librarytest::DataFolder data;

  // No artwork folder: the subkey still goes.
  const uint32_t plain = NARO_AddCustomAppID (L"Plain", L"C:\\p.exe", L"", L"");
  EXPECT_TRUE (NARO_RemoveCustomAppID (plain));
  EXPECT_FALSE (SubkeyExists (std::to_wstring (plain)));
  // Removing an id that no longer exists counts as success, so a repeated removal is harmless to
  // the caller.
  EXPECT_TRUE (NARO_RemoveCustomAppID (plain));       // already gone

  // With artwork: both go.
  const uint32_t art = NARO_AddCustomAppID (L"Art", L"C:\\a.exe", L"", L"");
  // The folder name ends in a backslash, which is cut off before the folders are made.
  const std::wstring folder = NARO_Custom_AssetsFolder (art);
  MakeFolders (folder.substr (0, folder.size () - 1));
  MakeFile (folder + L"cover-original.jpg");
  EXPECT_TRUE (NARO_RemoveCustomAppID (art));
  EXPECT_FALSE (ovtest::FileExists (folder + L"cover-original.jpg"));
  // Checks the folder itself as well, not just the cover inside it.
  EXPECT_EQ (GetFileAttributesW (folder.c_str ()), INVALID_FILE_ATTRIBUTES);

  // A subkey that will not delete (it has one of its own): false, the game and its artwork stay.
  const uint32_t stuck = NARO_AddCustomAppID (L"Stuck", L"C:\\s.exe", L"", L"");
  // The child key makes the deletion fail. The artwork must then survive, which requires the
  // registry key to go first and the files only after that has worked.
  Fixture (std::to_wstring (stuck) + L"\\Child", 0, { });
  const std::wstring stuckFolder = NARO_Custom_AssetsFolder (stuck);
  MakeFolders (stuckFolder.substr (0, stuckFolder.size () - 1));
  MakeFile (stuckFolder + L"cover-original.jpg");
  DWORD error = ERROR_SUCCESS;
  EXPECT_FALSE (NARO_RemoveCustomAppID (stuck, &error));
  // The optional second argument receives the reason for the failure.
  EXPECT_NE (error, static_cast<DWORD> (ERROR_SUCCESS));
  EXPECT_TRUE (SubkeyExists (std::to_wstring (stuck)));
  EXPECT_TRUE (ovtest::FileExists (stuckFolder + L"cover-original.jpg"));
  // A failed removal leaves the numbering where the last added game had put it.
  EXPECT_EQ (Dword (L"", L"NextID"), stuck + 1);
}

// Removal finds the game by its "ID", as the scan does: a game stored under another
// name goes for good, with its artwork, and a subkey named by the id that belongs to
// another game stays with that game's artwork.
TEST (CustomStore, RemovalGoesByTheStoredId)
{
  struct subkey_s { const wchar_t* name; DWORD id; };
  // left names the subkeys that must survive the removal of id 9.
  struct case_s { const char* what; std::vector<subkey_s> stored; std::vector<std::wstring> left; };
  // The third row is the crossed case: subkey 9 holds game 7 and subkey 7 holds game 9. Removing 9
  // must delete the subkey named 7 and keep the one named 9.
  const case_s cases [] = {
    { "named by its id",               { { L"9", 9 } },             { } },
    { "under another name",            { { L"7", 9 } },             { } },
    { "the id's name holds another",   { { L"9", 7 }, { L"7", 9 } }, { L"9" } },
    { "stored nowhere: already gone",  { },                         { } },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    // Made anew for each row, along with the data folder, so that no subkey or artwork carries
    // over.
    gamestest::ScratchHKCU hkcu;
    ASSERT_TRUE (hkcu.ok ());
    librarytest::DataFolder data;
    for (const subkey_s& k : c.stored)
      Fixture (k.name, k.id, { { L"ExeFileName", L"g.exe" }, { L"Name", std::wstring (L"Game ") + k.name } });
    // Artwork is filed by id and not by subkey name. Both folders are made in each row, even when
    // no such game is stored.
    for (uint32_t id : { 7u, 9u })
    {
      const std::wstring folder = NARO_Custom_AssetsFolder (id);
      MakeFolders (folder.substr (0, folder.size () - 1));
      MakeFile (folder + L"cover-original.jpg");
    }

    // Starts as something other than ERROR_SUCCESS, so the check below proves that the call wrote
    // it.
    DWORD error = 1;
    EXPECT_TRUE (NARO_RemoveCustomAppID (9, &error));
    EXPECT_EQ (error, static_cast<DWORD> (ERROR_SUCCESS));
    for (const subkey_s& k : c.stored)
    {
      const bool kept = std::find (c.left.begin (), c.left.end (), k.name) != c.left.end ();
      EXPECT_EQ (SubkeyExists (k.name), kept) << k.name;
    }
    // Holds for the last row as well: the artwork of id 9 goes although no subkey held that id.
    EXPECT_FALSE (ovtest::FileExists (NARO_Custom_AssetsFolder (9) + L"cover-original.jpg"));
    EXPECT_TRUE (ovtest::FileExists (NARO_Custom_AssetsFolder (7) + L"cover-original.jpg")) << "another game's artwork";

    // Scans again, because a subkey left behind with this id would bring the game back into the
    // list.
    app_list_t list;
    NARO_GetCustomAppIDs (list);
    for (const auto& [name, record] : list)
      EXPECT_NE (record->id, 9u) << "the removed game comes back";
  }
}

TEST (CustomStore, Modify)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());

  const uint32_t id = NARO_AddCustomAppID (L"Game", L"C:\\Old\\old.exe", L"-old", L"C:\\Old\\work");
  app_list_t list;
  NARO_GetCustomAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  app_record_s& r = *list [0].second;
  // The scan leaves these empty, so they are filled by hand to show that a modification clears
  // them.
  r.launch_configs.at (0).description      = L"Old description";
  r.launch_configs.at (0).description_utf8 = "Old description";

  const std::wstring options (600, L'o');
  // The working folder is given as empty although the game had C:\Old\work. It becomes the folder
  // of the new executable; the old one is not kept.
  ASSERT_TRUE (NARO_ModifyCustomAppID (r, L"D:/New/new.exe", options, L""));
  const app_record_s::launch_config_s& o = r.launch_configs.at (0);
  EXPECT_EQ (o.executable, L"new.exe");
  EXPECT_EQ (o.executable_utf8, "new.exe");
  EXPECT_EQ (o.executable_path, L"D:\\New\\new.exe");
  EXPECT_EQ (o.install_dir, L"D:\\New");
  EXPECT_EQ (o.working_dir, L"D:\\New");
  EXPECT_EQ (o.arguments, options);
  EXPECT_TRUE (o.description.empty ());
  EXPECT_TRUE (o.description_utf8.empty ());
  EXPECT_EQ (r.install_dir, L"D:\\New");
  // The name is not among the modified values and stays as it was.
  EXPECT_EQ (Name (id), L"Game");

  // A new scan reads the registry, so this checks what was stored and not merely the record
  // changed in memory.
  list.clear ();
  NARO_GetCustomAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  EXPECT_EQ (list [0].second->launch_configs.at (0).arguments, options);
  EXPECT_EQ (list [0].second->launch_configs.at (0).executable_path, L"D:\\New\\new.exe");

  // No game has this id. The call has to fail without creating a subkey for it.
  app_record_custom_s missing (id + 50);
  EXPECT_FALSE (NARO_ModifyCustomAppID (missing, L"C:\\x.exe", L"", L""));
  EXPECT_FALSE (SubkeyExists (std::to_wstring (id + 50)));
}

namespace
{
  // Value writes that fail at the s_modifyFailAt-th (0: never).
  int s_modifyWrites = 0, s_modifyFailAt = 0;
  // Stands in for the registry write of a modification and makes one chosen write fail. The test
  // has to reset the counter and set the failing position before each run.
  LSTATUS WINAPI FailingSetValue (HKEY key, const wchar_t* value, DWORD type, const BYTE* data, DWORD size)
  {
    // Counting starts at 1, so a position of 0 is never met. The comparison is for equality, so
    // just one write fails and later ones reach the registry again; values put back through this
    // function are therefore stored.
    if (++s_modifyWrites == s_modifyFailAt)
      return ERROR_ACCESS_DENIED;
    return RegSetValueExW (key, value, 0, type, data, size);
  }
}

// Modification finds the game by its "ID", as removal does, and writes its five values
// all or none: a write failing part-way puts back what each value was, an absent value
// stays absent.
TEST (CustomStore, ModifyGoesByTheStoredIdAndWritesAllOrNone)
{
  // The text of a value of a subkey, without its NUL; "-" when absent.
  const auto text = [] (const std::wstring& sub, const wchar_t* value) {
    // Works by subkey name, where RawText works by id, because the rows store games under names
    // that differ from their ids. The "-" keeps an absent value apart from an empty one.
    HKEY key = nullptr;
    std::wstring out = L"-";
    if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + sub).c_str (), 0, kAccess, &key) != ERROR_SUCCESS)
      return out;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW (key, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS)
    {
      out.assign (bytes / 2, L'\0');
      RegQueryValueExW (key, value, nullptr, &type, reinterpret_cast<BYTE*> (out.data ()), &bytes);
      while (! out.empty () && out.back () == L'\0')
        out.pop_back ();
    }
    RegCloseKey (key);
    return out;
  };
  const naro_custom_registry_ops_s failing = { FailingSetValue };

  struct subkey_s { const wchar_t* name; DWORD id; };
  // failAt is the write that fails, with 0 for none. changed names the one subkey that must hold
  // the new values, or is null when all of them must stay as they were.
  struct case_s { const char* what; std::vector<subkey_s> stored; int failAt; bool ok; const wchar_t* changed; };
  // Five values are written, so the last two rows stop in the middle and at the very end, when two
  // and four values have already been replaced.
  const case_s cases [] = {
    { "named by its id",             { { L"9", 9 } },             0, true,  L"9" },
    { "under another name",          { { L"7", 9 } },             0, true,  L"7" },
    { "the id's name holds another", { { L"9", 7 }, { L"7", 9 } }, 0, true,  L"7" },
    { "stored nowhere",              { { L"9", 7 } },             0, false, nullptr },
    { "the third write fails",       { { L"7", 9 } },             3, false, nullptr },
    { "the last write fails",        { { L"7", 9 } },             5, false, nullptr },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    gamestest::ScratchHKCU hkcu;
    ASSERT_TRUE (hkcu.ok ());
    // No "WorkingDir": the scan takes the install folder.
    for (const subkey_s& k : c.stored)
      Fixture (k.name, k.id, { { L"Name", std::wstring (L"Game ") + k.name }, { L"Exe", L"C:\\Old\\old.exe" },
                               { L"ExeFileName", L"old.exe" }, { L"InstallDir", L"C:\\Old" }, { L"LaunchOptions", L"-old" } });
    // Built by hand instead of scanned: it has id 9 and an empty launch option 0, so any path
    // found there afterwards was set by the modification.
    app_record_custom_s record (9);
    record.launch_configs.emplace (0, app_record_s::launch_config_s ());
    s_modifyWrites = 0;
    s_modifyFailAt = c.failAt;
    // Installed for this one call only. The fixture above writes to the registry directly and so
    // does not move the counter, and the table is taken out again before the checks.
    NARO_Custom_SetRegistryOps (&failing);
    EXPECT_EQ (NARO_ModifyCustomAppID (record, L"D:\\New\\new.exe", L"-new", L"D:\\Work"), c.ok);
    NARO_Custom_SetRegistryOps (nullptr);
    // After a failure the path must still be empty: the record may change only once all the writes
    // have succeeded.
    EXPECT_EQ (record.launch_configs.at (0).executable_path, c.ok ? L"D:\\New\\new.exe" : L"") << "the record follows the registry";

    for (const subkey_s& k : c.stored)
    {
      SCOPED_TRACE (k.name);
      // In the crossed row this holds for the subkey named 7, which has id 9, while the subkey
      // named 9 must keep its old values.
      const bool changed = c.changed != nullptr && std::wstring (c.changed) == k.name;
      EXPECT_EQ (text (k.name, L"Exe"),           changed ? L"D:\\New\\new.exe" : L"C:\\Old\\old.exe");
      EXPECT_EQ (text (k.name, L"ExeFileName"),   changed ? L"new.exe" : L"old.exe");
      EXPECT_EQ (text (k.name, L"InstallDir"),    changed ? L"D:\\New" : L"C:\\Old");
      // The fixture stores no such value. After a failed modification it must be absent again,
      // which reads as "-"; an empty text left behind would not match.
      EXPECT_EQ (text (k.name, L"WorkingDir"),    changed ? L"D:\\Work" : L"-");
      EXPECT_EQ (text (k.name, L"LaunchOptions"), changed ? L"-new" : L"-old");
      EXPECT_EQ (text (k.name, L"Name"),          std::wstring (L"Game ") + k.name);
    }
  }
}

TEST (CustomRecord, CoverLookedUpByName)
{
  // answers are the proxy's replies in order: 0 found, 1 no cover, 2 an error. queries is how many
  // lookups must be made, miss whether the game is then remembered as having no cover, and present
  // a file that exists beforehand.
  struct Case { const char* why; std::string clean, raw; std::vector<int> answers; size_t queries; bool miss; const wchar_t* present; };
  // The cleaned title is asked first and the raw name only if that brought nothing. A miss needs a
  // clear "no" from each name asked: with 2 and then 1 the second name is still tried, but the
  // first stays open, so nothing is recorded.
  const Case cases [] = {
    { "the title is found",              "Clean", "Raw Name", { 0 },    1, false, nullptr },
    { "the raw name is found",           "Clean", "Raw Name", { 1, 0 }, 2, false, nullptr },
    { "neither: one miss",               "Clean", "Raw Name", { 1, 1 }, 2, true,  nullptr },
    { "an error: no miss",               "Clean", "Raw Name", { 2, 1 }, 2, false, nullptr },
    { "one name only",                   "",      "Raw Name", { 1 },    1, true,  nullptr },
    { "a stored cover: no request",      "Clean", "Raw Name", { },      0, false, L"cover-original.jpg" },
    { "a user cover: no request",        "Clean", "Raw Name", { },      0, false, L"cover.png" },
  };
  storetest::LoopbackCoverProxy proxy;
  for (const Case& c : cases)
  {
    librarytest::DataFolder data;
    NARO_GamingCollection& col = NARO_GamingCollection::GetInstance ();
    // The collection is shared by the process, so its metadata is emptied and old misses are
    // cleared; a remembered miss could otherwise suppress the lookups that a row counts.
    col.metadata = nlohmann::json::object ();
    app_record_custom_s r (42);
    r.store_name  = "Custom";
    r.title_raw   = c.raw;
    r.name        = c.raw;
    r.title_clean = c.clean;
    col.MetaDB_ClearCoverMisses (&r);
    if (c.present != nullptr)
    {
      MakeFolders (data.assets (L"Custom\\42"));
      MakeFile (data.assets (L"Custom\\42\\") + c.present);
    }
    proxy.reset ();
    proxy.script (c.answers);
    // The path returned is the same in all rows, whether a cover was found, missed or already
    // there. Passing false does not hold back the title search.
    EXPECT_EQ (r.PrepareCoverSource (false), data.assets (L"Custom\\42\\cover-original.jpg")) << c.why;
    const std::vector<std::string> queries = proxy.lookups ();
    ASSERT_EQ (queries.size (), c.queries) << c.why;
    if (c.queries > 0)
    {
      // Without a cleaned title the raw name takes its place and is asked just once, which is why
      // that row expects a single query.
      EXPECT_EQ (queries [0], OV_WideToUTF8 (L"search/" + NARO_Util_URLEncode (c.clean.empty () ? c.raw : c.clean))) << c.why;
    }
    if (c.queries > 1)
    {
      EXPECT_EQ (queries [1], OV_WideToUTF8 (L"search/" + NARO_Util_URLEncode (c.raw))) << c.why;
    }
    // Title lookups are recorded under "igdb", separate from the "pcgw" misses of the PCGamingWiki
    // covers.
    EXPECT_EQ (col.MetaDB_IsCoverMiss (&r, "igdb", true), c.miss) << c.why;
    col.MetaDB_ClearCoverMisses (&r);
  }
}
