// Zip extraction (Wine has no shell zip folder, so the archive reader runs), the Explorer
// selection of a deleted file, the dialogs' logging of a cancel, and the dark-mode calls per
// Windows build.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <knownfolders.h>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  // ---- A zip archive written with zlib ----

  struct ZipItem { std::string name; std::string data; bool deflate; };

  // Appends the value's bytes as they lie in memory, which on Windows is the little-endian order a
  // zip needs. The type named at the call sets the field's width: Put<uint16_t> (out, 20) adds the
  // two bytes 14 00, where a deduced int would add four and shift what follows.
  template <typename T> void Put (std::string& out, T v) { out.append (reinterpret_cast<const char*> (&v), sizeof (T)); }

  // Compresses in a single pass. The negative window bits give a raw deflate stream without zlib's
  // header and trailer, which is how a zip stores it.
  std::string Deflate (const std::string& in)
  {
    z_stream z = { };
    deflateInit2 (&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Asked for after deflateInit2, because the bound depends on the stream's settings. With room
    // for the worst case, one deflate call with Z_FINISH takes the whole input.
    std::string out (deflateBound (&z, static_cast<uLong> (in.size ())), '\0');
    z.next_in   = reinterpret_cast<Bytef*> (const_cast<char*> (in.data ()));
    z.avail_in  = static_cast<uInt> (in.size ());
    z.next_out  = reinterpret_cast<Bytef*> (out.data ());
    z.avail_out = static_cast<uInt> (out.size ());
    deflate (&z, Z_FINISH);
    // Drops the unused rest of the worst-case buffer; BuildZip writes this string's length as the
    // compressed size.
    out.resize (z.total_out);
    deflateEnd (&z);
    return out;
  }

  // Returns the archive; dataOffsets gets where each item's stored bytes start.
  std::string BuildZip (const std::vector<ZipItem>& items, std::vector<size_t>* dataOffsets = nullptr)
  {
    // The directory is gathered apart, since it follows the last item's data but needs offsets
    // known only while the items are written.
    std::string out, central;
    for (const ZipItem& it : items)
    {
      const std::string body = it.deflate ? Deflate (it.data) : it.data;
      // The checksum covers the plain data, also for a deflated item.
      const uint32_t crc = crc32 (0, reinterpret_cast<const Bytef*> (it.data.data ()), static_cast<uInt> (it.data.size ()));
      const uint16_t method = it.deflate ? 8 : 0;
      // Taken before the header is appended, so it points at the local header itself: 0 for the
      // first item.
      const uint32_t local = static_cast<uint32_t> (out.size ());
      // The local header has 30 fixed bytes, then the name. For "A/B/c.txt" (9 characters) at
      // offset 0 the data starts at 39, the first value in dataOffsets.
      Put<uint32_t> (out, 0x04034B50); Put<uint16_t> (out, 20); Put<uint16_t> (out, 0); Put<uint16_t> (out, method);
      Put<uint32_t> (out, 0); Put<uint32_t> (out, crc); Put<uint32_t> (out, static_cast<uint32_t> (body.size ()));
      Put<uint32_t> (out, static_cast<uint32_t> (it.data.size ())); Put<uint16_t> (out, static_cast<uint16_t> (it.name.size ()));
      Put<uint16_t> (out, 0);
      out += it.name;
      if (dataOffsets != nullptr)
        dataOffsets->push_back (out.size ());
      out += body;

      // The directory record has 46 fixed bytes and repeats the method, checksum and sizes of the
      // local header. Its last field, the local offset, leads a reader back to the item.
      Put<uint32_t> (central, 0x02014B50); Put<uint16_t> (central, 20); Put<uint16_t> (central, 20); Put<uint16_t> (central, 0);
      Put<uint16_t> (central, method); Put<uint32_t> (central, 0); Put<uint32_t> (central, crc);
      Put<uint32_t> (central, static_cast<uint32_t> (body.size ())); Put<uint32_t> (central, static_cast<uint32_t> (it.data.size ()));
      Put<uint16_t> (central, static_cast<uint16_t> (it.name.size ())); Put<uint16_t> (central, 0); Put<uint16_t> (central, 0);
      Put<uint16_t> (central, 0); Put<uint16_t> (central, 0); Put<uint32_t> (central, 0); Put<uint32_t> (central, local);
      central += it.name;
    }
    // Must be read before the directory is appended, or it would point past it.
    const uint32_t dirOffset = static_cast<uint32_t> (out.size ());
    out += central;
    // The end record is 22 bytes and closes the archive, as its comment length is 0. Losing a
    // single byte therefore makes it incomplete, which DirectoryBounds uses.
    Put<uint32_t> (out, 0x06054B50); Put<uint16_t> (out, 0); Put<uint16_t> (out, 0);
    Put<uint16_t> (out, static_cast<uint16_t> (items.size ())); Put<uint16_t> (out, static_cast<uint16_t> (items.size ()));
    Put<uint32_t> (out, static_cast<uint32_t> (central.size ())); Put<uint32_t> (out, dirOffset); Put<uint16_t> (out, 0);
    return out;
  }

  // 5011 characters, nearly all alike, so the deflated body is far shorter than the plain size.
  const std::string kNested = std::string (5000, 'n') + "nested text";
  // Covers a deflated item in nested folders, a stored one and a deflated binary one. The tests
  // rely on this order: index 0 is the nested item.
  const std::vector<ZipItem> kItems = {
    { "A/B/c.txt",    kNested,                 true  },
    { "readme.txt",   "stored as it is",       false },
    { "Data/bin.dat", std::string (300, '\x7'), true  },
  };
}

TEST (Zip, ExtractsNamedEntries)
{
  ovtest::TempDir dir { L"zip-extract" };
  const std::wstring zip = dir / L"pack.zip";
  ASSERT_TRUE (ovtest::WriteFileText (zip, BuildZip (kItems)));
  const std::wstring target = dir / L"out\\deeper";   // created with its parents

  // The requests differ from the stored names in letter case and in the kind of slash. The missing
  // name stands in the middle to show that the loop goes on after it.
  std::vector<NARO_ZipEntry_s> entries = { { L"a\\b\\C.TXT" }, { L"missing.txt" }, { L"data/BIN.dat" } };
  // S_FALSE passes SUCCEEDED, so a caller that needs every file has to look at the result of each
  // entry.
  EXPECT_EQ (NARO_Util_ExtractZip (zip, target, entries), S_FALSE);
  EXPECT_EQ (entries [0].result, S_OK) << "nested names are found in another letter case";
  EXPECT_EQ (entries [1].result, HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND));
  EXPECT_EQ (entries [2].result, S_OK) << "the entry after a missing one is still extracted";
  // The file is looked for under the name as requested, below the target folder.
  EXPECT_EQ (ovtest::ReadFileText (target + L"\\a\\b\\C.TXT"), kNested);
  EXPECT_EQ (ovtest::ReadFileText (target + L"\\data\\BIN.dat"), std::string (300, '\x7'));

  // A second run into the folder that now exists, with the item that is stored without
  // compression. Nothing is missing, so the result is S_OK instead of S_FALSE.
  std::vector<NARO_ZipEntry_s> all = { { L"readme.txt" } };
  EXPECT_EQ (NARO_Util_ExtractZip (zip, target, all), S_OK);
  EXPECT_EQ (ovtest::ReadFileText (target + L"\\readme.txt"), "stored as it is");

  // Missing arguments.
  std::vector<NARO_ZipEntry_s> none;
  // One argument is empty in each of these calls while the other two are usable, so the refusal
  // can only come from that one.
  EXPECT_EQ (NARO_Util_ExtractZip (zip, target, none), E_INVALIDARG);
  EXPECT_EQ (NARO_Util_ExtractZip (L"", target, all), E_INVALIDARG);
  EXPECT_EQ (NARO_Util_ExtractZip (zip, L"", all), E_INVALIDARG);
}

TEST (Zip, FailedCopyLeavesNothingAtTheFinalName)
{
  ovtest::TempDir dir { L"zip-corrupt" };
  std::vector<size_t> offsets;
  std::string bytes = BuildZip (kItems, &offsets);
  // Byte 39 + 10 = 49 lies inside the data, so the headers and the directory stay intact. The
  // entry is still found, and the failure comes only when its content is read.
  bytes [offsets [0] + 10] ^= 0x5A;   // the nested entry's deflate stream is damaged
  const std::wstring zip = dir / L"bad.zip";
  ASSERT_TRUE (ovtest::WriteFileText (zip, bytes));

  const std::wstring target = dir / L"out";
  ASSERT_TRUE (CreateDirectoryW (target.c_str (), nullptr));
  // A damaged, a missing and a good entry, in that order, show which result wins and that the last
  // is still extracted.
  std::vector<NARO_ZipEntry_s> entries = { { L"A/B/c.txt" }, { L"missing" }, { L"readme.txt" } };
  const HRESULT hr = NARO_Util_ExtractZip (zip, target, entries);
  EXPECT_TRUE (FAILED (hr)) << "the first failure stays the result";
  // The missing second entry alone would give S_FALSE; it must not replace the earlier failure.
  EXPECT_EQ (hr, entries [0].result);
  EXPECT_FALSE (ovtest::FileExists (target + L"\\A\\B\\c.txt"));
  // The temporary name is checked too: a failed copy may leave neither a finished nor a partial
  // file.
  EXPECT_FALSE (ovtest::FileExists (target + L"\\A\\B\\c.txt.tmp"));
  EXPECT_EQ (entries [2].result, S_OK);

  // Not an archive at all.
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"not.zip", "plain text"));
  EXPECT_TRUE (FAILED (NARO_Util_ExtractZip (dir / L"not.zip", target, entries)));
}

TEST (Zip, DirectoryBounds)
{
  const std::string good = BuildZip (kItems);
  // The directory and entry readers work on bytes in memory, so no file is needed here.
  std::vector<uint8_t> bytes (good.begin (), good.end ());
  std::vector<NARO_ZipFileRecord_s> records;
  ASSERT_TRUE (NARO_Zip_ReadDirectory (bytes, records));
  ASSERT_EQ (records.size (), 3u);
  EXPECT_EQ (records [0].name, L"A/B/c.txt");
  // The result points into records, so it is valid only while that vector is unchanged. Slash and
  // backslash count as equal, and so do upper and lower case.
  EXPECT_EQ (NARO_Zip_Find (records, L"a/B\\c.TXT"), &records [0]);
  // The whole stored path has to match; its tail alone is not enough.
  EXPECT_EQ (NARO_Zip_Find (records, L"B/c.txt"), nullptr);

  // An entry that claims a smaller size than its data holds is refused.
  NARO_ZipFileRecord_s shorter = records [0];
  // 5011 becomes 5010, while the stream still expands to 5011 bytes.
  shorter.size -= 1;
  std::vector<uint8_t> out;
  EXPECT_TRUE (FAILED (NARO_Zip_ReadEntry (bytes, shorter, out)));
  // The untouched record succeeds with the same output vector, so the refusal above came from the
  // size alone.
  EXPECT_EQ (NARO_Zip_ReadEntry (bytes, records [0], out), S_OK);

  // Damaged directory records are refused without reading or allocating past the archive.
  struct Bad { const char* why; uint32_t localOffset; uint32_t size; };
  // In 32 bits, 0xFFFFFFF0 plus the 30 header bytes wraps to 14, which would seem to lie inside
  // the archive. The second offset leaves 10 bytes where a header needs 30. Deflate expands about
  // 1032 times at most, so this small body cannot yield almost 4 GiB.
  const Bad bad [] = {
    { "a local offset that wraps a 32-bit sum", 0xFFFFFFF0u, records [0].size },
    { "an offset just past the end",            static_cast<uint32_t> (bytes.size () - 10), records [0].size },
    { "more than deflate can expand to",        records [0].localOffset, 0xFFFFFFF0u },
  };
  for (const Bad& b : bad)
  {
    // Starts from the good record each time, so only the two listed fields can cause the refusal.
    NARO_ZipFileRecord_s r = records [0];
    r.localOffset = b.localOffset;
    r.size        = b.size;
    EXPECT_EQ (NARO_Zip_ReadEntry (bytes, r, out), HRESULT_FROM_WIN32 (ERROR_INVALID_DATA)) << b.why;
    // The limit is 256 MiB: an output sized from the claimed 0xFFFFFFF0 before the check would
    // exceed it.
    EXPECT_LT (out.size (), 0x10000000u) << b.why;
  }

  // Truncated archives.
  for (size_t cut : { size_t (0), size_t (10), bytes.size () - 1 })
  {
    // An empty archive, one shorter than the 22-byte end record, and one whose end record lacks
    // its last byte.
    std::vector<uint8_t> part (bytes.begin (), bytes.begin () + static_cast<std::ptrdiff_t> (cut));
    EXPECT_FALSE (NARO_Zip_ReadDirectory (part, records)) << cut;
  }
}

namespace
{
  // Guards the two strings below, as the recorder may run on another thread than the test.
  std::mutex         s_shellLock;
  std::wstring       s_shellVerb, s_shellFile;
  std::atomic<int>   s_shellCalls { 0 };

  // Stands in for ShellExecuteExW: notes the request and opens nothing.
  BOOL WINAPI RecordShell (SHELLEXECUTEINFOW* sei)
  {
    std::lock_guard<std::mutex> lock (s_shellLock);
    s_shellVerb = sei->lpVerb != nullptr ? sei->lpVerb : L"";
    s_shellFile = sei->lpFile != nullptr ? sei->lpFile : L"";
    // Raised after the strings are set, so a test that sees the count rise and then takes the lock
    // reads complete values.
    s_shellCalls++;
    // Shell calls report success with a value above 32.
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
}

TEST (ShellDialogs, SelectingADeletedFileOpensItsFolder)
{
  ovtest::TempDir dir { L"select" };
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (RecordShell);
  s_shellCalls = 0;
  // The file was never created in the temporary folder; only the folder exists.
  NARO_Util_FileExplorer_SelectFile (dir / L"deleted.txt");
  // The shell call may come after the function has returned, so the test waits for it. The hook
  // must stay in place until then, or the real shell would be called.
  EXPECT_TRUE (ovtest::WaitUntil ([] { return s_shellCalls.load () > 0; }, 10s));
  {
    std::lock_guard<std::mutex> lock (s_shellLock);
    EXPECT_EQ (s_shellVerb, L"EXPLORE");
    EXPECT_EQ (s_shellFile, dir.path () + L"\\");
  }
  NARO_Util_SetShellExecuteEx (previous);
}

namespace
{
  // Acts as a user who cancels at once, so no window appears and the test cannot block.
  HRESULT CancelShow (IFileDialog*, HWND) { return HRESULT_FROM_WIN32 (ERROR_CANCELLED); }
}

TEST (ShellDialogs, CancelIsLoggedAndLeavesThePath)
{
  // The result is kept because only a successful call, S_FALSE included, may be paired with
  // CoUninitialize.
  const HRESULT init = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  NARO_Util_SetDialogShow (CancelShow);
  ovlog::MemoryAppender log;
  ovlog::Init (ovlog::verbose, &log).setMaxSeverity (ovlog::verbose);

  // An invalid address used as a marker: a dialog function that cleared or replaced the pointer on
  // cancel would fail the comparison below.
  PWSTR path = reinterpret_cast<PWSTR> (static_cast<uintptr_t> (0x1234));   // must stay untouched
  const std::vector<COMDLG_FILTERSPEC> filters = { { L"INI files", L"*.ini" } };
  const HRESULT cancelled = HRESULT_FROM_WIN32 (ERROR_CANCELLED);
  EXPECT_EQ (NARO_Util_FileExplorer_SaveFile (&path, nullptr, filters, 0, FOLDERID_Documents, L""), cancelled);
  EXPECT_EQ (NARO_Util_FileExplorer_BrowseForFile (&path, nullptr, filters, FOS_PICKFOLDERS, FOLDERID_Documents, L"C:\\"), cancelled);
  EXPECT_EQ (path, reinterpret_cast<PWSTR> (static_cast<uintptr_t> (0x1234)));

  std::vector<std::string> errors;
  for (const ovlog::Record& r : log.records ())
    if (r.severity == ovlog::error)
      errors.push_back (r.message);
  ASSERT_EQ (errors.size (), 2u) << "one line per cancelled dialog";
  // Built from the system's own message, so the check holds in any display language. Converted
  // because the log records hold narrow text.
  const std::string expected = OV_WideToUTF8 (NARO_Util_GetErrorAsWStr (ERROR_CANCELLED));
  EXPECT_EQ (errors [0], expected);

  // The logger holds a pointer to this local appender, so it is taken out before the appender is
  // destroyed.
  if (ovlog::Logger* logger = ovlog::Get ())
    logger->removeAppender (&log);
  NARO_Util_SetDialogShow (nullptr);
  if (SUCCEEDED (init))
    CoUninitialize ();
}

namespace
{
  struct shown_s
  {
    FILEOPENDIALOGOPTIONS options = 0;
    std::wstring          fileName;
    HWND                  owner   = nullptr;
    int                   calls   = 0;
  };
  shown_s s_shown;
  // Reads back from the real dialog object what the caller has set on it, then reports a cancel
  // instead of showing it.
  HRESULT RecordShow (IFileDialog* dialog, HWND owner)
  {
    ++s_shown.calls;
    s_shown.owner = owner;
    dialog->GetOptions (&s_shown.options);
    PWSTR name = nullptr;
    // The name is allocated by COM, so it is copied first and then freed here. If the call fails,
    // fileName stays empty.
    if (SUCCEEDED (dialog->GetFileName (&name)) && name != nullptr)
    {
      s_shown.fileName = name;
      CoTaskMemFree (name);
    }
    return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
  }
}

TEST (ShellDialogs, TheViewersFormsShowTheirOwnOptionsAndName)
{
  const HRESULT init = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  NARO_Util_SetDialogShow (RecordShow);
  const COMDLG_FILTERSPEC filters [] = { { L"All supported formats", L"*.png;*.jpg" }, { L"image/png", L"*.png" } };
  // Not a real window. The handle is only recorded and compared, as the dialog is never shown.
  const HWND owner = reinterpret_cast<HWND> (static_cast<uintptr_t> (0x4321));
  const HRESULT cancelled = HRESULT_FROM_WIN32 (ERROR_CANCELLED);
  PWSTR path = nullptr;

  s_shown = shown_s ();
  EXPECT_EQ (OV_FileOpenDialog (&path, filters, 2, owner, FOLDERID_Pictures), cancelled);
  EXPECT_EQ (s_shown.calls, 1);
  EXPECT_EQ (s_shown.owner, owner);
  // An exact comparison: an extra option fails as much as a missing one.
  EXPECT_EQ (s_shown.options, FILEOPENDIALOGOPTIONS (FOS_FILEMUSTEXIST));

  // A save dialog takes new names: the options are the caller's, nothing added.
  const FILEOPENDIALOGOPTIONS save = FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN;
  s_shown = shown_s ();
  EXPECT_EQ (OV_FileSaveDialog (&path, L"holiday", L".png", filters, 2, owner, save, FOLDERID_Pictures, nullptr), cancelled);
  EXPECT_EQ (s_shown.calls, 1);
  // FOS_FORCEFILESYSTEM is masked out, so it may be set or not; the other bits must equal the
  // caller's.
  EXPECT_EQ (s_shown.options & ~FILEOPENDIALOGOPTIONS (FOS_FORCEFILESYSTEM), save);
  EXPECT_EQ (s_shown.options & FOS_FILEMUSTEXIST, 0u);
  EXPECT_EQ (s_shown.fileName, L"holiday");
  EXPECT_EQ (path, nullptr);

  NARO_Util_SetDialogShow (nullptr);
  if (SUCCEEDED (init))
    CoUninitialize ();
}

namespace
{
  // Read by the fake at the time of the call, so a case selects its Windows build by assigning
  // here.
  uint32_t s_dialogBuild = 19045;
  LONG WINAPI FakeDialogVersion (OSVERSIONINFOEXW* info)
  {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber  = s_dialogBuild;
    return 0;
  }

  std::vector<int> s_ordinalCalls;
  int WINAPI FakeOrdinal135 (int arg)
  {
    // The 1809 form passes a bool: only its low byte is defined.
    s_ordinalCalls.push_back (arg & 0xFF);
    return 1;
  }

  int s_uxthemeLookups = 0;
  // Replaces one export, ordinal 135 of uxtheme.dll, and passes other lookups on to the system. An
  // ordinal arrives as a small number in the pointer, so it is compared as a number and never read
  // as a string.
  FARPROC FakeDialogResolver (const wchar_t* library, const char* exportName, bool loadLibrary)
  {
    if (IS_INTRESOURCE (exportName) && reinterpret_cast<uintptr_t> (exportName) == 135 && _wcsicmp (library, L"uxtheme.dll") == 0)
    {
      ++s_uxthemeLookups;
      return reinterpret_cast<FARPROC> (reinterpret_cast<void*> (FakeOrdinal135));
    }
    // Without loadLibrary only a module already in the process is found; otherwise the lookup
    // gives null.
    HMODULE module = loadLibrary ? LoadLibraryW (library) : GetModuleHandleW (library);
    return module != nullptr ? GetProcAddress (module, exportName) : nullptr;
  }
}

TEST (ShellDialogs, DarkModePerBuild)
{
  struct Case { const char* why; uint32_t build; bool light; std::vector<int> calls; };
  // An empty list means that the ordinal must not be called. Build 17763 is the edge: dark makes
  // one call with 1, light makes none, while from 18362 on light calls with 3.
  const Case cases [] = {
    { "light on 1903 or later: force light",  18362, true,  { 3 } },
    { "light on 22H2",                        19045, true,  { 3 } },
    { "light on 1809: nothing",               17763, true,  { } },
    { "dark on 1903 or later: allow dark",    22631, false, { 1 } },
    { "dark on 1809 exactly: the older call", 17763, false, { 1 } },
    { "dark on 1803: nothing",                17134, false, { } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    s_dialogBuild = c.build;
    NARO_Util_SetVersionProvider (FakeDialogVersion);
    NARO_Util_SetExportResolver (FakeDialogResolver);
    s_ordinalCalls.clear ();
    s_uxthemeLookups = 0;
    NARO_Util_ApplyAppMode (c.light);
    // Compared before the second call below, which may add to the list.
    EXPECT_EQ (s_ordinalCalls, c.calls);
    NARO_Util_ApplyAppMode (c.light);
    // Counts over both calls. Zero is allowed, since some cases never need the export.
    EXPECT_LE (s_uxthemeLookups, 1) << "each form is looked up once";
  }
  NARO_Util_SetVersionProvider (nullptr);
  NARO_Util_SetExportResolver (nullptr);
}

TEST (ShellDialogs, TheExplorerMenuOfAMissingFileOrNoPathShowsNothing)
{
  const HRESULT init = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  // Both fail before any menu is built, so nothing waits for a pick.
  EXPECT_EQ (NARO_Util_ShowExplorerContextMenu (nullptr, L"", POINT { 0, 0 }), E_INVALIDARG);
  // Any failure code will do here, while the empty path above must give E_INVALIDARG.
  EXPECT_TRUE (FAILED (NARO_Util_ShowExplorerContextMenu (nullptr, L"C:\\no such folder\\no such file.png", POINT { 0, 0 })));
  if (SUCCEEDED (init))
    CoUninitialize ();
}
