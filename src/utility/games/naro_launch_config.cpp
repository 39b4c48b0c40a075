// Launch options: validity, descriptions and folders, marker files, and the cached
// launch-behaviour answers (framework disabled, elevation, ignore blacklist).
#include "utility/games/naro_app_record.h"

#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/injection/naro_injection.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_file_detection.h"
#include "utility/games/naro_launch_behaviors.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/injection/naro_injection.h"

#include <shlwapi.h>

#include <cstdio>

using launch_config_s = app_record_s::launch_config_s;

// This text contains "InvalidPath", so an executable filled with it by getExecutable also fails
// the test in _IsInvalidPathText.
static constexpr wchar_t kInvalidPath []        = L"<InvalidPath>";
static constexpr wchar_t kInvalidDescription [] = L"<InvalidDescription>";
static constexpr char    kDenyMarkerText []     = "This file tells Orvane to remain disabled for the executable.";

// Placeholders are at least 11 characters long ("InvalidPath" itself).
static bool _IsInvalidPathText (const std::wstring& s)
{
  return s.size () >= 11 && s.find (L"InvalidPath") != std::wstring::npos;
}

static bool _FileExists (const std::wstring& path)
{
  // Attributes of either kind will do, so a folder with this name counts as existing too.
  return ! path.empty () && GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

static bool _FolderExists (const std::wstring& path)
{
  const DWORD a = path.empty () ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW (path.c_str ());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The path without its last component, as the shell's remove-file-spec does it: a root
// ("C:\", "\\server\share") keeps its backslash.  No length limit.
static std::wstring _RemoveFileSpec (const std::wstring& path)
{
  const size_t p = path.find_last_of (L'\\');
  // Without a backslash, "C:game.exe" gives "C:" and a plain "game.exe" gives an empty string.
  if (p == std::wstring::npos)
  {
    const size_t colon = path.find (L':');
    return colon != std::wstring::npos ? path.substr (0, colon + 1) : std::wstring ();
  }
  // In "C:\game.exe" the last backslash is at index 2; keeping it matters because "C:" alone means
  // the current folder of that drive, not its root.
  if (p == 2 && path.size () > 1 && path [1] == L':')
    return path.substr (0, 3);
  if (p == 0)
    return path.substr (0, 1);
  return path.substr (0, p);
}

std::wstring launch_config_s::getExecutable (void)
{
  // The placeholder is stored in the member itself, and the validity is settled as 0 at the same
  // time, so later calls return the same text.
  if (executable.empty ())
  {
    executable_valid = 0;
    executable       = kInvalidPath;
  }
  return executable;
}

std::string launch_config_s::getExecutableUTF8 (void)
{
  // Converted once and then kept: a later change of `executable` shows here only after
  // executable_utf8 has been emptied. The other UTF-8 getters work the same way.
  if (executable_utf8.empty ())
    executable_utf8 = OV_WideToUTF8 (getExecutable ());
  return executable_utf8;
}

bool launch_config_s::isExecutableValid (void)
{
  // -1 means not yet tested; 0 and 1 are remembered answers.
  if (executable_valid != -1)
    return executable_valid != 0;
  // Only the text is judged here, not the disk. "://" rules out launch options that hold a URL
  // instead of a program.
  const bool invalid = executable.empty () || _IsInvalidPathText (executable) ||
                       executable.find (L"://") != std::wstring::npos;
  if (invalid)
  {
    // An unusable name settles the other two answers as well, so isExecutablePathValid then
    // returns false without looking at the disk.
    executable_exists = 0;
    valid             = 0;
    executable_valid  = 0;
    return false;
  }
  executable_valid = 1;
  return true;
}

std::string launch_config_s::getExecutablePathUTF8 (void)
{
  if (executable_path_utf8.empty ())
    executable_path_utf8 = OV_WideToUTF8 (executable_path);
  return executable_path_utf8;
}

bool launch_config_s::isExecutablePathValid (void)
{
  if (executable_exists != -1)
    return executable_exists != 0;
  const std::wstring path = executable_path;
  const bool ok = ! path.empty () && ! _IsInvalidPathText (path) && PathFileExistsW (path.c_str ()) == 1;
  if (ok)
  {
    executable_exists  = 1;
    executable_missing = false;
    valid              = 1;
  }
  else
  {
    executable_exists  = 0;
    // `valid` has to be read before the next line clears it: only an option not already marked
    // invalid is reported as missing.
    executable_missing = (valid != 0);
    valid              = 0;
  }
  return ok;
}

void launch_config_s::resetValidity (void)
{
  // Only an option whose file was found missing gets another chance. Setting executable_exists
  // back to -1 makes the next isExecutablePathValid look at the disk again.
  if (! executable_missing)
    return;
  executable_missing = false;
  executable_exists  = -1;
  valid              = 1;
}

std::wstring launch_config_s::getExecutableFolder (void) const
{
  return _RemoveFileSpec (executable_path);
}

std::wstring launch_config_s::getDescription (void)
{
  // An empty description is replaced for good by the executable's name, or by the placeholder if
  // that name is unusable.
  if (description.empty ())
    description = isExecutableValid () ? executable : std::wstring (kInvalidDescription);
  return description;
}

std::string launch_config_s::getDescriptionUTF8 (void)
{
  if (description_utf8.empty ())
    description_utf8 = OV_WideToUTF8 (getDescription ());
  return description_utf8;
}

std::string launch_config_s::getArgumentsUTF8 (void)
{
  if (arguments_utf8.empty ())
    arguments_utf8 = OV_WideToUTF8 (arguments);
  return arguments_utf8;
}

std::wstring launch_config_s::getWorkingDirectory (void) const
{
  // A configured folder is returned unchecked; only the fallback, the executable's own folder, has
  // to exist.
  if (! working_dir.empty ())
    return working_dir;
  const std::wstring folder = getExecutableFolder ();
  return _FolderExists (folder) ? folder : std::wstring ();
}

std::string launch_config_s::getWorkingDirectoryUTF8 (void)
{
  // This converts the configured folder alone, so it stays empty where getWorkingDirectory would
  // fall back to the executable's folder.
  if (working_dir_utf8.empty ())
    working_dir_utf8 = OV_WideToUTF8 (working_dir);
  return working_dir_utf8;
}

std::wstring launch_config_s::_MarkerPath (const wchar_t* stem, std::wstring& cache)
{
  // The cached path is used only once the validity is known, since that decides which of the two
  // forms below applies. Resetting executable_valid to -1 therefore also forces a rebuild.
  if (! cache.empty () && executable_valid != -1)
    return cache;
  if (isExecutableValid ())
  {
    // The file name of `executable` without its extension.
    std::wstring file = executable;
    const size_t slash = file.find_last_of (L"\\/");
    if (slash != std::wstring::npos)
      file.erase (0, slash + 1);
    // Only the last extension goes: "bin\game.win64.exe" gives "game.win64", and the deny marker
    // is then named "Orvane.deny.game.win64".
    const size_t dot = file.find_last_of (L'.');
    if (dot != std::wstring::npos)
      file.resize (dot);
    // The folder comes from the full path and the suffix from `executable`, so executables sharing
    // a folder can have separate markers.
    cache = OV_FormatStringW (L"%ws\\%ws.%ws", _RemoveFileSpec (executable_path).c_str (), stem, file.c_str ());
  }
  else
    cache = OV_FormatStringW (L"%ws\\%ws", install_dir.c_str (), stem);
  return cache;
}

std::wstring launch_config_s::getDenyMarkerPath  (void) { return _MarkerPath (L"Orvane.deny",  deny_marker);  }
std::wstring launch_config_s::getAdminMarkerPath (void) { return _MarkerPath (L"Orvane.admin", admin_marker); }

std::wstring launch_config_s::getBehaviorPath (void)
{
  // Without a usable executable the choice belongs to the install folder, and paths below it
  // inherit it.
  return isExecutableValid () ? executable_path : install_dir;
}

bool launch_config_s::hasAntiCheat (void) const
{
  if (install_dir.empty ())
    return false;
  // A scan with no result yet, or one not finished, counts as no anti-cheat. The answer can change
  // later, which is why callers ask again instead of storing it.
  const NARO_FileDetection::result_ptr r = NARO_FileDetection::Request (install_dir, true);
  return r && r->status == NARO_FileDetection::StatusDone && r->HasKind (NARO_FileDetection::AntiCheat);
}

void launch_config_s::refreshBlacklistState (void)
{
  const std::wstring path = getBehaviorPath ();
  int32_t service = NARO_LaunchBehaviors_Read (path, false).service;
  if (service != NARO_Service_Disabled && _FileExists (getDenyMarkerPath ()))
  {
    // A deny marker next to the executable moves into the registry, even over "allowed".
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift,
                                NARO_Service_Disabled);
    service = NARO_Service_Disabled;
  }
  // The pair (blacklisted, service_default) becomes (1, 0) for disabled, (0, 1) for no choice and
  // (0, 0) for an explicit "allowed".
  blacklisted     = (service == NARO_Service_Disabled) ? 1 : 0;
  service_default = (service == NARO_Service_NoChoice) ? 1 : 0;
}

bool launch_config_s::isEffectivelyDisabled (void)
{
  if (blacklisted == -1 || service_default == -1)
    refreshBlacklistState ();
  // Anti-cheat disables only where neither the path nor a parent has made a choice; "allowed"
  // outranks it.
  return blacklisted == 1 || (service_default == 1 && hasAntiCheat ());
}

bool launch_config_s::needsDetectionNotice (void)
{
  if (blacklisted == -1 || service_default == -1)
    refreshBlacklistState ();
  // True only while anti-cheat is the sole reason for being disabled, as any stored choice makes
  // service_default 0.
  return blacklisted == 0 && service_default == 1 && hasAntiCheat ();
}

bool launch_config_s::setBlacklisted (bool disable)
{
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  // Done before the early return below, so the global entry is lifted even if the option already
  // counts as enabled.
  if (! disable)
    injection.UnblacklistExecutable (executable_path);

  // The comparison uses the effective state, so asking to disable an option that anti-cheat
  // already disables writes nothing.
  if (disable == isEffectivelyDisabled ())
    return disable;

  const std::wstring path   = getBehaviorPath ();
  const std::wstring marker = getDenyMarkerPath ();
  if (disable)
  {
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift,
                                NARO_Service_Disabled);
    FILE* f = _wfopen (marker.c_str (), L"w+");
    if (f != nullptr)
    {
      fputs (kDenyMarkerText, f);
      fclose (f);
    }
    else
      LOG_WARNING << "Could not create " << marker;
    // The global blacklist is the fallback where the marker could not be written.
    injection.BlacklistExecutable (executable_path);
  }
  else
  {
    // The path's own choice is cleared first, so the read that follows shows what the parents say.
    // "Allowed" is written only if a parent or anti-cheat would still disable it: with 3 on the
    // parent folder, the read returns 3 and the path gets 1.
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift,
                                NARO_Service_NoChoice);
    if (NARO_LaunchBehaviors_Read (path, false).service == NARO_Service_Disabled || hasAntiCheat ())
      NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift,
                                  NARO_Service_Allowed);
    // The marker has to go before the refresh below, which would otherwise find it and write
    // "disabled" again.
    if (_FileExists (marker))
      DeleteFileW (marker.c_str ());
  }
  // The cached answers still describe the state before the writes, and isEffectivelyDisabled
  // reloads them only when they are -1.
  refreshBlacklistState ();
  return isEffectivelyDisabled ();
}

bool launch_config_s::isElevated (bool force)
{
  if (elevated != -1 && ! force)
    return elevated != 0;
  const std::wstring path = getBehaviorPath ();
  int32_t e = NARO_LaunchBehaviors_Read (path, false).elevation;
  // Unlike the deny marker, the admin marker counts only where no choice is stored or inherited,
  // so "not elevated" in the registry wins over it.
  if (e == NARO_Elevation_NoChoice && _FileExists (getAdminMarkerPath ()))
  {
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift,
                                NARO_Elevation_Elevated);
    e = NARO_Elevation_Elevated;
  }
  elevated = (e == NARO_Elevation_Elevated) ? 1 : 0;
  return elevated != 0;
}

bool launch_config_s::setElevated (bool elevate)
{
  if (elevate == isElevated (false))
    return elevate;
  const std::wstring path = getBehaviorPath ();
  if (elevate)
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift,
                                NARO_Elevation_Elevated);
  else
  {
    // Clear first, then look at the inherited answer: an explicit "not elevated" is needed only
    // when a parent folder still says elevated.
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift,
                                NARO_Elevation_NoChoice);
    if (NARO_LaunchBehaviors_Read (path, false).elevation == NARO_Elevation_Elevated)
      NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift,
                                  NARO_Elevation_NotElevated);
    // Deleted before the forced re-read, because with no choice stored isElevated would take the
    // marker as a request and store "elevated" again.
    const std::wstring marker = getAdminMarkerPath ();
    if (_FileExists (marker))
      DeleteFileW (marker.c_str ());
  }
  return isElevated (true);
}

bool launch_config_s::isIgnoringBlacklist (bool force)
{
  if (ignore_blacklist != -1 && ! force)
    return ignore_blacklist != 0;
  // No choice and "off" both give 0; the difference matters only for inheritance, where "off"
  // stops a parent's "on".
  ignore_blacklist = (NARO_LaunchBehaviors_Read (getBehaviorPath (), false).ignore_blacklist == NARO_IgnoreBlacklist_On) ? 1 : 0;
  return ignore_blacklist != 0;
}

bool launch_config_s::setIgnoreBlacklist (bool ignore)
{
  if (ignore == isIgnoringBlacklist (false))
    return ignore;
  const std::wstring path = getBehaviorPath ();
  if (ignore)
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift,
                                NARO_IgnoreBlacklist_On);
  else
  {
    // As with elevation, "off" is stored only if a parent still says "on" once the path's own
    // field is cleared.
    NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift,
                                NARO_IgnoreBlacklist_NoChoice);
    if (NARO_LaunchBehaviors_Read (path, false).ignore_blacklist == NARO_IgnoreBlacklist_On)
      NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift,
                                  NARO_IgnoreBlacklist_Off);
  }
  // Forced, since the cached answer predates the writes above.
  return isIgnoringBlacklist (true);
}
