#include "utility/games/naro_gaming_collection.h"

void launch_slot_s::Release (void)
{
  HANDLE p = process.exchange (nullptr);
  if (p != nullptr)
    CloseHandle (p);
  HANDLE w = worker.exchange (nullptr);
  if (w != nullptr)
    CloseHandle (w);
  process_id.store (0);
  result.store (-1);
  store_id.store (-1);
  app_id.store (0);
}

NARO_GamingCollection& NARO_GamingCollection::GetInstance (void)
{
  static NARO_GamingCollection collection;
  return collection;
}

launch_slot_s* NARO_GamingCollection::ClaimLaunchSlot (uint32_t app_id, int32_t store)
{
  if (app_id == 0)
    return nullptr;
  std::lock_guard<std::recursive_mutex> lock (mutex);
  for (launch_slot_s& slot : launch_slots)
  {
    uint32_t expected = 0;
    if (slot.app_id.compare_exchange_strong (expected, app_id))
    {
      slot.store_id.store (store);
      return &slot;
    }
  }
  return nullptr;
}
