// Shared pieces of the INI tests: the fixture files written by Python's codecs, and
// whole-file bytes.
#pragma once

#include <windows.h>

#include <string>

#include <harness/harness.h>

namespace initest
{
  inline std::wstring Fixture (const std::wstring& name)
  {
    return ovtest::HostPath (OV_TEST_BINARY_DIR "/tests/fixtures/ini") + L"\\" + name;
  }

  // The file's bytes; "<missing>" when it cannot be opened.
  inline std::string Bytes (const std::wstring& path)
  {
    HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return "<missing>";
    std::string out;
    char  buf [65536];
    DWORD got = 0;
    while (ReadFile (f, buf, sizeof (buf), &got, nullptr) && got > 0)
      out.append (buf, got);
    CloseHandle (f);
    return out;
  }

  inline bool Put (const std::wstring& path, const std::string& bytes)
  {
    HANDLE f = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    DWORD put = 0;
    const bool ok = WriteFile (f, bytes.data (), static_cast<DWORD> (bytes.size ()), &put, nullptr) &&
                    put == bytes.size ();
    CloseHandle (f);
    return ok;
  }

  // UTF-16 LE bytes with the mark, from UTF-8 text (ASCII in the tests that use it).
  inline std::string Utf16File (const std::string& ascii)
  {
    std::string out = "\xFF\xFE";
    for (char c : ascii)
    {
      out.push_back (c);
      out.push_back ('\0');
    }
    return out;
  }
}
