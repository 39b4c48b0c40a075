// The framework's INI files as text: the whole file's bytes, the encoding told by its
// byte-order mark, and strict decoders to UTF-16.
//
// Marks, tested in this order: EF BB BF (UTF-8), FF FE 00 00 (UTF-32 LE), 00 00 FE FF
// (UTF-32 BE), FF FE (UTF-16 LE), FE FF (UTF-16 BE); no mark is UTF-8.  FF FE 00 00 is
// therefore always UTF-32.  Nothing falls back to a legacy code page.
//
// Every failure is a std::runtime_error whose message is the whole English text
// ("_wfopen failed", "Invalid UTF-16 surrogate", ...); nothing here catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum naro_byte_order_e : int32_t
{
  NARO_LittleEndian = 0,
  NARO_BigEndian    = 1,
};

// Largest piece of one read call.
constexpr size_t NARO_INI_READ_PIECE = 1048576;

// The whole file (_wfopen "rb", 64-bit size, pieces of at most NARO_INI_READ_PIECE).
std::vector<uint8_t> NARO_IniText_ReadBytes  (const std::wstring& path);

std::wstring NARO_IniText_DecodeUtf16 (const uint8_t* data, size_t size, naro_byte_order_e order);
std::wstring NARO_IniText_DecodeUtf32 (const uint8_t* data, size_t size, naro_byte_order_e order);
// Strict UTF-8 (empty input gives empty text).
std::wstring NARO_IniText_DecodeUtf8  (const uint8_t* data, size_t size);

// Bytes to text by their mark (the mark itself is not part of the text).
std::wstring NARO_IniText_Decode   (const uint8_t* data, size_t size);
// The file's text: ReadBytes, then Decode.
std::wstring NARO_IniText_ReadFile (const std::wstring& path);
