// What the mutation rows of this program share: quiet logging while thousands of broken
// inputs are fed, the bytes as text, and the cases of readers that take a file.
#pragma once

#include <harness/harness.h>
#include <harness/mutator.h>
#include <utility/ov_log/ov_log.h>

#include <string>
#include <string_view>

namespace mutationtest
{
  inline std::string_view Text (const uint8_t* data, size_t size) { return std::string_view (reinterpret_cast<const char*> (data), size); }

  // The corrupt inputs log thousands of lines; the run keeps only errors of its own.  (A
  // program without a logger logs nothing.)
  class QuietLog
  {
  public:
    QuietLog (void)  { if (ovlog::Get () != nullptr) ovlog::Get ()->setMaxSeverity (ovlog::none); }
    ~QuietLog (void) { if (ovlog::Get () != nullptr) ovlog::Get ()->setMaxSeverity (ovlog::verbose); }
  };

  // A reader that opens its file itself gets each case through that file, written whole
  // before the reader runs (such rows run fewer cases: a write costs far more than a parse).
  inline void WriteCase (const std::wstring& path, const uint8_t* data, size_t size)
  {
    ovtest::WriteFileText (path, std::string (reinterpret_cast<const char*> (data), size));
  }

  // Text as it stands inside a JSON string (backslashes and quotes escaped).
  inline std::string JsonText (const std::wstring& text)
  {
    std::string out;
    for (const wchar_t c : text)
    {
      if (c == L'\\' || c == L'"')
        out += '\\';
      out += static_cast<char> (c < 0x80 ? c : '_');
    }
    return out;
  }
}
