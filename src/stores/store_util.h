// Helpers shared by the store scanners: path forms, registry texts, environment expansion,
// shell link files and the desktop shortcuts made of them, and the artwork rule of the
// records whose covers come from their own artwork folder.
//
// Index:
//   NARO_Store_NormalizePath / JoinPath / LastComponent ... path forms
//   naro_store_registry_ops_s ............................. the registry calls (tests feed them)
//   NARO_Store_ReadRegSZ / OpenKey / EnumSubkeys .......... registry reads through those calls
//   NARO_Store_ExpandEnvironment .......................... %VAR% expansion
//   NARO_Store_ParseShellLink ............................. .lnk bytes -> target and strings
//   NARO_Store_ListShortcuts / ChooseShortcut ............. executable shortcuts of folders
//   NARO_Store_ResolveArtworkFile ......................... user file, store cover, exe icon
//   NARO_Store_IsSafeFolderName ........................... a store name usable as one folder
//
// Nothing here keeps state but the registry calls, which are set before scanners run.
#pragma once

#include "utility/games/naro_app_record.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


// ---- Paths ----------------------------------------------------------------------------

// Trims blanks, tabs and double quotes (all blank -> ""; trimBlanks false keeps them),
// turns "/" into "\", resolves "." and ".." lexically and drops trailing backslashes while
// longer than 3 characters ("C:\" stays).
std::wstring NARO_Store_NormalizePath (std::wstring_view path, bool trimBlanks = true);

// The base normalised, joined with rel ("/" -> "\", leading backslashes dropped) and
// normalised again; "" for an empty base, the base when nothing of rel remains.
std::wstring NARO_Store_JoinPath (std::wstring_view base, std::wstring_view rel, bool trimBlanks = true);

// The text after the last "\" or "/" (the whole text without one).
std::wstring NARO_Store_LastComponent (std::wstring_view path);

// Case-insensitive (ASCII letters) search.
bool NARO_Store_ContainsI  (std::wstring_view text, std::wstring_view needle);
bool NARO_Store_EndsWithI  (std::wstring_view text, std::wstring_view suffix);
bool NARO_Store_EqualsI    (std::wstring_view a, std::wstring_view b);

// ---- Registry -------------------------------------------------------------------------

// The registry calls of the scanners; a test puts its own in place to feed values and
// answers (ERROR_MORE_DATA races, missing keys) that a real registry cannot stage.
struct naro_store_registry_ops_s
{
  LSTATUS (WINAPI *openKey)  (HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY out);
  LSTATUS (WINAPI *enumKey)  (HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                              LPWSTR cls, LPDWORD clsChars, PFILETIME writeTime);
  LSTATUS (WINAPI *getValue) (HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type,
                              PVOID data, LPDWORD bytes);
  LSTATUS (WINAPI *closeKey) (HKEY key);
};
void                             NARO_Store_SetRegistryOps (const naro_store_registry_ops_s* ops);  // null: the real calls
const naro_store_registry_ops_s& NARO_Store_RegistryOps    (void);

// A REG_SZ value of key (or of its subKey; null for the key itself): "" when its size
// cannot be read or is under 2 bytes, or when reading fails; a value that grows while it
// is read is asked for again (4 attempts at most).  Cut at its first NUL.
std::wstring NARO_Store_ReadRegSZ (HKEY key, const wchar_t* subKey, const wchar_t* value);

// A REG_SZ (or REG_EXPAND_SZ) value of key read straight from the registry, of any
// length and with or without its terminating NUL (cut at the first one); nothing when it
// is absent, of another type or will not read.
std::optional<std::wstring> NARO_Store_ReadRegText (HKEY key, const wchar_t* value);

// Opens root\subKey with sam; the key or null.
HKEY NARO_Store_OpenKey  (HKEY root, const wchar_t* subKey, REGSAM sam);
void NARO_Store_CloseKey (HKEY key);

struct naro_store_subkey_s
{
  std::wstring name;
  uint64_t     write_time = 0;   // FILETIME, high half << 32 | low half
};
// The subkeys of key in enumeration order (names up to 255 characters); an entry whose
// enumeration fails is skipped.
std::vector<naro_store_subkey_s> NARO_Store_EnumSubkeys (HKEY key);

enum class NARO_SubkeyOrder { FirstFirst, LastFirst };
// Opens each subkey of key with sam and passes it to visit, which must not close it; a
// subkey that does not enumerate or open is skipped.  LastFirst walks from the last
// index down, the order the stores' scanners list their entries in.
void NARO_Store_ForEachSubkey (HKEY key, REGSAM sam, NARO_SubkeyOrder order,
                               const std::function<void (const std::wstring& name, HKEY subkey)>& visit);

// ---- Hosts ------------------------------------------------------------------------------

// The machine-wide key of configuration values that override built-in hosts.
constexpr wchar_t NARO_Store_MachineConfigKey [] = L"SOFTWARE\\Halvern\\Orvane";

// "https://host[:port]", or "http://" for the loopback hosts 127.0.0.1, ::1 and localhost
// only; no path, no user part.
bool NARO_Store_IsAllowedOrigin (std::wstring_view origin);

// The REG_SZ value of NARO_Store_MachineConfigKey (HKLM, the 64-bit view, so that both
// builds read one value); "" when missing.
std::wstring NARO_Store_ReadMachineValue (const wchar_t* value);

// ---- Environment ----------------------------------------------------------------------

// ExpandEnvironmentStringsW of a text holding "%"; the text itself otherwise or on failure.
std::wstring NARO_Store_ExpandEnvironment (const std::wstring& text);

// ---- Shell links ------------------------------------------------------------------------

constexpr size_t NARO_ShellLinkHeaderSize = 0x4C;
constexpr size_t NARO_ShellLinkMinBytes   = 76;
constexpr size_t NARO_ShellLinkMaxBytes   = 1048576;

struct naro_shell_link_s
{
  std::wstring target;          // LinkInfo paths, else the environment block's target
  std::wstring relative_path;
  std::wstring working_dir;
  std::wstring arguments;
};
// False when the bytes are no shell link or a structure runs past their end.
bool NARO_Store_ParseShellLink (const void* data, size_t size, naro_shell_link_s& out);

struct naro_shortcut_s
{
  std::wstring name;            // file name without ".lnk"
  std::wstring target;          // expanded and normalised; an ".exe"
  std::wstring working_dir;     // expanded and normalised; may be empty
  std::wstring arguments;       // as stored
};
// Walks each folder recursively, in order: every ".lnk" (any case) of 76 to 1048576
// bytes that points at an executable (not under "\__Installer\" or "\EAInstaller\") and
// at a target not listed before.  Unreadable folders and files are skipped; malformed
// links are logged.
std::vector<naro_shortcut_s> NARO_Store_ListShortcuts (const std::vector<std::wstring>& folders);

// The shortcut into folder (an existing target below it) whose name is one of names
// (case-insensitive), else the first such shortcut; null without one or without a folder.
const naro_shortcut_s* NARO_Store_ChooseShortcut (const std::wstring& folder, const std::vector<std::wstring>& names,
                                                   const std::vector<naro_shortcut_s>& shortcuts);

// ---- Store launches -----------------------------------------------------------------------

// Whether a record whose client can take the launch starts option directly: an option that
// is not the store's own does; otherwise, unless Instant Play is ignored, the game's own
// choice decides (1 always, 0 the store's setting, any other value never).
bool NARO_Store_FollowsInstantPlay (app_record_s& record, bool ignoreInstantPlay, app_record_s::launch_config_s* option);

// After a store client took the launch of request: under the collection's lock, marks the
// record running for NARO_StoreLaunchHoldMs and adds the jump-list entry (the option's
// executable as its icon; the service only for a global injection).
void NARO_Store_RecordClientLaunch (app_record_s& record, const app_record_s::launch_request_s& request,
                                    const std::wstring& title, const std::wstring& path, const std::wstring& arguments,
                                    const std::wstring& folder);

// Starts a store client that takes the launch of request (program, arguments, working
// directory; empty: program's folder) and records it as above.  The start is followed in a
// hand-off launch slot: when the client cannot be started, the running scan ends the hold
// and the game no longer shows as running.  False when the start worker could not begin.
bool NARO_Store_StartClient (app_record_s& record, const app_record_s::launch_request_s& request, const std::wstring& title,
                             const std::wstring& program, const std::wstring& arguments, const std::wstring& directory);

// ---- Artwork ----------------------------------------------------------------------------

// The artwork of a record whose folder holds its store cover: a user file of the kind
// (*found tells), else for covers (kind 1) "cover-original.jpg" when present (*storeCover
// set), else for icons (kind 0) the icon of launch option 0's executable extracted into
// "icon-original.png"; "" when there is none.
std::wstring NARO_Store_ResolveArtworkFile (app_record_s& record, int kind, bool* found, bool* storeCover);

// Two cover lookups combined: 0 when either saved one, else 2 when either failed, else 1.
int NARO_Store_CombineCoverResults (int first, int second);

// A cover looked up by a game's title ("search/" and the encoded title) into target:
// 1 without a query for a title of full stops only (or empty) or an empty target, else
// the lookup's answer (0 saved, 1 no usable cover, 2 failed).
int NARO_Store_LookUpCoverByName (const std::string& title, const std::wstring& target);

// ---- Names ------------------------------------------------------------------------------

// True when a store's name (UTF-8) can name one folder below a data folder: not empty
// after trimming, no \ / : * ? " < > | or control character, and not "." or "..".
bool NARO_Store_IsSafeFolderName (std::string_view name);
