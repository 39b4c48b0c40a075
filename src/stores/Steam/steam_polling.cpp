// The GUI thread's polls of the Steam library folders and of the active Steam account,
// and the current user id.  See steam_library.h.
//
// Each library's "steamapps" folder has a change watch that joins no wait list: it is
// tested when a frame is drawn anyway.  A change starts a quiet period; once no further
// change came for NARO_STEAM_QUIET_MS the folder is rescanned, and the window timer
// (NARO_TIMER_STEAM_LIBRARY + index, a little longer) only wakes the idle loop for it.
#include "stores/Steam/steam_library.h"

// The notification window and its timer ids are the shell's.
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/games/naro_app_record.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_registry_settings.h"

namespace
{
  constexpr const wchar_t* kActiveProcessKey = L"SOFTWARE\\Valve\\Steam\\ActiveProcess";

  bool _ReadDword (HKEY key, const wchar_t* name, DWORD& out)
  {
    DWORD type = 0, value = 0, size = sizeof (value);
    if (RegQueryValueExW (key, name, nullptr, &type, reinterpret_cast<BYTE*> (&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof (value))
      return false;
    out = value;
    return true;
  }
}

bool NARO_SteamLibrary::PollLibraryChanges (HWND notify)
{
  const wchar_t* first = nullptr;
  const int      count = GetLibraries (&first);
  if (notify == nullptr || count == 0 || ! initialScanDone.load () || ! TryEnterCriticalSection (&m_libraryLock))
    return false;

  const uint32_t now     = NARO_FrameClock32 ();
  const uint32_t frame   = NARO_UIFrameNumber.load ();
  bool           changed = false;

  for (int i = 0; i < count; ++i)
  {
    steam_library_s& lib = libraries [i];
    if (lib.frame_stamp == 0)
    {
      swprintf_s (lib.steamapps_path, NARO_STEAM_PATH_MAX + 1, L"%s\\steamapps", first + i * NARO_STEAM_PATH_BUFFER);
      lib.timer_id = NARO_TIMER_STEAM_LIBRARY + static_cast<uint64_t> (i);
    }

    if (! lib.watch.isRegistered ())
    {
      if (lib.steamapps_path [0] != L'\0')
        lib.watch.registerNotify (lib.steamapps_path, NARO_Tab_None, FALSE, NARO_STEAM_FOLDER_FILTER);
    }
    else if (WaitForSingleObject (lib.watch.handle, 0) == WAIT_OBJECT_0)
    {
      FindNextChangeNotification (lib.watch.handle);
      lib.last_change = now != 0 ? now : 1;  // 0 means "nothing pending"
      SetTimer (notify, static_cast<UINT_PTR> (lib.timer_id), NARO_STEAM_QUIET_TIMER_MS, nullptr);
    }

    bool rescan = lib.frame_stamp == 0;
    if (lib.last_change != 0 && static_cast<uint32_t> (now - lib.last_change) > NARO_STEAM_QUIET_MS)
    {
      KillTimer (notify, static_cast<UINT_PTR> (lib.timer_id));
      lib.last_change = 0;
      rescan          = true;
    }

    if (rescan)
    {
      lib.frame_stamp = frame;
      const int before = lib.manifest_count;
      lib.vfs.reset ();
      lib.manifest_count = ScanManifestFolder (*lib.vfs.root, lib.steamapps_path);
      if (lib.manifest_count != before)
        changed = true;
    }
  }

  LeaveCriticalSection (&m_libraryLock);
  return changed;
}

bool NARO_SteamLibrary::PollActiveUserChanges (app_list_t* apps, std::set<std::string>* tickets)
{
  if (m_userWatch == nullptr)
    m_userWatch = std::make_unique<NARO_RegistryWatch> (HKEY_CURRENT_USER, kActiveProcessKey, L"SteamActiveUser", FALSE,
                                                        REG_NOTIFY_CHANGE_LAST_SET);
  if (! m_userWatch->isSignaled () && ! m_forceRead)
    return false;
  m_forceRead = false;

  const uint32_t previousUser = m_activeUser.load ();
  const uint32_t previousPid  = m_clientPid.load ();
  uint32_t       user         = previousUser;
  uint32_t       pid          = previousPid;

  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, kActiveProcessKey, 0, KEY_READ, &key) == ERROR_SUCCESS)
  {
    NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
    DWORD                  value    = 0;
    if (_ReadDword (key, L"ActiveUser", value))
      user = value;
    if (user != 0 && user != static_cast<uint32_t> (settings.iSteamUser))
    {
      settings.iSteamUser = static_cast<int> (user);
      settings.regKVSteamUser.putValue (static_cast<int> (user));
    }
    else if (user == 0)
      user = static_cast<uint32_t> (settings.iSteamUser);
    if (_ReadDword (key, L"pid", value))
      pid = value;
    RegCloseKey (key);
  }
  m_activeUser = user;
  m_clientPid  = pid;

  const bool changed = user != previousUser || pid != previousPid;
  if (changed && apps != nullptr && tickets != nullptr)
  {
    LOG_INFO << "The Steam user or client changed (user " << user << ", process " << pid << "); reading the user's configuration again.";
    PreloadUserLocalConfig (user, *apps, *tickets);
    PreloadUserSharedConfig (user, *apps);
    // Which launch options the user can use depends on the user's owned content.
    for (const app_list_entry_t& entry : *apps)
      if (entry.second)
      {
        for (auto& [id, option] : entry.second->launch_configs)
          option.branch_ok = -1;
        for (auto& [id, option] : entry.second->launch_configs_pending)
          option.branch_ok = -1;
      }
  }
  return changed;
}

uint32_t NARO_SteamLibrary::GetCurrentUserID (void)
{
  const uint32_t user = m_activeUser.load ();
  return user != 0 ? user : static_cast<uint32_t> (NARO_RegistrySettings::GetInstance ().iSteamUser);
}

// ---- Free functions: the process library ---------------------------------------------------

bool NARO_Steam_PollLibraryChanges (void)
{
  return NARO_SteamLibrary::GetInstance ().PollLibraryChanges (NARO_Notify_hWnd);
}

bool NARO_Steam_PollActiveUserChanges (app_list_t* apps, std::set<std::string>* tickets)
{
  return NARO_SteamLibrary::GetInstance ().PollActiveUserChanges (apps, tickets);
}

uint32_t NARO_Steam_GetCurrentUserID (void)
{
  return NARO_SteamLibrary::GetInstance ().GetCurrentUserID ();
}
