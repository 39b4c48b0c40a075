// Text conversion between UTF-16 and UTF-8, and printf-style formatting into owned
// strings.  Shared by the launcher and the viewer; callable from any thread.
//
// Formatting always uses the Microsoft C runtime's conventions, in both builds and
// whatever the C99 mode of the toolchain: in wide formats "%s" and "%ws" take a wide
// string and "%hs" a narrow one; in narrow formats "%s" and "%hs" take a narrow string
// and "%ws" a wide one.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

std::string  OV_WideToUTF8 (std::wstring_view wide);
std::wstring OV_UTF8ToWide (std::string_view  utf8);

std::string  OV_FormatString  (const char*    format, ...);
std::wstring OV_FormatStringW (const wchar_t* format, ...);

std::string  OV_FormatStringV  (const char*    format, va_list args);
std::wstring OV_FormatStringWV (const wchar_t* format, va_list args);

// Length in bytes of the longest prefix of a UTF-8 text that is at most maxBytes long and
// does not end inside a multi-byte sequence: byte limits on UTF-8 texts cut through it so
// that no character is split into a broken glyph.
size_t OV_UTF8PrefixLength (std::string_view utf8, size_t maxBytes);
