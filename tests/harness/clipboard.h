// The clipboard's text as another program would read it.
#pragma once

#include <windows.h>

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
}
