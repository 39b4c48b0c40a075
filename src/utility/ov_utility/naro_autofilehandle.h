// Kernel-handle owner for handles whose failure value is INVALID_HANDLE_VALUE; see
// naro_autohandle.h for the owner of handles whose failure value is null.
#pragma once

#include <windows.h>

#include <cstdint>

// NARO_AutoFileHandle: the owner of one kernel handle whose failure value is
// INVALID_HANDLE_VALUE (snapshots, change notifications).  Null and every negative value
// mean "none"; only a positive handle is closed, and the owner is always left null.
class NARO_AutoFileHandle
{
public:
  NARO_AutoFileHandle (void) = default;
  explicit NARO_AutoFileHandle (HANDLE h) : m_h (h) { }
  ~NARO_AutoFileHandle (void) { Close (); }

  NARO_AutoFileHandle (const NARO_AutoFileHandle&)            = delete;
  NARO_AutoFileHandle& operator= (const NARO_AutoFileHandle&) = delete;
  NARO_AutoFileHandle (NARO_AutoFileHandle&& o) noexcept : m_h (o.Detach ()) { }
  NARO_AutoFileHandle& operator= (NARO_AutoFileHandle&& o) noexcept
  {
    if (this != &o)
      Attach (o.Detach ());
    return *this;
  }

  static bool IsValid (HANDLE h) { return reinterpret_cast<intptr_t> (h) > 0; }

  HANDLE Get    (void) const { return m_h; }
  explicit operator bool (void) const { return IsValid (m_h); }

  void   Attach (HANDLE h) { Close (); m_h = h; }
  HANDLE Detach (void) { HANDLE h = m_h; m_h = nullptr; return h; }
  void   Close  (void)
  {
    if (IsValid (m_h))
      CloseHandle (m_h);
    m_h = nullptr;
  }

private:
  HANDLE m_h = nullptr;
};
