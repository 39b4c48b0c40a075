// NARO's process set-up under Wine: the log beside the program with its banner, the
// ".bak" of the previous run, the launcher-mode log, and a Languages folder catalog that
// replaces the embedded one.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  // Drops carriage returns, so that patterns with "\n" on both sides of a row match whichever line
  // ending the log uses.
  std::string LogText (const std::wstring& path)
  {
    std::string t = ovtest::ReadFileText (path);
    t.erase (std::remove (t.begin (), t.end (), '\r'), t.end ());
    return t;
  }

  // Every test starts without stored settings and with a fresh folder. The process name is taken
  // from the path of the program under test, so the kill matches the copy whatever it is called.
  class NaroStartupLog : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_name.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override { ovtest::KillAll (m_name.c_str ()); }

    // Starts NARO and waits until the log holds the line after the set-up (in a text other
    // than the log found before the start), then ends it.
    std::string Run (const std::wstring& args, const std::wstring& logName, const std::string& until)
    {
      // Taken before the start because an earlier run's log may already hold the awaited line. In
      // a second run the wait would otherwise end at once on the old text.
      const std::string before = LogText (m_dir / logName);
      ovtest::Process p;
      EXPECT_TRUE (p.start (m_exe, args, m_dir.path ()));
      const std::wstring log = m_dir / logName;
      EXPECT_TRUE (ovtest::WaitUntil ([&] {
        const std::string now = LogText (log);
        return now != before && now.find (until) != std::string::npos;
      }, 30s))
        << LogText (log);
      // The program is killed, not asked to quit, so callers can rely on lines up to the awaited
      // one but not on any shutdown lines.
      p.kill ();
      p.wait (10s);
      // Read again after the process has ended, so the result may hold more than the text that
      // ended the wait.
      return LogText (log);
    }

    ovtest::TempDir m_dir  { L"startup" };
    // Without a backslash, npos + 1 wraps to 0 and the whole string is the name.
    std::wstring    m_name = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    std::wstring    m_exe  = m_dir / m_name;
  };
}

TEST_F (NaroStartupLog, BannerRotationAndLauncherLog)
{
  const std::string first = Run (L"", L"NARO.log", "Max severity to log was set to 4");
  // The bitness is that of the test itself, so test and program have to be built alike. A leading
  // "\n" ties a row to the start of a line; a trailing one ties down its whole value, so the
  // directory row has to be empty.
  const char* rows [] = {
    sizeof (void*) == 8 ? "Initializing Orvane Davuvedar Ruziruro (NARO) 64-bit..."
                        : "Initializing Orvane Davuvedar Ruziruro (NARO) 32-bit...",
    "[NARO_Initialize]",
    "\n| NARO Executable  | ", "\n|    > version     | 2.0.0\n", "\n|    > build       | ",
    "\n|    > mode        | Regular\n", "\n|    > arguments   | (null)\n", "\n|    > directory   | \n",
    "\n|      > original  | ", "\n|      > adjusted  | ", "\n| OV Install       | ", "\n| OV User Data     | ",
  };
  // Each row is searched from the start of the log, so their order is not checked.
  for (const char* row : rows)
    EXPECT_NE (first.find (row), std::string::npos) << row << "\n" << first;
  EXPECT_LT (first.find ("Initializing Orvane"), first.find ("Max severity to log was set to 4"));
  EXPECT_EQ (first.find ("\\\\"), std::string::npos) << "a doubled separator in a logged path";

  // A second start keeps the first run's log as ".bak", replacing an older one.
  ovtest::WriteFileText (m_dir / L"NARO.log.bak", "older");
  const std::string second = Run (L"", L"NARO.log", "Max severity to log was set to 4");
  const std::string bak = LogText (m_dir / L"NARO.log.bak");
  // Compared over the shorter of the two lengths: a backup of 900 characters is held against the
  // first 900 of the earlier text.
  EXPECT_EQ (bak.substr (0, std::min (bak.size (), first.size ())), first.substr (0, std::min (bak.size (), first.size ())));
  EXPECT_EQ (bak.find ("older"), std::string::npos);
  EXPECT_NE (second.find ("Initializing Orvane"), std::string::npos);

  // A game path on the command line: the launcher's own log, in launcher mode.
  const std::string launch = Run (L"\"C:\\Games\\Some Game\\game.exe\"", L"NARO_launcher.log",
                                  "Max severity to log was set to 4");
  EXPECT_NE (launch.find ("\n|    > mode        | Launcher\n"), std::string::npos) << launch;
  EXPECT_NE (launch.find ("\n|    > arguments   | \"C:\\Games\\Some Game\\game.exe\"\n"), std::string::npos) << launch;
  // The regular log was read after its process had ended, so any write by the launcher run would
  // show as a difference.
  EXPECT_EQ (LogText (m_dir / L"NARO.log"), second) << "the launcher run leaves the regular log alone";
}

TEST_F (NaroStartupLog, LanguagesFolderReplacesTheEmbeddedCatalog)
{
  HKEY key = nullptr;
  // Creates the key, since the set-up has deleted the whole tree.
  ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr), ERROR_SUCCESS);
  const wchar_t de [] = L"de";
  // The size is in bytes and includes the terminator, as REG_SZ expects: 3 wide characters, 6
  // bytes.
  RegSetValueExW (key, L"UI Language", 0, REG_SZ, reinterpret_cast<const BYTE*> (de), sizeof (de));
  RegCloseKey (key);

  CreateDirectoryW ((m_dir / L"Languages").c_str (), nullptr);
  // The entry with the empty msgid is the catalog's header. Its plural rule gives form 0 for 1 and
  // form 1 for other counts.
  ovtest::WriteFileText (m_dir / L"Languages\\de.po",
    "msgid \"\"\r\nmsgstr \"\"\r\n\"Language: de\\n\"\r\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\r\n\r\n"
    "msgid \"Library\"\r\nmsgstr \"Sammlung\"\r\n");
  // Waits for the prefix only, so a wrong language still ends the wait and fails below with the
  // log shown.
  const std::string log = Run (L"", L"NARO.log", "[L10n] Language: ");
  EXPECT_NE (log.find ("Languages\\de.po replaces embedded:de."), std::string::npos) << log;
  EXPECT_NE (log.find ("[L10n] Language: de (setting: de)."), std::string::npos) << log;
  EXPECT_NE (log.find ("[L10n] Loaded de from "), std::string::npos) << log;
  // Keeps the German setting from reaching later tests.
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
}
