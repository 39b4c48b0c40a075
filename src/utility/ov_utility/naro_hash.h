// FNV-1a, 64 bits: the stable, byte-order-free hash of the launcher's stamps and tables.
//
// Values built with it are stored in files that outlive a run (rule-file hashes, folder
// stamps), so the offset basis and the prime are the standard ones and never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint64_t NARO_FNV1A64_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t NARO_FNV1A64_PRIME  = 0x100000001b3ull;

// Continues hash over size bytes; start with NARO_FNV1A64_OFFSET.
constexpr uint64_t NARO_Util_FNV1a64 (const void* data, size_t size, uint64_t hash = NARO_FNV1A64_OFFSET)
{
  const unsigned char* p = static_cast<const unsigned char*> (data);
  for (size_t i = 0; i < size; ++i)
  {
    hash ^= p [i];
    hash *= NARO_FNV1A64_PRIME;
  }
  return hash;
}

inline uint64_t NARO_Util_FNV1a64 (std::string_view bytes, uint64_t hash = NARO_FNV1A64_OFFSET)
{
  return NARO_Util_FNV1a64 (bytes.data (), bytes.size (), hash);
}

// UTF-16 text hashed as its code units in little-endian byte order (the same value on
// every architecture the programs run on).
inline uint64_t NARO_Util_FNV1a64 (std::wstring_view units, uint64_t hash = NARO_FNV1A64_OFFSET)
{
  for (wchar_t u : units)
  {
    const unsigned char b [2] = { static_cast<unsigned char> (u & 0xff), static_cast<unsigned char> ((u >> 8) & 0xff) };
    hash = NARO_Util_FNV1a64 (b, 2, hash);
  }
  return hash;
}

// FNV-1a, 32 bits, of bytes.
constexpr uint32_t NARO_FNV1A32_OFFSET = 0x811c9dc5u;
constexpr uint32_t NARO_FNV1A32_PRIME  = 0x01000193u;

constexpr uint32_t NARO_Util_FNV1a32 (const void* data, size_t size, uint32_t hash = NARO_FNV1A32_OFFSET)
{
  const unsigned char* p = static_cast<const unsigned char*> (data);
  for (size_t i = 0; i < size; ++i)
  {
    hash ^= p [i];
    hash *= NARO_FNV1A32_PRIME;
  }
  return hash;
}

inline uint32_t NARO_Util_FNV1a32 (std::string_view bytes, uint32_t hash = NARO_FNV1A32_OFFSET)
{
  return NARO_Util_FNV1a32 (bytes.data (), bytes.size (), hash);
}

// A 64-bit value hashed as 8 little-endian bytes.
inline uint64_t NARO_Util_FNV1a64_U64 (uint64_t value, uint64_t hash)
{
  unsigned char b [8];
  for (int i = 0; i < 8; ++i)
    b [i] = static_cast<unsigned char> ((value >> (8 * i)) & 0xff);
  return NARO_Util_FNV1a64 (b, 8, hash);
}
