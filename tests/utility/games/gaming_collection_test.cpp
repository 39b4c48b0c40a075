/*
 * Checks how the collection indexes, sorts and replaces its games, and how it loads and releases
 * its placeholder images. Lists reach the collection the way a refresh delivers them: a finished
 * library_refresh_s is put in place and SwapInPopulatedGames takes it over. Textures are fakes
 * with a visible reference count, so each handover between loader, record, collection and release
 * queue can be checked by number. The release queue, the texture loader and the exit flag are
 * shared by the whole process, so tests that touch them have to put them back.
 */
#include "harness/launcher/library_test_support.h"

#include <utility/ov_utility/naro_process_state.h>
#include <tabs/library/library_cover.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/games/naro_library_worker.h>

#include <algorithm>

using librarytest::Entry;
using librarytest::FakeView;
using librarytest::Game;
using librarytest::SettingsScope;

// IndexApp writes the sort key and the number of leading characters skipped into the record, and
// adds the key to the search index. With articles ignored, "The Witcher 3" is upper-cased, loses
// the 4 characters of "THE " and is indexed as "WITCHER 3". An article counts only with a space
// behind it, so "Theatre" stays whole.
TEST (GamingCollection, NameFormsAndSearchIndex)
{
  SettingsScope settings;
  struct Case { const char* name; bool ignore; const char* key; uint64_t skip; const char* why; };
  const Case cases [] = {
    { "The Witcher 3",  true,  "WITCHER 3",     4, "THE and its space go" },
    { "Theatre Tale",   true,  "THEATRE TALE",  0, "no space after THE" },
    { "An Ode",         true,  "ODE",           3, "A does not match (N follows), AN does" },
    { "A Hat in Time",  true,  "HAT IN TIME",   2, "A and its space" },
    { "The Witcher 3",  false, "THE WITCHER 3", 0, "setting off keeps the article" },
    { "Half-Life: 2!",  false, "HALFLIFE 2",    0, "punctuation dropped" },
    { "\xC3\x84rger",   false, "RGER",          0, "bytes of multi-byte characters dropped" },
    { "\xE6\x97\xA5\xE6\x9C\xAC", false, "",    0, "nothing ASCII left" },
  };
  for (const Case& c : cases)
  {
    settings.s.bLibraryIgnoreArticles = c.ignore;
    // A new index for each case keeps a title indexed earlier from answering for this one.
    Trie trie;
    app_list_entry_t e = Entry (Game (NARO_Store_Custom, 1, c.name));
    NARO_GamingCollection::IndexApp (e, trie);
    EXPECT_EQ (e.second->sort_key, c.key) << c.why;
    EXPECT_EQ (e.second->sort_skip, c.skip) << c.why;
    EXPECT_EQ (e.second->name, c.name) << c.why;
    const std::string key = c.key;
    EXPECT_EQ (trie.HasPrefix (key), ! key.empty ()) << c.why;
    if (! key.empty ())
    {
      EXPECT_TRUE (trie.HasPrefix (key.substr (0, 1))) << "every prefix is indexed: " << c.why;
    }
    // One character more than the key must not match. For an empty key this asks for "Q" alone,
    // which an untouched index cannot hold.
    EXPECT_FALSE (trie.HasPrefix (key + "Q")) << c.why;
    if (key.empty ())
    {
      for (const auto& child : trie.root.children)
        EXPECT_FALSE (child) << "an empty key adds nothing: " << c.why;
    }
  }
  settings.s.bLibraryIgnoreArticles = false;
  app_list_entry_t e = Entry (Game (NARO_Store_Custom, 1, "Caf\xC3\xA9"));
  // The index is not looked at here; the temporary lives until the end of this statement, which is
  // long enough for the call.
  NARO_GamingCollection::IndexApp (e, *std::make_unique<Trie> ());
  EXPECT_EQ (e.second->name_upper, "CAF\xC3\xA9") << "bytes of 0x80 and above stay as they are";
}

TEST (GamingCollection, SortOrder)
{
  SettingsScope settings;
  NARO_GamingCollection c;
  struct G { const char* name; int pin; int fav; const char* cat; int uses; const char* used; };
  // A pin of -1 hands the decision to the store's value, so the pins in effect are Charlie 3, Golf
  // 2 and Delta 1. Bravo's own 0 means not pinned. Golf also has a category, but the pinned group
  // comes first and the category does not move it.
  const G games [] = {
    { "Alpha",   -1, 0, "",     5, "1700000300" },
    { "Bravo",    0, 0, "RPG",  1, "170000040" },   // a prefix of Foxtrot's: sorts after it
    { "Charlie", -1, 3, "",     0, "1700000100" },  // pinned by its store
    { "Delta",    1, 9, "",     2, "1700000200" },  // own pin 1 wins over the store's 9
    { "Echo",    -1, 0, "Aaa",  9, "" },
    { "Foxtrot", -1, 0, "RPG",  1, "1700000400" },
    { "Golf",     2, 0, "Zed",  0, "" },
    { "",        -1, 0, "",     0, "" },             // empty key first
  };
  auto make = [&] ()
  {
    app_list_t list;
    for (const G& g : games)
    {
      auto r = Game (NARO_Store_Custom, static_cast<uint32_t> (list.size () + 1), g.name);
      r->metadata.Pin = g.pin;
      r->storeFavorite = g.fav;
      r->metadata.Category = g.cat;
      r->metadata.Uses = g.uses;
      r->metadata.Used = g.used;
      list.push_back (Entry (r));
      // IndexApp is called for the sort key it leaves in the record; the index itself is thrown
      // away.
      Trie t;
      NARO_GamingCollection::IndexApp (list.back (), t);
    }
    std::reverse (list.begin (), list.end ());  // the sort must not depend on the input order
    return list;
  };
  auto names = [] (const app_list_t& list)
  {
    std::vector<std::string> out;
    for (const auto& e : list)
      out.push_back (e.first);
    return out;
  };

  struct Case { int mode; std::vector<std::string> order; const char* why; };
  // Only the order inside a group changes with the mode. Bravo and Foxtrot both have 1 use, so
  // mode 1 falls back to their names, while mode 2 puts Foxtrot first because its time is the
  // later one. The unnamed game leads Alpha by name but follows it in the other two modes, having
  // neither uses nor a time.
  const Case cases [] = {
    { 0, { "Charlie", "Golf", "Delta", "Echo", "Bravo", "Foxtrot", "", "Alpha" },
      "pins high first, then categories by name, then the rest by name" },
    { 1, { "Charlie", "Golf", "Delta", "Echo", "Bravo", "Foxtrot", "Alpha", "" },
      "most played inside each group" },
    { 2, { "Charlie", "Golf", "Delta", "Echo", "Foxtrot", "Bravo", "Alpha", "" },
      "last played inside each group, never played last" },
  };
  for (const Case& k : cases)
  {
    settings.s.iLibrarySort = k.mode;
    app_list_t list = make ();
    c.SortApps (list);
    EXPECT_EQ (names (list), k.order) << k.why;
  }
}

namespace
{
  // Publishes a list as a finished refresh would, then swaps it in.
  bool _SwapIn (NARO_GamingCollection& c, app_list_t list)
  {
    // A new refresh is needed for each call, because the final swap-in frees the one before. The
    // list must be in place and finalReady set before SwapInPopulatedGames is called.
    c.refresh             = std::make_unique<library_refresh_s> ();
    c.refresh->state      = 1;
    c.refresh->collection = &c;
    c.refresh->apps       = std::move (list);
    c.refresh->finalReady = true;
    bool changed = false;
    c.SwapInPopulatedGames (&changed);
    EXPECT_FALSE (c.IsRefreshing ()) << "the final swap-in frees the refresh";
    return changed;
  }

  // Takes over the one reference that comes with each queued object, releases it and returns how
  // many there were. Tests use it both to count what was queued and to leave the queue empty.
  size_t _DrainReleaseQueue (void)
  {
    size_t n = 0;
    while (IUnknown* o = NARO_ResourcesToFree.pop ())
    {
      o->Release ();
      ++n;
    }
    return n;
  }
}

TEST (GamingCollection, SwapInKeepsUnchangedGames)
{
  gamestest::CapturedLog log;
  NARO_GamingCollection c;
  // Objects left over from earlier tests would otherwise be counted in the checks below.
  _DrainReleaseQueue ();
  FakeView icon, thumb, cover, goneIcon;

  auto a = Game (NARO_Store_Steam, 10, "A", L"C:\\A", "Steam");
  auto b = Game (NARO_Store_Custom, 10, "B", L"C:\\B");  // same app id, other store
  auto d = Game (NARO_Store_Custom, 20, "D", L"C:\\D");
  d->icon.view = goneIcon.view ();
  // Two references stand for the test's own and the one held by the record. The count must fall to
  // 1 once the removed game's icon has been released.
  goneIcon.refs = 2;

  EXPECT_TRUE (_SwapIn (c, { Entry (a), Entry (b), Entry (d) }));
  EXPECT_TRUE (log.contains ("Library refresh: 3 added, 0 removed, 0 kept, 0 replaced (first library).", ovlog::verbose));
  EXPECT_TRUE (c.IsLibraryLoaded ());

  // The same games again (new objects from a scan): the old objects stay.
  auto a2 = Game (NARO_Store_Steam, 10, "A", L"C:\\A", "Steam");
  auto b2 = Game (NARO_Store_Custom, 10, "B", L"C:\\B");
  auto d2 = Game (NARO_Store_Custom, 20, "D", L"C:\\D");
  // Games are matched by store and app id together, so the two games numbered 10 stay apart. With
  // equal contents and order nothing counts as changed, and the new objects are dropped in favour
  // of the old ones.
  EXPECT_FALSE (_SwapIn (c, { Entry (a2), Entry (b2), Entry (d2) }));
  EXPECT_TRUE (log.contains ("Library refresh: 0 added, 0 removed, 3 kept, 0 replaced (unchanged).", ovlog::verbose));
  EXPECT_EQ (c.games [0].second.get (), a.get ());
  EXPECT_EQ (c.games [2].second.get (), d.get ());
  EXPECT_EQ (_DrainReleaseQueue (), 0u) << "kept games keep their textures";

  // Reordered only: everything kept, but the list changed.
  EXPECT_TRUE (_SwapIn (c, { Entry (Game (NARO_Store_Custom, 20, "D", L"C:\\D")), Entry (Game (NARO_Store_Steam, 10, "A", L"C:\\A", "Steam")),
                             Entry (Game (NARO_Store_Custom, 10, "B", L"C:\\B")) }));
  EXPECT_TRUE (log.contains ("Library refresh: 0 added, 0 removed, 3 kept, 0 replaced.", ovlog::verbose));

  // A renamed game is replaced and takes the icon and thumbnail, not the cover; its
  // running state carries over.  A removed game's textures go to the release queue.
  a->icon.view      = icon.view ();
  a->thumbnail.view = thumb.view ();
  a->cover.view     = cover.view ();
  a->thumbnail.path = L"thumb.png";
  icon.refs = thumb.refs = cover.refs = 2;
  a->status.running = 1;
  a->status.pid     = 4242;
  b->icon.state = 1;  // loading, no texture yet
  auto a3 = Game (NARO_Store_Steam, 10, "A (renamed)", L"C:\\A", "Steam");
  // B keeps its name but has another install folder, which is enough to have it replaced.
  auto b3 = Game (NARO_Store_Custom, 10, "B", L"C:\\B2");
  auto zero = Game (NARO_Store_Custom, 0, "Zero");
  // D is missing from this list and counts as the one removed game; A and B are the two replaced.
  EXPECT_TRUE (_SwapIn (c, { Entry (a3), Entry (b3), Entry (zero) }));
  EXPECT_TRUE (log.contains ("Library refresh: 0 added, 1 removed, 0 kept, 2 replaced.", ovlog::verbose))
    << "app id 0 takes part in no count";
  EXPECT_EQ (a3->icon.view, icon.view ());
  EXPECT_EQ (a3->icon.state, 2);
  EXPECT_EQ (a3->thumbnail.view, thumb.view ());
  EXPECT_EQ (a3->thumbnail.path, L"thumb.png");
  EXPECT_EQ (a3->cover.view, nullptr);
  EXPECT_EQ (a3->status.running, 1);
  EXPECT_EQ (a3->status.pid, 4242u);
  // A load still in progress is carried over as state 1 without a texture, whereas the finished
  // icon of A arrived as state 2 with its view.
  EXPECT_EQ (b3->icon.state, 1);
  EXPECT_EQ (b3->icon.view, nullptr);

  IUnknown* queued = NARO_ResourcesToFree.pop ();
  EXPECT_EQ (queued, static_cast<IUnknown*> (&goneIcon)) << "the removed game's icon";
  if (queued != nullptr)
    queued->Release ();
  EXPECT_EQ (_DrainReleaseQueue (), 0u);
  EXPECT_EQ (goneIcon.refs, 1);
  // The collection is declared before the fake views and so outlives them, with a3 still in its
  // list. Resetting here leaves these records with no pointer to a fake that is about to go.
  a->cover.reset ();
  a3->icon.reset ();
  a3->thumbnail.reset ();

  EXPECT_EQ (c.FindRecordByKey ({ NARO_Store_Custom, 10 }), b3.get ());
  EXPECT_EQ (c.FindRecordByKey ({ NARO_Store_Custom, 0 }), nullptr) << "app id 0 is never found";
}

TEST (GamingCollection, PopulateGamesIsRefusedWhileARefreshIsInFlight)
{
  NARO_GamingCollection c;
  // This refresh is never marked ready, so it stands for one whose scan is still running.
  // PopulateGames must leave that very object in place, and the swap-in must neither take a list
  // from it nor free it.
  c.refresh = std::make_unique<library_refresh_s> ();
  library_refresh_s* inFlight = c.refresh.get ();
  EXPECT_FALSE (c.PopulateGames ());
  EXPECT_EQ (c.refresh.get (), inFlight);
  EXPECT_FALSE (c.IsPopulatedGamesReady ());
  bool changed = false;
  c.SwapInPopulatedGames (&changed);
  EXPECT_TRUE (changed) << "set first, whatever happens";
  EXPECT_TRUE (c.IsRefreshing ());
  c.refresh.reset ();
}

namespace
{
  // These live outside the tests because the loader is a plain function and can reach only
  // globals. Each counts one reference of its own, so 1 means that nobody else holds it.
  FakeView s_patron, s_cover, s_small;
  NARO_GamingCollection* s_releaseDuringLoad = nullptr;

  bool _FakeLoader (int kind, uint32_t appId, const std::wstring& file, app_record_s*, library_texture_s& out, const library_thumbnail_params_s*)
  {
    EXPECT_EQ (appId, NARO_FrameworkSteamAppId);
    if (s_releaseDuringLoad != nullptr)
      s_releaseDuringLoad->ReleaseTextures ();
    FakeView& v = file == L"patreon.png" ? s_patron : file == L"ov_boxart.png" ? s_cover : s_small;
    EXPECT_EQ (kind, file == L"patreon.png" ? 2 : 3);
    // The caller receives a reference of its own together with the view; without this the later
    // release would take away the fake's own.
    v.AddRef ();
    out.srv = v.view ();
    return true;
  }
}

// textureState goes from 0 (nothing loaded) over 1 (loading) and 2 (loaded, waiting) to 3
// (applied). The thread only gets as far as 2; ApplyTextureResults then moves the loaded images to
// the active members. StartLibraryTexturesThread returns the state it found, so 0 means that a
// load was begun and 2 that none was needed.
TEST (GamingCollection, PlaceholderTextures)
{
  librarytest::NotifyWindow notify;
  NARO_GamingCollection::SetTextureLoader (_FakeLoader);
  {
    NARO_GamingCollection c;
    EXPECT_EQ (c.StartLibraryTexturesThread (), 0);
    // The load runs on another thread, so the test has to wait for state 2 before it looks at any
    // result.
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return c.textureState.load () == 2; }, std::chrono::seconds (20)));
    EXPECT_EQ (c.StartLibraryTexturesThread (), 2) << "loads once";
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return notify.refreshPosts () == 1; }, std::chrono::seconds (20)));
    EXPECT_EQ (c.patronTexture, nullptr) << "not applied before the GUI asks";
    c.ApplyTextureResults ();
    EXPECT_EQ (c.textureState.load (), 3);
    EXPECT_EQ (c.patronTexture, s_patron.view ());
    EXPECT_EQ (c.smallCoverPlaceholder, s_small.view ());
    EXPECT_EQ (s_patron.refs, 2) << "the collection holds one reference";

    c.ReleaseTextures ();
    EXPECT_EQ (c.textureState.load (), 0);
    EXPECT_EQ (c.patronTexture, nullptr);
    // One each for the patron image, the cover and the small cover. Their counts drop only when
    // the queue is emptied, so the drain must come before the check on refs.
    EXPECT_EQ (_DrainReleaseQueue (), 3u) << "the active ones go through the release queue";
    EXPECT_EQ (s_patron.refs, 1);

    // A load that ends after a release keeps nothing.
    s_releaseDuringLoad = &c;
    // Setting the state by hand and calling the load directly runs it on this thread, so the
    // release falls exactly inside a load. The release sets the state back to 0, which tells the
    // load that its results are no longer wanted.
    c.textureState = 1;
    c.LoadEmbeddedTextures ();
    s_releaseDuringLoad = nullptr;
    EXPECT_EQ (c.textureState.load (), 0);
    EXPECT_EQ (c.loadedPatron, nullptr);
    EXPECT_EQ (s_patron.refs, 1) << "its references were dropped";

    // The library tab's answer to a new graphics device: release, then load again.
    EXPECT_EQ (c.StartLibraryTexturesThread (), 0);
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return c.textureState.load () == 2; }, std::chrono::seconds (20)));
    c.ApplyTextureResults ();
    EXPECT_EQ (c.coverPlaceholder, s_cover.view ());
    c.ReleaseTextures ();
    EXPECT_EQ (_DrainReleaseQueue (), 3u);
  }
  // The loader belongs to the class and not to one collection, so the fake has to be taken out for
  // later tests. This comes after the block, when the collection that used it is gone.
  NARO_GamingCollection::SetTextureLoader (nullptr);
}

namespace
{
  int s_loads = 0;
  bool _LeavingLoader (int, uint32_t, const std::wstring&, app_record_s*, library_texture_s&, const library_thumbnail_params_s*)
  {
    // The count shows how many images were begun; returning false means that this one produced
    // nothing either.
    ++s_loads;
    NARO_ExitRequested = true;  // the launcher leaves while the first image loads
    return false;
  }
}

// The placeholders' thread begins no further image once the launcher leaves.
TEST (GamingCollection, PlaceholderTexturesStopOnceTheLauncherLeaves)
{
  NARO_GamingCollection::SetTextureLoader (_LeavingLoader);
  {
    NARO_GamingCollection c;
    c.textureState = 1;
    s_loads = 0;
    c.LoadEmbeddedTextures ();
    // The flag is global, so it is cleared straight after the load, before any check; left set, it
    // would stop the loads of later tests.
    NARO_ExitRequested = false;
    EXPECT_EQ (s_loads, 1) << "the two others are not begun";
    EXPECT_EQ (c.loadedCover, nullptr);
    EXPECT_EQ (c.loadedSmallCover, nullptr);
  }
  NARO_GamingCollection::SetTextureLoader (nullptr);
}
