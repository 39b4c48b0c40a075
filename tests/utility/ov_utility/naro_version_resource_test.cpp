// Version resources read from PE files: language choice, string tables, the lookups, the
// machine type, and hand-patched copies whose broken structures must give nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <utility/ov_utility/naro_version_resource.h>

#include "harness/launcher/naro_launch_test_support.h"

namespace
{
  // Reads version resources out of small fixture programs and checks which language and string
  // table win, what the lookups return, and that damaged files give nothing. For the damaged ones
  // a good file is loaded into memory, Locate finds the fields of interest, and each patch alters
  // a fresh copy that is written to a temporary folder and read back by path. Locate uses the
  // library's own RVA mapping, which the last test checks separately against a layout written by
  // hand. The fixture class makes the library take the user's language from s_uiLanguage.
  std::wstring VerFixture (const std::wstring& name) { return ovtest::FixtureExe (L"ver_" + name); }

  std::vector<uint8_t> ReadResourceBytes (const std::wstring& path)
  {
    std::ifstream f (std::filesystem::path (path), std::ios::binary);
    return std::vector<uint8_t> ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char> ());
  }

  void WriteBytes (const std::wstring& path, const std::vector<uint8_t>& b)
  {
    std::ofstream f (std::filesystem::path (path), std::ios::binary | std::ios::trunc);
    f.write (reinterpret_cast<const char*> (b.data ()), static_cast<std::streamsize> (b.size ()));
  }

  // These four copy bytes because a field in the file need not be aligned for its type. They do
  // not check the range: the offset and the value's size must lie inside the vector.
  uint32_t U32 (const std::vector<uint8_t>& b, size_t at) { uint32_t v; std::memcpy (&v, &b [at], 4); return v; }
  uint16_t U16 (const std::vector<uint8_t>& b, size_t at) { uint16_t v; std::memcpy (&v, &b [at], 2); return v; }
  void     Put16 (std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy (&b [at], &v, 2); }
  void     Put32 (std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy (&b [at], &v, 4); }

  // Where a well-formed fixture keeps the fields the patches change.
  struct Offsets
  {
    // These are offsets in the file, not addresses in the loaded image, so the patches can use
    // them as indexes.
    size_t machine = 0, sections = 0, resourceDir = 0, versionDataEntry = 0;
  };

  Offsets Locate (const std::vector<uint8_t>& b)
  {
    Offsets o;
    // Offset 60 of the DOS header holds the position of the PE signature. Behind its 4 bytes come
    // the machine and the section count, and 24 bytes after its start the optional header.
    const size_t pe = U32 (b, 60);
    o.machine  = pe + 4;
    o.sections = pe + 6;
    const size_t opt = pe + 24;
    // 0x20B marks the 64-bit form of the optional header. Its data directories start 16 bytes
    // later, so the resource entry is at 128 instead of 112.
    const bool   plus = U16 (b, opt) == 0x20B;
    NARO_PeLayout_s layout;
    layout.sizeOfHeaders = U32 (b, opt + 60);
    const size_t table = opt + U16 (b, pe + 20);
    // A section header is 40 bytes long. Virtual size, virtual address, raw size and raw offset
    // are at 8, 12, 16 and 20, the order in which the layout takes them.
    for (uint16_t i = 0; i < U16 (b, pe + 6); ++i)
      layout.sections.push_back ({ U32 (b, table + i * 40 + 8), U32 (b, table + i * 40 + 12), U32 (b, table + i * 40 + 16), U32 (b, table + i * 40 + 20) });
    const uint32_t resRva = U32 (b, opt + (plus ? 128 : 112));
    uint64_t at = 0;
    NARO_Util_RvaToFileOffset (layout, resRva, 16, &at);
    o.resourceDir = static_cast<size_t> (at);
    // Walk type 16 -> first name -> first language to the data entry.
    auto firstEntry = [&] (uint32_t dirRva, uint32_t wantId) -> uint32_t {
      uint64_t d = 0;
      NARO_Util_RvaToFileOffset (layout, dirRva, 16, &d);
      // A directory starts with a 16-byte header that counts named and numbered entries
      // separately; the 8-byte entries follow it.
      const uint32_t n = U16 (b, d + 12) + U16 (b, d + 14);
      // The id 0xFFFF accepts the first entry whatever it is. The top bit of an entry's second
      // field only marks a subdirectory, so it is masked off to get the offset.
      for (uint32_t i = 0; i < n; ++i)
        if (wantId == 0xFFFF || (U32 (b, d + 16 + i * 8) & 0xFFFF) == wantId)
          return U32 (b, d + 16 + i * 8 + 4) & 0x7FFFFFFF;
      return 0;
    };
    // Offsets in the resource tree count from the start of the resource directory, so resRva is
    // added again at each level.
    const uint32_t nameDir = firstEntry (resRva, 16);
    const uint32_t langDir = firstEntry (resRva + nameDir, 0xFFFF);
    const uint32_t data    = firstEntry (resRva + langDir, 0xFFFF);
    NARO_Util_RvaToFileOffset (layout, resRva + data, 16, &at);
    o.versionDataEntry = static_cast<size_t> (at);
    return o;
  }

  LANGID s_uiLanguage = 0x809;  // English (United Kingdom)
  LANGID UILanguage (void) { return s_uiLanguage; }

  std::wstring Product (const std::wstring& path)
  {
    std::vector<uint8_t> block;
    // "(none)" keeps an unreadable resource apart from one that was read but gave the wrong name.
    if (!NARO_Util_ReadVersionResource (path.c_str (), block))
      return L"(none)";
    return NARO_Util_GetVersionString (block, L"ProductName");
  }

  class NaroVersionResource : public testing::Test
  {
  protected:
    void SetUp (void) override    { NARO_Util_SetUILanguageSource (UILanguage); }
    void TearDown (void) override { NARO_Util_SetUILanguageSource (nullptr); }
    ovtest::TempDir m_dir { L"ver" };
  };
}

TEST_F (NaroVersionResource, LanguageAndTableChoice)
{
  struct Case { const wchar_t* fixture; LANGID ui; const wchar_t* expected; const char* why; };
  const Case cases [] = {
    { L"de_en",         0x809, L"English US",       "en-GB user: en-US wins over de" },
    { L"de_en",         0x407, L"Deutsch",          "the user's own language comes before en-US" },
    { L"neutral",       0x407, L"Neutral",          "a neutral block wins whatever the user's language" },
    { L"tables",        0x809, L"Translated Table", "key 040904B0 matched by the translation 040904b0" },
    { L"novarfileinfo", 0x809, L"First Table",      "without VarFileInfo the first table is read" },
  };
  for (const Case& c : cases)
  {
    // The language source returns this variable when the library asks, so it is set before the
    // read. The last row leaves it at 0x809, the initial value, which the lookup of "1.0.us" in
    // the next test relies on.
    s_uiLanguage = c.ui;
    EXPECT_EQ (Product (VerFixture (c.fixture)), c.expected) << c.why;
  }
}

TEST_F (NaroVersionResource, Lookups)
{
  const std::wstring text = m_dir / L"notes.txt";
  ASSERT_TRUE (ovtest::WriteFileText (text, "not an executable, long enough to hold a DOS header........................"));

  EXPECT_EQ (NARO_Util_GetOrvaneDLLVersion (VerFixture (L"orvane").c_str ()), L"3.2.1.0");
  EXPECT_EQ (NARO_Util_GetOrvaneDLLVersion (VerFixture (L"other").c_str ()), L"") << "another product";
  EXPECT_EQ (NARO_Util_GetOrvaneDLLVersion (nullptr), L"");
  // A file that is not a program gives "N/A", while a version resource without strings gives two
  // spaces, so the two cases can be told apart.
  EXPECT_EQ (NARO_Util_GetFileVersion (text.c_str ()), L"N/A");
  EXPECT_EQ (NARO_Util_GetFileVersion (VerFixture (L"nostrings").c_str ()), L"  ");
  EXPECT_EQ (NARO_Util_GetFileVersion (VerFixture (L"de_en").c_str ()), L"1.0.us");
  EXPECT_EQ (NARO_Util_GetProductName (VerFixture (L"padded").c_str ()), L"Padded Name");
  EXPECT_EQ (NARO_Util_GetProductName (ovtest::FixtureExe (L"child").c_str ()), L"") << "no version resource";
}

TEST_F (NaroVersionResource, MachineAndPatchedCopies)
{
  const std::wstring source = VerFixture (L"orvane");
  const std::vector<uint8_t> good = ReadResourceBytes (source);
  // Checked before Locate, which reads fixed positions without testing the size.
  ASSERT_GT (good.size (), 1024u);
  const Offsets o = Locate (good);
  ASSERT_NE (o.versionDataEntry, 0u);
  // The fixtures are built for this build's machine.
  const int native = sizeof (void*) == 8 ? 2 : 1;
  EXPECT_EQ (NARO_Util_GetBinaryMachine (source.c_str ()), native);

  struct Patch { const wchar_t* name; void (*apply) (std::vector<uint8_t>&, const Offsets&); int machine; bool broken; const char* why; };
  // A broken file can still report its machine, because that field comes before the damaged part;
  // only the 10-byte file and the bad header offset give 0. The patch with 4097 entries clears the
  // named count first, as the two counts are added together.
  const Patch patches [] = {
    { L"x86.exe",       [] (std::vector<uint8_t>& b, const Offsets& o) { Put16 (b, o.machine, 0x14C); },  1,      false, "Machine 0x14C" },
    { L"x64.exe",       [] (std::vector<uint8_t>& b, const Offsets& o) { Put16 (b, o.machine, 0x8664); }, 2,      false, "Machine 0x8664" },
    { L"arm64.exe",     [] (std::vector<uint8_t>& b, const Offsets& o) { Put16 (b, o.machine, 0xAA64); }, -1,     false, "Machine 0xAA64" },
    { L"short.exe",     [] (std::vector<uint8_t>& b, const Offsets&)   { b.resize (10); },                0,      true,  "a 10-byte file" },
    { L"truncated.exe", [] (std::vector<uint8_t>& b, const Offsets& o) { b.resize (o.resourceDir + 8); }, native, true,  "cut inside the resources" },
    { L"lfanew.exe",    [] (std::vector<uint8_t>& b, const Offsets&)   { Put32 (b, 60, 32); },            0,      true,  "e_lfanew below 64" },
    { L"sections.exe",  [] (std::vector<uint8_t>& b, const Offsets& o) { Put16 (b, o.sections, 97); },    native, true,  "97 sections" },
    { L"entries.exe",   [] (std::vector<uint8_t>& b, const Offsets& o) { Put16 (b, o.resourceDir + 12, 0); Put16 (b, o.resourceDir + 14, 4097); }, native, true, "4097 directory entries" },
    { L"oversized.exe", [] (std::vector<uint8_t>& b, const Offsets& o) { Put32 (b, o.versionDataEntry + 4, 65553); }, native, true, "version data over 65552 bytes" },
  };
  for (const Patch& p : patches)
  {
    std::vector<uint8_t> copy = good;
    p.apply (copy, o);
    const std::wstring path = m_dir / p.name;
    WriteBytes (path, copy);
    EXPECT_EQ (NARO_Util_GetBinaryMachine (path.c_str ()), p.machine) << p.why;
    if (p.broken)
    {
      // Filled beforehand, so the check for an empty block shows that a failed read clears what
      // the caller passed in.
      std::vector<uint8_t> block { 1, 2, 3 };
      EXPECT_FALSE (NARO_Util_ReadVersionResource (path.c_str (), block)) << p.why;
      EXPECT_TRUE (block.empty ()) << p.why;
      EXPECT_EQ (NARO_Util_GetProductName (path.c_str ()), L"") << p.why;
    }
  }
  // The untouched copy still reads: the patches, not the copying, broke them.
  WriteBytes (m_dir / L"copy.exe", good);
  EXPECT_EQ (NARO_Util_GetProductName ((m_dir / L"copy.exe").c_str ()), L"Orvane Something");
}

TEST (NaroRvaMapping, SectionsAndHeaders)
{
  NARO_PeLayout_s layout;
  layout.sizeOfHeaders = 0x400;
  layout.sections = { { 0x100, 0x1000, 0x200, 0x400 }, { 0xFFFFFFFF, 0x2000, 0x10, 0x800 } };
  struct Case { uint32_t rva, n; bool ok; uint64_t at; const char* why; };
  // 0x1010 lies 0x10 into the section whose data starts at 0x400, giving 0x410. 0x11F0 + 0x20 ends
  // at 0x1210, past the raw end at 0x1200. In the last row the offset 8 plus 0xFFFFFFF8 would wrap
  // to 0 in 32 bits and seem to fit.
  const Case cases [] = {
    { 0x1010, 0x10,       true,  0x410, "inside the first section" },
    { 0x1100, 0x10,       true,  0x500, "VirtualSize smaller than the raw data: the raw size counts" },
    { 0x11F0, 0x20,       false, 0,     "ends past the raw data" },
    { 0x100,  0x10,       true,  0x100, "inside the headers" },
    { 0x3F8,  0x10,       false, 0,     "past the headers" },
    { 0x2008, 0xFFFFFFF8, false, 0,     "u32 sums must not wrap" },
  };
  for (const Case& c : cases)
  {
    uint64_t at = 0;
    EXPECT_EQ (NARO_Util_RvaToFileOffset (layout, c.rva, c.n, &at), c.ok) << c.why;
    // The offset is compared only after success; what it holds after a refusal is left open.
    if (c.ok)
    {
      EXPECT_EQ (at, c.at) << c.why;
    }
  }
}
