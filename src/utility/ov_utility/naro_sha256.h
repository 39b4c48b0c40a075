// SHA-256 digests (FIPS 180-4) of files, through the system's CNG provider, written as
// 64 lower-case hexadecimal digits.
#pragma once

#include <windows.h>

#include <string>

// The digest of everything an open handle reads from its current position to the end;
// "" when a read or the provider fails.
std::string NARO_Util_SHA256Handle (HANDLE file);
// The digest of a file's bytes (opened for shared reading); "" when it cannot be read.
std::string NARO_Util_SHA256File   (const std::wstring& path);
