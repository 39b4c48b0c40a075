// NARO_AutoHandle: the owner of one kernel handle.
//
// Null means "none"; INVALID_HANDLE_VALUE is never stored (callers of CreateFileW convert
// it first).  The destructor closes a non-null handle, so every exit path of a function
// that keeps its handles in owners closes them.  Not copyable; moving hands the handle on.
#pragma once

#include <windows.h>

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
