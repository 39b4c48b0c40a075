// Configuration presets: listings, upkeep and the models they give.
#include "utility/ini_presets/naro_ini_presets.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <exception>

#include "utility/ini_reader/naro_ini_parser.h"
#include "utility/ini_reader/naro_ini_reader.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_text.h"

// Kept as wide text; NARO_UI_IniEditor_BuildPreset converts it to UTF-8 before it parses it like
// the contents of a file.
const wchar_t* const NARO_IniEditor_CompatibilityConfig =
  L"[Orvane.System]\n"
  L"ShowEULA=false\n"
  L"GlobalInjectDelay=0.0\n"
  L"\n"
  L"[API.Hook]\n"
  L"d3d9=true\n"
  L"d3d9ex=true\n"
  L"d3d11=true\n"
  L"OpenGL=true\n"
  L"d3d12=true\n"
  L"Vulkan=true\n"
  L"\n"
  L"[Steam.Log]\n"
  L"Silent=true\n"
  L"\n"
  L"[Input.libScePad]\n"
  L"Enable=false\n"
  L"\n"
  L"[Input.XInput]\n"
  L"Enable=false\n"
  L"UISlot=4\n"
  L"\n"
  L"[Input.Gamepad]\n"
  L"EnableDirectInput7=false\n"
  L"EnableDirectInput8=false\n"
  L"EnableHID=false\n"
  L"EnableNativePS4=false\n"
  L"EnableRawInput=true\n"
  L"AllowHapticUI=false\n"
  L"\n"
  L"[Input.Keyboard]\n"
  L"CatchAltF4=false\n"
  L"BypassAltF4Handler=false\n"
  L"\n"
  L"[Textures.D3D11]\n"
  L"Cache=false";

std::vector<NARO_IniPreset> NARO_IniPresets_Custom;
std::vector<NARO_IniPreset> NARO_IniPresets_BuiltIn;
// Derived from NARO_IniPresets_BuiltIn and refreshed together with it in _RescanBuiltIn.
std::vector<NARO_IniPreset> NARO_IniPresets_Missing;
// Both flags start as true so that the first upkeep fills the lists without waiting for a change
// in the folders.
bool                        NARO_IniPresets_RescanCustom  = true;
bool                        NARO_IniPresets_RescanBuiltIn = true;
NARO_DirectoryWatch         NARO_IniPresets_CustomWatch;
NARO_DirectoryWatch         NARO_IniPresets_GlobalWatch;

namespace
{
  // Name changes cover files that are added, removed or renamed. Writes matter too, because a file
  // that gains its first contents becomes listable.
  constexpr DWORD PRESET_WATCH_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
  // Also the size of the read buffer in _SmallFileListed, so no larger size may be passed there.
  constexpr DWORD LARGEST_MARK_BYTES  = 4;

  // Here n is the length of everything that was read, so a match means that nothing follows the
  // mark: EF BB BF alone matches, while EF BB BF 41 has n = 4 and does not.
  bool _IsByteOrderMark (const uint8_t* b, DWORD n)
  {
    if (n == 3) return b [0] == 0xEF && b [1] == 0xBB && b [2] == 0xBF;
    if (n == 2) return (b [0] == 0xFF && b [1] == 0xFE) || (b [0] == 0xFE && b [1] == 0xFF);
    if (n == 4) return (b [0] == 0xFF && b [1] == 0xFE && b [2] == 0 && b [3] == 0) ||
                       (b [0] == 0 && b [1] == 0 && b [2] == 0xFE && b [3] == 0xFF);
    return false;
  }

  // A file of 1 to 4 bytes is listed when it can be read and is not only a mark.
  bool _SmallFileListed (const std::wstring& path, DWORD size)
  {
    // Sharing for writing lets the open succeed while another program still has the file open to
    // write it.
    HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    uint8_t bytes [LARGEST_MARK_BYTES] = { };
    DWORD read = 0;
    const BOOL ok = ReadFile (file, bytes, size, &read, nullptr);
    CloseHandle (file);
    // Nothing read means the file was emptied after the folder was listed, so it is treated like
    // any empty file.
    if (! ok || read == 0)
      return false;
    return ! _IsByteOrderMark (bytes, read);
  }

  // Registers the watch when needed, then rescans at most once per call: a signalled watch comes
  // first, the flag second. The rescan function clears the flag itself, so a rescan caused by the
  // watch also settles a pending request.
  void _Rescan (NARO_DirectoryWatch& watch, const std::wstring& folder, bool& flag, void (*rescan) (void))
  {
    if (! watch.isRegistered () && ! folder.empty ())
      watch.registerNotify (folder, NARO_Tab_None, FALSE, PRESET_WATCH_FILTER);
    if (watch.isRegistered () && NARO_DirectoryWatch::isSignaledHandle (watch.handle))
      rescan ();
    else if (flag)
      rescan ();
    // A folder that cannot be watched is tried again on the next draw.
    if (watch.handle == INVALID_HANDLE_VALUE)
      watch.path.clear ();
  }

  void _RescanCustom (void)
  {
    NARO_IniPresets_RescanCustom = false;
    NARO_IniPresets_Custom = NARO_IniPresets_Enumerate (NARO_IniPresets_GetCustomFolder (), L"*.ini");
  }

  void _RescanBuiltIn (void)
  {
    NARO_IniPresets_RescanBuiltIn = false;
    NARO_IniPresets_BuiltIn = NARO_IniPresets_Enumerate (NARO_IniPresets_GetGlobalFolder (), L"default_*.ini");
    // Has to follow the line above, as the missing names are worked out from the fresh list.
    NARO_IniPresets_Missing = NARO_IniPresets_MissingNames (NARO_IniPresets_BuiltIn);
  }
}

const std::wstring& NARO_IniPresets_GetGlobalFolder (void)
{
  // Built on the first call and kept for the rest of the run, so the path cache needs its data
  // folder before then. The trailing backslash lets callers append a file name or pattern
  // directly.
  static const std::wstring folder = OV_FormatStringW (L"%ws\\Global\\", NARO_PathCache::GetInstance ().dataFolder);
  return folder;
}

const std::wstring& NARO_IniPresets_GetCustomFolder (void)
{
  static const std::wstring folder = OV_FormatStringW (L"%ws\\Global\\Custom\\", NARO_PathCache::GetInstance ().dataFolder);
  return folder;
}

const std::vector<NARO_IniPreset>& NARO_IniPresets_BuiltInNames (void)
{
  // The lambda runs once, on the first call, and fixes the full paths along with the names.
  static const std::vector<NARO_IniPreset> names = [] {
    static const wchar_t* const files [] = {
      L"default_Orvane.ini", L"default_OpenGL32.ini", L"default_dinput8.ini", L"default_dxgi.ini",
      L"default_d3d11.ini",  L"default_d3d9.ini",     L"default_d3d8.ini",    L"default_ddraw.ini",
    };
    std::vector<NARO_IniPreset> list;
    for (const wchar_t* f : files)
      list.push_back (NARO_IniPresets_PathToUtf8 (f, NARO_IniPresets_GetGlobalFolder () + f));
    return list;
  } ();
  return names;
}

NARO_IniPreset NARO_IniPresets_PathToUtf8 (const std::wstring& fileName, const std::wstring& path)
{
  return NARO_IniPreset { OV_WideToUTF8 (fileName), path };
}

// The folder has to end in a backslash, since the pattern and the names are simply appended. A
// folder that is missing or has no match gives an empty list.
std::vector<NARO_IniPreset> NARO_IniPresets_Enumerate (const std::wstring& folder, const wchar_t* pattern)
{
  std::vector<NARO_IniPreset> list;
  WIN32_FIND_DATAW found = { };
  HANDLE search = FindFirstFileExW ((folder + pattern).c_str (), FindExInfoBasic, &found, FindExSearchNameMatch,
                                    nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return list;
  do
  {
    const std::wstring name = found.cFileName;
    const std::wstring path = folder + name;
    DWORD size = found.nFileSizeLow;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
      WIN32_FILE_ATTRIBUTE_DATA status = { };
      if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &status))
        continue;
      size = status.nFileSizeLow;
    }
    // Files above 4 bytes are listed without being opened, and empty ones are left out. Only sizes
    // 1 to 4 need a look inside: a 3-byte file holding just the UTF-8 mark is dropped, one holding
    // "a=1" is kept.
    if (size > LARGEST_MARK_BYTES || (size > 0 && _SmallFileListed (path, size)))
      list.push_back (NARO_IniPresets_PathToUtf8 (name, path));
  } while (FindNextFileW (search, &found));
  FindClose (search);
  return list;
}

std::vector<NARO_IniPreset> NARO_IniPresets_MissingNames (const std::vector<NARO_IniPreset>& builtIn)
{
  std::vector<NARO_IniPreset> missing;
  for (const NARO_IniPreset& wanted : NARO_IniPresets_BuiltInNames ())
  {
    const std::wstring w = OV_UTF8ToWide (wanted.name);
    bool present = false;
    // Windows file names ignore case, so "DEFAULT_DXGI.INI" on disk counts as default_dxgi.ini.
    // The names are stored as UTF-8 and widened for the comparison.
    for (const NARO_IniPreset& p : builtIn)
      present = present || _wcsicmp (OV_UTF8ToWide (p.name).c_str (), w.c_str ()) == 0;
    if (! present)
      missing.push_back (wanted);
  }
  return missing;
}

void NARO_IniPresets_Upkeep (void)
{
  _Rescan (NARO_IniPresets_CustomWatch, NARO_IniPresets_GetCustomFolder (), NARO_IniPresets_RescanCustom, _RescanCustom);
  _Rescan (NARO_IniPresets_GlobalWatch, NARO_IniPresets_GetGlobalFolder (), NARO_IniPresets_RescanBuiltIn, _RescanBuiltIn);
}

void NARO_IniPresets_CreateFolder (const std::wstring& folder)
{
  if (GetFileAttributesW (folder.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr);
}

// Creates a file that holds nothing but the UTF-8 mark and leaves an existing one alone. Enumerate
// does not list such a file, so a built-in preset stays among the missing names until something is
// written into it.
void NARO_IniPresets_WriteFile (const std::wstring& path)
{
  if (GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES)
    return;
  // Only the global folder is created here, so path is expected to lie directly in it.
  NARO_IniPresets_CreateFolder (NARO_IniPresets_GetGlobalFolder ());
  HANDLE file = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  static const uint8_t mark [] = { 0xEF, 0xBB, 0xBF };
  DWORD written = 0;
  WriteFile (file, mark, sizeof (mark), &written, nullptr);
  CloseHandle (file);
}

// request.kind picks where the model comes from, while the kind parameter is just handed on to the
// reader and the model builder. A false result leaves out untouched.
bool NARO_UI_IniEditor_BuildPreset (const NARO_IniPresetRequest& request, int32_t kind, ini_model_t& out)
{
  switch (request.kind)
  {
    case PresetApplyFile:
    {
      bool failed = false;
      ini_model_t model = NARO_IniReader_ParseIni (request.path, kind, &failed);
      if (failed || model.empty ())
        return false;  // the editor keeps its model
      out = std::move (model);
      return true;
    }
    case PresetApplyCompatibility:
    {
      NARO_IniParser parser;
      NARO_IniParser_Init (parser);
      try
      {
        NARO_IniParser_ParseString (parser, OV_WideToUTF8 (NARO_IniEditor_CompatibilityConfig));
      }
      catch (const std::exception& e)
      {
        LOG_ERROR << "[IniPresets] Failed to parse the compatibility config! Error: " << e.what ();
        // The parser is cleared on the failure path as well as on the normal one, to match the
        // Init above.
        NARO_IniParser_Clear (parser);
        return false;
      }
      // The model is built from the parser's contents, so this has to happen before the parser is
      // cleared.
      out = NARO_IniEditor_BuildModel (&parser, kind);
      NARO_IniParser_Clear (parser);
      return true;
    }
    case PresetReset:
      // With a null parser there are no file values to put into the model, which is what a reset
      // asks for.
      out = NARO_IniEditor_BuildModel (nullptr, kind);
      return true;
    default:
      return false;
  }
}
