/*
 * Changes, restores and reads the process's own environment, and builds separate blocks for
 * children. NARO_Util_PushEnvironment takes the lock, notes each old value in the guard and then
 * applies the new one; NARO_Util_PopEnvironment, called by hand or by the guard's destructor,
 * undoes the changes and unlocks. Because the lock is recursive, pushes on one thread may nest,
 * but they must be popped in reverse order. Merging works on the block it is given and leaves the
 * process environment alone.
 */
#include "naro_environment.h"

#include <windows.h>

#include <cwctype>

// Constant-initialised, so it exists before any static constructor of another file runs.
static constinit std::recursive_mutex s_environmentLock;

std::recursive_mutex& NARO_Util_GetEnvironmentLock (void)
{
  return s_environmentLock;
}

std::optional<std::wstring> NARO_Util_GetEnvironmentVariable (const std::wstring& name)
{
  constexpr int MaxCalls = 4;
  std::wstring buffer (256, L'\0');
  for (int call = 0; call < MaxCalls; ++call)
  {
    // An empty variable also gives length 0, perhaps without touching the last error, so a stale
    // ERROR_ENVVAR_NOT_FOUND would make it read as absent.
    SetLastError (NO_ERROR);
    const DWORD len = GetEnvironmentVariableW (name.c_str (), buffer.data (), static_cast<DWORD> (buffer.size ()));
    if (len == 0)
    {
      if (GetLastError () == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return std::wstring ();
    }
    // On success len leaves out the terminator: 255 characters fit the first buffer, 256 give len
    // 257 and another round.
    if (len < buffer.size ())
    {
      buffer.resize (len);
      return buffer;
    }
    buffer.assign (len, L'\0');  // len is the size needed, terminator included
  }
  return std::nullopt;
}

NARO_EnvironmentGuard::NARO_EnvironmentGuard (NARO_EnvironmentGuard&& o) noexcept
  : m_lock (o.m_lock), m_holds (o.m_holds), m_saved (std::move (o.m_saved))
{
  o.m_holds = false;
  o.m_saved.clear ();
}

NARO_EnvironmentGuard::~NARO_EnvironmentGuard (void)
{
  NARO_Util_PopEnvironment (*this);
}

NARO_EnvironmentGuard NARO_Util_PushEnvironment (const NARO_EnvironmentList& list)
{
  NARO_EnvironmentGuard guard;
  guard.m_lock = &s_environmentLock;
  guard.m_lock->lock ();
  guard.m_holds = true;
  guard.m_saved.reserve (list.size ());
  for (const auto& [name, value] : list)
  {
    if (name.empty ())
      continue;
    // Saved before the change, so if the push_back throws, the guard's destructor undoes just what
    // was done.
    guard.m_saved.push_back ({ name, NARO_Util_GetEnvironmentVariable (name) });
    SetEnvironmentVariableW (name.c_str (), value.empty () ? nullptr : value.c_str ());
  }
  return guard;
}

void NARO_Util_PopEnvironment (NARO_EnvironmentGuard& guard)
{
  // Names differing in case are separate in the list but one variable to Windows: of "PATH" and
  // "Path", the second saved the first's new value, so the oldest value must be restored last.
  for (auto it = guard.m_saved.rbegin (); it != guard.m_saved.rend (); ++it)
    SetEnvironmentVariableW (it->name.c_str (), it->previous ? it->previous->c_str () : nullptr);
  guard.m_saved.clear ();
  if (guard.m_holds)
  {
    guard.m_holds = false;
    guard.m_lock->unlock ();
  }
}

bool NARO_Util_SetSteamNoOverlayUIDrawing (const wchar_t* value)
{
  std::lock_guard<std::recursive_mutex> lock (s_environmentLock);
  return SetEnvironmentVariableW (NARO_STEAM_NO_OVERLAY_VAR, value) != FALSE;
}

std::pair<const std::wstring, std::wstring> NARO_Util_MakeSteamNoOverlayVar (void)
{
  return { NARO_STEAM_NO_OVERLAY_VAR, L"" };
}

static std::wstring _LowerName (std::wstring_view name)
{
  std::wstring lower (name);
  for (wchar_t& c : lower)
    c = static_cast<wchar_t> (std::towlower (c));
  return lower;
}

std::wstring NARO_Util_MergeEnvironmentBlock (const wchar_t* base, const NARO_EnvironmentList& vars)
{
  // lower-cased name -> "NAME=VALUE\0"
  std::map<std::wstring, std::wstring> entries;

  for (const wchar_t* entry = base; entry != nullptr && *entry != L'\0'; )
  {
    const std::wstring_view text (entry);
    // Hidden drive variables ("=C:=C:\Games") start with '=': the name runs to the second one.
    const size_t eq = text.size () > 1 ? text.find (L'=', 1) : std::wstring_view::npos;
    const std::wstring_view name = text.substr (0, eq);
    std::wstring stored (text);
    stored.push_back (L'\0');
    entries [_LowerName (name)] = std::move (stored);
    entry += text.size () + 1;
  }

  for (const auto& [name, value] : vars)
  {
    if (name.empty ())
      continue;
    if (value.empty ())
    {
      entries.erase (_LowerName (name));
      continue;
    }
    std::wstring stored = name + L"=" + value;
    stored.push_back (L'\0');
    // A base entry "Path=C:\A" and a list entry PATH with D:\B share the key "path", so the block
    // holds just "PATH=D:\B".
    entries [_LowerName (name)] = std::move (stored);
  }

  std::wstring block;
  for (const auto& [lower, stored] : entries)
    block += stored;
  block.push_back (L'\0');
  return block;
}
