/*
 * Hashes a file in one streaming pass, so its size does not matter for memory. The path form opens
 * the file and passes the handle to the handle form, which feeds blocks to a CNG hash object until
 * the end and then spells the digest in hexadecimal. Each failure leaves the result empty.
 */
#include "naro_sha256.h"

#include <bcrypt.h>

#include <vector>

#ifndef NT_SUCCESS
// NTSTATUS is signed and its errors are negative, so zero and the positive informational codes
// count as success.
#define NT_SUCCESS(status) (((NTSTATUS) (status)) >= 0)
#endif

std::string NARO_Util_SHA256Handle (HANDLE file)
{
  if (file == nullptr || file == INVALID_HANDLE_VALUE)
    return std::string ();
  BCRYPT_ALG_HANDLE  alg  = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (! NT_SUCCESS (BCryptOpenAlgorithmProvider (&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::string ();
  std::string out;
  if (NT_SUCCESS (BCryptCreateHash (alg, &hash, nullptr, 0, nullptr, 0, 0)))
  {
    // One block of 1 MiB, on the heap because it is too large for a default thread stack.
    std::vector<unsigned char> buffer (1 << 20);
    bool ok = true;
    for (;;)
    {
      DWORD read = 0;
      if (! ReadFile (file, buffer.data (), static_cast<DWORD> (buffer.size ()), &read, nullptr))
      {
        ok = false;
        break;
      }
      // A successful read of 0 bytes is the end of the file; a failed read clears ok, so no digest
      // of partial data is given.
      if (read == 0)
        break;
      if (! NT_SUCCESS (BCryptHashData (hash, buffer.data (), read, 0)))
      {
        ok = false;
        break;
      }
    }
    unsigned char digest [32] = { };
    if (ok && NT_SUCCESS (BCryptFinishHash (hash, digest, sizeof (digest), 0)))
    {
      static constexpr char Hex [] = "0123456789abcdef";
      for (const unsigned char b : digest)
      {
        // High half first: the byte 0xA7 becomes "a7".
        out.push_back (Hex [b >> 4]);
        out.push_back (Hex [b & 15]);
      }
    }
    BCryptDestroyHash (hash);
  }
  BCryptCloseAlgorithmProvider (alg, 0);
  return out;
}

std::string NARO_Util_SHA256File (const std::wstring& path)
{
  const HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::string ();
  std::string digest = NARO_Util_SHA256Handle (file);
  CloseHandle (file);
  return digest;
}
