// Bytes placed so that the first byte past their end is an inaccessible page: a parser
// that reads beyond the input faults at once instead of reading neighbouring memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ovtest
{
  class GuardedBytes
  {
  public:
    explicit GuardedBytes (const std::vector<uint8_t>& bytes)
    {
      SYSTEM_INFO info;
      GetSystemInfo (&info);
      const size_t page = info.dwPageSize;
      const size_t data = (bytes.size () + page - 1) / page * page;
      m_base = static_cast<uint8_t*> (VirtualAlloc (nullptr, data + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
      if (m_base == nullptr)
        return;
      DWORD old = 0;
      VirtualProtect (m_base + data, page, PAGE_NOACCESS, &old);
      m_data = m_base + data - bytes.size ();
      m_size = bytes.size ();
      if (m_size != 0)
        std::memcpy (m_data, bytes.data (), m_size);
    }
    ~GuardedBytes (void) { if (m_base != nullptr) VirtualFree (m_base, 0, MEM_RELEASE); }
    GuardedBytes (const GuardedBytes&) = delete;
    GuardedBytes& operator= (const GuardedBytes&) = delete;

    const uint8_t* data (void) const { return m_data; }
    size_t         size (void) const { return m_size; }

  private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t   m_size = 0;
  };
}
