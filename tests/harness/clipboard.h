// The clipboard's text as another program would read and write it.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

namespace ovtest
{
  // The CF_UNICODETEXT on the clipboard; "<none>" without one, "<closed>" when the
  // clipboard could not be opened.
  inline std::wstring ClipboardText (void)
  {
    std::wstring text = L"<none>";
    if (!OpenClipboard (nullptr))
      return L"<closed>";
    if (HANDLE h = GetClipboardData (CF_UNICODETEXT))
      if (const wchar_t* p = static_cast<const wchar_t*> (GlobalLock (h)))
      {
        text = p;
        GlobalUnlock (h);
      }
    CloseClipboard ();
    return text;
  }

  // Replaces the clipboard's content with the text as CF_UNICODETEXT, as another program
  // copies it; false when the clipboard could not be opened.
  inline bool SetClipboardText (const std::wstring& text)
  {
    // A clipboard emptied without an owner window takes no data: a window of our own.
    HWND owner = CreateWindowExW (0, L"STATIC", L"clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!OpenClipboard (owner))
    {
      DestroyWindow (owner);
      return false;
    }
    EmptyClipboard ();
    const size_t bytes = (text.size () + 1) * sizeof (wchar_t);
    HGLOBAL block = GlobalAlloc (GMEM_MOVEABLE, bytes);
    bool placed = false;
    if (void* p = block != nullptr ? GlobalLock (block) : nullptr)
    {
      std::memcpy (p, text.c_str (), bytes);
      GlobalUnlock (block);
      placed = SetClipboardData (CF_UNICODETEXT, block) != nullptr;
    }
    if (!placed && block != nullptr)
      GlobalFree (block);
    CloseClipboard ();
    DestroyWindow (owner);
    return placed;
  }
}
