// NARO with two Xbox app packages in the repository, as a new user would start it: the
// games are listed by title (a literal name, and a reference from a kept name cache), a
// second start leaves the name cache alone, and a jump-list start with a family name that
// is no family name starts nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include <harness/harness.h>
#include <stores/Xbox/xbox_library.h>

#include "harness/launcher/xbox_test_support.h"

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using namespace storetest;
using namespace xboxtest;

namespace
{
  std::string XboxText (const std::wstring& path)
  {
    std::string t = ovtest::ReadFileText (path);
    t.erase (std::remove (t.begin (), t.end (), '\r'), t.end ());
    return t;
  }

  FILETIME WriteXboxTime (const std::wstring& path)
  {
    WIN32_FILE_ATTRIBUTE_DATA data = { };
    GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
  }

  class NaroXbox : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_name.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the library
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_dir / m_name));
    }
    void TearDown (void) override { ovtest::KillAll (m_name.c_str ()); }

    // Starts NARO and waits until its first library refresh is in; the log text.
    std::string RunUntilListed (void)
    {
      const std::wstring log = m_dir / L"NARO.log";
      DeleteFileW (log.c_str ());
      ovtest::Process p;
      EXPECT_TRUE (p.start (m_dir / m_name, L"", m_dir.path ()));
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return XboxText (log).find ("[Library] Swapped in the new library data!") != std::string::npos; }, 90s))
        << XboxText (log);
      p.kill ();
      p.wait (10s);
      return XboxText (log);
    }

    std::wstring    m_name = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir m_dir { L"xbox-e2e" };
  };
}

TEST_F (NaroXbox, GamesAreListedByTitleAndTheNameCacheIsKept)
{
  ovtest::TempDir games (L"xbox-e2e-games");
  MakeFile (games / L"Lit\\appxmanifest.xml", Manifest ("Fixture.Literal", "Literal Package",
                                                         { { "App", "Lit.exe", "Literal Xbox Game", "", "" } }));
  MakeFile (games / L"Ref\\appxmanifest.xml", Manifest ("Fixture.Reference", "ms-resource:Title",
                                                         { { "App", "Ref.exe", "ms-resource:Title", "", "" } }));
  Repository repo (L"e2e");
  const std::wstring litFull = L"Fixture.Literal_1.0.0.0_x64__8wekyb3d8bbwe";
  const std::wstring refFull = L"Fixture.Reference_1.0.0.0_x64__8wekyb3d8bbwe";
  repo.add (L"a", litFull, (L"\\\\?\\" + games / L"Lit\\").c_str ());
  repo.add (L"b", refFull, (L"\\\\?\\" + games / L"Ref").c_str ());

  // Wine resolves no package resources: the name comes from the kept cache, keyed with or
  // without a family name (whether the system computes one).
  nlohmann::json seeded = nlohmann::json::object ();
  for (const wchar_t* family : { L"", L"Fixture.Reference_8wekyb3d8bbwe" })
  {
    const std::wstring key = refFull + L"|Fixture.Reference|" + family + L"|ms-resource:Title";
    std::string utf8;
    for (wchar_t c : key)
      utf8 += static_cast<char> (c);
    seeded [utf8] = "Cached Xbox Game";
  }
  const std::wstring cache = m_dir / L"Assets\\Cache\\xbox-names.json";
  MakeFile (cache, seeded.dump ());

  const std::string first = RunUntilListed ();
  EXPECT_NE (first.find ("Detecting Xbox games..."), std::string::npos);
  EXPECT_NE (first.find ("[Xbox] Found Literal Xbox Game (Fixture.Literal)"), std::string::npos) << first;
  EXPECT_NE (first.find ("[Xbox] Found Cached Xbox Game (Fixture.Reference)"), std::string::npos) << first;

  // The cache now holds exactly the keys used; an unchanged repository leaves it alone.
  const std::string kept  = ovtest::ReadFileText (cache);
  const FILETIME    stamp = WriteXboxTime (cache);
  const std::string second = RunUntilListed ();
  EXPECT_NE (second.find ("[Xbox] Found Cached Xbox Game (Fixture.Reference)"), std::string::npos);
  EXPECT_EQ (ovtest::ReadFileText (cache), kept);
  const FILETIME after = WriteXboxTime (cache);
  EXPECT_EQ (CompareFileTime (&stamp, &after), 0) << "not written again";
}

TEST_F (NaroXbox, AJumpListStartOutsideTheFamilyGrammarIsRefused)
{
  MakeFile (m_dir / L"appxmanifest.xml", "<Package/>");
  MakeFile (m_dir / L"game.exe");
  auto logs = [&] { return XboxText (m_dir / L"NARO_launcher.log") + XboxText (m_dir / L"NARO.log"); };
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_dir / m_name, L"\"" + m_dir / L"game.exe" + L"\" NARO_XboxApp=Bad';calc;'!0", m_dir.path ()));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return logs ().find ("The Xbox Instant Play launch failed!") != std::string::npos; }, 40s))
    << logs ();
  EXPECT_NE (logs ().find ("is no package family name"), std::string::npos);
  p.kill ();
  p.wait (10s);
}
