/*
 * Exercises the metadata database of a NARO_GamingCollection: the JSON model in its metadata
 * member and the db.json file at metadataPath. Apart from the parsing of launch references, the
 * tests build a MetaFixture, put a state into the model or the file, call the MetaDB methods and
 * compare return values, model, bytes on disk and captured log. The model may be null, an object
 * or discarded, and the tests pin down which calls go through in which state. The central rule is
 * that a user's file which could not be read is not written over.
 */
#include "harness/launcher/library_test_support.h"

#include <utility/games/naro_metadata_db.h>

using json = nlohmann::json;
using librarytest::DataFolder;
using librarytest::Game;

namespace
{
  // Unix time in seconds that the collection takes as the present. The cover miss cases are
  // offsets from it, and the text "1700000000" there equals it, so that case fails for its type
  // and not for its age.
  int64_t s_now = 1700000000;
  int64_t _FixedClock (void) { return s_now; }

  // A collection of its own over a db.json in a temp data folder, with a fixed clock.
  struct MetaFixture
  {
    // The clock is set through a free function and not on the collection, so it would outlive the
    // fixture if the destructor did not put nullptr back. Members are built before this body runs,
    // which is why path can be handed on here.
    MetaFixture (void)
    {
      NARO_Library_SetUnixClock (_FixedClock);
      c.metadataPath = path;
    }
    ~MetaFixture (void) { NARO_Library_SetUnixClock (nullptr); }
    std::string file (void) const { return ovtest::ReadFileText (path); }

    // Declaration order counts: path is computed from data, and destruction runs backwards, so the
    // collection goes before its folder and the log capture ends last.
    gamestest::CapturedLog log;
    DataFolder             data;
    std::wstring           path = data.assets (L"db.json");
    NARO_GamingCollection  c;
  };
}

TEST (MetadataDb, FileTextForm)
{
  MetaFixture f;
  // Stores and keys are given out of alphabetical order, and the accent as a JSON escape, so the
  // text below proves that the file comes out sorted by key with plain UTF-8 for the accent.
  f.c.metadata = json::parse (R"({"Steam":{"220":{"Pin":-1,"Name":"Caf\u00e9"}},"Epic":{"b":{"Uses":2}}})");
  // The byte 0xFF cannot occur in valid UTF-8, and a strict dump of such a text throws. The write
  // must succeed all the same, with the byte replaced by U+FFFD, the three bytes EF BF BD in the
  // expected text.
  f.c.metadata ["Custom"]["1"]["Name"] = std::string ("bad \xFF byte");
  ASSERT_TRUE (f.c.MetaDB_WriteFile ());
  EXPECT_EQ (f.file (),
             "{\n"
             "  \"Custom\": {\n    \"1\": {\n      \"Name\": \"bad \xEF\xBF\xBD byte\"\n    }\n  },\n"
             "  \"Epic\": {\n    \"b\": {\n      \"Uses\": 2\n    }\n  },\n"
             "  \"Steam\": {\n    \"220\": {\n      \"Name\": \"Caf\xC3\xA9\",\n      \"Pin\": -1\n    }\n  }\n"
             "}\n");
  EXPECT_TRUE (f.log.contains ("Successfully wrote persistent metadata (3 items) to JSON file.", ovlog::info));
}

TEST (MetadataDb, AFailedReplaceLeavesNoTemporaryFile)
{
  MetaFixture f;
  // A folder under the name db.json lets the temporary file be written but makes the replacing
  // step fail, which is the path where a leftover ".tmp" could stay behind.
  ASSERT_TRUE (CreateDirectoryW (f.path.c_str (), nullptr)) << "a folder in the way of db.json";
  f.c.metadata = json::object ();
  EXPECT_FALSE (f.c.MetaDB_WriteFile ());
  EXPECT_FALSE (ovtest::FileExists (f.path + L".tmp"));
  EXPECT_TRUE (f.log.contains ("Could not replace ", ovlog::error));
  RemoveDirectoryW (f.path.c_str ());
}

TEST (MetadataDb, ADiscardedModelRefusesEveryWrite)
{
  MetaFixture f;
  ASSERT_TRUE (ovtest::WriteFileText (f.path, "{\"keep\":{}}"));
  // A discarded value is what nlohmann's parser gives for bad input when exceptions are off. It
  // differs from null, which the update and cover miss tests use as a valid start for a new
  // database.
  f.c.metadata = json (json::value_t::discarded);
  auto game = Game (NARO_Store_Custom, 5, "G");
  EXPECT_FALSE (f.c.MetaDB_WriteFile ());
  EXPECT_FALSE (f.c.MetaDB_UpdateApp (game.get (), true));
  EXPECT_FALSE (f.c.MetaDB_SetCategoryName ("A", "B"));
  f.c.MetaDB_SetCoverMiss (game.get (), "igdb");
  EXPECT_FALSE (f.c.MetaDB_IsCoverMiss (game.get (), "igdb", true));
  EXPECT_EQ (f.file (), "{\"keep\":{}}");
  // Counts exact matches, so a second log line from one of the refused calls, or a line from the
  // cover miss calls, would break the total of 3.
  size_t refusals = 0;
  for (const ovlog::Record& r : f.log.records ())
    refusals += r.message == "Could not write metadata to JSON file as the metadata had been discarded." ? 1 : 0;
  EXPECT_EQ (refusals, 3u) << "write, update and rename say so; a cover miss is refused silently";
}

TEST (MetadataDb, UpdateAppRewritesTheEntry)
{
  MetaFixture f;
  auto game = Game (NARO_Store_Custom, 5, "G");
  game->metadata.Name     = "Mine";
  game->metadata.Uses     = 3;
  game->metadata.Used     = "1699999999";
  game->metadata.Category = "RPG";
  game->metadata.Pin      = 2;

  // No file, no model yet: the update makes both.
  ASSERT_TRUE (f.c.MetaDB_UpdateApp (game.get (), true));
  // Compares whole objects, so a surplus key such as InstantPlay fails just as a missing one does.
  // CPU, CPUCached and Hidden were not set above and come out as 0, 0 and -1. The update was
  // called with true and the file is read back here; the cases below pass false and look at the
  // model.
  EXPECT_EQ (json::parse (f.file ()) ["Custom"]["5"],
             json::parse (R"({"Name":"Mine","CPU":0,"CPUCached":0,"Hidden":-1,"Uses":3,"Used":"1699999999","Category":"RPG","Pin":2})"));

  // The stored text is the entry as it stands before the update. A null expectMisses means that
  // CoverMisses must be absent afterwards.
  struct Case { const char* stored; bool instant; bool withDefault; const char* expectMisses; const char* why; };
  const Case cases [] = {
    { R"({"AutoStop":2,"CoverMisses":{"igdb":1}})", false, false, R"({"igdb":1})", "misses kept, AutoStop gone" },
    { R"({"CoverMisses":"yesterday"})",             false, false, nullptr,          "misses that are no object go" },
    { R"({})",                                       true,  false, nullptr,          "InstantPlay for stores that have it" },
    { R"({})",                                       false, true,  nullptr,          "DefaultLaunch when one is set" },
  };
  for (const Case& c : cases)
  {
    f.c.metadata ["Custom"]["5"] = json::parse (c.stored);
    game->instantPlay            = c.instant;
    // InstantPlay is 1 in all four cases, so whether the key appears depends on game->instantPlay
    // alone: the first case has the value 1 and still gets no key.
    game->metadata.InstantPlay   = 1;
    game->metadata.DefaultLaunch = c.withDefault ? app_record_s::launch_ref_s { "User", "a.exe", "-x", "Mine" }
                                                 : app_record_s::launch_ref_s ();
    ASSERT_TRUE (f.c.MetaDB_UpdateApp (game.get (), false)) << c.why;
    const json& e = f.c.metadata ["Custom"]["5"];
    EXPECT_FALSE (e.contains ("AutoStop")) << c.why;
    EXPECT_EQ (e.contains ("InstantPlay"), c.instant) << c.why;
    EXPECT_EQ (e.contains ("DefaultLaunch"), c.withDefault) << c.why;
    if (c.withDefault)
    {
      EXPECT_EQ (e ["DefaultLaunch"], json::parse (R"({"Source":"User","Exe":"a.exe","Args":"-x","Desc":"Mine"})"));
    }
    if (c.expectMisses != nullptr)
    {
      EXPECT_EQ (e ["CoverMisses"], json::parse (c.expectMisses)) << c.why;
    }
    else
    {
      EXPECT_FALSE (e.contains ("CoverMisses")) << c.why;
    }
  }

  // Indexing a JSON array with a text key makes nlohmann throw. The caller must see false and a
  // logged error instead of the exception.
  f.c.metadata ["Custom"] = json::array ();
  EXPECT_FALSE (f.c.MetaDB_UpdateApp (game.get (), false)) << "a store member that is no object";
  EXPECT_TRUE (f.log.contains ("Error occurred when trying to update the JSON metadata for 5", ovlog::error));
}

TEST (MetadataDb, CoverMissWindow)
{
  MetaFixture f;
  auto game = Game (NARO_Store_Custom, 5, "G");
  struct Case { json when; bool current; const char* why; };
  // The window is 7 * 86400 = 604800 seconds and open at both ends: an age of 604799 still counts,
  // 604800 does not, and the same limits hold for times ahead of the clock. The unsigned case
  // matters because nlohmann's parser stores non-negative integers as unsigned, so that is the
  // form a time has after being read from the file.
  const Case cases [] = {
    { s_now - 604799, true,  "6 days 23:59:59 ago" },
    { s_now - 604800, false, "7 days ago" },
    { s_now + 604799, true,  "within the window ahead" },
    { s_now + 604800, false, "too far in the future" },
    { static_cast<uint64_t> (s_now), true, "an unsigned integer counts too" },
    { static_cast<double> (s_now), false, "a floating-point time never counts" },
    { "1700000000",   false, "a text never counts" },
  };
  for (const Case& c : cases)
  {
    // Lists of two whose first element is a text become object members, so this builds
    // {"Custom":{"5":{"CoverMisses":{"igdb":when}}}}. With a single source stored, both queries
    // below have to give the same answer.
    f.c.metadata = json { { "Custom", { { "5", { { "CoverMisses", { { "igdb", c.when } } } } } } } };
    EXPECT_EQ (f.c.MetaDB_IsCoverMiss (game.get (), "igdb", false), c.current) << c.why;
    EXPECT_EQ (f.c.MetaDB_HasCoverMisses (game.get ()), c.current) << c.why;
  }
  EXPECT_TRUE (f.log.contains ("Not looking up the igdb cover of Custom game 5: none was found within the last 7 days.",
                               ovlog::verbose));

  // Recording a miss writes it now; clearing reports whether a current one existed.
  f.c.metadata = nullptr;
  // Starting from a null model, the call has to create the store, the entry and CoverMisses before
  // it can put the time in. The stored time equals the clock, an age of 0, so the clearing that
  // follows finds a current miss and returns true.
  f.c.MetaDB_SetCoverMiss (game.get (), "pcgw");
  EXPECT_EQ (json::parse (f.file ()) ["Custom"]["5"]["CoverMisses"]["pcgw"], s_now);
  EXPECT_TRUE (f.c.MetaDB_ClearCoverMisses (game.get ()));
  EXPECT_FALSE (json::parse (f.file ()) ["Custom"]["5"].contains ("CoverMisses"));
  EXPECT_FALSE (f.c.MetaDB_ClearCoverMisses (game.get ())) << "nothing left to clear";
}

TEST (MetadataDb, CategoryRename)
{
  MetaFixture f;
  // "Old" stands in two stores and "Other" beside it in one, so the checks show that a rename
  // crosses stores and leaves different names alone.
  f.c.metadata = json::parse (R"({"Steam":{"1":{"Category":"Old"},"2":{"Category":"Other"}},"Epic":{"x":{"Category":"Old"}}})");
  EXPECT_FALSE (f.c.MetaDB_SetCategoryName ("", "New"));
  EXPECT_FALSE (ovtest::FileExists (f.path)) << "an empty old name changes nothing";

  ASSERT_TRUE (f.c.MetaDB_SetCategoryName ("Old", "New"));
  EXPECT_EQ (f.c.metadata ["Steam"]["1"]["Category"], "New");
  EXPECT_EQ (f.c.metadata ["Epic"]["x"]["Category"], "New");
  EXPECT_EQ (f.c.metadata ["Steam"]["2"]["Category"], "Other");

  // With the file deleted first, its presence after the next call proves that this call wrote it.
  DeleteFileW (f.path.c_str ());
  ASSERT_TRUE (f.c.MetaDB_SetCategoryName ("Other", "Other"));
  EXPECT_TRUE (ovtest::FileExists (f.path)) << "renaming to the same name still writes";

  // An empty new name is accepted although an empty old one is refused. This works on "New", so it
  // relies on the rename of "Old" further up.
  ASSERT_TRUE (f.c.MetaDB_SetCategoryName ("New", ""));
  EXPECT_EQ (f.c.metadata ["Steam"]["1"]["Category"], "") << "removed, key kept";
}

TEST (MetadataDb, DefaultLaunchReferences)
{
  struct Case { const char* json_; const char* source; const char* exe; const char* why; };
  // Source decides about the whole reference: when it is not accepted, Exe is dropped too, as
  // "b.exe" is in the lower-case "platform" case. With an accepted source, a bad Exe such as 7
  // costs that member alone.
  const Case cases [] = {
    { R"({"Source":"User","Exe":"a.exe","Args":"-x","Desc":"d"})", "User",     "a.exe", "a user option" },
    { R"({"Source":"Platform","Exe":"b.exe"})",                    "Platform", "b.exe", "missing members read empty" },
    { R"({"Source":"platform","Exe":"b.exe"})",                    "",         "",      "sources are case-sensitive" },
    { R"({"Source":"NARO","Exe":7})",                              "NARO",     "",      "a member that is no text reads empty" },
    { R"(["User"])",                                               "",         "",      "no object" },
  };
  for (const Case& c : cases)
  {
    const auto ref = app_record_s::launch_ref_s::FromJSON (json::parse (c.json_));
    EXPECT_EQ (ref.Source, c.source) << c.why;
    EXPECT_EQ (ref.Exe, c.exe) << c.why;
  }
}

TEST (MetadataDb, LoadingKeepsTheUsersFile)
{
  MetaFixture f;
  struct Case { const char* text; bool bak; const char* why; };
  const Case cases [] = {
    { "{\"Steam\":{\"1\":{\"Name\":\"x\"}}}", false, "a database" },
    { "{\"Steam\":",                           true,  "invalid JSON is set aside" },
    { "[{\"Steam\":{}}]",                      true,  "a valid file that is no object is set aside too" },
  };
  for (const Case& c : cases)
  {
    // Removes the backup of the previous round, so one found after the load was made by this load.
    DeleteFileW ((f.path + L".bak").c_str ());
    ASSERT_TRUE (ovtest::WriteFileText (f.path, c.text));
    f.c._MetaDB_Load ();
    EXPECT_TRUE (f.c.MetaDB_IsUsable ()) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (f.path + L".bak"), c.bak ? c.text : "") << c.why;
    // Setting aside is a move and not a copy: the text is found under ".bak" and db.json is gone.
    // The model is then null, yet usable, so a new database can begin.
    EXPECT_EQ (ovtest::FileExists (f.path), ! c.bak) << c.why;
    EXPECT_EQ (f.c.metadata.is_null (), c.bak) << c.why;
  }

  // A file that exists but cannot be opened: nothing may be written over it.
  ASSERT_TRUE (ovtest::WriteFileText (f.path, "{\"Steam\":{}}"));
  // Share mode 0 makes other attempts to open the file fail while this handle is held, so the load
  // meets a file that exists but cannot be read.
  HANDLE held = CreateFileW (f.path.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  f.c._MetaDB_Load ();
  EXPECT_FALSE (f.c.MetaDB_IsUsable ());
  EXPECT_FALSE (f.c.MetaDB_WriteFile ());
  // Has to come before the file is read back, since the exclusive handle would block that read as
  // well.
  CloseHandle (held);
  EXPECT_EQ (f.file (), "{\"Steam\":{}}");
  f.c._MetaDB_Load ();
  EXPECT_TRUE (f.c.MetaDB_IsUsable ()) << "a later load that works makes it usable again";
  EXPECT_TRUE (f.c.metadata.is_object ());

  // Only a missing file starts a new database.
  f.c.metadata = json (json::value_t::discarded);
  DeleteFileW (f.path.c_str ());
  f.c._MetaDB_Load ();
  EXPECT_TRUE (f.c.MetaDB_IsUsable ());
}

TEST (MetadataDb, AnUnreadableFileThatCannotBeSetAsideIsNeverWritten)
{
  // A folder holds the ".bak" name, so the unreadable file cannot be moved aside: it stays,
  // and nothing writes over it for the rest of the run, whatever the model holds later.
  MetaFixture f;
  ASSERT_TRUE (ovtest::WriteFileText (f.path, "{\"Steam\":"));
  ASSERT_TRUE (CreateDirectoryW ((f.path + L".bak").c_str (), nullptr));
  f.c._MetaDB_Load ();
  EXPECT_FALSE (f.c.MetaDB_IsUsable ());
  EXPECT_TRUE (f.log.contains ("Could not set the unreadable ", ovlog::error));
  // A discarded model would be refused for its own sake. With a good one in place, the refusals
  // below can come only from what the failed load left behind.
  f.c.metadata = json::object ();
  f.c.metadata ["Steam"]["1"]["Name"] = "new";
  EXPECT_FALSE (f.c.MetaDB_WriteFile ());
  auto game = Game (NARO_Store_Custom, 5, "G");
  EXPECT_FALSE (f.c.MetaDB_UpdateApp (game.get (), true));
  EXPECT_EQ (f.file (), "{\"Steam\":") << "the user's file was replaced";
  RemoveDirectoryW ((f.path + L".bak").c_str ());
}
