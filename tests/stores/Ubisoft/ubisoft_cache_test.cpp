// The client's configurations cache: the wire format, re-reading on change, borrowing.
#include <gtest/gtest.h>

#include <harness/file_size.h>
#include <harness/log_capture.h>
#include <utility/games/naro_library_files.h>

#include "harness/launcher/ubisoft_test_support.h"

using ubisofttest::wire_s;

namespace
{
  // Flattens the parsed map into "id=text;" pairs so that a case can state its result as one
  // string. The map is printed whether or not parsing succeeded, which lets a case check the
  // products read before an error. The flag is handed out only when asked for.
  std::string Read (const std::string& bytes, bool* ok = nullptr)
  {
    ubisoft_config_map_t map;
    const bool           read = NARO_Ubisoft_ParseConfigurationsFile (reinterpret_cast<const uint8_t*> (bytes.data ()),
                                                                      bytes.size (), map);
    if (ok != nullptr)
      *ok = read;
    std::string out;
    for (const auto& [id, text] : map)
      out += std::to_string (id) + "=" + text + ";";
    return out;
  }
}

TEST (UbisoftCache, DecodesTheWireFormat)
{
  // Ten bytes with the continuation bit set and an eleventh that ends the number. A 64-bit varint
  // takes at most ten bytes of seven bits each, so this one must be refused although it is
  // properly terminated.
  std::string eleven (10, '\xff');
  eleven += '\x01';
  struct Case { const char* why; std::string bytes; bool ok; const char* expect; };
  // Unusable records are dropped without failing the file: id 0, an empty text, or 4294967296,
  // which is 2^32, while 4294967295 still fits and stays. Structural errors return false but keep
  // what came before, so "5=a;" recurs. In the record with two ids, 3 is replaced by 9, and the
  // field 1 between them is skipped because it has wire type 2, not a varint. "\x80" promises
  // another byte that never comes.
  const Case cases [] = {
    { "empty file",               "",                                                                  true,  "" },
    { "two records",              wire_s ().product (5, "a").product (7, "b").bytes,                  true,  "5=a;7=b;" },
    { "id 0",                     wire_s ().product (0, "a").bytes,                                    true,  "" },
    { "id above 32 bits",         wire_s ().product (4294967296ull, "a").product (4294967295ull, "m").bytes, true, "4294967295=m;" },
    { "empty text",               wire_s ().product (5, "").bytes,                                     true,  "" },
    { "duplicates: later wins",   wire_s ().product (5, "a").product (5, "b").bytes,                  true,  "5=b;" },
    { "top-level field 2 skipped",
      wire_s ().tag (2, 0).varint (300).tag (2, 1).raw ("12345678").lengthField (2, "xyz").tag (2, 5).raw ("1234")
               .product (5, "a").bytes,                                                             true,  "5=a;" },
    { "record fields skipped, last id counts",
      wire_s ().lengthField (1, wire_s ().tag (1, 0).varint (3).tag (2, 5).raw ("1234").tag (1, 2).varint (0)
                                         .lengthField (3, "t").tag (1, 0).varint (9).bytes).bytes,   true,  "9=t;" },
    { "wire type 3 stops",        wire_s ().product (5, "a").tag (2, 3).product (6, "b").bytes,       false, "5=a;" },
    { "wire type 4 in a record",  wire_s ().product (5, "a").lengthField (1, wire_s ().tag (1, 4).bytes).bytes, false, "5=a;" },
    { "length past the end",      wire_s ().product (5, "a").tag (1, 2).varint (50).raw ("abc").bytes, false, "5=a;" },
    { "text past its record",     wire_s ().product (5, "a").lengthField (1, wire_s ().tag (3, 2).varint (9).raw ("ab").bytes).bytes, false, "5=a;" },
    { "an 11-byte varint",        wire_s ().product (5, "a").raw ("\x08").raw (eleven).bytes,         false, "5=a;" },
    { "a varint cut off",         wire_s ().product (5, "a").raw ("\x80").bytes,                      false, "5=a;" },
  };
  for (const Case& c : cases)
  {
    // Starts as the opposite of what is expected, so a flag that was never written fails the
    // check.
    bool ok = ! c.ok;
    EXPECT_EQ (Read (c.bytes, &ok), c.expect) << c.why;
    EXPECT_EQ (ok, c.ok) << c.why;
  }
}

TEST (UbisoftCache, RereadsOnlyWhenTheFileChanges)
{
  ovtest::LogCapture   log;
  ubisofttest::Client  client (L"cache-reread");
  // The cache is one object shared by the whole process, not part of the client fixture; it is
  // looked at directly at the end of the test.
  ubisoft_config_cache_s& cache = NARO_Ubisoft_ConfigCache ();
  uint32_t lender = 0;
  // The install folder is empty, which rules out borrowing, so the result is the product's own
  // text or nothing.
  auto resolve = [&] (uint32_t id) {
    return NARO_Ubisoft_ResolveConfiguration (client.folder (), id, L"", { }, "", lender);
  };

  EXPECT_EQ (resolve (5), "");   // no file yet
  client.writeConfigurations (wire_s ().product (5, "five").bytes);
  EXPECT_EQ (resolve (5), "five");
  EXPECT_EQ (log.count ("Ubisoft Connect product configurations in"), 1u);
  // The count of the log line is the evidence here: the text alone would be the same after a
  // second read.
  EXPECT_EQ (resolve (5), "five");
  EXPECT_EQ (log.count ("Ubisoft Connect product configurations in"), 1u);

  // A new size: read again.
  client.writeConfigurations (wire_s ().product (5, "five!").bytes);
  // The text is one byte longer, so the change shows in the size even if both writes got the same
  // file time.
  EXPECT_EQ (resolve (5), "five!");
  EXPECT_EQ (log.count ("Ubisoft Connect product configurations in"), 2u);

  // A malformed file: warned once, products before the error kept, not read again.
  client.writeConfigurations (wire_s ().product (5, "v3").tag (2, 7).bytes);
  // Wire type 7 does not exist in the format, so parsing stops there, after product 5 was stored.
  EXPECT_EQ (resolve (5), "v3");
  EXPECT_EQ (resolve (5), "v3");
  EXPECT_EQ (log.count ("The Ubisoft Connect configurations file is not in the expected format; read 1 products"), 1u);

  // An unreadable file (held open without sharing): warned once, retried only once it changes.
  const std::wstring path = client.folder () + L"\\cache\\configuration\\configurations";
  client.writeConfigurations (wire_s ().product (5, "locked").bytes);
  // Share mode 0 makes every other open of the file fail until the handle is closed.
  HANDLE locked = CreateFileW (path.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (locked, INVALID_HANDLE_VALUE);
  // The earlier "v3" is not handed out: a file that changed but cannot be opened leaves no
  // products. A file over the size limit behaves differently and keeps them, as the next test
  // shows.
  EXPECT_EQ (resolve (5), "");
  EXPECT_EQ (resolve (5), "");
  EXPECT_EQ (log.count ("Could not read the Ubisoft Connect configurations file"), 1u);
  CloseHandle (locked);
  // Closing the handle changes neither the size nor the write time, so nothing triggers another
  // attempt. The next write does.
  EXPECT_EQ (resolve (5), "");   // unchanged: still not read
  client.writeConfigurations (wire_s ().product (5, "unlocked").bytes);
  EXPECT_EQ (resolve (5), "unlocked");

  // The file gone: the cache is emptied.
  DeleteFileW (path.c_str ());
  EXPECT_EQ (resolve (5), "");
  // An empty path marks the cache as holding no file, so one that appears later is read as new.
  EXPECT_TRUE (cache.path.empty ());
}

// The file is read from the GUI thread's poll: one too large to read is refused with its
// line, the products read before stay, and the next change is read as usual.
TEST (UbisoftCache, AFileOverTheCapKeepsTheProductsReadBefore)
{
  ovtest::LogCapture   log;
  ubisofttest::Client  client (L"cache-cap");
  uint32_t lender = 0;
  auto resolve = [&] (uint32_t id) {
    return NARO_Ubisoft_ResolveConfiguration (client.folder (), id, L"", { }, "", lender);
  };
  client.writeConfigurations (wire_s ().product (5, "five").bytes);
  EXPECT_EQ (resolve (5), "five");

  const std::wstring path = client.folder () + L"\\cache\\configuration\\configurations";
  // One byte over the limit is the smallest size that must be refused. The file has changed, so
  // the refusal comes from the read and not from the cache being current.
  ASSERT_TRUE (ovtest::SetFileSize (path, NARO_ReadCap_Catalogue + 1));
  EXPECT_EQ (resolve (5), "five");
  EXPECT_TRUE (log.has ("Refusing to read "));
  EXPECT_TRUE (log.has (std::to_string (NARO_ReadCap_Catalogue + 1) + " bytes"));

  // Writes a small file over the large one, which is a change of size and leads to a normal read.
  client.writeConfigurations (wire_s ().product (5, "smaller").bytes);
  EXPECT_EQ (resolve (5), "smaller");
}

TEST (UbisoftCache, BorrowingRanksLenders)
{
  auto entry = [] (uint32_t id, const std::string& name, std::vector<std::string> paths) {
    ubisoft_fallback_s e;
    e.id    = id;
    e.name  = name;
    e.paths = std::move (paths);
    return e;
  };
  // The set compares names exactly, unlike Windows, so each spelling used in the cases has to be
  // listed for exists to find it.
  const std::set<std::string> onDisk = { "game.exe", "Game.exe", ".\\game.exe", "bin/game.exe", "bin\\game.exe", "other.exe", "tool.exe" };
  auto exists = [&] (const std::string& p) { return onDisk.count (p) != 0; };

  struct Case { const char* why; std::vector<ubisoft_fallback_s> list; std::set<uint32_t> installed; const char* name; uint32_t expect; };
  const Case cases [] = {
    { "none on disk",              { entry (10, "A", { "missing.exe" }) },                             { }, "",  0 },
    { "own id never lends",        { entry (1, "A", { "game.exe" }) },                                 { }, "",  0 },
    { "installed never lends",     { entry (10, "A", { "game.exe" }), entry (11, "B", { "other.exe" }) }, { 10 }, "", 11 },
    { "first path must exist",     { entry (10, "A", { "missing.exe", "game.exe" }), entry (11, "B", { "other.exe" }) }, { }, "", 11 },
    { "higher count first",        { entry (10, "A", { "game.exe" }), entry (11, "B", { "other.exe", "tool.exe" }) }, { }, "", 11 },
    { "name match breaks a tie",   { entry (10, "Alpha", { "game.exe" }), entry (11, "Far Cry", { "other.exe" }) }, { }, "FAR CRY 3", 11 },
    { "tie, different executables", { entry (10, "A", { "game.exe" }), entry (11, "B", { "other.exe" }) }, { }, "", 0 },
    { "tie, case and .\\ only",    { entry (10, "A", { "Game.exe" }), entry (11, "B", { ".\\game.exe" }) }, { }, "", 10 },
    { "tie, slash differs only",   { entry (12, "A", { "bin/game.exe" }), entry (13, "B", { "bin\\game.exe" }) }, { }, "", 12 },
    { "lower-ranked differ freely", { entry (10, "A", { "game.exe", "tool.exe" }), entry (11, "B", { "other.exe" }) }, { }, "", 10 },
  };
  // The borrower has id 1 throughout, which is why the entry with id 1 in the second case may not
  // lend.
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Ubisoft_FindBorrowableProduct (c.list, 1, c.installed, c.name, exists), c.expect) << c.why;
}

TEST (UbisoftCache, BorrowsFromTheCacheFile)
{
  ubisofttest::Client client (L"cache-borrow");
  const std::wstring  game = client / L"Games\\Borrower";
  storetest::MakeFile (game + L"\\bin\\lent.exe");
  // Products 20 and 21 name the same executable, the one created above, so only the Steam
  // edition's exclusion from the list keeps 21 from being considered.
  client.writeConfigurations (wire_s ()
    .product (7, ubisofttest::Config ("Own", { "own.exe" }))
    .product (20, ubisofttest::Config ("Lender", { "bin\\lent.exe" }))
    .product (21, "root:\n  start_game:\n    steam:\n      game_id: 1\n    online:\n      executables:\n        - path:\n            relative: bin\\lent.exe\n")
    .bytes);

  // 99 is no product here, so the 0 expected after the first call shows that the call resets the
  // value when nothing is borrowed.
  uint32_t lender = 99;
  // A product with its own record never borrows, even with another's executable in its folder.
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 7, game, { 7, 8 }, "", lender),
             ubisofttest::Config ("Own", { "own.exe" }));
  EXPECT_EQ (lender, 0u);
  // Product 8 has none: it borrows 20's (21 is a Steam edition and is not listed).
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 8, game, { 7, 8 }, "", lender),
             ubisofttest::Config ("Lender", { "bin\\lent.exe" }));
  EXPECT_EQ (lender, 20u);

  // The fallback list is built once per read of the file: emptied by hand, it stays empty.
  ubisoft_config_cache_s& cache = NARO_Ubisoft_ConfigCache ();
  ASSERT_TRUE (cache.fallback_built);
  // An ASSERT because the next lines index into the list; with fewer entries they would read past
  // its end.
  ASSERT_EQ (cache.fallback.size (), 2u);   // 7 and 20; the Steam edition is left out
  EXPECT_EQ (cache.fallback [1].id, 20u);
  EXPECT_EQ (cache.fallback [1].name, "Lender");
  // Only the list is emptied; fallback_built stays true and the file is unchanged, so a rebuild
  // would show as a borrowed text in the next call.
  cache.fallback.clear ();
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 8, game, { 7, 8 }, "", lender), "");
  EXPECT_EQ (lender, 0u);
  // A lender that is installed itself is never chosen.
  client.writeConfigurations (wire_s ().product (20, ubisofttest::Config ("Lender", { "bin\\lent.exe" })).bytes);
  // The rewritten file brings a new list, and 20 is its only entry. The two calls differ just in
  // the installed set: with 20 in it nothing is lent, without it 20 lends again.
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 8, game, { 8, 20 }, "", lender), "");
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 8, game, { 8 }, "", lender),
             ubisofttest::Config ("Lender", { "bin\\lent.exe" }));
  // No install folder: nothing to test, nothing borrowed.
  EXPECT_EQ (NARO_Ubisoft_ResolveConfiguration (client.folder (), 8, L"", { 8 }, "", lender), "");
}
