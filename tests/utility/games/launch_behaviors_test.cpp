/*
 * Checks how launch choices for a path are packed into one registry DWORD and found again. A path
 * is first normalised into a value name, so different spellings of one file share one value. A
 * write changes one two-bit field and leaves the other fields alone, while a read gathers fields
 * from the path up through its parent folders. The tests work in a scratch HKCU and compare the
 * whole stored number, which also shows changes to bits outside the field. The last test covers a
 * separate kind of setting, a bool kept as one byte.
 */
#include "harness/launcher/games_test_support.h"

#include <utility/games/naro_launch_behaviors.h>
#include <utility/ov_utility/naro_registry_value.h>

using gamestest::QueryBehaviorValue;
using gamestest::SetBehaviorValue;

TEST (LaunchBehaviors, ValueNamesAreNormalised)
{
  struct Case { const wchar_t* path; const wchar_t* name; const char* why; };
  const Case cases [] = {
    { L"C:/Games/X/Bin/Game.EXE",   L"c:\\games\\x\\bin\\game.exe", "slashes and case" },
    { L"\\\\?\\D:\\Games\\",        L"d:\\games",                   "long-path prefix before a drive, trailing backslash" },
    { L"\\\\?\\UNC\\srv\\share\\G", L"\\\\?\\unc\\srv\\share\\g",   "UNC long-path prefix is kept" },
    { L"C:\\Games\\X\\\\",          L"c:\\games\\x",                "every trailing backslash goes" },
    { L"c:\\GAMES\\x",              L"c:\\games\\x",                "case only" },
    { L"",                          L"",                            "empty path" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_LaunchBehaviors_ValueName (c.path), std::wstring (c.name)) << c.why;
}

TEST (LaunchBehaviors, WritesFieldsIntoOneValue)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  const std::wstring exe  = L"C:\\Games\\W\\game.exe";
  const std::wstring name = L"c:\\games\\w\\game.exe";
  DWORD type = 0;

  // A new value holds only the field, with format 1.
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 3));
  // 3 shifted left by 2 gives 0x0C, and format 1 in the top byte gives 0x0100000C.
  EXPECT_EQ (QueryBehaviorValue (name, &type), 0x0100000Cu);
  EXPECT_EQ (type, static_cast<DWORD> (REG_DWORD));

  // 7 into a 2-bit field stores 3; the other field stays.
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift, 7));
  // 7 is 0b111 and the field keeps its low two bits: 3 << 8 is 0x300, which joins the 0x0C already
  // there to make 0x30C.
  EXPECT_EQ (QueryBehaviorValue (name), 0x0100030Cu);

  // Zeroing the fields one by one: the value goes once only zeros would remain.
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift, 0));
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 0));
  // type still holds REG_DWORD from the first query, so the check below also needs the helper to
  // reset it to 0 when it finds no value.
  QueryBehaviorValue (name, &type);
  EXPECT_EQ (type, 0u) << "an all-zero value is deleted";
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 0))
    << "zero onto no value is a success";
}

TEST (LaunchBehaviors, WriteKeepsUnknownBitsAndFormats)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  struct Case { const char* why; DWORD before; int32_t mask, shift, value; bool ok; DWORD after; };
  // First row: 0x0C has service 3 and an empty low field; writing 2 under mask 0x3 gives 0x0E, and
  // the top byte goes from 0 to 1. In the last row the written field becomes 0 but bits 10-23 are
  // not, so the value stays, unlike an all-zero one.
  const Case cases [] = {
    { "format 0 is upgraded to 1",    0x0000000C, 0x3,  0, 2, true,  0x0100000E },
    { "format 2 is refused untouched", 0x0200000C, 0x3,  0, 2, false, 0x0200000C },
    { "bits 10-23 survive",           0x01ABCC00, 0x3,  0, 1, true,  0x01ABCC01 },
    { "zero keeps bits 10-23 stored", 0x01ABCC01, 0x3,  0, 0, true,  0x01ABCC00 },
  };
  int n = 0;
  for (const Case& c : cases)
  {
    // The name is already in normalised form, so the same string serves as the path for the write
    // and as the value name for the query. The counter keeps the cases apart.
    const std::wstring name = L"c:\\w\\case" + std::to_wstring (n++);
    SetBehaviorValue (name, c.before);
    EXPECT_EQ (NARO_LaunchBehaviors_Write (name, c.mask, c.shift, c.value), c.ok) << c.why;
    EXPECT_EQ (QueryBehaviorValue (name), c.after) << c.why;
  }

  // A REG_SZ under the name counts as no value and is replaced by a REG_DWORD.
  HKEY key = nullptr;
  RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // 4 bytes are one wide character and its terminator, two bytes each on Windows.
  RegSetValueExW (key, L"c:\\w\\text", 0, REG_SZ, reinterpret_cast<const BYTE*> (L"x"), 4);
  launch_behaviors_s exact;
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (L"c:\\w\\text", exact));
  // Mask 0xC with shift 2 is the service field, so 1 is stored as 1 << 2 = 4 beside format 1.
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (L"c:\\w\\text", 0xC, 2, 1));
  DWORD type = 0;
  EXPECT_EQ (QueryBehaviorValue (L"c:\\w\\text", &type), 0x01000004u);
  EXPECT_EQ (type, static_cast<DWORD> (REG_DWORD));

  // A second identical write leaves the value untouched: a REG_DWORD changed behind our
  // back with the same bits would be rewritten, so detect writes through the key's time.
  FILETIME before = { }, after = { };
  RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &before);
  // Without a pause a rewrite could fall into the same clock tick as the first reading and leave
  // equal times, so the comparison would pass for the wrong reason.
  Sleep (20);
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (L"c:\\w\\text", 0xC, 2, 1));
  RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &after);
  EXPECT_EQ (CompareFileTime (&before, &after), 0) << "no write the second time";
  RegCloseKey (key);
}

TEST (LaunchBehaviors, ReadInheritsFromParentFolders)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  // c:\games\x: auto-stop 3; c:\games\x\game.exe: service 3; c: elevation 2.
  SetBehaviorValue (L"c:\\games\\x", 0x01000003);
  // 0x0C is service 3 alone. Its auto-stop bits are 0, which means no choice here, so the read has
  // to go on to the folder for that field.
  SetBehaviorValue (L"c:\\games\\x\\game.exe", 0x0100000C);
  SetBehaviorValue (L"c:", 0x01000200);
  SetBehaviorValue (L"c:\\games", 0x02000030);  // unknown format: ignored

  // The walk goes from game.exe to c:\games\x, c:\games and c:, and each field settles on the
  // first level where it is not 0.
  launch_behaviors_s b = NARO_LaunchBehaviors_Read (L"C:\\Games\\X\\game.exe", false);
  EXPECT_EQ (b.auto_stop, 3);
  EXPECT_EQ (b.service, 3);
  EXPECT_EQ (b.elevation, 2) << "the bare drive is the last level";
  EXPECT_EQ (b.steam_appid_txt, 0) << "a value of an unknown format is not read";

  // The folder's own auto-stop 3 is left out, and no level above sets that field, so it ends at 0
  // while elevation still comes from the drive.
  b = NARO_LaunchBehaviors_Read (L"C:\\Games\\X", true);
  EXPECT_EQ (b.auto_stop, 0) << "skip_own starts at c:\\games";
  EXPECT_EQ (b.elevation, 2);

  // The nearest level wins per field.
  SetBehaviorValue (L"c:\\games\\x\\game.exe", 0x0100000D);
  // 0x0D is service 3 (0x0C) plus auto-stop 1, so the executable's 1 hides the folder's 3.
  EXPECT_EQ (NARO_LaunchBehaviors_Read (L"c:\\games\\x\\game.exe", false).auto_stop, 1);

  // Service 0 on the executable deletes its value; the folder's auto-stop stays.
  SetBehaviorValue (L"c:\\games\\x\\game.exe", 0x0100000C);
  EXPECT_TRUE (NARO_LaunchBehaviors_Write (L"C:\\Games\\X\\game.exe", 0xC, 2, 0));
  DWORD type = 0;
  QueryBehaviorValue (L"c:\\games\\x\\game.exe", &type);
  EXPECT_EQ (type, 0u);
  b = NARO_LaunchBehaviors_Read (L"C:\\Games\\X\\game.exe", false);
  EXPECT_EQ (b.auto_stop, 3);
  EXPECT_EQ (b.service, 0);

  // ReadExact: only the path's own value.
  launch_behaviors_s exact;
  EXPECT_TRUE (NARO_LaunchBehaviors_ReadExact (L"C:/Games/X/", exact));
  EXPECT_EQ (exact.auto_stop, 3);
  EXPECT_EQ (exact.elevation, 0);
  // exact still holds the folder's 3 from the read above, so the zero below shows that a failed
  // read clears the result as well as returning false.
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (L"C:\\Games\\X\\game.exe", exact));
  EXPECT_EQ (exact.auto_stop, 0);
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (L"c:\\games", exact)) << "unknown format";
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (L"", exact));
}

TEST (LaunchBehaviors, ReadWithoutTheKeyIsAllZero)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  const launch_behaviors_s b = NARO_LaunchBehaviors_Read (L"C:\\Games\\Y\\y.exe", false);
  EXPECT_EQ (b.auto_stop + b.service + b.steam_appid_txt + b.ignore_blacklist + b.elevation, 0);
}

TEST (LaunchBehaviors, BoolSettingIsOneBinaryByte)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  EXPECT_EQ (NARO_RegistryValue<bool>::BindHive (L"SOFTWARE\\Halvern\\NARO", L"Tooltips", HKEY_CURRENT_USER).putValue (true), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ (RegOpenKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\NARO", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // Four bytes leave room for a DWORD, so a setting stored in the wrong width would show up as
  // size 4 instead of failing the query.
  BYTE  data [4] = { };
  DWORD type = 0, size = sizeof (data);
  EXPECT_EQ (RegQueryValueExW (key, L"Tooltips", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ (type, static_cast<DWORD> (REG_BINARY));
  EXPECT_EQ (size, 1u);
  EXPECT_EQ (data [0], 1);
  EXPECT_EQ (NARO_RegistryValue<bool>::BindHive (L"SOFTWARE\\Halvern\\NARO", L"Tooltips", HKEY_CURRENT_USER).putValue (false), ERROR_SUCCESS);
  // The query overwrites size with the length it found, here 1, so the full capacity has to be set
  // again before the next call.
  size = sizeof (data);
  // data [0] is still 1 from the first query. If false had removed the value instead of storing a
  // 0 byte, the buffer would keep that 1 and the check would fail.
  RegQueryValueExW (key, L"Tooltips", nullptr, &type, data, &size);
  EXPECT_EQ (data [0], 0);
  RegCloseKey (key);
}
