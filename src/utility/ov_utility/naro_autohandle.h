// NARO_AutoHandle: the owner of one kernel handle.
//
// Null means "none"; INVALID_HANDLE_VALUE is never stored (callers of CreateFileW convert
// it first).  The destructor closes a non-null handle, so every exit path of a function
// that keeps its handles in owners closes them.  Not copyable; moving hands the handle on.
#pragma once

#include <windows.h>

#include <cstdint>

class NARO_AutoHandle
{
public:
  NARO_AutoHandle (void) = default;
  explicit NARO_AutoHandle (HANDLE h) : m_h (h) { }
  ~NARO_AutoHandle (void) { Close (); }

  NARO_AutoHandle (const NARO_AutoHandle&)            = delete;
  NARO_AutoHandle& operator= (const NARO_AutoHandle&) = delete;
  NARO_AutoHandle (NARO_AutoHandle&& o) noexcept : m_h (o.Detach ()) { }
  NARO_AutoHandle& operator= (NARO_AutoHandle&& o) noexcept
  {
    if (this != &o)
      Attach (o.Detach ());
    return *this;
  }

  HANDLE Get    (void) const { return m_h; }
  explicit operator bool (void) const { return m_h != nullptr; }

  // Closes the held handle (if any) and takes h.
  void   Attach (HANDLE h) { Close (); m_h = h; }
  // Gives the handle up without closing it.
  HANDLE Detach (void) { HANDLE h = m_h; m_h = nullptr; return h; }
  void   Close  (void)
  {
    if (m_h != nullptr)
      CloseHandle (m_h);
    m_h = nullptr;
  }

private:
  HANDLE m_h = nullptr;
};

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
