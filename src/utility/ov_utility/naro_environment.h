// The launcher's process environment and the environment blocks it builds for children.
//
// Programs started through the shell inherit the launcher's own environment; to give one
// extra variables, or to hide one the launcher needs itself, the launcher changes its own
// environment just around the start (push ... start ... pop).  Every change or copy of the
// process environment holds the environment lock, a recursive mutex, so a thread that
// pushed may take it again (an elevated start copies the environment it pushed).
//
// Index:
//   NARO_EnvironmentList .............. name -> value; an empty value removes the variable
//   NARO_Util_GetEnvironmentLock ...... the one lock
//   NARO_Util_GetEnvironmentVariable .. one variable of the own process (no lock)
//   NARO_EnvironmentGuard / Push / Pop  set-around-a-start, restored in reverse order
//   NARO_Util_SetSteamNoOverlayUIDrawing, NARO_Util_MakeSteamNoOverlayVar
//   NARO_Util_MergeEnvironmentBlock ... base block + list -> sorted block for CreateProcessW
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Ordered by code unit value; an empty value means "remove from the child's environment".
using NARO_EnvironmentList = std::map<std::wstring, std::wstring>;

// The name of the variable that keeps the Steam overlay out of the launcher.
inline constexpr wchar_t NARO_STEAM_NO_OVERLAY_VAR [] = L"SteamNoOverlayUIDrawing";

std::recursive_mutex& NARO_Util_GetEnvironmentLock (void);

// One variable of the own process: absent when it does not exist, present (possibly
// empty) otherwise.  A value that keeps growing faster than the buffer reads as absent.
std::optional<std::wstring> NARO_Util_GetEnvironmentVariable (const std::wstring& name);

// Holds the environment lock from the push to the pop and the values the push replaced.
// Popping is the destructor; it must happen on the pushing thread.
class NARO_EnvironmentGuard
{
public:
  NARO_EnvironmentGuard (void) = default;
  ~NARO_EnvironmentGuard (void);
  NARO_EnvironmentGuard (NARO_EnvironmentGuard&& o) noexcept;
  NARO_EnvironmentGuard& operator= (NARO_EnvironmentGuard&&) = delete;
  NARO_EnvironmentGuard (const NARO_EnvironmentGuard&) = delete;
  NARO_EnvironmentGuard& operator= (const NARO_EnvironmentGuard&) = delete;

private:
  friend NARO_EnvironmentGuard NARO_Util_PushEnvironment (const NARO_EnvironmentList&);
  friend void NARO_Util_PopEnvironment (NARO_EnvironmentGuard&);

  struct saved_s
  {
    std::wstring                name;
    std::optional<std::wstring> previous;  // absent: the variable did not exist
  };
  std::recursive_mutex* m_lock  = nullptr;
  bool                  m_holds = false;
  std::vector<saved_s>  m_saved;
};

// Takes the lock (std::system_error when the lock itself fails; nothing changed then),
// applies the list (empty names skipped, empty values remove) and returns the guard.
NARO_EnvironmentGuard NARO_Util_PushEnvironment (const NARO_EnvironmentList& list);
// Restores the saved values last to first and releases the lock; a second pop does nothing.
void NARO_Util_PopEnvironment (NARO_EnvironmentGuard& guard);

// Sets SteamNoOverlayUIDrawing to value (null removes it) under the lock; true when the
// system call succeeded.
bool NARO_Util_SetSteamNoOverlayUIDrawing (const wchar_t* value);
// The list entry that hides SteamNoOverlayUIDrawing from a child started through the shell.
std::pair<const std::wstring, std::wstring> NARO_Util_MakeSteamNoOverlayVar (void);

// A new environment block: the base block's entries (null: none) with each variable of the
// list set, or removed when its value is empty, names compared without regard to case,
// entries sorted by lower-cased name.  The result holds every entry's terminating zero and
// the final extra zero (the string's own terminator makes the double zero of an empty block).
std::wstring NARO_Util_MergeEnvironmentBlock (const wchar_t* base, const NARO_EnvironmentList& vars);
