// Reading framework INI files into editor models and writing models back.
#include "utility/ini_reader/naro_ini_reader.h"

#include <windows.h>
#include <shlobj.h>

#include <exception>
#include <unordered_set>

#include "utility/ov_utility/naro_replace_file.h"
#include "utility/ini_reader/naro_ini_text.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Carries settings from disk to the editor and back. Reading goes from file text through the
  // line parser to NARO_IniEditor_BuildModel; writing formats the model into UTF-16 bytes in
  // memory and then replaces the file in one step. Parse failures end in a log entry, a popup and
  // an empty model, write failures in a log entry and a false result.
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // The one step that puts new bytes in place of a file: ".tmp", flush, move.
  bool _ReplaceFile (const std::wstring& path, const std::string& bytes, bool* openFailed)
  {
    const naro_replace_s r = NARO_Util_ReplaceFileEx (path, bytes, true, true);
    *openFailed = r.result == NARO_Replace_OpenFailed;
    return r.result == NARO_Replace_Done;
  }

  void _CreateParentFolders (const std::wstring& path)
  {
    const size_t slash = path.find_last_of (L"\\/");
    // No separator, or only a leading one, means there is no parent folder to create.
    if (slash == std::wstring::npos || slash == 0)
      return;
    const std::wstring parent = path.substr (0, slash);
    const DWORD attributes = GetFileAttributesW (parent.c_str ());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      SHCreateDirectoryExW (nullptr, parent.c_str (), nullptr);  // a failure shows at the write
  }
}

ini_model_t NARO_IniReader_ParseIni (const std::wstring& path, int32_t kind, bool* failed)
{
  if (failed != nullptr)
    *failed = false;
  LOG_VERBOSE << "[IniReader] Parsing INI file: " << OV_WideToUTF8 (path);

  NARO_IniParser parser;
  NARO_IniParser_Init (parser);
  // Covers reading and parsing, including the exception for a duplicate key. The model is built
  // after the block, so an exception from there reaches the caller.
  try
  {
    const std::string text = OV_WideToUTF8 (NARO_IniText_ReadFile (path));
    NARO_IniParser_ParseLines (parser, text);
    if (parser.error != 0)
      throw std::runtime_error ("parse error on line no: " + std::to_string (parser.error));
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "[IniReader] Failed to parse INI file! Error: " << e.what ();
    NARO_ImGui_InfoMessage (_Tr ("INI Reader"),
                            std::string (_Tr ("Could not parse the INI file:")) + " " + OV_WideToUTF8 (path));
    NARO_IniParser_Clear (parser);
    if (failed != nullptr)
      *failed = true;
    // Empty even of catalog keys, unlike the model of a readable file without keys, which lists
    // them as unused. The failed flag tells a caller which case it has when the kind has no
    // catalog rows.
    return { };
  }

  ini_model_t model = NARO_IniEditor_BuildModel (&parser, kind);
  NARO_IniParser_Clear (parser);
  return model;
}

std::string NARO_IniReader_FormatIni (const ini_model_t& model)
{
  std::string text;
  std::unordered_set<std::string> written;
  bool               first = true;
  const std::string* lastHeader = nullptr;
  for (const ini_setting_s& s : model)
  {
    if (s.unused)
      continue;
    // The first setting of an identity wins. A second one must not be written, because the parser
    // throws on a repeated key and the file could not be read again.
    if (! written.insert (NARO_IniEditor_JoinKey (s.section, s.key)).second)
    {
      LOG_ERROR << "[IniReader] Error writing INI item: [" << s.section << "] " << s.key << " = " << s.text;
      LOG_ERROR << "[IniReader] Error: duplicate key";
      continue;
    }
    // Compared with the last header written, so skipped settings don't cause one. lastHeader
    // points into the model, which stays unchanged during the loop.
    if (first || ! NARO_IniEditor_EqualKeys (*lastHeader, s.section))
    {
      if (! first)
        text += "\r\n";
      text.append ("[").append (s.section).append ("]\r\n");
      lastHeader = &s.section;
      first = false;
    }
    text.append (s.key).append ("=").append (s.text).append ("\r\n");
  }

  const std::wstring wide = OV_UTF8ToWide (text);
  std::string bytes;
  bytes.reserve (2 + wide.size () * 2);
  // FF FE is the UTF-16 little-endian byte-order mark, so the low byte of each unit goes first:
  // U+20AC becomes AC 20. A model with nothing to write yields just these two bytes.
  bytes.push_back ('\xFF');
  bytes.push_back ('\xFE');
  for (wchar_t u : wide)
  {
    bytes.push_back (static_cast<char> (static_cast<uint16_t> (u) & 0xFF));
    bytes.push_back (static_cast<char> (static_cast<uint16_t> (u) >> 8));
  }
  return bytes;
}

bool NARO_IniReader_WriteIni (const ini_model_t& model, const std::wstring& path)
{
  _CreateParentFolders (path);
  // The bytes are complete before the target is touched, so a failure while formatting leaves the
  // old file as it was.
  const std::string bytes = NARO_IniReader_FormatIni (model);
  bool openFailed = false;
  if (_ReplaceFile (path, bytes, &openFailed))
    return true;
  if (openFailed)
    LOG_FATAL << "[IniReader] Cannot open output file: " << OV_WideToUTF8 (path);
  else
    LOG_ERROR << "[IniReader] Error writing output file: " << OV_WideToUTF8 (path);
  return false;
}
