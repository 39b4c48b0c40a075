// Text onto the clipboard, as the library's "copy" actions need it.
#pragma once

#include <windows.h>

#include <string>

// Opening the clipboard while another program may hold it for a moment: up to
// NARO_CLIPBOARD_OPEN_TRIES attempts, sleeping 1, 2, 4 ... 64 ms before the second to
// the last (127 ms in all).  True when it is open for owner (close it); attempts, when
// given, receives the number of OpenClipboard calls made.
constexpr int NARO_CLIPBOARD_OPEN_TRIES = 8;
bool NARO_Util_OpenClipboardWithRetry (HWND owner, int* attempts = nullptr);

// Puts text on the clipboard as CF_UNICODETEXT, owned by the main window, opened with the
// retry rule above.  True when the clipboard holds the text; nothing is logged.
// attempts, when given, receives the number of OpenClipboard calls made.
bool NARO_Util_SetClipboardData (const std::wstring& text, int* attempts = nullptr);
