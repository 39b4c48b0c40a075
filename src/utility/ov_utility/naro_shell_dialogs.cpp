// Explorer selection, file dialogs, dark mode and zip extraction (see naro_shell_dialogs.h).
#include "naro_shell_dialogs.h"

#include <process.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <zlib.h>

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "naro_replace_file.h"
#include "naro_ui_settings.h"
#include "naro_shell.h"
#include "naro_util_system.h"
#include "naro_util_text.h"
#include "ov_text.h"
#include "../ov_log/ov_log.h"

// ---- Explorer selection ------------------------------------------------------------

static unsigned __stdcall _SelectFileThread (void* arg)
{
  // The thread owns the string from here on and frees it on return.
  std::unique_ptr<std::wstring> path (static_cast<std::wstring*> (arg));
  NARO_Util_SetThreadDescription (L"Worker_SelectFile");
  // The shell calls below need COM on this thread. S_FALSE (already initialised) is a success too
  // and must be balanced by CoUninitialize; a failure must not be.
  const HRESULT init = CoInitialize (nullptr);

  if (PathFileExistsW (path->c_str ()))
  {
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (SUCCEEDED (SHParseDisplayName (path->c_str (), nullptr, &pidl, 0, nullptr)) && pidl != nullptr)
    {
      // With a count of 0 the list names the item itself: the shell opens its parent folder and
      // selects it there.
      SHOpenFolderAndSelectItems (pidl, 0, nullptr, 0);
      ILFree (pidl);
    }
  }
  else
  {
    // A path that no longer exists opens its parent instead: "C:\Games\a.txt" gives "C:\Games". A
    // name without any slash gives "", which NARO_Util_ExplorePath turns into "\".
    std::wstring parent = *path;
    const size_t slash = parent.find_last_of (L"\\/");
    parent = (slash == std::wstring::npos) ? std::wstring () : parent.substr (0, slash);
    NARO_Util_ExplorePath (parent);
  }

  if (SUCCEEDED (init))
    CoUninitialize ();
  return 0;
}

void NARO_Util_FileExplorer_SelectFile (const std::wstring& path)
{
  // The caller's string may be gone before the thread reads it, so the thread gets a heap copy.
  // Ownership passes only when the thread starts; otherwise the copy is deleted here.
  auto* copy = new std::wstring (path);
  const uintptr_t thread = _beginthreadex (nullptr, 0, _SelectFileThread, copy, 0, nullptr);
  if (thread == 0)
  {
    delete copy;
    return;
  }
  // Closing the handle does not stop the thread. Nothing waits for it, and its outcome is not
  // reported.
  CloseHandle (reinterpret_cast<HANDLE> (thread));
}

// Shows the shell's own context menu for one item and runs the chosen command. It turns the path
// into an item list, gets the parent folder's IContextMenu for the child, and blocks until the
// menu closes. S_FALSE means it was dismissed without a choice. COM must already be initialised on
// the calling thread, because nothing here does it.
HRESULT NARO_Util_ShowExplorerContextMenu (HWND owner, const std::wstring& path, POINT at)
{
  if (path.empty ())
    return E_INVALIDARG;
  PIDLIST_ABSOLUTE pidl = nullptr;
  HRESULT hr = SHParseDisplayName (path.c_str (), nullptr, &pidl, 0, nullptr);
  if (FAILED (hr))
    return hr;
  IShellFolder*   parent = nullptr;
  PCUITEMID_CHILD child  = nullptr;
  // child points into pidl and is not an allocation of its own, so pidl must stay alive until the
  // menu is finished and child must not be freed.
  hr = SHBindToParent (pidl, IID_PPV_ARGS (&parent), &child);
  IContextMenu* menu = nullptr;
  if (SUCCEEDED (hr))
  {
    hr = parent->GetUIObjectOf (owner, 1, &child, IID_IContextMenu, nullptr, reinterpret_cast<void**> (&menu));
    parent->Release ();
  }
  if (SUCCEEDED (hr))
  {
    // The ids start at 1 because TrackPopupMenuEx with TPM_RETURNCMD gives 0 when nothing was
    // chosen.
    constexpr UINT first = 1, last = 0x7FFF;
    HMENU popup = CreatePopupMenu ();
    hr = popup != nullptr ? menu->QueryContextMenu (popup, 0, first, last, CMF_NORMAL) : E_OUTOFMEMORY;
    if (SUCCEEDED (hr))
    {
      // The owner must be in front, or the menu does not close when the user clicks away.
      if (owner != nullptr)
        SetForegroundWindow (owner);
      const UINT command = static_cast<UINT> (
        TrackPopupMenuEx (popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr));
      if (command >= first)
      {
        // The verb is the command's offset from first, not its menu id: a returned 5 is passed on
        // as 4. Both the narrow and the wide field carry it, because CMIC_MASK_UNICODE makes the
        // wide one count.
        CMINVOKECOMMANDINFOEX info = { };
        info.cbSize       = sizeof (info);
        info.fMask        = CMIC_MASK_UNICODE | CMIC_MASK_PTINVOKE;
        info.hwnd         = owner;
        info.lpVerb       = MAKEINTRESOURCEA (command - first);
        info.lpVerbW      = MAKEINTRESOURCEW (command - first);
        info.nShow        = SW_SHOWNORMAL;
        info.ptInvoke     = at;
        hr = menu->InvokeCommand (reinterpret_cast<LPCMINVOKECOMMANDINFO> (&info));
      }
      else
        hr = S_FALSE;
    }
    if (popup != nullptr)
      DestroyMenu (popup);
    menu->Release ();
  }
  CoTaskMemFree (pidl);
  return hr;
}

// ---- Dialogs -----------------------------------------------------------------------

static HRESULT _RealShow (IFileDialog* dialog, HWND owner) { return dialog->Show (owner); }
static std::atomic<NARO_DialogShow_pfn> _DialogShow { _RealShow };

void NARO_Util_SetDialogShow (NARO_DialogShow_pfn show)
{
  // Null is turned into the real function here, so the stored pointer can be called without a
  // test.
  _DialogShow.store (show != nullptr ? show : _RealShow);
}

// Initial folder, file types and options, then Show.
static HRESULT _PrepareAndShow (IFileDialog* dialog, HWND owner, const std::vector<COMDLG_FILTERSPEC>& filters,
                                FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder, const std::wstring& initialPath)
{
  // Without an initial path the known folder is only a default, which the dialog uses when it
  // remembers no recent folder; an initial path overrides that memory. If the initial path cannot
  // be resolved, the known folder is not tried and the dialog chooses for itself.
  IShellItem* folder = nullptr;
  if (!initialPath.empty ())
  {
    if (SUCCEEDED (SHCreateItemFromParsingName (initialPath.c_str (), nullptr, IID_PPV_ARGS (&folder))))
      dialog->SetFolder (folder);
  }
  else if (SUCCEEDED (SHGetKnownFolderItem (knownFolder, KF_FLAG_DEFAULT, nullptr, IID_PPV_ARGS (&folder))))
    dialog->SetDefaultFolder (folder);
  if (folder != nullptr)
    folder->Release ();

  if (!filters.empty ())
    dialog->SetFileTypes (static_cast<UINT> (filters.size ()), filters.data ());
  // SetOptions replaces the dialog's built-in options rather than adding to them, so the caller's
  // value must be complete.
  dialog->SetOptions (options);
  return _DialogShow.load () (dialog, owner);
}

// On success the caller owns the string and frees it with CoTaskMemFree. An item without a file
// system path, such as a virtual folder, fails here and leaves outPath untouched.
static HRESULT _TakePath (IShellItem* item, PWSTR* outPath)
{
  PWSTR path = nullptr;
  const HRESULT hr = item->GetDisplayName (SIGDN_FILESYSPATH, &path);
  if (SUCCEEDED (hr))
    *outPath = path;
  return hr;
}

static void _LogDialogFailure (HRESULT hr)
{
  // A cancelled dialog is a failure code as well and is logged: 0x800704C7 has the low 16 bits
  // 1223, ERROR_CANCELLED.
  if (FAILED (hr))
    LOG_ERROR << NARO_Util_GetErrorAsWStr (HRESULT_CODE (hr));
}

// Creates the dialog, lets _PrepareAndShow fill and show it, and takes the path of the first
// result. outPath is written only on success, so the caller should set it to null beforehand. COM
// must be initialised on the calling thread.
HRESULT NARO_Util_FileExplorer_BrowseForFile (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                              FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder,
                                              const std::wstring& initialPath)
{
  if (outPath == nullptr)
    return E_INVALIDARG;
  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance (CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&dialog));
  if (SUCCEEDED (hr))
  {
    hr = _PrepareAndShow (dialog, owner, filters, options, knownFolder, initialPath);
    if (hr == S_OK)
    {
      IShellItemArray* results = nullptr;
      hr = dialog->GetResults (&results);
      if (SUCCEEDED (hr))
      {
        IShellItem* item = nullptr;
        // Only the first item is taken, even when the options let the user select several.
        hr = results->GetItemAt (0, &item);
        if (SUCCEEDED (hr))
        {
          hr = _TakePath (item, outPath);
          item->Release ();
        }
        results->Release ();
      }
    }
    dialog->Release ();
  }
  _LogDialogFailure (hr);
  return hr;
}

HRESULT NARO_Util_FileExplorer_SaveFile (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                         FILEOPENDIALOGOPTIONS, REFKNOWNFOLDERID knownFolder, const std::wstring& initialPath)
{
  // The configuration files' form: fixed options and the INI extension.
  return NARO_Util_FileExplorer_SaveFileWith (outPath, owner, std::move (filters), NARO_SAVE_DIALOG_OPTIONS, knownFolder,
                                              initialPath, std::wstring (), L"ini");
}

HRESULT NARO_Util_FileExplorer_SaveFileWith (PWSTR* outPath, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                                             FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID knownFolder,
                                             const std::wstring& initialPath, const std::wstring& fileName,
                                             const std::wstring& defaultExtension)
{
  if (outPath == nullptr)
    return E_INVALIDARG;
  IFileSaveDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance (CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&dialog));
  if (SUCCEEDED (hr))
  {
    // Name and extension go in before the dialog is shown. An empty one is not set at all, which
    // leaves the dialog's own behaviour.
    if (!fileName.empty ())
      dialog->SetFileName (fileName.c_str ());
    if (!defaultExtension.empty ())
      dialog->SetDefaultExtension (defaultExtension.c_str ());
    hr = _PrepareAndShow (dialog, owner, filters, options, knownFolder, initialPath);
    if (hr == S_OK)
    {
      IShellItem* item = nullptr;
      hr = dialog->GetResult (&item);
      if (SUCCEEDED (hr))
      {
        hr = _TakePath (item, outPath);
        item->Release ();
      }
    }
    dialog->Release ();
  }
  _LogDialogFailure (hr);
  return hr;
}

HRESULT OV_FileOpenDialog (PWSTR* outPath, const COMDLG_FILTERSPEC* filters, UINT count, HWND owner,
                           REFKNOWNFOLDERID knownFolder)
{
  // With null filters the list stays empty whatever count says, and _PrepareAndShow then sets no
  // file types.
  std::vector<COMDLG_FILTERSPEC> list;
  if (filters != nullptr)
    list.assign (filters, filters + count);
  return NARO_Util_FileExplorer_BrowseForFile (outPath, owner, std::move (list), FOS_FILEMUSTEXIST, knownFolder,
                                               std::wstring ());
}

HRESULT OV_FileSaveDialog (PWSTR* outPath, const wchar_t* fileName, const wchar_t* defaultExtension,
                           const COMDLG_FILTERSPEC* filters, UINT count, HWND owner, FILEOPENDIALOGOPTIONS options,
                           REFKNOWNFOLDERID knownFolder, const wchar_t* folder)
{
  std::vector<COMDLG_FILTERSPEC> list;
  if (filters != nullptr)
    list.assign (filters, filters + count);
  // The extension is given with or without its dot; the dialog wants it without.
  std::wstring extension = defaultExtension != nullptr ? defaultExtension : L"";
  // One leading dot is removed and later ones stay: ".ini" becomes "ini" and ".tar.gz" becomes
  // "tar.gz".
  if (!extension.empty () && extension.front () == L'.')
    extension.erase (0, 1);
  return NARO_Util_FileExplorer_SaveFileWith (outPath, owner, std::move (list), options, knownFolder,
                                              folder != nullptr ? folder : L"", fileName != nullptr ? fileName : L"",
                                              extension);
}

// ---- Dark mode ---------------------------------------------------------------------

static bool _IsWindows10Build17763 (void)
{
  // At least build 17763 but not 17764, which leaves that single build.
  return NARO_Util_IsWindowsVersionOrGreater (10, 0, 17763) && !NARO_Util_IsWindowsVersionOrGreater (10, 0, 17764);
}

int NARO_UtilInt_SetPreferredAppMode (int mode)
{
  // Before 1903 ordinal 135 is another function (or none at all).
  if (!NARO_Util_IsWindows10v1903OrGreater ())
    return 0;
  // The version test above must stay in front of this call, because the ordinal is reached by
  // number and the system cannot tell which function was meant.
  return NARO_Util_UxThemeSetPreferredAppMode (mode);
}

void NARO_Util_ApplyAppMode (bool lightTheme)
{
  if (lightTheme)
  {
    NARO_UtilInt_SetPreferredAppMode (NARO_APPMODE_FORCE_LIGHT);
    return;
  }
  // 1809 allows dark mode for the application through the older meaning of the ordinal.
  if (_IsWindows10Build17763 () && NARO_Util_UxThemeAllowDarkModeForApp (true))
    return;
  // Also reached on build 17763 when the older call reports failure; the version test in
  // NARO_UtilInt_SetPreferredAppMode then decides whether anything happens.
  NARO_UtilInt_SetPreferredAppMode (NARO_APPMODE_ALLOW_DARK);
}

void NARO_Util_SetPreferredAppMode (void)
{
  NARO_Util_ApplyAppMode (*NARO_UISettings ().lightTheme);
}

// ---- Zip: archive reader -----------------------------------------------------------

static uint16_t _U16 (const uint8_t* p) { return static_cast<uint16_t> (p [0] | (p [1] << 8)); }
// Zip numbers are little-endian: the bytes 50 4B 05 06 give 0x06054B50. The top byte is made
// unsigned before its shift, since 0x80 or more moved up by 24 would reach the sign bit of an int.
static uint32_t _U32 (const uint8_t* p) { return static_cast<uint32_t> (p [0] | (p [1] << 8) | (p [2] << 16)) | (static_cast<uint32_t> (p [3]) << 24); }

constexpr uint32_t ZIP_EOCD_SIGNATURE    = 0x06054B50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t ZIP_LOCAL_SIGNATURE   = 0x04034B50;
// These sizes cover only the fixed part of each record; names, extra fields and comments of
// variable length follow it.
constexpr size_t   ZIP_EOCD_SIZE         = 22;
constexpr size_t   ZIP_CENTRAL_SIZE      = 46;
constexpr size_t   ZIP_LOCAL_SIZE        = 30;
constexpr uint16_t ZIP_FLAG_UTF8         = 0x0800;
constexpr uint16_t ZIP_METHOD_STORED     = 0;
constexpr uint16_t ZIP_METHOD_DEFLATE    = 8;
constexpr uint64_t ZIP_DEFLATE_MAX_RATIO = 1032;   // the format's largest expansion

static std::wstring _ZipName (const uint8_t* p, size_t n, bool utf8)
{
  if (n == 0)
    return std::wstring ();
  // Entries without the UTF-8 flag are read as code page 437, the zip format's traditional
  // encoding.
  const UINT cp = utf8 ? CP_UTF8 : 437;
  // The first call measures and the second fills. With no flags set, malformed bytes are converted
  // to a replacement instead of making the call fail.
  const int len = MultiByteToWideChar (cp, 0, reinterpret_cast<const char*> (p), static_cast<int> (n), nullptr, 0);
  std::wstring out (static_cast<size_t> (len > 0 ? len : 0), L'\0');
  if (len > 0)
    MultiByteToWideChar (cp, 0, reinterpret_cast<const char*> (p), static_cast<int> (n), out.data (), len);
  return out;
}

// Finds the end record, then walks the central directory it points to and copies each entry into
// out. The records hold no pointers into archive. On false, out may hold the entries read before
// the bad one, so it must not be used.
bool NARO_Zip_ReadDirectory (std::span<const uint8_t> archive, std::vector<NARO_ZipFileRecord_s>& out)
{
  out.clear ();
  const size_t size = archive.size ();
  if (size < ZIP_EOCD_SIZE)
    return false;

  // The end record lies in the last 22 + 65535 (comment) bytes.
  const uint8_t* data = archive.data ();
  size_t eocd = SIZE_MAX;
  // For an archive of 100000 bytes the search runs from 99978 down to 34443. A smaller archive is
  // searched down to 0.
  const size_t lowest = (size > ZIP_EOCD_SIZE + 0xFFFF) ? size - ZIP_EOCD_SIZE - 0xFFFF : 0;
  // The search goes backwards so the last signature wins. The start is one too high because i is
  // lowered right after the comparison; this form also visits lowest itself and ends without
  // wrapping below 0.
  for (size_t i = size - ZIP_EOCD_SIZE + 1; i-- > lowest; )
    if (_U32 (data + i) == ZIP_EOCD_SIGNATURE)
    {
      eocd = i;
      break;
    }
  if (eocd == SIZE_MAX)
    return false;

  const uint16_t count     = _U16 (data + eocd + 10);
  const uint32_t dirSize   = _U32 (data + eocd + 12);
  const uint32_t dirOffset = _U32 (data + eocd + 16);
  // The sum is made in 64 bits, since two 32-bit values can wrap. The directory must end at or
  // before the end record, which keeps all later reads inside the archive.
  if (static_cast<uint64_t> (dirOffset) + dirSize > eocd)
    return false;

  size_t pos = dirOffset;
  const size_t end = static_cast<size_t> (dirOffset) + dirSize;
  for (uint16_t i = 0; i < count; ++i)
  {
    // The fixed part is checked before its length fields are read, and the check below then covers
    // the variable part those lengths announce.
    if (pos + ZIP_CENTRAL_SIZE > end || _U32 (data + pos) != ZIP_CENTRAL_SIGNATURE)
      return false;
    const uint8_t* h = data + pos;
    const size_t nameLen = _U16 (h + 28), extraLen = _U16 (h + 30), commentLen = _U16 (h + 32);
    if (pos + ZIP_CENTRAL_SIZE + nameLen + extraLen + commentLen > end)
      return false;
    NARO_ZipFileRecord_s r;
    r.method         = _U16 (h + 10);
    r.crc            = _U32 (h + 16);
    r.compressedSize = _U32 (h + 20);
    r.size           = _U32 (h + 24);
    r.localOffset    = _U32 (h + 42);
    r.name           = _ZipName (h + ZIP_CENTRAL_SIZE, nameLen, (_U16 (h + 8) & ZIP_FLAG_UTF8) != 0);
    out.push_back (std::move (r));
    // The next header follows the name, extra field and comment directly: a 9-character name with
    // neither of the others moves pos by 55.
    pos += ZIP_CENTRAL_SIZE + nameLen + extraLen + commentLen;
  }
  return true;
}

// Both slashes separate and empty pieces are dropped, so "a//b\c" gives a, b and c, and "/" gives
// nothing.
static std::vector<std::wstring> _SplitPath (const std::wstring& path)
{
  std::vector<std::wstring> parts;
  size_t start = 0;
  // The index runs one past the end, so the last piece is closed as if a separator followed it.
  for (size_t i = 0; i <= path.size (); ++i)
    if (i == path.size () || path [i] == L'\\' || path [i] == L'/')
    {
      if (i > start)
        parts.push_back (path.substr (start, i - start));
      start = i + 1;
    }
  return parts;
}

// Compares piece by piece without regard to case, so "Data\x.ini" finds "data/X.INI". The first
// match wins when names repeat. The result points into records and is valid only while that vector
// is unchanged.
const NARO_ZipFileRecord_s* NARO_Zip_Find (const std::vector<NARO_ZipFileRecord_s>& records, const std::wstring& entryPath)
{
  const std::vector<std::wstring> want = _SplitPath (entryPath);
  if (want.empty ())
    return nullptr;
  for (const NARO_ZipFileRecord_s& r : records)
  {
    if (!r.name.empty () && r.name.back () == L'/')
      continue;   // a folder entry
    const std::vector<std::wstring> have = _SplitPath (r.name);
    if (have.size () != want.size ())
      continue;
    bool same = true;
    for (size_t i = 0; same && i < have.size (); ++i)
      same = StrCmpIW (have [i].c_str (), want [i].c_str ()) == 0;
    if (same)
      return &r;
  }
  return nullptr;
}

// Checks the record against the archive, unpacks it into out and verifies its checksum. Use out
// only on S_OK: after a failed inflate or checksum it still holds data.
HRESULT NARO_Zip_ReadEntry (std::span<const uint8_t> archive, const NARO_ZipFileRecord_s& record, std::vector<uint8_t>& out)
{
  const HRESULT invalid = HRESULT_FROM_WIN32 (ERROR_INVALID_DATA);
  const size_t size = archive.size ();
  const size_t local = record.localOffset;
  // Differences, not sums: an offset near 4 GB must not wrap a 32-bit size_t.
  if (local > size || size - local < ZIP_LOCAL_SIZE || _U32 (archive.data () + local) != ZIP_LOCAL_SIGNATURE)
    return invalid;
  // The name and extra lengths come from the local header, because its extra field may differ from
  // the directory's. With the header at 100, a 9-byte name and no extra field, the data starts at
  // 139.
  const size_t dataStart = local + ZIP_LOCAL_SIZE + _U16 (archive.data () + local + 26) + _U16 (archive.data () + local + 28);
  if (dataStart > size || size - dataStart < record.compressedSize)
    return invalid;
  const uint8_t* src = archive.data () + dataStart;

  // Nothing is allocated for a record that cannot be read: an unknown method, a stored
  // entry whose two sizes differ (its bytes are the compressed size's, already bounded by
  // the archive), or a deflated one larger than deflate can expand to
  // (ZIP_DEFLATE_MAX_RATIO times).  The directory's sizes are the archive's word alone.
  if (record.method != ZIP_METHOD_STORED && record.method != ZIP_METHOD_DEFLATE)
    return HRESULT_FROM_WIN32 (ERROR_NOT_SUPPORTED);
  if (record.method == ZIP_METHOD_STORED && record.compressedSize != record.size)
    return invalid;
  // Ten compressed bytes may claim at most 10 * 1032 + 1032 = 11352 bytes. The product is made in
  // 64 bits so a large compressed size cannot wrap it.
  if (record.method == ZIP_METHOD_DEFLATE &&
      record.size > static_cast<uint64_t> (record.compressedSize) * ZIP_DEFLATE_MAX_RATIO + ZIP_DEFLATE_MAX_RATIO)
    return invalid;
  try
  {
    out.assign (record.size, 0);
  }
  catch (const std::bad_alloc&)
  {
    out.clear ();
    return E_OUTOFMEMORY;
  }
  if (record.method == ZIP_METHOD_STORED)
    std::copy (src, src + record.size, out.begin ());
  else
  {
    z_stream z = { };
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer, and
    // inflate would reject them otherwise.
    if (inflateInit2 (&z, -MAX_WBITS) != Z_OK)
      return E_OUTOFMEMORY;
    z.next_in   = const_cast<Bytef*> (src);
    z.avail_in  = record.compressedSize;
    z.next_out  = out.data ();
    z.avail_out = record.size;
    // All input and the whole output buffer are present, so one call must reach the end of the
    // stream. Any other result means the data is damaged, cut short or longer than the stated
    // size.
    const int rc = inflate (&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd (&z);
    // The directory's size bounds the output: more data than it says is an error too.
    if (rc != Z_STREAM_END || produced != record.size)
      return invalid;
  }

  // The checksum is that of the unpacked bytes, so this one test serves both methods.
  if (crc32 (0, out.data (), static_cast<uInt> (out.size ())) != record.crc)
    return invalid;
  return S_OK;
}

// ---- Zip: extraction ---------------------------------------------------------------

static HRESULT _LastError (void)
{
  const DWORD e = GetLastError ();
  // An error code of 0 would turn into S_OK and hide the failure, so it is replaced by
  // ERROR_GEN_FAILURE.
  return HRESULT_FROM_WIN32 (e != 0 ? e : ERROR_GEN_FAILURE);
}

// Creates missing folders above file, intermediate ones included. Only backslashes are looked for,
// so the path must use them. The outcome is not reported: if the folder is still missing, creating
// the temporary file fails and gives the error.
static void _CreateParentFolder (const std::wstring& file)
{
  const size_t slash = file.find_last_of (L'\\');
  if (slash == std::wstring::npos)
    return;
  const std::wstring parent = file.substr (0, slash);
  if (GetFileAttributesW (parent.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, parent.c_str (), nullptr);
}

// A replacement's failure as an HRESULT: the failing step's error, else E_FAIL.
static HRESULT _ReplaceResult (const naro_replace_s& r)
{
  if (r.result == NARO_Replace_Done)
    return S_OK;
  return r.error != 0 ? HRESULT_FROM_WIN32 (r.error) : E_FAIL;
}

// Looks through one folder level for a name, ignoring case. On S_OK the caller owns *out and frees
// it with CoTaskMemFree; the children passed over are freed here.
static HRESULT _FindInFolder (IShellFolder* folder, const std::wstring& name, PITEMID_CHILD* out)
{
  IEnumIDList* items = nullptr;
  const HRESULT hr = folder->EnumObjects (nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &items);
  // S_FALSE means the folder has nothing to list and may come with a null enumerator, so it is
  // reported as not found.
  if (hr != S_OK || items == nullptr)
    return FAILED (hr) ? hr : HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);

  PITEMID_CHILD child = nullptr;
  while (items->Next (1, &child, nullptr) == S_OK)
  {
    STRRET str = { };
    wchar_t display [MAX_PATH] = { };
    // The parsing form of the name keeps the extension even when Explorer is set to hide it.
    if (SUCCEEDED (folder->GetDisplayNameOf (child, SHGDN_INFOLDER | SHGDN_FORPARSING, &str)) &&
        SUCCEEDED (StrRetToBufW (&str, child, display, MAX_PATH)) &&
        StrCmpIW (display, name.c_str ()) == 0)
    {
      items->Release ();
      *out = child;
      return S_OK;
    }
    CoTaskMemFree (child);
  }
  items->Release ();
  LOG_VERBOSE << "Could not find " << name << " in folder " << static_cast<const void*> (folder);
  return HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);
}

// Walks the shell's view of the archive one path piece at a time, then copies the last item's
// stream to destination through NARO_Util_ReplaceFileWith. An existing destination is therefore
// kept when reading fails half-way.
HRESULT NARO_UtilInt_ExtractFileFromZip (IShellFolder* archive, const std::wstring& entryPath, const std::wstring& destination)
{
  if (archive == nullptr)
    return E_INVALIDARG;
  const std::vector<std::wstring> parts = _SplitPath (entryPath);
  if (parts.empty ())
    return HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);

  IShellFolder* folder = archive;
  // The extra reference lets the loop release whichever folder it stands in; the caller's own
  // reference to archive is left as it was.
  folder->AddRef ();
  HRESULT hr = S_OK;
  for (size_t i = 0; i < parts.size () && SUCCEEDED (hr); ++i)
  {
    PITEMID_CHILD child = nullptr;
    hr = _FindInFolder (folder, parts [i], &child);
    if (FAILED (hr))
      break;

    // For "a\b.txt" the first round steps into a and the second one reads b.txt.
    if (i + 1 < parts.size ())
    {
      IShellFolder* sub = nullptr;
      hr = folder->BindToObject (child, nullptr, IID_PPV_ARGS (&sub));
      if (SUCCEEDED (hr))
      {
        // The parent is released only after the bind, which still needs it, and only on success,
        // so the release after the loop has exactly one folder to drop.
        folder->Release ();
        folder = sub;
      }
    }
    else
    {
      IStream* source = nullptr;
      hr = folder->BindToStorage (child, nullptr, IID_PPV_ARGS (&source));
      if (SUCCEEDED (hr))
      {
        _CreateParentFolder (destination);
        // Carries the cause out of the callback, since NARO_Util_ReplaceFileWith answers only true
        // or false.
        HRESULT copied = S_OK;
        const bool ok = NARO_Util_ReplaceFileWith (destination, [&] (HANDLE file) {
          std::vector<uint8_t> buffer (64 * 1024);
          for (;;)
          {
            ULONG got = 0;
            copied = source->Read (buffer.data (), static_cast<ULONG> (buffer.size ()), &got);
            if (FAILED (copied))
              return false;
            // A successful read of 0 bytes is the end. S_FALSE with some bytes is no failure, so
            // those bytes are still written.
            if (got == 0)
              return true;
            DWORD put = 0;
            if (! WriteFile (file, buffer.data (), got, &put, nullptr) || put != got)
            {
              copied = _LastError ();
              return false;
            }
          }
        });
        source->Release ();
        // When the copy itself went well but creating, closing or moving the file failed, copied
        // is still a success and E_FAIL stands in for the unknown cause.
        hr = ok ? S_OK : (FAILED (copied) ? copied : E_FAIL);
      }
    }
    CoTaskMemFree (child);
  }
  folder->Release ();
  return hr;
}

static bool _ReadWholeFile (const std::wstring& path, std::vector<uint8_t>& out)
{
  HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  LARGE_INTEGER size = { };
  // The limit keeps the size within what one ReadFile call and the later 32-bit lengths can
  // express.
  bool ok = GetFileSizeEx (file, &size) && size.QuadPart < 0x7FFFFFFF;
  if (ok)
  {
    out.resize (static_cast<size_t> (size.QuadPart));
    DWORD read = 0;
    // An empty file succeeds without a read; NARO_Zip_ReadDirectory then turns it down as too
    // short. A read that delivers less than the size is a failure.
    ok = out.empty () || (ReadFile (file, out.data (), static_cast<DWORD> (out.size ()), &read, nullptr) && read == out.size ());
  }
  CloseHandle (file);
  return ok;
}

static HRESULT _WriteFileAtomically (const std::wstring& destination, const std::vector<uint8_t>& bytes)
{
  _CreateParentFolder (destination);
  // The first true asks for a flush and a write-through move, the second for the temporary file to
  // be deleted when the move fails.
  return _ReplaceResult (NARO_Util_ReplaceFileEx (
    destination, std::string_view (reinterpret_cast<const char*> (bytes.data ()), bytes.size ()), true, true));
}

// Once the overall result is a failure it stays; until then a missing entry makes it
// S_FALSE and any other failure its own code.
static void _Accumulate (HRESULT& overall, HRESULT entry)
{
  // S_FALSE is itself a success code, so a later real failure still replaces it. Results of S_OK,
  // not found, access denied, not found leave access denied.
  if (FAILED (overall) || SUCCEEDED (entry))
    return;
  overall = (entry == HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND)) ? S_FALSE : entry;
}

// Extracts the listed entries below targetFolder, through the shell's zip folder or else the
// reader above. Each entry's own outcome goes to its result field, and the return value sums them
// up. When the archive cannot be opened the loop is not reached and the result fields keep their
// old values.
HRESULT NARO_Util_ExtractZip (const std::wstring& zipPath, const std::wstring& targetFolder, std::vector<NARO_ZipEntry_s>& entries)
{
  if (zipPath.empty () || targetFolder.empty () || entries.empty ())
    return E_INVALIDARG;

  const HRESULT init = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already uses COM in another mode: the work goes on, but
  // this call added no reference, so none is given back at the end.
  if (FAILED (init) && init != RPC_E_CHANGED_MODE)
    return init;

  PIDLIST_ABSOLUTE pidl = nullptr;
  HRESULT hr = SHParseDisplayName (zipPath.c_str (), nullptr, &pidl, 0, nullptr);
  IShellFolder* archive = nullptr;
  std::vector<uint8_t>              bytes;
  std::vector<NARO_ZipFileRecord_s> records;
  bool useReader = false;
  if (SUCCEEDED (hr))
  {
    // Without the shell's zip folder (Wine, a removed zipfldr) the archive is read here.
    if (FAILED (SHBindToObject (nullptr, pidl, nullptr, IID_PPV_ARGS (&archive))) || archive == nullptr)
    {
      archive   = nullptr;
      // hr is still a success here, so a missing zip folder is no error by itself; only failing to
      // read or parse the file makes it one.
      useReader = true;
      if (!_ReadWholeFile (zipPath, bytes))
        hr = _LastError ();
      else if (!NARO_Zip_ReadDirectory (bytes, records))
        hr = HRESULT_FROM_WIN32 (ERROR_BAD_FORMAT);
    }
    CoTaskMemFree (pidl);
  }

  if (SUCCEEDED (hr))
  {
    // A failure to create the folder is not reported here; it shows up in the entries that cannot
    // be written.
    if (GetFileAttributesW (targetFolder.c_str ()) == INVALID_FILE_ATTRIBUTES)
      SHCreateDirectoryExW (nullptr, targetFolder.c_str (), nullptr);

    HRESULT overall = S_OK;
    for (NARO_ZipEntry_s& entry : entries)
    {
      // entry.path is both the place in the archive and the place below the target: "data\x.ini"
      // with "C:\out" is written to "C:\out\data\x.ini".
      const std::wstring destination = NARO_Util_NormalizePath (targetFolder + L"\\" + entry.path);
      if (!useReader)
        entry.result = NARO_UtilInt_ExtractFileFromZip (archive, entry.path, destination);
      else if (const NARO_ZipFileRecord_s* record = NARO_Zip_Find (records, entry.path))
      {
        std::vector<uint8_t> content;
        entry.result = NARO_Zip_ReadEntry (bytes, *record, content);
        if (SUCCEEDED (entry.result))
          entry.result = _WriteFileAtomically (destination, content);
      }
      else
      {
        LOG_VERBOSE << "Could not find " << entry.path << " in " << zipPath;
        entry.result = HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);
      }
      // The loop goes on after a failure, so one bad entry does not keep the others from being
      // extracted.
      _Accumulate (overall, entry.result);
    }
    hr = overall;
  }

  // The folder object must be released before CoUninitialize, which may unload the code behind it.
  if (archive != nullptr)
    archive->Release ();
  if (SUCCEEDED (init))
    CoUninitialize ();
  return hr;
}
