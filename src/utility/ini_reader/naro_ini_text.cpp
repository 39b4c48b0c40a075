// INI file bytes and their decoding to UTF-16.
#include "utility/ini_reader/naro_ini_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

namespace
{
  struct file_closer_s
  {
    FILE* f;
    ~file_closer_s (void) { if (f != nullptr) fclose (f); }
  };

  uint32_t _Unit16 (const uint8_t* p, naro_byte_order_e order)
  {
    return order == NARO_LittleEndian ? (uint32_t (p [0]) | uint32_t (p [1]) << 8)
                                      : (uint32_t (p [0]) << 8 | uint32_t (p [1]));
  }
  uint32_t _Unit32 (const uint8_t* p, naro_byte_order_e order)
  {
    return order == NARO_LittleEndian
      ? (uint32_t (p [0]) | uint32_t (p [1]) << 8 | uint32_t (p [2]) << 16 | uint32_t (p [3]) << 24)
      : (uint32_t (p [0]) << 24 | uint32_t (p [1]) << 16 | uint32_t (p [2]) << 8 | uint32_t (p [3]));
  }
  bool _Starts (const uint8_t* data, size_t size, std::initializer_list<uint8_t> mark)
  {
    if (size < mark.size ())
      return false;
    size_t i = 0;
    for (uint8_t b : mark)
      if (data [i++] != b)
        return false;
    return true;
  }
}

std::vector<uint8_t> NARO_IniText_ReadBytes (const std::wstring& path)
{
  file_closer_s file { _wfopen (path.c_str (), L"rb") };
  if (file.f == nullptr)
    throw std::runtime_error ("_wfopen failed");
  if (_fseeki64 (file.f, 0, SEEK_END) != 0)
    throw std::runtime_error ("_fseeki64 failed");
  const int64_t size = _ftelli64 (file.f);
  if (size < 0)
    throw std::runtime_error ("_ftelli64 failed");
  if (_fseeki64 (file.f, 0, SEEK_SET) != 0)
    throw std::runtime_error ("_fseeki64 failed");

  // A 32-bit program cannot hold a file of 4 GiB or more: it would read a part of it.
  if constexpr (sizeof (size_t) < sizeof (int64_t))
    if (static_cast<uint64_t> (size) > static_cast<uint64_t> (SIZE_MAX))
      throw std::runtime_error ("fread failed");
  std::vector<uint8_t> bytes (static_cast<size_t> (size));
  size_t done = 0;
  while (done < bytes.size ())
  {
    const size_t ask = std::min (bytes.size () - done, NARO_INI_READ_PIECE);
    if (fread (bytes.data () + done, 1, ask, file.f) != ask)
      throw std::runtime_error ("fread failed");
    done += ask;
  }
  return bytes;
}

std::wstring NARO_IniText_DecodeUtf16 (const uint8_t* data, size_t size, naro_byte_order_e order)
{
  if (size % 2 != 0)
    throw std::runtime_error ("Invalid UTF-16 byte count");
  std::wstring out;
  out.reserve (size / 2);
  const size_t units = size / 2;
  for (size_t i = 0; i < units; ++i)
  {
    const uint32_t u = _Unit16 (data + i * 2, order);
    if (u < 0xD800 || u > 0xDFFF)
      out.push_back (static_cast<wchar_t> (u));
    else if (u >= 0xDC00)
      throw std::runtime_error ("Invalid UTF-16 surrogate");
    else
    {
      const uint32_t low = i + 1 < units ? _Unit16 (data + (i + 1) * 2, order) : 0;
      if (low < 0xDC00 || low > 0xDFFF)
        throw std::runtime_error ("Invalid UTF-16 surrogate pair");
      out.push_back (static_cast<wchar_t> (u));
      out.push_back (static_cast<wchar_t> (low));
      ++i;
    }
  }
  return out;
}

std::wstring NARO_IniText_DecodeUtf32 (const uint8_t* data, size_t size, naro_byte_order_e order)
{
  if (size % 4 != 0)
    throw std::runtime_error ("Invalid UTF-32 byte count");
  std::wstring out;
  out.reserve (size / 4);
  for (size_t i = 0; i < size; i += 4)
  {
    const uint32_t v = _Unit32 (data + i, order);
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
      throw std::runtime_error ("Invalid UTF-32 code point");
    if (v <= 0xFFFF)
      out.push_back (static_cast<wchar_t> (v));
    else
    {
      out.push_back (static_cast<wchar_t> (0xD7C0 + (v >> 10)));
      out.push_back (static_cast<wchar_t> (0xDC00 | (v & 0x3FF)));
    }
  }
  return out;
}

std::wstring NARO_IniText_DecodeUtf8 (const uint8_t* data, size_t size)
{
  if (size == 0)
    return { };
  if (size > static_cast<size_t> (INT_MAX))
    throw std::runtime_error ("UTF-8 data is too large");
  const char* bytes = reinterpret_cast<const char*> (data);
  const int   count = static_cast<int> (size);
  const int   need  = MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0);
  if (need < 1)
    throw std::runtime_error ("Invalid UTF-8");
  std::wstring out (static_cast<size_t> (need), L'\0');
  if (MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, out.data (), need) != need)
    throw std::runtime_error ("UTF-8 conversion failed");
  return out;
}

std::wstring NARO_IniText_Decode (const uint8_t* data, size_t size)
{
  if (_Starts (data, size, { 0xEF, 0xBB, 0xBF }))
    return NARO_IniText_DecodeUtf8 (data + 3, size - 3);
  if (_Starts (data, size, { 0xFF, 0xFE, 0x00, 0x00 }))
    return NARO_IniText_DecodeUtf32 (data + 4, size - 4, NARO_LittleEndian);
  if (_Starts (data, size, { 0x00, 0x00, 0xFE, 0xFF }))
    return NARO_IniText_DecodeUtf32 (data + 4, size - 4, NARO_BigEndian);
  if (_Starts (data, size, { 0xFF, 0xFE }))
    return NARO_IniText_DecodeUtf16 (data + 2, size - 2, NARO_LittleEndian);
  if (_Starts (data, size, { 0xFE, 0xFF }))
    return NARO_IniText_DecodeUtf16 (data + 2, size - 2, NARO_BigEndian);
  return NARO_IniText_DecodeUtf8 (data, size);
}

std::wstring NARO_IniText_ReadFile (const std::wstring& path)
{
  std::wstring text;
  {
    const std::vector<uint8_t> bytes = NARO_IniText_ReadBytes (path);
    text = NARO_IniText_Decode (bytes.data (), bytes.size ());
  }  // the bytes go once the text is decoded
  return text;
}
