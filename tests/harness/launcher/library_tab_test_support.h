// Library-tab test support: a list of plain records put into the collection for the life
// of a scope, with the selection, the multi-selection and the filter reset around it.
#pragma once

#include <gtest/gtest.h>

#include <tabs/library/library_launch.h>
#include <tabs/library/library_state.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace libtest
{
  // A record whose store operations are plain values a test sets, and whose launch is
  // recorded instead of started.
  struct TestRecord : app_record_store_s<TestRecord, NARO_Store_Custom>
  {
    explicit TestRecord (uint32_t id) : app_record_store_s (id) { }
    bool requiresExe   = true;
    bool instantAnswer = false;
    int  favorite      = 0;
    bool whileUpdating = false;
    int  launches      = 0;
    int  whitelisted   = 0;
    launch_request_s lastLaunch;
    int  polls         = 0;
    bool storeDataDue  = false;
    int  storeLoads    = 0;
    bool storeLoadFails = false;   // the load runs out of memory

    bool RequiresExecutable (void) const override { return requiresExe; }
    bool LaunchesInstantly  (bool, launch_config_s*) override { return instantAnswer; }
    void Launch             (launch_request_s request) override { ++launches; lastLaunch = request; }
    void EnsureWhitelisted  (launch_config_s*) override { ++whitelisted; }
    int  GetStoreFavorite   (void) const override { return favorite; }
    bool IsUpdating         (void) const override { return whileUpdating; }
    void PollRunningState   (uint32_t) override { ++polls; }
    bool NeedsStoreData     (void) const override { return storeDataDue && ! store_data_loaded; }
    void LoadStoreData      (void) override
    {
      ++storeLoads;
      if (storeLoadFails)
        throw std::bad_alloc ();
      storeDataDue = false;
    }
  };

  inline std::shared_ptr<TestRecord> MakeRecord (uint32_t id, const std::string& name, int32_t store = NARO_Store_Custom)
  {
    auto r = std::make_shared<TestRecord> (id);
    r->store     = store;
    r->title_raw = name;
    return r;
  }

  inline void ResetTabState (void)
  {
    NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
    sel.key = NARO_App_FrameworkKey ();
    sel.category.clear ();
    sel.record = nullptr;
    NARO_Lib_GetMultiSelection () = NARO_Lib_MultiSelection ();
    NARO_Lib_GetListFocusTarget () = NARO_Lib_ListFocusTarget ();
    NARO_Lib_GetFilter () = NARO_Lib_FilterState ();
    NARO_LaunchRequest = NARO_LaunchRequest_s ();
    NARO_PendingLaunch = NARO_PendingLaunch_s ();
    NARO_Lib_LastHovered  = NARO_Lib_LastHovered_s ();
    NARO_Lib_DeferredSort = NARO_Lib_DeferredSort_s ();
  }

  // Puts the records (indexed, in the given order) into the collection's list.
  class ListScope
  {
  public:
    explicit ListScope (const std::vector<std::shared_ptr<TestRecord>>& records)
    {
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      m_saved.swap (c.games);
      c.trie = Trie ();
      for (const auto& r : records)
      {
        c.games.emplace_back (r->title_raw, r);
        NARO_GamingCollection::IndexApp (c.games.back (), c.trie);
      }
      ResetTabState ();
    }
    ~ListScope (void)
    {
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      c.games.swap (m_saved);
      c.trie = Trie ();
      ResetTabState ();
    }
    app_list_t& list (void) { return NARO_GamingCollection::GetInstance ().games; }

  private:
    app_list_t m_saved;
  };

  inline naro_app_key_t Key (const app_record_s& r) { return NARO_App_GetKey (r); }
}
