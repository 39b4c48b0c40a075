/*
 * Pins down how the launcher reads its command line, which jump list messages and senders it
 * accepts, and how startup timings are rounded and printed. The larger tests are tables: a row
 * holds the input, the expected result and a reason that is printed when the row fails. EXPECT
 * checks let the remaining rows run after a failure, so one run shows all the broken cases. A new
 * rule usually needs just another row.
 */
#include <gtest/gtest.h>

#include <NARO/naro_cmdline.h>
#include <utility/ov_utility/naro_messages.h>
#include <NARO/naro_startup_timing.h>

namespace
{
  // Switch fields as a compact string: S T P Q M A L B U R V N (1 or 0 each).
  std::string Flags (const NARO_StartupSwitches_s& s)
  {
    std::string out;
    // This order has to match the columns of the expected strings below; moving a field changes
    // the meaning of the rows. The braced list deduces a single element type, so the fields must
    // share one.
    for (int v : { s.Start, s.Temp, s.Stop, s.Quit, s.Minimize, s.AddGame, s.Launch, s.LaunchBatch,
                   s.URI, s.RunUpdater, s.ServiceMode, s.NoSteamAppIdFile })
      out += v ? '1' : '0';
    return out;
  }
}

TEST (NARO_CommandLine, Switches)
{
  // Reading a row: "000000110000" has L and B set, a launch of a batch file. "000001000000" has A
  // alone, since the .exe inside an AddGame value must not count as a launch as well. In the rows
  // with paths, switch words within a path must leave their own columns at 0.
  struct Case { const wchar_t* cmd; const char* flags; const char* why; };
  //                                                                       STPQMALBURVN
  const Case cases [] = {
    { L"",                                                              "000000000000", "nothing" },
    { L"Start",                                                         "100000000000", "Start" },
    { L"Temp",                                                          "010000000000", "Temp alone" },
    { L"Stop",                                                          "001000000000", "Stop" },
    { L"Quit",                                                          "000100000000", "Quit" },
    { L"Minimize",                                                      "000010000000", "Minimize" },
    { L"RunUpdater",                                                    "000000000100", "RunUpdater" },
    { L"ServiceMode",                                                   "000000000010", "ServiceMode" },
    { L"NARO_SteamAppIDtxt=0",                                          "000000000001", "steam_appid.txt removal" },
    { L"sTaRt tEmP",                                                    "110000000000", "any case" },
    { L"Start Stop Minimize RunUpdater Quit",                           "101110000100", "combined" },
    { L"restart",                                                       "000000000000", "a longer word is no switch" },
    { L"/Quit",                                                         "000100000000", "a leading slash" },
    { L"-start -TEMP",                                                  "110000000000", "a leading dash, any case" },
    { L"//Quit --Quit /-Quit",                                          "000000000000", "one leading mark only" },
    { L"/ -",                                                           "000000000000", "a mark alone is data" },
    { L"\"C:\\Games\\-Quit\\game.exe\" -Stop",                          "001000100000", "marked switch beside a path" },
    { L"\"C:\\Quit Games\\Stop\\Start.exe\"",                           "000000100000", "switch words inside a path" },
    { L"C:\\Desktop\\Startup\\game.exe",                                "000000100000", "unquoted path with switch words" },
    { L"\"C:\\My Games\\Game.EXE\" -windowed",                          "000000100000", "game path with spaces" },
    { L"\"C:\\My Games\\run.bat\"",                                     "000000110000", "batch launch" },
    { L"\"C:\\Games\\tool.exe\" \"C:\\Games\\helper.bat\"",             "000000100000", "exe wins over bat" },
    { L"\"AddGame=C:\\Quit\\Start\\game.exe\"",                         "000001000000", "AddGame value is data" },
    { L"AddGame=C:\\Games\\game.exe other.bat",                         "000001110000", "AddGame with a separate .bat" },
    { L"NARO_URI=steam://run/440/Quit",                                 "000000001000", "URI value is data" },
    { L"Start NARO_URI=com.epicgames.launcher://apps/x.exe",            "100000001000", "URI suppresses .exe" },
    { L"naro_uri=x addgame=y",                                          "000001001000", "value switches in any case" },
    { L"NARO_ElevatedLaunch=1234;0x40 Quit.exe",                        "000000100000", "elevated value is data" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (Flags (NARO_ParseStartupSwitches (c.cmd)), c.flags) << c.why << ": " << testing::PrintToString (std::wstring (c.cmd));
}

TEST (NARO_CommandLine, SwitchValues)
{
  std::wstring v;
  // ASSERT stops the test here if there is no value, as the next line reads v. The quotes enclose
  // name and value together, so the space in the path belongs to the value while Start does not.
  ASSERT_TRUE (NARO_GetSwitchValue (L"\"AddGame=C:\\My Games\\Quit.exe\" Start", L"AddGame=", &v));
  EXPECT_EQ (v, L"C:\\My Games\\Quit.exe");
  ASSERT_TRUE (NARO_GetSwitchValue (L"naro_uri=steam://rungameid/1", L"NARO_URI=", &v));
  EXPECT_EQ (v, L"steam://rungameid/1");
  // Only the return value is checked; v still holds text from the call before.
  EXPECT_FALSE (NARO_GetSwitchValue (L"Start", L"AddGame=", &v));
}

TEST (NARO_CommandLine, JumpListRecordShape)
{
  // Ten characters and the NUL make 11 wchar_t, which is the 22 bytes used in the table.
  wchar_t text [] = L"\"C:\\g.exe\"";
  struct Case { uintptr_t tag; DWORD cb; const void* data; bool ok; const char* why; };
  // The row with 65536 bytes claims far more than text holds, so the shape check has to judge by
  // tag, size and pointer without reading the data. 65538 is the next even size, which puts the
  // limit at exactly 65536.
  const Case cases [] = {
    { NARO_COPYDATA_JUMPLIST, 22,     text,    true,  "whole text with NUL" },
    { NARO_COPYDATA_JUMPLIST, 2,      text,    true,  "smallest" },
    { NARO_COPYDATA_JUMPLIST, 65536,  text,    true,  "largest" },
    { NARO_COPYDATA_JUMPLIST, 0,      text,    false, "empty" },
    { NARO_COPYDATA_JUMPLIST, 21,     text,    false, "odd size" },
    { NARO_COPYDATA_JUMPLIST, 65538,  text,    false, "too large" },
    { NARO_COPYDATA_JUMPLIST, 22,     nullptr, false, "no data" },
    { 0x4F564A4D,             22,     text,    false, "other tag" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_IsJumpListRecordShape (c.tag, c.cb, c.data), c.ok) << c.why;

  // The array holds 8 wchar_t including its final NUL, but the text must end at the inner NUL
  // although cbData covers the rest.
  wchar_t withNul [] = L"abc\0def";
  COPYDATASTRUCT cds = { NARO_COPYDATA_JUMPLIST, sizeof (withNul), withNul };
  EXPECT_EQ (NARO_JumpListRecordText (cds), L"abc");

  EXPECT_TRUE  (NARO_IsSameImagePath (L"C:\\NARO\\NARO.exe", L"c:\\naro\\naro.EXE"));
  EXPECT_FALSE (NARO_IsSameImagePath (L"C:\\Other\\NARO.exe", L"C:\\NARO\\NARO.exe"));
  // Two empty paths are equal as strings and still must not match, so that two unknown images are
  // not taken for the same program.
  EXPECT_FALSE (NARO_IsSameImagePath (L"", L""));

  // A sender passes when it is the same image or the other of the two builds, NARO.exe and
  // NARO32.exe, in the same folder. The pairing is tested in both directions, and a renamed own
  // image loses it.
  struct Sender { const wchar_t* sender; const wchar_t* own; bool ok; const char* why; };
  const Sender senders [] = {
    { L"C:\\NARO\\NARO.exe",       L"C:\\NARO\\NARO.exe",    true,  "this program" },
    { L"C:\\NARO\\NARO32.exe",     L"C:\\NARO\\NARO.exe",    true,  "the 32-bit build beside the 64-bit one" },
    { L"c:\\naro\\naro.EXE",       L"C:\\NARO\\NARO32.exe",  true,  "the 64-bit build beside the 32-bit one, any case" },
    { L"C:\\Other\\NARO32.exe",    L"C:\\NARO\\NARO.exe",    false, "another folder" },
    { L"C:\\NARO\\Evil.exe",       L"C:\\NARO\\NARO.exe",    false, "another program in the same folder" },
    { L"C:\\NARO\\NARO64.exe",     L"C:\\NARO\\NARO.exe",    false, "no build of the launcher" },
    { L"C:\\NARO\\NARO32.exe",     L"C:\\NARO\\Copy.exe",    false, "a renamed copy has no other build" },
    { L"NARO32.exe",                 L"NARO.exe",                false, "no folder" },
    { L"",                           L"C:\\NARO\\NARO.exe",    false, "unknown sender" },
  };
  for (const Sender& c : senders)
    EXPECT_EQ (NARO_IsLauncherSenderImage (c.sender, c.own), c.ok) << c.why;
}

TEST (NARO_StartupTiming, DurationsAndLine)
{
  // The arguments are nanoseconds and the result is milliseconds with one decimal. 1.25 is exact
  // in binary, so this is a true half and not a rounding accident.
  EXPECT_DOUBLE_EQ (NARO_StartupTiming_Elapsed (0, 1'250'000), 1.3);   // 1.25 ms rounds half away from zero
  EXPECT_DOUBLE_EQ (NARO_StartupTiming_Elapsed (0, 1'240'000), 1.2);
  EXPECT_DOUBLE_EQ (NARO_StartupTiming_Elapsed (0, 0), 0.0);

  // Entries are points in time, not durations. The first is the baseline and gets no item of its
  // own; the others show the gap to the entry before: 2.0 - 0 = 2 ms for paths and 2.5 - 2.0 = 0.5
  // ms for registry settings. The total is last minus first, 2.5 ms, and a whole number prints
  // without ".0".
  NARO_StartupTiming list = { { "init", 0 }, { "paths", 2'000'000 }, { "registry settings", 2'500'000 } };
  EXPECT_EQ (NARO_StartupTiming_Line (list, 12.5),
             "[Startup] The process ran for 12.5 ms before init. Init -> ImGui took 2.5 ms: "
             "2 ms paths, 0.5 ms registry settings.");
}
