// A refresh swapped into the list while a game is selected: the swap frees the records it
// replaces or removes, and nothing of the tab may reach them afterwards.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/ui_harness.h>
#include <stores/Steam/steam_appinfo.h>
#include <tabs/library/library_list.h>
#include <utility/games/naro_library_worker.h>

#include <new>

using namespace libtest;

namespace
{
  int g_callsAfterDeath = 0;

  // What a destroyed record's memory turns into: the same layout, every operation the tab
  // calls on a record counted.  Its memory is never given back, so a stale pointer reaches
  // this instead of freed memory.
  struct DeadRecord : TestRecord
  {
    DeadRecord (void) : TestRecord (0) { }
    bool         NeedsStoreData  (void) const override { ++g_callsAfterDeath; return true; }
    void         LoadStoreData   (void) override { ++g_callsAfterDeath; }
    std::wstring GetInstallPath  (void) const override { ++g_callsAfterDeath; return L"C:\\dead"; }
    void         PollRunningState (uint32_t) override { ++g_callsAfterDeath; }
  };

  struct WatchedRecord : TestRecord
  {
    using TestRecord::TestRecord;
    static void operator delete (void* p)
    {
      static_assert (sizeof (DeadRecord) <= sizeof (WatchedRecord));
      new (p) DeadRecord ();
    }
  };

  std::shared_ptr<TestRecord> Watched (uint32_t id, const std::string& name)
  {
    std::shared_ptr<TestRecord> r (new WatchedRecord (id));
    r->store        = NARO_Store_Custom;
    r->title_raw    = name;
    r->storeDataDue = true;
    app_record_s::launch_config_s o;
    o.id = 3;
    r->launch_configs.emplace (3, o);
    return r;
  }

  // Publishes a list as the library worker's final result.
  void PublishFinal (app_list_t list)
  {
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    c.refresh             = std::make_unique<library_refresh_s> ();
    c.refresh->state      = 1;
    c.refresh->collection = &c;
    c.refresh->apps       = std::move (list);
    c.refresh->finalReady = true;
  }
}

TEST (LibrarySwap, NoRecordPointerOutlivesTheSwap)
{
  ovtest::UiHarness ui;
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  auto savedReader = std::move (c.appInfo);
  auto other    = MakeRecord (1, "Other");
  auto selected = Watched (2, "Selected");
  ListScope scope ({ other, selected });
  NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
  NARO_Lib_SetLastSelected (Key (*selected));
  sel.key    = Key (*selected);
  sel.record = selected.get ();
  NARO_LaunchRequest.config = &selected->launch_configs.at (3);
  g_callsAfterDeath = 0;

  // The selected game comes back changed: its record is replaced (and freed).
  auto replacement = Watched (2, "Selected, renamed");
  PublishFinal ({ { other->title_raw, other }, { replacement->title_raw, replacement } });
  selected.reset ();
  NARO_Lib_FrameState frame;
  NARO_Lib_SwapIn (frame);
  EXPECT_EQ (g_callsAfterDeath, 0);
  EXPECT_EQ (sel.record, replacement.get ());
  EXPECT_EQ (NARO_LaunchRequest.config, &replacement->launch_configs.at (3)) << "the same option of the new record";
  EXPECT_TRUE (sel.refreshPending);

  // Then it is gone: its record is freed and no option of it is left to launch.
  sel.refreshPending = false;
  PublishFinal ({ { other->title_raw, other } });
  replacement.reset ();
  NARO_Lib_FrameState second;
  NARO_Lib_SwapIn (second);
  EXPECT_EQ (g_callsAfterDeath, 0);
  EXPECT_TRUE (sel.record == nullptr || sel.record == other.get ());
  EXPECT_EQ (NARO_LaunchRequest.config, nullptr);

  c.appInfo = std::move (savedReader);
}
