// Text onto the clipboard, as the library's "copy" actions need it.
#pragma once

#include <string>

// Puts text on the clipboard as CF_UNICODETEXT, owned by the main window.  Another program
// may hold the clipboard for a moment: up to 8 attempts to open it, spaced 1, 2, 4 ... 64 ms
// apart (127 ms in all).  True when the clipboard holds the text; nothing is logged.
// attempts, when given, receives the number of OpenClipboard calls made.
bool NARO_Util_SetClipboardData (const std::wstring& text, int* attempts = nullptr);
