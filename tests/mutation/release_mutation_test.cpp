// What the launcher reads of releases and of other programs' files: the release manifest
// (repository.json) with its channels and versions, the change notes, version resources
// (the block, and whole PE files walked for it), and ZIP directories with their entries.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/mutator.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/naro_version_resource.h>
#include <utility/updater/naro_updater_rules.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "mutation_support.h"

using mutationtest::QuietLog;
using mutationtest::Text;
using ovtest::mutation_row_s;

namespace
{
  constexpr size_t kReleaseFileCases = 300;   // a whole PE file is written for each case

  // The three versions cover different cases for a Website walk: 1.3.0 is only on the Discord
  // branch, 1.2.5 is on both, and 1.2.4 has empty notes and no SHA256 key.
  const char kRepository [] =
    "{\"Main\":{\"Branches\":[{\"Name\":\"Website\",\"Description\":\"Release\"},{\"Name\":\"Discord\",\"Description\":\"Testing\"}],"
    "\"Versions\":[{\"Name\":\"1.3.0\",\"Description\":\"Orvane 1.3.0\",\"Branches\":[\"Discord\"],\"ReleaseNotes\":\"testing\","
    "\"Installer\":\"https://cdn.example/Orvane_1.3.0.exe\",\"SHA256\":\"" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\"},"
    "{\"Name\":\"1.2.5\",\"Description\":\"Orvane 1.2.5\",\"Branches\":[\"Website\",\"Discord\"],\"ReleaseNotes\":\"five\\nmore\","
    "\"Installer\":\"https://cdn.example/Orvane_1.2.5.exe\",\"SHA256\":\"" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" "\"},"
    "{\"Name\":\"1.2.4\",\"Description\":\"Orvane 1.2.4\",\"Branches\":[\"Website\"],\"ReleaseNotes\":\"\","
    "\"Installer\":\"https://cdn.example/Orvane_1.2.4.exe\"}]}}";

  // Appends the raw bytes of v in the machine's order, little-endian on Windows, as ZIP wants it.
  // Callers name T because it fixes the field width: Put<uint16_t> (out, 20) adds the two bytes 14
  // 00.
  template <typename T> void Put (std::string& out, T v) { out.append (reinterpret_cast<const char*> (&v), sizeof (v)); }
  // Copies through memcpy, so at need not be aligned. A read that would pass the end of the string
  // gives zero instead.
  template <typename T> T    Get (const std::string& in, size_t at) { T v { }; if (at + sizeof (T) <= in.size ()) std::memcpy (&v, &in [at], sizeof (T)); return v; }

  // deflate picks method 8 with the data wrapped in a stored block; otherwise the data goes in as
  // it is under method 0.
  struct zip_item_s { std::string name, data; bool deflate; };

  // An archive of stored entries and of deflate streams made of one stored block (valid
  // deflate without a compressor); fields gets the offsets of its size and offset fields.
  std::string Zip (const std::vector<zip_item_s>& items, std::vector<size_t>& fields)
  {
    // out takes the local headers and bodies while central gathers the directory records, which
    // can only follow once the last body is written.
    std::string out, central;
    // These offsets count from the start of central; they become file offsets once the directory's
    // position is known.
    std::vector<size_t> centralFields;
    for (const zip_item_s& it : items)
    {
      std::string body = it.data;
      if (it.deflate)
      {
        // The byte 01 marks a final block of the stored type. Two length bytes and their two
        // complement bytes follow, so 700 bytes of data make a body of 705. The length has 16
        // bits, so an item must not exceed 65535 bytes.
        body = std::string (1, '\x01');
        Put<uint16_t> (body, static_cast<uint16_t> (it.data.size ()));
        // The complement is taken first and then cut to 16 bits: 700 is 0x02BC, which gives
        // 0xFD43.
        Put<uint16_t> (body, static_cast<uint16_t> (~it.data.size ()));
        body += it.data;
      }
      // CRC-32 over the uncompressed data, also for deflate items. Empty data leaves the start
      // value, which the final inversion turns into 0.
      uint32_t crc = 0xFFFFFFFFu;
      for (const unsigned char c : it.data)
      {
        crc ^= c;
        // Subtracting the low bit from zero gives a mask of all ones or of zero, so the polynomial
        // is applied only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
          crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
      crc = ~crc;
      const uint16_t method = it.deflate ? 8 : 0;
      // Taken before the header is appended, because the directory record must point at the
      // header's first byte.
      const uint32_t local  = static_cast<uint32_t> (out.size ());
      Put<uint32_t> (out, 0x04034B50); Put<uint16_t> (out, 20); Put<uint16_t> (out, 0); Put<uint16_t> (out, method);
      Put<uint32_t> (out, 0); Put<uint32_t> (out, crc);
      // The 18 bytes before this point are signature, version, flags, method, time and CRC, so the
      // offset noted is that of the compressed size.
      fields.push_back (out.size ());
      Put<uint32_t> (out, static_cast<uint32_t> (body.size ())); Put<uint32_t> (out, static_cast<uint32_t> (it.data.size ()));
      Put<uint16_t> (out, static_cast<uint16_t> (it.name.size ())); Put<uint16_t> (out, 0);
      out += it.name + body;

      // Start of this directory record within central; the offsets noted below count from it.
      const size_t at = central.size ();
      // Flag 0x0800 declares the name to be UTF-8, which the entry with an accented letter relies
      // on.
      Put<uint32_t> (central, 0x02014B50); Put<uint16_t> (central, 20); Put<uint16_t> (central, 20); Put<uint16_t> (central, 0x0800);
      Put<uint16_t> (central, method); Put<uint32_t> (central, 0); Put<uint32_t> (central, crc);
      Put<uint32_t> (central, static_cast<uint32_t> (body.size ())); Put<uint32_t> (central, static_cast<uint32_t> (it.data.size ()));
      Put<uint16_t> (central, static_cast<uint16_t> (it.name.size ())); Put<uint16_t> (central, 0); Put<uint16_t> (central, 0);
      Put<uint16_t> (central, 0); Put<uint16_t> (central, 0); Put<uint32_t> (central, 0); Put<uint32_t> (central, local);
      central += it.name;
      // Within a directory record, 20 and 24 are the compressed and uncompressed sizes, 28 the
      // name length and 42 the local header's offset.
      for (const size_t f : { at + 20, at + 24, at + 28, at + 42 })
        centralFields.push_back (f);
    }
    const size_t dirOffset = out.size ();
    // Moves the noted offsets to their place in the file. The archive built below has local parts
    // of 754, 55, 44 and 347 bytes, so its directory starts at 1200 and the first compressed size
    // there is at 1220.
    for (const size_t f : centralFields)
      fields.push_back (dirOffset + f);
    out += central;
    const size_t eocd = out.size ();
    Put<uint32_t> (out, 0x06054B50); Put<uint16_t> (out, 0); Put<uint16_t> (out, 0);
    Put<uint16_t> (out, static_cast<uint16_t> (items.size ())); Put<uint16_t> (out, static_cast<uint16_t> (items.size ()));
    Put<uint32_t> (out, static_cast<uint32_t> (central.size ())); Put<uint32_t> (out, static_cast<uint32_t> (dirOffset));
    // A comment length of zero makes the end record exactly the last 22 bytes of the archive.
    Put<uint16_t> (out, 0);
    // In the end record, 8 is the entry count for this disk, 12 the directory's size and 16 its
    // offset.
    for (const size_t f : { eocd + 8, eocd + 12, eocd + 16 })
      fields.push_back (f);
    return out;
  }

  // The version fixtures the suite builds: programs that carry only a version resource.
  std::wstring VersionFixture (const wchar_t* name)
  {
    return ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_") + name + L".exe";
  }
}

TEST (ReleaseMutation, ManifestAndChangeNotes)
{
  QuietLog       quiet;
  mutation_row_s manifest;
  manifest.name     = "release-manifest";
  manifest.fixtures = { kRepository };
  manifest.parse    = [] (const uint8_t* data, size_t size) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
    // the check below drops it together with arrays and scalars.
    const nlohmann::json doc = nlohmann::json::parse (Text (data, size), nullptr, false);
    if (! doc.is_object ())
      return;
    // The check's own boundary: a JSON error of either walk is logged and ends that walk.
    try
    {
      std::vector<NARO_Updater::channel_s> channels;
      NARO_Updater_ReadChannels (doc.at ("Main"), "Website", channels);
    }
    catch (const std::exception&)
    {
    }
    // A second try block, so that a manifest whose channels fail still has its versions examined.
    try
    {
      NARO_Updater::UpdateInfo info;
      std::string              error;
      // The walk plays an installed 1.2.4 on the Website channel. The two block formatters work on
      // what it leaves in info, and are skipped if it throws.
      NARO_Updater_ExamineVersions (doc.at ("Main"), "Website", "1.2.4", true, naro_update_texts_s (), info, &error);
      NARO_Updater_ReleaseNotesBlock (info.releaseNotes);
      NARO_Updater_HistoryBlock (info.history);
    }
    catch (const std::exception&)
    {
    }
  };
  ovtest::RunMutationRow (manifest);

  mutation_row_s notes;
  notes.name     = "release-change-notes";
  // The text mixes LF with CRLF, a bullet with a tabbed sub-item, two-byte UTF-8 letters and
  // unbroken words of 300 and 200 characters.
  notes.fixtures = { "Orvane 1.2.5\n\n* Fixed a crash when a game's folder vanished while the library was refreshing.\r\n"
                     "* " + std::string (300, 'w') + "\n\t- nested \xC3\xA9l\xC3\xA8ve line with a very long word " +
                     std::string (200, 'x') + " and more words after it\n" };
  notes.parse    = [] (const uint8_t* data, size_t size) {
    // The damaged text is read as a change file and written back; further down the same bytes go
    // through the two block formatters as if they came from the manifest.
    const NARO_Updater::ChangesText file = NARO_Updater_ChangesFromFile (Text (data, size));
    NARO_Updater_ChangesFileBytes (file);
    const std::string text (reinterpret_cast<const char*> (data), size);
    NARO_Updater_ChangesFileBytes (NARO_Updater_ReleaseNotesBlock (text));
    NARO_Updater_HistoryBlock (text);
  };
  ovtest::RunMutationRow (notes);
}

TEST (ReleaseMutation, VersionResources)
{
  QuietLog quiet;
  std::vector<std::string> blocks, files;
  for (const wchar_t* name : { L"ver_de_en", L"ver_tables", L"ver_padded" })
  {
    std::vector<uint8_t> block;
    // The fixtures must exist on disk, since an empty block or file would leave the rows with
    // nothing to damage.
    ASSERT_TRUE (NARO_Util_ReadVersionResource (VersionFixture (name).c_str (), block)) << "the suite builds the fixture first";
    blocks.emplace_back (block.begin (), block.end ());
    files.push_back (ovtest::ReadFileText (VersionFixture (name)));
  }

  mutation_row_s block;
  block.name     = "version-block";
  block.fixtures = blocks;
  // Offsets 0 and 2 are the block's length and value length. The six header bytes and the 32-byte
  // key end at 38, padding leads to the fixed info at 40, and its 52 bytes end at 92, where the
  // first child's length stands.
  block.fields   = { 0, 2, 40, 92 };
  block.parse    = [] (const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes (data, size);
    for (const wchar_t* key : { L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription" })
      NARO_Util_GetVersionString (bytes, key);
  };
  ovtest::RunMutationRow (block);

  // The whole file: headers, section table and resource directory, each a field.
  mutation_row_s file;
  file.name       = "version-pe-file";
  file.fixtures   = files;
  file.iterations = kReleaseFileCases;
  const std::string& pe  = files [0];
  const uint32_t     nt  = Get<uint32_t> (pe, 0x3C);
  // Skips the 4-byte signature and the 20-byte file header to reach the optional header.
  const size_t       opt = nt + 24;
  // The magic 0x20B means PE32+, whose data directories begin 112 bytes into the optional header;
  // in PE32 they begin at 96.
  const size_t       dir = opt + (Get<uint16_t> (pe, opt) == 0x20B ? 112 : 96);
  // In order: the offset of the PE signature, the machine, the optional header's size, the size of
  // headers, and the address and size of the resource directory, the third 8-byte entry. The
  // offsets come from the first fixture but serve the whole row.
  file.fields = { 0x3C, nt + 4, nt + 20, opt + 60, dir + 16, dir + 20 };
  // Static, because the parse lambda captures nothing and can still name it.
  static ovtest::TempDir scratch (L"mut-version");
  file.parse = [] (const uint8_t* data, size_t size) {
    const std::wstring path = scratch / L"case.exe";
    // Cases overwrite one file, and the three readers then take it by its path.
    mutationtest::WriteCase (path, data, size);
    NARO_Util_GetFileVersion (path.c_str ());
    NARO_Util_GetProductName (path.c_str ());
    NARO_Util_GetBinaryMachine (path.c_str ());
  };
  ovtest::RunMutationRow (file);
}

TEST (ReleaseMutation, ZipDirectoriesAndEntries)
{
  QuietLog quiet;
  std::vector<size_t> fields;
  // Covers a deflate entry, a stored one, a folder entry without data and a name with a two-byte
  // letter. The call also fills fields, so it must run before the row takes them.
  const std::string archive = Zip ({ { "Orvane/Orvane64.dll", std::string (700, 'M'), true },
                                     { "readme.txt", "stored as it is", false },
                                     { "Orvane/config/", "", false },
                                     { "Data/b\xC3\xA9.dat", std::string (300, '\x07'), true } }, fields);
  mutation_row_s row;
  row.name     = "zip-directory";
  row.fixtures = { archive };
  row.fields   = fields;
  row.parse    = [] (const uint8_t* data, size_t size) {
    const std::span<const uint8_t>    bytes (data, size);
    std::vector<NARO_ZipFileRecord_s> records;
    if (! NARO_Zip_ReadDirectory (bytes, records))
      return;
    // Asks for the first entry with backslashes and in other letter case than the archive stores.
    NARO_Zip_Find (records, L"orvane\\ORVANE64.dll");
    // A damaged directory that is still accepted brings its sizes and offsets here, so the entry
    // reader meets them against the same bytes.
    for (const NARO_ZipFileRecord_s& r : records)
    {
      std::vector<uint8_t> out;
      NARO_Zip_ReadEntry (bytes, r, out);
    }
  };
  ovtest::RunMutationRow (row);
}
