// Framework INI files on disk: read into an editor model, and an editor model written
// back in the one layout the editor writes.
//
// Written files are UTF-16 little-endian with the mark FF FE and CR LF line ends,
// whatever the file read was: "[Section]" headers, "key=value" lines with the value
// exactly as the model holds it, an empty line before every header but the first, no
// comments, and nothing for unused settings.  A section's header is written again at
// every change of section in the model.  GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include "utility/ini_reader/naro_ini_model.h"

// The model of the file.  A file that cannot be read, decoded or parsed gives an empty
// model, one error log line and one information popup; *failed (when given) tells it
// apart from an empty file.  Exceptions of the model builder reach the caller.
ini_model_t NARO_IniReader_ParseIni (const std::wstring& path, int32_t kind, bool* failed = nullptr);

// The file's bytes for a model (the mark, then the text in UTF-16 LE); a (section, key)
// that repeats is logged and left out.
std::string NARO_IniReader_FormatIni (const ini_model_t& model);

// Writes the model to path through path + ".tmp" and a move, creating missing folders
// first.  True only when the new file is in place; on failure the old file is untouched
// and no ".tmp" is left.
bool NARO_IniReader_WriteIni (const ini_model_t& model, const std::wstring& path);
