// INI text decoding: the byte-order marks, the strict decoders and their messages.
#include <gtest/gtest.h>

#include <stdexcept>

#include <utility/ini_reader/naro_ini_text.h>

#include "ini_test_support.h"

namespace
{
  // The decoded text, or "!" + the exception's message.
  std::wstring DecodeOrError (const std::string& bytes)
  {
    // Only std::runtime_error is turned into text. An exception of another type leaves the helper
    // and fails the test, so the tables fix the exception's type as well as its message.
    try
    {
      return NARO_IniText_Decode (reinterpret_cast<const uint8_t*> (bytes.data ()), bytes.size ());
    }
    catch (const std::runtime_error& e)
    {
      const std::string m = e.what ();
      return L"!" + std::wstring (m.begin (), m.end ());
    }
  }
  std::wstring ReadOrError (const std::wstring& path)
  {
    // The same convention for the entry that takes a path, which can fail before any decoding,
    // when the file does not open.
    try
    {
      return NARO_IniText_ReadFile (path);
    }
    catch (const std::runtime_error& e)
    {
      const std::string m = e.what ();
      return L"!" + std::wstring (m.begin (), m.end ());
    }
  }
  // Takes int because values such as 0xEF would be a narrowing error in a braced list of a signed
  // char type. Zero bytes are kept, whereas a string built from a plain literal would end at the
  // first one.
  std::string B (std::initializer_list<int> bytes)
  {
    std::string s;
    for (int b : bytes)
      s.push_back (static_cast<char> (b));
    return s;
  }
}

TEST (IniText, BytesDecodeByTheirMark)
{
  struct Case { const char* why; std::string bytes; std::wstring text; };
  // FF FE begins both little-endian marks, so the four-byte mark has to be tried before the
  // two-byte one; otherwise FF FE 00 00 would decode as a UTF-16 NUL character. Code points above
  // U+FFFF become two units: 00 01 F6 00 is U+1F600, less 0x10000 leaves 0xF600, whose upper ten
  // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
  const Case cases [] = {
    { "empty",                               "",                                    L"" },
    { "UTF-8 mark alone",                    B ({ 0xEF, 0xBB, 0xBF }),              L"" },
    { "UTF-16 LE mark alone",                B ({ 0xFF, 0xFE }),                    L"" },
    { "UTF-32 LE mark alone, never UTF-16",  B ({ 0xFF, 0xFE, 0, 0 }),              L"" },
    { "UTF-16 LE, odd count",                B ({ 0xFF, 0xFE, 0x41 }),              L"!Invalid UTF-16 byte count" },
    { "UTF-16 BE",                           B ({ 0xFE, 0xFF, 0, 0x41, 0, 0xE9 }),  L"A\u00E9" },
    { "UTF-16 LE surrogate pair",            B ({ 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE }), L"\xD83D\xDE00" },
    { "UTF-16 trailing high surrogate",      B ({ 0xFF, 0xFE, 0x41, 0, 0x3D, 0xD8 }), L"!Invalid UTF-16 surrogate pair" },
    { "UTF-16 high surrogate, then a letter", B ({ 0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0 }), L"!Invalid UTF-16 surrogate pair" },
    { "UTF-16 lone low surrogate",           B ({ 0xFF, 0xFE, 0x00, 0xDE, 0x41, 0 }), L"!Invalid UTF-16 surrogate" },
    { "UTF-32 LE",                           B ({ 0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0 }), L"A" },
    { "UTF-32 BE above U+FFFF",              B ({ 0, 0, 0xFE, 0xFF, 0, 0x01, 0xF6, 0x00 }), L"\xD83D\xDE00" },
    { "UTF-32 highest code point",           B ({ 0xFF, 0xFE, 0, 0, 0xFF, 0xFF, 0x10, 0 }), L"\xDBFF\xDFFF" },
    { "UTF-32 surrogate value",              B ({ 0xFF, 0xFE, 0, 0, 0x00, 0xD8, 0, 0 }), L"!Invalid UTF-32 code point" },
    { "UTF-32 above U+10FFFF",               B ({ 0xFF, 0xFE, 0, 0, 0, 0, 0x11, 0 }), L"!Invalid UTF-32 code point" },
    { "UTF-32, 5 bytes",                     B ({ 0xFF, 0xFE, 0, 0, 0x41 }),        L"!Invalid UTF-32 byte count" },
    { "UTF-8 without mark",                  "caf\xC3\xA9",                         L"caf\u00E9" },
    { "Windows-1252 bytes",                  "caf\xE9",                             L"!Invalid UTF-8" },
    { "UTF-8 mark, then invalid bytes",      B ({ 0xEF, 0xBB, 0xBF, 0xFF }),        L"!Invalid UTF-8" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (DecodeOrError (c.bytes), c.text) << c.why;
}

TEST (IniText, FilesWrittenByAnotherEncoder)
{
  // The same text in every encoding decodes to the same characters.
  const std::wstring reference = ReadOrError (initest::Fixture (L"utf8.ini"));
  // These two checks also prove that the reference is real text. If every file failed with the
  // same message, the comparisons in the loop would pass on equal error strings.
  ASSERT_NE (reference.find (L"\xD83D\xDE00"), std::wstring::npos) << "the character above U+FFFF";
  ASSERT_NE (reference.find (L"Cl\u00E9"), std::wstring::npos);
  for (const wchar_t* name : { L"utf8bom.ini", L"utf16le.ini", L"utf16be.ini", L"utf32le.ini", L"utf32be.ini" })
    EXPECT_EQ (ReadOrError (initest::Fixture (name)), reference) << name;

  struct Case { const wchar_t* file; std::wstring text; };
  const Case cases [] = {
    { L"empty.ini",     L"" },
    { L"bom_only.ini",  L"" },
    { L"lone_high.ini", L"!Invalid UTF-16 surrogate pair" },
    { L"lone_low.ini",  L"!Invalid UTF-16 surrogate" },
    { L"odd16.ini",     L"!Invalid UTF-16 byte count" },
    { L"odd32.ini",     L"!Invalid UTF-32 byte count" },
    { L"cp1252.ini",    L"!Invalid UTF-8" },
    { L"no such file.ini", L"!_wfopen failed" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (ReadOrError (initest::Fixture (c.file)), c.text) << c.file;
}

TEST (IniText, LargeFileIsReadWholeAcrossPieces)
{
  ovtest::TempDir dir (L"ini_text");
  std::string bytes = "\xEF\xBB\xBF";
  // The text passes two read pieces by at least 1000 bytes, so it cannot fit into two of them.
  // Each section name holds its own offset: after the 3 mark bytes comes [S3], whose 9 bytes lead
  // to [S12], and so on. A piece that is lost, repeated or out of order therefore changes the
  // bytes.
  while (bytes.size () < 2 * NARO_INI_READ_PIECE + 1000)
    bytes += "[S" + std::to_string (bytes.size ()) + "]\nk=v\n";
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"big.ini", bytes));
  const std::vector<uint8_t> read = NARO_IniText_ReadBytes (dir / L"big.ini");
  // The mark is counted too, as ReadBytes returns the raw file. This check must come first and
  // stop the test, because std::equal below gets no end for the second range.
  ASSERT_EQ (read.size (), bytes.size ());
  EXPECT_TRUE (std::equal (read.begin (), read.end (), bytes.begin (),
                           [] (uint8_t a, char b) { return a == static_cast<uint8_t> (b); }));
}
