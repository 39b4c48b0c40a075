// Reading a whole file into memory, with a cap: the one reader of every layer and program.
// A file larger than the cap its caller names (or one whose bytes cannot be allocated) is
// refused with one error line naming the path and the size, so a damaged or hostile file
// never sizes an allocation by itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; false when it cannot be opened or read.  A file larger than cap, or
// one whose bytes cannot be allocated, is refused (the error line) and *tooLarge is set.
// A file that shrinks while it is read gives the bytes it still had.  out is empty after
// every failure.
bool NARO_Util_ReadFileBytes (const std::wstring& path, std::string& out, uint64_t cap, bool* tooLarge = nullptr);
bool NARO_Util_ReadFileBytes (const std::wstring& path, std::vector<uint8_t>& out, uint64_t cap, bool* tooLarge = nullptr);

// The same for a file the caller holds open and has measured (size): read from its start.
// path names it in the error line.
bool NARO_Util_ReadOpenFileBytes (HANDLE file, uint64_t size, const std::wstring& path, std::vector<uint8_t>& out,
                                  uint64_t cap, bool* tooLarge = nullptr);
