// The injection service's control (see the header).
#include "naro_injection.h"

#include <shlwapi.h>

#include <cstring>

#include <imgui.h>

#include "utility/games/naro_launch_behaviors.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/ov_utility/naro_standin_report.h"

static void _ServiceStateChanged (void)
{
  if (const auto hook = NARO_ProgramHooks ().serviceStateChanged)
    hook ();
}

NARO_InjectionContext::NARO_InjectionContext (void)
{
  const std::wstring install = NARO_PathCache::GetInstance ().installFolder;
  const auto exists = [] (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; };
  componentsPresent = !install.empty () &&
                      exists (install + L"\\Servlet\\NAROsvc32.exe") && exists (install + L"\\Servlet\\NAROsvc64.exe") &&
                      exists (install + L"\\Orvane32.dll") && exists (install + L"\\Orvane64.dll");
}

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  static NARO_InjectionContext ctx;
  return ctx;
}

void NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop_, bool elevated, int autoStopBehavior)
{
  NARO_StandIn_Report (std::string ("StartStopInject(") + (stop ? "1" : "0") + "," + (autoStop_ ? "1" : "0") + "," +
                       (elevated ? "1" : "0") + "," + std::to_string (autoStopBehavior) + ")");
  LOG_INFO << "[Service] " << (stop ? "stop" : "start") << " requested: auto-stop " << autoStop_
           << ", elevated " << elevated << ", behavior " << autoStopBehavior;
  // The service control is not part of this build: nothing starts, so the service stays
  // shown as stopped.
  if (! stop)
    LOG_WARNING << "[Service] The injection service cannot be started by this build";
  state    = Stopped;
  running  = false;
  autoStop = false;
  _ServiceStateChanged ();
}

void NARO_InjectionContext::_SetAutoStop (bool enable, int behavior)
{
  NARO_StandIn_Report (std::string ("SetAutoStop(") + (enable ? "1" : "0") + "," + std::to_string (behavior) + ")");
  autoStop = enable;
  _ServiceStateChanged ();
}

void NARO_InjectionContext::_LoadUserList (bool whitelist)
{
  NARO_StandIn_Report (std::string ("LoadUserList(") + (whitelist ? "1" : "0") + ")");
}

bool NARO_InjectionContext::_TestServletRunlevel (bool) { return false; }

static void _Recreate (HANDLE& h, const wchar_t* name)
{
  if (h != nullptr)
    CloseHandle (h);
  h = CreateEventW (nullptr, FALSE, FALSE, name);
}
void NARO_InjectionContext::_CreateInjectAckExEvent (void)     { _Recreate (hInjectAckEx, L"Local\\NARO_InjectAckEx"); }
void NARO_InjectionContext::_CreateInjectExitAckExEvent (void) { _Recreate (hInjectExitAckEx, L"Local\\NARO_InjectExitAckEx"); }
void NARO_InjectionContext::StartServiceForForeground (void) { NARO_StandIn_Report ("StartServiceForForeground"); }

bool NARO_InjectionContext::TestUserList (const std::string& path, bool white)
{
  NARO_StandIn_Report (std::string ("TestUserList(") + path + ")");
  const std::vector<std::string>& list = white ? whitelist : blacklist;
  for (const std::string& pattern : list)
    if (_strnicmp (path.c_str (), pattern.c_str (), pattern.size ()) == 0)
      return true;
  return false;
}

bool NARO_InjectionContext::WhitelistPath (const std::string& path)
{
  NARO_StandIn_Report ("WhitelistPath(" + path + ")");
  const size_t p = path.find_last_of ("\\/");
  const std::string folder = (p == std::string::npos) ? path : path.substr (0, p + 1);
  for (const std::string& pattern : whitelist)
    if (_stricmp (pattern.c_str (), folder.c_str ()) == 0)
      return false;
  whitelist.push_back (folder);
  return true;
}

void NARO_InjectionContext::_SaveUserList (bool white, void*)
{
  NARO_StandIn_Report (white ? "_SaveUserList(whitelist)" : "_SaveUserList(blacklist)");
}

bool NARO_InjectionContext::BlacklistExecutable (const std::wstring& path)
{
  NARO_StandIn_Report ("BlacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  blacklist.push_back (OV_WideToUTF8 (path));
  return true;
}

bool NARO_InjectionContext::UnblacklistExecutable (const std::wstring& path)
{
  NARO_StandIn_Report ("UnblacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  const std::string p = OV_WideToUTF8 (path);
  for (auto it = blacklist.begin (); it != blacklist.end (); )
    it = (_stricmp (it->c_str (), p.c_str ()) == 0) ? blacklist.erase (it) : it + 1;
  return true;
}

NARO_InjectionContext::resolved_launch_s NARO_InjectionContext::ResolveServiceFor (const std::wstring& path, const std::wstring&)
{
  // Behaviours only: no blacklist file and no anti-cheat scan yet.
  const launch_behaviors_s b = NARO_LaunchBehaviors_Read (path, false);
  resolved_launch_s r;
  r.disabled            = b.service == NARO_Service_Disabled;
  r.blacklisted         = false;
  r.ignoreBlacklist     = (r.disabled || r.blacklisted) && b.ignore_blacklist == NARO_IgnoreBlacklist_On;
  r.useService          = !(r.disabled || r.blacklisted) || r.ignoreBlacklist;
  r.elevated            = b.elevation == NARO_Elevation_Elevated;
  r.autoStop            = b.auto_stop;
  r.removeSteamAppIdTxt = b.steam_appid_txt == 1;
  LOG_INFO << "Launch behaviors: auto-stop " << b.auto_stop << ", service " << b.service << ", elevation " << b.elevation
           << ", steam_appid.txt " << b.steam_appid_txt << ", blacklist " << b.ignore_blacklist;
  return r;
}

void NARO_InjectionContext::DrawGlobalInjectionControls (void)
{
  ImGui::TextUnformatted (state == Running ? "Running" : "Stopped");
}
void NARO_InjectionContext::_ApplyPendingDllUpdates (void) { NARO_StandIn_Report ("ApplyPendingDllUpdates"); }
void NARO_InjectionContext::_RefreshOVDLLVersions (void)   { NARO_StandIn_Report ("RefreshOVDLLVersions"); }

std::shared_ptr<const naro_ov_versions_s> NARO_InjectionContext::GetVersions (void) const
{
  std::lock_guard<std::mutex> guard (versionsLock);
  return versions;
}

void NARO_InjectionContext::_PublishVersions (std::shared_ptr<const naro_ov_versions_s> v)
{
  std::lock_guard<std::mutex> guard (versionsLock);
  versions = v ? std::move (v) : std::make_shared<naro_ov_versions_s> ();
}
void NARO_InjectionContext::_SetTaskbarOverlay (bool)      { taskbarOverlayApplied = true; }
