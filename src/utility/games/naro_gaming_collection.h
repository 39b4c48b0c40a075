// The game collection: so far only its launch table and its mutex, which the instant
// launch claims and fills.  The list, the search index and the running-state scan
// join this class.
#pragma once

#include "utility/ov_utility/naro_process_launch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct app_record_s;

// One launch in progress: app id (0: free), store, the worker thread, the process, its id
// and the worker's result.  The launching code fills handles and ids by atomic exchange;
// the running-state scan releases the slot.
using launch_slot_s = process_launch_s;

class NARO_GamingCollection
{
public:
  static constexpr int LaunchSlotCount = 15;

  static NARO_GamingCollection& GetInstance (void);

  // The first free slot, claimed for (app id, store) under the collection mutex; null
  // when all are busy (or for app id 0, which would read as free).
  launch_slot_s* ClaimLaunchSlot (uint32_t app_id, int32_t store);
  // Frees a slot: closes the handles it holds and empties it.
  static void    ReleaseLaunchSlot (launch_slot_s& slot);

  // The library: (key text, record) pairs, swapped in only on the GUI thread.
  std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>> games;

  // The running-state scan (naro_collection_running.cpp): one pass over the system's
  // processes and the launch slots that publishes the records' running state.  Called
  // only on the library tab's refresh thread.
  void RefreshRunningApps (std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>& apps);

  std::atomic<bool>     steam_client_running { false };  // "steam.exe" was seen by the last process scan
  uint32_t              running_scan_start = 0;          // frame clock when the last process scan began
  uint32_t              running_scan_end   = 0;          // and when it ended

  launch_slot_s         launch_slots [LaunchSlotCount];
  launch_slot_s         spare_slot;  // outside the table; the running-state scan never visits it
  std::recursive_mutex  mutex;       // guards the list, the search index and the records' running state
};
