// Whole-file reads with a cap (see naro_read_file.h).
#include "utility/ov_utility/naro_read_file.h"

#include "utility/ov_log/ov_log.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace
{
  // Reads whole files into a string or a byte vector, which share these templates. A read by path
  // opens and measures the file in _ReadPath and then passes the handle to _ReadOpen; a caller
  // with its own open handle enters at _ReadOpen directly. _ReadOpen checks the size before it
  // allocates, then fills the buffer from the file's start. Closing the handle is left to whoever
  // opened it.
  template <class Bytes>
  bool _ReadOpen (HANDLE file, uint64_t size, const std::wstring& path, Bytes& out, uint64_t cap, bool* tooLarge)
  {
    out.clear ();
    if (tooLarge != nullptr)
      *tooLarge = false;
    bool ok = true;
    // The second test keeps the cast to size_t lossless in a 32-bit build: a 5 GiB file is refused
    // there even under a larger cap.
    if (size > cap || size > SIZE_MAX / 2)
    {
      LOG_ERROR << L"Refusing to read " << path << L": " << size << L" bytes, more than the " << cap
                << L" such a file can hold";
      ok = false;
      if (tooLarge != nullptr)
        *tooLarge = true;
    }
    else
    {
      try
      {
        out.resize (static_cast<size_t> (size));
      }
      catch (const std::exception&)   // bad_alloc, or length_error in a 32-bit address space
      {
        LOG_ERROR << L"Out of memory reading " << path << L" (" << size << L" bytes)";
        ok = false;
        if (tooLarge != nullptr)
          *tooLarge = true;
      }
      LARGE_INTEGER start = { };
      // A caller's handle may stand anywhere in the file, and the reads below continue from its
      // position.
      if (ok && ! SetFilePointerEx (file, start, nullptr, FILE_BEGIN))
        ok = false;
      size_t done = 0;
      while (ok && done < out.size ())
      {
        // ReadFile counts in a DWORD, so large files go in pieces of at most 1 GiB: 2.5 GiB takes
        // reads of 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD> (std::min<size_t> (out.size () - done, 1u << 30));
        DWORD got = 0;
        if (! ReadFile (file, out.data () + done, chunk, &got, nullptr))
          ok = false;
        else if (got == 0)
          out.resize (done);   // the file shrank meanwhile
        // After an early end of file, got is 0 and out.size () equals done, which ends the loop
        // with ok still true.
        done += got;
      }
    }
    if (! ok)
    {
      out.clear ();
      // clear () keeps the capacity, so this asks for the memory of a failed read to be given
      // back.
      out.shrink_to_fit ();
    }
    return ok;
  }

  template <class Bytes>
  bool _ReadPath (const std::wstring& path, Bytes& out, uint64_t cap, bool* tooLarge)
  {
    out.clear ();
    if (tooLarge != nullptr)
      *tooLarge = false;
    // Full sharing lets the open succeed while others write, rename or delete the file, so its
    // size can change after it is measured. Bytes appended later are not read.
    HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    LARGE_INTEGER size = { };
    const bool ok = GetFileSizeEx (file, &size) && size.QuadPart >= 0 &&
                    _ReadOpen (file, static_cast<uint64_t> (size.QuadPart), path, out, cap, tooLarge);
    CloseHandle (file);
    return ok;
  }
}

bool NARO_Util_ReadFileBytes (const std::wstring& path, std::string& out, uint64_t cap, bool* tooLarge)
{
  return _ReadPath (path, out, cap, tooLarge);
}

bool NARO_Util_ReadFileBytes (const std::wstring& path, std::vector<uint8_t>& out, uint64_t cap, bool* tooLarge)
{
  return _ReadPath (path, out, cap, tooLarge);
}

bool NARO_Util_ReadOpenFileBytes (HANDLE file, uint64_t size, const std::wstring& path, std::vector<uint8_t>& out,
                                  uint64_t cap, bool* tooLarge)
{
  return _ReadOpen (file, size, path, out, cap, tooLarge);
}
