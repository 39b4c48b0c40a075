// The Epic launcher's catalogue cache and the launcher's own copy of it.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/file_size.h>
#include <harness/log_capture.h>
#include <stores/Epic/epic_catalog.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;
using nlohmann::json;

namespace
{
  // Three of the six members are usable: game1, addon1 and plain. The others have no title, an
  // image entry that is not an object, or a member that is not an object at all. game1 has two
  // tall images to show which one is taken.
  const char* kCatalog = R"({"items":{
    "game1":  {"item":{"title":"Game One","mainGameItem":null,
               "keyImages":[{"type":"Thumbnail","url":"t"},{"type":"DieselGameBoxTall","url":"tall-1"},{"type":"DieselGameBoxTall","url":"tall-2"}]}},
    "addon1": {"item":{"title":"Add-on","mainGameItem":{"id":"game1"}}},
    "plain":  {"item":{"title":"Plain"}},
    "untitled": {"item":{"keyImages":[]}},
    "badimage": {"item":{"title":"Bad","keyImages":[5]}},
    "notobj": 3
  }})";

  // Each test starts with nothing held in memory and a freshly written catalogue in its own
  // folder. The reset does not remove the program's own cache in the data folder, so a test can
  // reset midway to imitate a new start.
  class EpicCatalog : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_Epic_ResetCatalog ();
      path = dir / L"catalog-cache.json";
      ovtest::WriteFileText (path, kCatalog);
    }
    void TearDown (void) override { NARO_Epic_ResetCatalog (); }
    // Moves the file's last write time by delta, in units of 100 ns, and leaves the contents
    // alone. This separates a change of time from a change of bytes.
    static void Touch (const std::wstring& file, uint64_t delta)
    {
      HANDLE h = CreateFileW (file.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      FILETIME ft;
      GetFileTime (h, nullptr, nullptr, &ft);
      // FILETIME is two 32-bit halves. Adding through the 64-bit view carries an overflow of the
      // low half into the high one.
      ULARGE_INTEGER u { { ft.dwLowDateTime, ft.dwHighDateTime } };
      u.QuadPart += delta;
      ft = { u.LowPart, u.HighPart };
      SetFileTime (h, nullptr, nullptr, &ft);
      CloseHandle (h);
    }

    librarytest::DataFolder data;
    ovtest::TempDir         dir { L"epiccat" };
    std::wstring            path;
  };
}

TEST_F (EpicCatalog, ItemsAndTheirShapes)
{
  const epic_catalog_ptr_t c = NARO_Epic_GetCatalog (path);
  ASSERT_TRUE (c);
  EXPECT_EQ (c->size (), 3u) << "members without a title or of another shape are left out";
  // A mainGameItem that is present but null counts as having none.
  EXPECT_FALSE (c->at ("game1").has_main_game_item);
  EXPECT_EQ (c->at ("game1").title, "Game One");
  // The first image of the wanted type wins; the Thumbnail before it is passed over.
  EXPECT_EQ (c->at ("game1").box_tall_url, "tall-1");
  EXPECT_TRUE (c->at ("addon1").has_main_game_item);
  // An item without images is kept, with an empty cover address.
  EXPECT_EQ (c->at ("plain").box_tall_url, "");

  const json own = NARO_Library_ReadCache (NARO_Epic_CatalogCache);
  EXPECT_EQ (own ["path"], OV_WideToUTF8 (path));
  // The saved order is has_main_game_item, title, box_tall_url. A later test edits the title by
  // its index, 1.
  EXPECT_EQ (own ["items"]["game1"], json::array ({ false, "Game One", "tall-1" }));
}

TEST_F (EpicCatalog, ReadOncePerChangeOfTheFile)
{
  const epic_catalog_ptr_t first = NARO_Epic_GetCatalog (path);
  ASSERT_TRUE (first);
  ovtest::LogCapture log;
  // The same pointer shows that the parsed items were handed out again and not rebuilt.
  EXPECT_EQ (NARO_Epic_GetCatalog (path).get (), first.get ());
  EXPECT_TRUE (log.has ("catalog-cache.json is unchanged; using the items read before."));

  const uint64_t before = NARO_Library_ReadCache (NARO_Epic_CatalogCache)["write"].get<uint64_t> ();
  Touch (path, 10000000);   // one second later, the same bytes
  log.clear ();
  const epic_catalog_ptr_t second = NARO_Epic_GetCatalog (path);
  ASSERT_TRUE (second);
  // first is still held, so its address cannot have been reused and a different pointer really
  // means a new object. The bytes are the same, so the write time alone caused the reading.
  EXPECT_NE (second.get (), first.get ());
  EXPECT_TRUE (log.has ("Read catalog-cache.json successfully (3 items)."));
  EXPECT_EQ (NARO_Library_ReadCache (NARO_Epic_CatalogCache)["write"].get<uint64_t> (), before + 10000000);
}

TEST_F (EpicCatalog, AMatchingOwnCacheSparesTheLaunchersFile)
{
  // This call is what writes the own cache that the rest of the test relies on.
  ASSERT_TRUE (NARO_Epic_GetCatalog (path));
  NARO_Epic_ResetCatalog ();   // as at the next start

  // Held open without sharing: reading the launcher's file would fail now.
  HANDLE locked = CreateFileW (path.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (locked, INVALID_HANDLE_VALUE);
  ovtest::LogCapture log;
  const epic_catalog_ptr_t c = NARO_Epic_GetCatalog (path);
  // Closed before the assertions, since a failing ASSERT returns from the test and would leave the
  // file locked.
  CloseHandle (locked);
  ASSERT_TRUE (c);
  EXPECT_EQ (c->at ("game1").box_tall_url, "tall-1");
  EXPECT_TRUE (log.has ("catalog-cache.json is unchanged since it was last read; using the saved items (3)."));

  // An own cache of another file (the launcher's folder moved) is not believed.
  const std::wstring moved = dir / L"moved.json";
  ovtest::CopyFileTo (path, moved);
  json own = NARO_Library_ReadCache (NARO_Epic_CatalogCache);
  own ["path"] = OV_WideToUTF8 (moved);
  // The title Stale marks the saved items. Only the path says they belong to another file, because
  // the saved write time still matches, so seeing Stale below would mean the path was not
  // compared.
  own ["items"]["game1"][1] = "Stale";
  NARO_Library_WriteCache (NARO_Epic_CatalogCache, own);
  // Forces the edited cache to be read from disk; the items in memory would otherwise answer.
  NARO_Epic_ResetCatalog ();
  log.clear ();
  const epic_catalog_ptr_t m = NARO_Epic_GetCatalog (path);
  ASSERT_TRUE (m);
  EXPECT_EQ (m->at ("game1").title, "Game One");
  EXPECT_TRUE (log.has ("Read catalog-cache.json successfully"));
}

TEST_F (EpicCatalog, MissingOrUnreadableFiles)
{
  EXPECT_FALSE (NARO_Epic_GetCatalog (dir / L"missing.json"));
  // Valid JSON, but an array where an object is needed. Nothing has been read in this test before,
  // so there are no earlier items to fall back on and the result is null.
  ovtest::WriteFileText (path, "[1,2,3]");
  ovtest::LogCapture log;
  EXPECT_FALSE (NARO_Epic_GetCatalog (path));
  EXPECT_TRUE (log.has ("catalog_cache is discarded or not an object"));
}

// A catalogue past the reader's cap is refused with its line; the items read before stay.
TEST_F (EpicCatalog, ACatalogueOverTheCapKeepsTheItemsReadBefore)
{
  const epic_catalog_ptr_t first = NARO_Epic_GetCatalog (path);
  ASSERT_TRUE (first);
  // One byte over the cap, the smallest size that must be refused.
  ASSERT_TRUE (ovtest::SetFileSize (path, NARO_ReadCap_Catalogue + 1));
  ovtest::LogCapture log;
  const epic_catalog_ptr_t after = NARO_Epic_GetCatalog (path);
  // The same pointer as before: a refused file does not replace or clear the items in memory.
  EXPECT_EQ (after.get (), first.get ());
  EXPECT_TRUE (log.has ("Refusing to read " + OV_WideToUTF8 (path) + ": " + std::to_string (NARO_ReadCap_Catalogue + 1) + " bytes"));
}
