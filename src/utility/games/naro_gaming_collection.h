// The game collection: so far only its launch table and its mutex, which the instant
// launch claims and fills.  The list, the search index and the running-state scan
// join this class.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

struct launch_slot_s
{
  std::atomic<uint32_t> app_id     { 0 };        // 0: free
  std::atomic<int32_t>  store_id   { -1 };
  std::atomic<HANDLE>   worker     { nullptr };  // the thread that performs the launch
  std::atomic<HANDLE>   process    { nullptr };
  std::atomic<uint32_t> process_id { 0 };
  std::atomic<int32_t>  result     { -1 };       // above 0: the launch worker failed

  // Frees the slot; a handle still held is closed.
  void Release (void);
};

class NARO_GamingCollection
{
public:
  static constexpr int LaunchSlotCount = 15;

  static NARO_GamingCollection& GetInstance (void);

  // The first free slot, claimed for (app id, store); null when all are busy.
  launch_slot_s* ClaimLaunchSlot (uint32_t app_id, int32_t store);

  launch_slot_s         launch_slots [LaunchSlotCount];
  launch_slot_s         spare_slot;  // outside the table; the running-state scan never visits it
  std::recursive_mutex  mutex;       // guards the list, the search index and the records' running state
};
