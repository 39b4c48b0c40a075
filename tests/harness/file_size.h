// Files of a given size without writing their bytes.
#pragma once

#include <cstdint>
#include <string>

namespace ovtest
{
  // Sets an existing file's size (grown with zero bytes, sparse where the disk allows),
  // for files larger than a reader takes.
  bool SetFileSize (const std::wstring& path, uint64_t size);
}
