// Process set-up: the working folder, the user data folder, the log file and its
// appenders, the crash-dump path and handlers, and the version banner that heads every
// log.  Runs once, on the main thread, right after the settings are read.
#pragma once

#include <string>

#include "../utility/ov_utility/naro_folder_probe.h"

// Runs its body only on the first call.
void NARO_Initialize (const wchar_t* cmdLine);

// The user data folder decision: the install folder when a new folder and a new file can
// be made in it, else "<Documents>My Mods\Orvane\" (created with its parents).  The
// Documents folder ends in "\".
std::wstring NARO_ChooseDataFolder (const std::wstring& installFolder, const std::wstring& documentsFolder);

// NARO_ProbeFolderWritable and NARO_JoinPath: utility/ov_utility/naro_folder_probe.h

// Seam: the writability test NARO_ChooseDataFolder uses (NARO_ProbeFolderWritable unless
// set; null restores it).
using NARO_FolderProbe_pfn = bool (*)(const std::wstring& folder);
void NARO_SetFolderProbe (NARO_FolderProbe_pfn probe);

