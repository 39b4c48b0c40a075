// Text conversion and formatting (see ov_text.h).
#include "ov_text.h"

#include <windows.h>

#include <cstdio>
#include <type_traits>
#include <vector>

namespace
{
  // Text that is all ASCII (most paths, names and keys) converts unit for unit, as the
  // system conversion gives it, without the two calls into the system.
  template <typename C>
  bool _IsASCII (std::basic_string_view<C> text)
  {
    for (C c : text)
      if (static_cast<std::make_unsigned_t<C>> (c) >= 0x80)
        return false;
    return true;
  }
}

std::string OV_WideToUTF8 (std::wstring_view wide)
{
  if (wide.empty ())
    return { };
  if (_IsASCII (wide))
    return std::string (wide.begin (), wide.end ());
  // The input length is passed explicitly, so embedded NULs convert like any other character.
  const int len = WideCharToMultiByte (CP_UTF8, 0, wide.data (), static_cast<int> (wide.size ()),
                                       nullptr, 0, nullptr, nullptr);
  if (len <= 0)
    return { };
  std::string out (static_cast<size_t> (len), '\0');
  WideCharToMultiByte (CP_UTF8, 0, wide.data (), static_cast<int> (wide.size ()),
                       out.data (), len, nullptr, nullptr);
  return out;
}

std::wstring OV_UTF8ToWide (std::string_view utf8)
{
  if (utf8.empty ())
    return { };
  if (_IsASCII (utf8))
    return std::wstring (utf8.begin (), utf8.end ());
  const int len = MultiByteToWideChar (CP_UTF8, 0, utf8.data (), static_cast<int> (utf8.size ()), nullptr, 0);
  if (len <= 0)
    return { };
  std::wstring out (static_cast<size_t> (len), L'\0');
  MultiByteToWideChar (CP_UTF8, 0, utf8.data (), static_cast<int> (utf8.size ()), out.data (), len);
  return out;
}

// The Microsoft runtime's own entry points are named directly: MinGW maps the plain
// names onto its C99 printf when __USE_MINGW_ANSI_STDIO is on, and that one reads
// "%s" in wide formats as a narrow string.
std::string OV_FormatStringV (const char* format, va_list args)
{
  va_list measure;
  va_copy (measure, args);
  const int len = (format != nullptr) ? _vscprintf (format, measure) : -1;
  va_end (measure);

  const size_t cap = static_cast<size_t> (len < 0 ? -1 : len) + 3;
  std::vector<char> buf (cap, '\0');
  if (len >= 0)
    _vsnprintf (buf.data (), static_cast<size_t> (len) + 2, format, args);
  return std::string (buf.data ());
}

std::wstring OV_FormatStringWV (const wchar_t* format, va_list args)
{
  va_list measure;
  va_copy (measure, args);
  const int len = (format != nullptr) ? _vscwprintf (format, measure) : -1;
  va_end (measure);

  // 2·L + 6 wide characters: with L = -1 this is the 4-character empty buffer.
  const size_t cap = static_cast<size_t> (2 * static_cast<long long> (len) + 6);
  std::vector<wchar_t> buf (cap, L'\0');
  if (len >= 0)
    _vsnwprintf (buf.data (), static_cast<size_t> (len) + 2, format, args);
  return std::wstring (buf.data ());
}

std::string OV_FormatString (const char* format, ...)
{
  va_list args;
  va_start (args, format);
  std::string out = OV_FormatStringV (format, args);
  va_end (args);
  return out;
}

std::wstring OV_FormatStringW (const wchar_t* format, ...)
{
  va_list args;
  va_start (args, format);
  std::wstring out = OV_FormatStringWV (format, args);
  va_end (args);
  return out;
}

size_t OV_UTF8PrefixLength (std::string_view utf8, size_t maxBytes)
{
  if (maxBytes >= utf8.size ())
    return utf8.size ();
  // utf8[n] is the first byte left out; while it continues a sequence, the sequence
  // started inside the prefix and goes with it.
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char> (utf8 [n]) & 0xC0u) == 0x80u)
    --n;
  return n;
}
