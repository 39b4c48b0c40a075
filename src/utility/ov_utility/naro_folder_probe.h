// Folder helpers the programs' set-up shares: joining a folder and a name, and whether a
// folder can be written to (the portable data-folder decision).
#pragma once

#include <string>

// Joins a folder and a name with exactly one "\".
std::wstring NARO_JoinPath (const std::wstring& folder, const std::wstring& name);

// Whether an existing folder can hold a new folder and a new file: probes with the two
// names (the launcher's by default), removing leftovers of an earlier run first and
// leaving nothing behind.  A missing folder is not created: it answers false.
bool NARO_ProbeFolderWritable (const std::wstring& folder, const wchar_t* probeFolderName = L"NAROTMPDIR",
                               const wchar_t* probeFileName = L"NAROTMPFILE.tmp");
