#include "utility/games/naro_gaming_collection.h"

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
    if (slot.iAppID == 0)
    {
      slot.iAppID      = static_cast<int> (app_id);
      slot.iPlatformID = store;
      return &slot;
    }
  }
  return nullptr;
}

void NARO_GamingCollection::ReleaseLaunchSlot (launch_slot_s& slot)
{
  HANDLE p = slot.hProcess.exchange (nullptr);
  if (p != nullptr)
    CloseHandle (p);
  HANDLE w = slot.hWorkerThread.exchange (nullptr);
  if (w != nullptr)
    CloseHandle (w);
  slot.dwProcessID.store (0);
  slot.iReturnCode.store (-1);
  std::lock_guard<std::recursive_mutex> lock (GetInstance ().mutex);
  slot.iPlatformID = -1;
  slot.iAppID      = 0;
}
