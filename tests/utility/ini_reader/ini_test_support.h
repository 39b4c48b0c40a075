// Shared pieces of the INI tests: the fixture files written by Python's codecs, and the
// bytes of a UTF-16 file.
#pragma once

#include <windows.h>

#include <string>

#include <harness/harness.h>

namespace initest
{
  inline std::wstring Fixture (const std::wstring& name)
  {
    return ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/ini") + L"\\" + name;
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
