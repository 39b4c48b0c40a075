/*
 * Puts text on the clipboard in two stages: the clipboard is opened with growing waits between
 * tries, then a movable memory block holding the text is handed over. Every path after a
 * successful open closes the clipboard again.
 */
#include "naro_clipboard.h"

#include <windows.h>

#include <cstring>

#include "naro_process_state.h"

bool NARO_Util_OpenClipboardWithRetry (HWND owner, int* attempts)
{
  bool opened = false;
  int  n      = 0;
  while (!opened && n < NARO_CLIPBOARD_OPEN_TRIES)
  {
    if (n > 0)
      Sleep (1u << (n - 1));  // before attempt n + 1: 1, 2, 4 ... 64 ms
    ++n;
    opened = OpenClipboard (owner) != FALSE;
  }
  if (attempts != nullptr)
    *attempts = n;
  return opened;
}

bool NARO_Util_SetClipboardData (const std::wstring& text, int* attempts)
{
  if (!NARO_Util_OpenClipboardWithRetry (NARO_ImGui_hWnd, attempts))
    return false;

  // The extra character is the terminating null that CF_UNICODETEXT requires: "abc" takes 4 * 2 =
  // 8 bytes.
  const size_t bytes  = (text.size () + 1) * sizeof (wchar_t);
  HGLOBAL      hBlock = GlobalAlloc (GMEM_MOVEABLE, bytes);
  if (hBlock == nullptr)
  {
    CloseClipboard ();
    return false;
  }
  void* data = GlobalLock (hBlock);
  if (data == nullptr)
  {
    GlobalFree (hBlock);
    CloseClipboard ();
    return false;
  }
  std::memcpy (data, text.c_str (), bytes);
  GlobalUnlock (hBlock);

  // Emptied only once the new block is filled, so a failed allocation leaves the old content in
  // place.
  EmptyClipboard ();
  const bool placed = SetClipboardData (CF_UNICODETEXT, hBlock) != nullptr;
  if (!placed)
    GlobalFree (hBlock);  // the clipboard did not take ownership
  CloseClipboard ();
  return placed;
}
