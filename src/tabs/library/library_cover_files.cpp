/*
 * Replaces the cover picture in a game's asset folder with one from a local file or a URL, and
 * keeps the replaced one as previous-cover. NARO_Lib_SaveCoverTo checks the request on the
 * caller's thread, takes a ticket for the folder and starts a worker. The worker waits until
 * _queues shows its ticket being served, lets _RunUpdate do the file work, sends the outcome
 * through _Report and passes the turn on. _queueLock guards the tickets. The keep, restore and
 * delete functions act on the files at once, without taking a ticket.
 */
#include "tabs/library/library_cover_files.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_load.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_web.h"

const wchar_t* const NARO_COVER_EXTENSIONS [4] = { L".png", L".jpg", L".gif", L".webp" };
// Moving the current cover aside looks at JPEG first.
static const wchar_t* const _AsideOrder [4] = { L".jpg", L".png", L".gif", L".webp" };

LPARAM NARO_Lib_CoverMessageLParam (int32_t storeId, bool notify, bool success)
{
  // The cast to 16 bits stops a negative id from spilling into the flag bits: -1 becomes 0xFFFF.
  // Store 1 with notify and success gives 0x30001.
  return static_cast<LPARAM> (static_cast<uint16_t> (storeId)) | (notify ? NARO_COVER_NOTIFY_BIT : 0) |
         (success ? NARO_COVER_SUCCESS_BIT : 0);
}

// ---- Source types ------------------------------------------------------------------------

image_signature_s::image_signature_s (std::wstring mime, std::wstring ext, std::vector<uint8_t> sig)
  : mimeType (std::move (mime)), extension (std::move (ext)), signature (std::move (sig)), mask (signature.size (), 0xFF)
{
}

image_signature_s::image_signature_s (std::wstring mime, std::wstring ext, std::vector<uint8_t> sig, std::vector<uint8_t> m)
  : mimeType (std::move (mime)), extension (std::move (ext)), signature (std::move (sig)), mask (std::move (m))
{
  // Matches indexes the mask by signature position, so a shorter mask would be read past its end.
  if (mask.size () != signature.size ())
    throw std::invalid_argument ("different sizes for signature and mask");
}

bool image_signature_s::Matches (const uint8_t* head, size_t size) const
{
  for (size_t i = 0; i < signature.size (); ++i)
  {
    // Bytes past the end count as 0, so a short head fails at the first position where a non-zero
    // byte is required. Positions with mask 0 pass whatever they hold: FF D8 alone already matches
    // the JPEG entry.
    const uint8_t b = i < size ? head [i] : 0;
    if ((b & mask [i]) != (signature [i] & mask [i]))
      return false;
  }
  return true;
}

static const std::vector<image_signature_s>& _Signatures (void)
{
  // Built on the first call and kept until the process ends, so the entry pointers handed out by
  // NARO_Lib_SniffImageType stay valid.
  static const std::vector<image_signature_s> table = {
    { L"image/jpeg", L".jpg",  { 0xFF, 0xD8, 0x00, 0x00 }, { 0xFF, 0xFF, 0x00, 0x00 } },
    { L"image/png",  L".png",  { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A } },
    { L"image/webp", L".webp", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P' },
                               { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF } },
    { L"image/gif",  L".gif",  { 'G', 'I', 'F', '8' } },
    { L"image/bmp",  L".bmp",  { 'B', 'M' } },
    { L"image/vnd.adobe.photoshop", L".psd", { '8', 'B', 'P', 'S' } },
  };
  return table;
}

static size_t _LongestSignature (void)
{
  // Worked out once from the table; with these entries it is 12, the length of the WebP signature.
  static const size_t longest = [] {
    size_t n = 0;
    for (const auto& s : _Signatures ()) n = std::max (n, s.signature.size ());
    return n;
  } ();
  return longest;
}

const image_signature_s* NARO_Lib_SniffImageType (const uint8_t* head, size_t size)
{
  // Zero-filled, so a null head or a short read leaves zeros that match no entry, as each
  // signature starts with a non-zero byte under a full mask.
  uint8_t buffer [16] = { };
  const size_t n = std::min ({ size, _LongestSignature (), sizeof (buffer) });
  if (head != nullptr)
    std::memcpy (buffer, head, n);
  for (const auto& s : _Signatures ())
    if (s.Matches (buffer, _LongestSignature ()))
      return &s;
  return nullptr;
}

// ---- File helpers ----------------------------------------------------------------------

static bool _Exists (const std::wstring& p)  { return GetFileAttributesW (p.c_str ()) != INVALID_FILE_ATTRIBUTES; }
static bool _Replace (const std::wstring& from, const std::wstring& to)
{
  // Also fails when the source file does not exist, which callers use as their test for whether
  // there was anything to move.
  return MoveFileExW (from.c_str (), to.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Gives the extension in lower case with its dot, or an empty string: "C:\pics\Cover.PNG:stream"
// gives ".png".
static std::wstring _LowerExtension (std::wstring_view source)
{
  // The last path component, up to a ':' stream separator.
  const size_t slash = source.find_last_of (L"\\/");
  std::wstring_view name = slash == std::wstring_view::npos ? source : source.substr (slash + 1);
  const size_t colon = name.find (L':');
  if (colon != std::wstring_view::npos)
    name = name.substr (0, colon);
  if (name == L"." || name == L"..")
    return std::wstring ();
  const size_t dot = name.rfind (L'.');
  // A name whose only dot comes first, such as ".png", counts as having no extension.
  if (dot == std::wstring_view::npos || dot == 0)
    return std::wstring ();
  std::wstring ext (name.substr (dot));
  for (auto& c : ext)
    c = static_cast<wchar_t> (std::towlower (c));
  return ext;
}

// Judges by the content and ignores the file's name. An unreadable file, or one under 8 bytes,
// gives the same empty result as a format that has to be converted.
std::wstring NARO_Lib_DetectCoverExtension (const std::wstring& path)
{
  HANDLE h = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::wstring ();
  uint8_t b [8] = { };
  DWORD got = 0;
  const bool ok = ReadFile (h, b, sizeof (b), &got, nullptr) != FALSE && got == sizeof (b);
  CloseHandle (h);
  if (! ok)
    return std::wstring ();
  static constexpr uint8_t png [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
  if (b [0] == 0xFF && b [1] == 0xD8)        return L".jpg";
  if (std::memcmp (b, png, 8) == 0)          return L".png";
  if (std::memcmp (b, "GIF8", 4) == 0)       return L".gif";
  // A still image in a RIFF container returns empty and so ends up as PNG; an animated one keeps
  // its file, since the conversion would save a single frame.
  if (std::memcmp (b, "RIFF", 4) == 0)
    return _IsAnimatedImageFile (path.c_str ()) ? L".webp" : L"";
  return std::wstring ();
}

std::wstring NARO_Lib_PreviousCoverPathIn (const std::wstring& folder)
{
  // The names are appended to the folder directly, so it must end with a backslash. If several
  // previous covers exist, the first in NARO_COVER_EXTENSIONS order wins, .png before .jpg.
  if (folder.empty ())
    return std::wstring ();
  for (const wchar_t* ext : NARO_COVER_EXTENSIONS)
  {
    const std::wstring p = folder + L"previous-cover" + ext;
    if (_Exists (p))
      return p;
  }
  return std::wstring ();
}

std::wstring NARO_Lib_PreviousCoverPath (const app_record_s& record)
{
  return NARO_Lib_PreviousCoverPathIn (record.GetAssetsPath ());
}

void NARO_Lib_DeletePreviousCovers (const std::wstring& folder)
{
  for (const wchar_t* ext : NARO_COVER_EXTENSIONS)
    DeleteFileW ((folder + L"previous-cover" + ext).c_str ());
}

bool NARO_Lib_KeepPreviousCover (const std::wstring& folder)
{
  bool first = true, moved = false;
  for (const wchar_t* ext : NARO_COVER_EXTENSIONS)
  {
    const std::wstring cover = folder + L"cover" + ext;
    if (! _Exists (cover))
      continue;
    // Old previous covers go only once a current cover is found, so a folder without one keeps
    // them. This must happen just once: with cover.png and cover.jpg present, a second deletion
    // would remove the previous-cover.png just made.
    if (first)
      NARO_Lib_DeletePreviousCovers (folder);
    first = false;
    moved |= _Replace (cover, folder + L"previous-cover" + ext);
  }
  return moved;
}

// Swaps the two covers, so a second call can undo the first. With cover.jpg and
// previous-cover.png, cover.jpg waits as cover.jpg.swap, the PNG becomes cover.png, and the
// waiting file becomes previous-cover.jpg.
bool NARO_Lib_RestorePreviousCoverIn (const std::wstring& folder)
{
  const std::wstring previous = NARO_Lib_PreviousCoverPathIn (folder);
  if (previous.empty ())
    return false;
  const std::wstring ext = _LowerExtension (previous);
  std::vector<const wchar_t*> swapped;
  // The current covers need a third name in between, because both sides may have the same
  // extension and one would overwrite the other.
  for (const wchar_t* e : NARO_COVER_EXTENSIONS)
    if (_Replace (folder + L"cover" + e, folder + L"cover" + e + L".swap"))
      swapped.push_back (e);
  if (_Replace (previous, folder + L"cover" + ext))
  {
    for (const wchar_t* e : swapped)
      _Replace (folder + L"cover" + e + L".swap", folder + L"previous-cover" + e);
    LOG_INFO << "[Covers] Restored the previous cover: " << previous;
    return true;
  }
  LOG_ERROR << "[Covers] Could not restore the previous cover: " << previous;
  // The previous cover did not move, so the current ones get their own names back.
  for (const wchar_t* e : swapped)
    _Replace (folder + L"cover" + e + L".swap", folder + L"cover" + e);
  return false;
}

bool NARO_Lib_RestorePreviousCover (const app_record_s& record)
{
  return NARO_Lib_RestorePreviousCoverIn (record.GetAssetsPath ());
}

// ---- Updates -----------------------------------------------------------------------------

struct cover_update_s
{
  std::wstring source;
  std::wstring folder;
  // Taken from the source's name, not its content; _RunUpdate uses it only to notice a source that
  // is already the cover.
  std::wstring extension;
  bool         isURL   = false;
  bool         notify  = false;
  uint32_t     appId   = 0;
  int32_t      storeId = 0;
  // The queue's next value at the time of the request; the worker runs when serving reaches it.
  uint64_t     ticket  = 0;
  std::wstring queueKey;
};

// Updates of one asset folder run one after the other, in the order they were asked for:
// each takes a ticket on the GUI thread and waits for its turn.
struct cover_queue_s { uint64_t next = 0; uint64_t serving = 0; };
// Guards _queues and the counters in it, and is the lock that _queueTurn waits with.
static std::mutex                             _queueLock;
static std::condition_variable                _queueTurn;
static std::map<std::wstring, cover_queue_s>  _queues;
// Raised before the thread is created and lowered as the worker's last step, or at once when no
// thread could be created.
static std::atomic<uint32_t>                  _running { 0 };
static std::atomic<naro_cover_report_pfn>     _report { nullptr };

void     NARO_Lib_SetCoverReport (naro_cover_report_pfn report) { _report = report; }
uint32_t NARO_Lib_CoverUpdatesRunning (void) { return _running.load (); }

// Taking the lock ensures that a worker which has just found its condition false is already
// waiting when the notify comes; otherwise the wake could be lost.
static void _WakeQueue (void*)
{
  std::lock_guard<std::mutex> l (_queueLock);
  _queueTurn.notify_all ();
}

// Folds case and slashes so that "C:/Games/" and "c:\games\" share one queue and their updates
// cannot overlap.
static std::wstring _QueueKey (const std::wstring& folder)
{
  std::wstring k = folder;
  for (auto& c : k)
    c = c == L'/' ? L'\\' : static_cast<wchar_t> (std::towlower (c));
  return k;
}

static void _Report (const cover_update_s& u, bool success)
{
  const LPARAM lParam = NARO_Lib_CoverMessageLParam (u.storeId, u.notify, success);
  // Loaded once, so the pointer tested is the pointer called even if it is changed meanwhile. The
  // callback runs on the worker thread. With neither a callback nor a window the outcome is
  // dropped.
  if (naro_cover_report_pfn r = _report.load ())
    r (u.appId, lParam);
  else if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, NARO_WM_COVER_CHANGED, static_cast<WPARAM> (u.appId), lParam);
}

// The size of a file; UINT64_MAX when it cannot be told.
static uint64_t _FileBytes (const std::wstring& path)
{
  WIN32_FILE_ATTRIBUTE_DATA a = { };
  if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a))
    return UINT64_MAX;
  return (static_cast<uint64_t> (a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// A file larger than the decoders read can never become a cover: it is refused before a
// byte of it is copied (a download, once it is in), so that it is neither copied nor
// handed whole to a decoder, and the old cover comes back.
static bool _WithinDecoderLimit (const std::wstring& path, const std::wstring& source)
{
  const uint64_t bytes = _FileBytes (path);
  // A file whose size cannot be read is refused too, and is logged as 0 MiB.
  if (bytes != UINT64_MAX && bytes <= OV_IMAGE_LOAD_MAX_BYTES)
    return true;
  LOG_ERROR << "[Covers] The source image is too large to be a cover (" << (bytes == UINT64_MAX ? 0 : bytes >> 20)
            << " MiB; at most " << (OV_IMAGE_LOAD_MAX_BYTES >> 20) << " MiB)!";
  LOG_ERROR << "[Covers] Source: " << source;
  return false;
}

static bool _RunUpdate (cover_update_s& u)
{
  const DWORD attributes = GetFileAttributesW (u.folder.c_str ());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, u.folder.c_str (), nullptr);

  const std::wstring base = u.folder + L"cover";
  const std::wstring tmp  = base + L".tmp";
  // Has to come before the covers are moved aside, or the source itself would be renamed away
  // before it could be copied.
  if (u.source == base + u.extension)
  {
    LOG_WARNING << "[Covers] Source image and destination image is the same!";
    return false;
  }

  // Covers of all four extensions step aside, so a new cover.png does not end up beside an old
  // cover.jpg. The .old files become the previous cover on success and return to their names on
  // failure.
  bool movedAside = false;
  for (const wchar_t* ext : _AsideOrder)
    movedAside |= _Replace (base + ext, base + ext + L".old");

  // A local file is measured before the copy. A URL counts as sized here and is measured after the
  // download, so the failure branch below does not log a second error for a refused local file.
  const bool sized = u.isURL || _WithinDecoderLimit (u.source, u.source);
  bool ok = sized && (u.isURL ? NARO_Util_GetWebResource (u.source, tmp, L"GET", L"", std::string (), L"", nullptr, nullptr, NARO_WEB_CAP_IMAGE)
                              : CopyFileW (u.source.c_str (), tmp.c_str (), FALSE) != FALSE);
  if (ok)
  {
    // CopyFileW carries the read-only attribute over, and a read-only file could later be neither
    // deleted nor replaced.
    SetFileAttributesW (tmp.c_str (), GetFileAttributesW (tmp.c_str ()) & ~static_cast<DWORD> (FILE_ATTRIBUTE_READONLY));
    ok = ! u.isURL || _WithinDecoderLimit (tmp, u.source);
  }
  else if (sized)
  {
    LOG_ERROR << "[Covers] Could not save the source image to the destination path!";
    LOG_ERROR << "[Covers] Source:      " << u.source;
    LOG_ERROR << "[Covers] Destination: " << tmp;
  }

  DirectX::ScratchImage image;
  DirectX::TexMetadata  metadata;
  // Decodes even a file that will be kept unchanged, so an undecodable one never replaces the old
  // cover. The decoded image also feeds the PNG conversion.
  if (ok && ! FastTextureLoading (tmp.c_str (), metadata, image))
  {
    LOG_ERROR << "[Covers] The saved image could not be loaded! It is either corrupt or in an unsupported format.";
    LOG_ERROR << "[Covers] Source: " << u.source;
    ok = false;
  }

  if (ok)
  {
    // The new extension comes from the content: a PNG that was named .jpg is stored as cover.png.
    const std::wstring kept = NARO_Lib_DetectCoverExtension (tmp);
    if (! kept.empty ())
    {
      LOG_DEBUG << "[Covers] Swapping in the new file...";
      ok = _Replace (tmp, base + kept);
    }
    else
    {
      // The encoder writes "<name>.tmp" and moves it into place, so a failed encode
      // leaves no partial cover.png behind.
      LOG_DEBUG << "[Covers] Converting the image to PNG...";
      const DirectX::Image* img = image.GetImage (0, 0, 0);
      ok = img != nullptr &&
           SUCCEEDED (DirectX::SaveToWICFile (*img, DirectX::WIC_FLAGS_FORCE_SRGB, GUID_ContainerFormatPng, (base + L".png").c_str ()));
    }
  }

  if (ok)
  {
    // The old previous covers go first, since one with another extension would otherwise stay
    // beside the new one.
    NARO_Lib_DeletePreviousCovers (u.folder);
    for (const wchar_t* ext : NARO_COVER_EXTENSIONS)
      _Replace (base + ext + L".old", u.folder + L"previous-cover" + ext);
  }
  else if (movedAside)
  {
    LOG_INFO << "[Covers] Restoring the original cover...";
    // Without the replace flag, a cover file still in its place is not overwritten by an .old
    // file.
    for (const wchar_t* ext : _AsideOrder)
      MoveFileExW ((base + ext + L".old").c_str (), (base + ext).c_str (), 0);
  }
  // After a plain swap the file is already gone and this does nothing; after a conversion or a
  // failure it removes the leftover.
  DeleteFileW (tmp.c_str ());
  if (! ok)
    LOG_ERROR << "[Covers] Failed to process the new cover image!";
  return ok;
}

static DWORD WINAPI NARO_UpdateCoverWorker (LPVOID parameter)
{
  // The worker owns the request from here on and frees it on return.
  std::unique_ptr<cover_update_s> u (static_cast<cover_update_s*> (parameter));
  {
    NARO_LibraryThreadScope scope;
    NARO_Util_SetThreadDescription (L"NARO_UpdateCoverWorker");
    NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
    LOG_VERBOSE << "[Covers] NARO_UpdateCoverWorker thread started!";
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);

    bool myTurn = false;
    {
      std::unique_lock<std::mutex> l (_queueLock);
      // Exit also ends the wait, so the turn is read again under the same lock to learn which of
      // the two it was.
      _queueTurn.wait (l, [&] { return _queues [u->queueKey].serving == u->ticket || NARO_ExitRequested.load (); });
      myTurn = _queues [u->queueKey].serving == u->ticket;
    }
    // During exit the update is skipped and nothing is reported, but a turn already reached is
    // still passed on below.
    if (myTurn && ! NARO_ExitRequested.load ())
    {
      LOG_INFO << "[Covers] Updating game cover asynchronously...";
      const bool ok = _RunUpdate (*u);
      _Report (*u, ok);
      LOG_INFO << "[Covers] Finished updating game cover asynchronously...";
    }
    {
      std::lock_guard<std::mutex> l (_queueLock);
      cover_queue_s& q = _queues [u->queueKey];
      if (myTurn)
        ++q.serving;
      // Equal counters mean that no ticket is outstanding. With two updates next is 2, and serving
      // goes 0, 1, 2; the entry is then erased and the folder starts again at ticket 0.
      if (q.serving == q.next)
        _queues.erase (u->queueKey);
      // Workers of all folders share one condition variable, so waking a single one might pick a
      // worker whose turn has not come.
      _queueTurn.notify_all ();
    }
    // Only a successful CoInitializeEx may be balanced by CoUninitialize.
    if (SUCCEEDED (com))
      CoUninitialize ();
    LOG_VERBOSE << "[Covers] NARO_UpdateCoverWorker thread stopped!";
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  }
  // Outside the inner block, so the count drops only after the thread scope has ended.
  --_running;
  return 0;
}

// False means that nothing was started and no report will follow. True means only that the worker
// runs; its outcome comes later through _Report.
bool NARO_Lib_SaveCoverTo (const std::wstring& folder, uint32_t appId, int32_t storeId, std::wstring_view source, bool notify)
{
  if (source.empty ())
    return false;
  auto u = std::make_unique<cover_update_s> ();
  u->source    = std::wstring (source);
  u->extension = _LowerExtension (source);
  u->isURL     = PathIsURLW (u->source.c_str ()) != FALSE;
  if (! u->isURL)
  {
    const DWORD a = GetFileAttributesW (u->source.c_str ());
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
      return false;
    // Sharing for reading only makes the open fail while another program has the file open for
    // writing.
    HANDLE h = CreateFileW (u->source.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
      LOG_ERROR << "[Covers] Failed to open file!";
      return false;
    }
    uint8_t head [12] = { };
    DWORD got = 0;
    // A failed read leaves got at 0, which matches no type and is refused below.
    ReadFile (h, head, sizeof (head), &got, nullptr);
    CloseHandle (h);
    const image_signature_s* type = NARO_Lib_SniffImageType (head, got);
    if (type == nullptr)
    {
      LOG_ERROR << "[Covers] Unknown file type!";
      return false;
    }
    LOG_INFO << "[Covers] Detected an " << type->mimeType << " image";
  }
  if (folder.empty ())
  {
    LOG_ERROR << "[Covers] Could not resolve target path?!";
    return false;
  }
  u->folder   = folder;
  u->notify   = notify;
  u->appId    = appId;
  u->storeId  = storeId;
  u->queueKey = _QueueKey (folder);

  // The static initializer registers the waker once, on the first update that gets this far.
  static const bool wakerAdded = [] { NARO_LibraryThreads_AddWaker (_WakeQueue, nullptr); return true; } ();
  (void) wakerAdded;

  {
    // Taken before the thread exists, so the order follows the calls and not how the threads
    // happen to be scheduled.
    std::lock_guard<std::mutex> l (_queueLock);
    u->ticket = _queues [u->queueKey].next++;
  }
  // Raised before CreateThread, as a quick worker could otherwise lower the count first.
  ++_running;
  cover_update_s* raw = u.release ();
  HANDLE thread = CreateThread (nullptr, 0, NARO_UpdateCoverWorker, raw, 0, nullptr);
  if (thread == nullptr)
  {
    std::unique_ptr<cover_update_s> back (raw);
    std::lock_guard<std::mutex> l (_queueLock);
    // Give the ticket back: the next one waits for this turn otherwise.
    cover_queue_s& q = _queues [back->queueKey];
    // True while no later ticket has been handed out for this folder: ticket 2 with next at 3 sets
    // next back to 2.
    if (q.next == back->ticket + 1)
      --q.next;
    if (q.serving == q.next)
      _queues.erase (back->queueKey);
    --_running;
    return false;
  }
  // Closing the handle does not stop the thread.
  CloseHandle (thread);
  return true;
}

bool SaveGameCover (app_record_s& record, std::wstring_view source, bool notify)
{
  if (source.empty ())
    return false;
  // The id and store are passed by value and the folder is copied into the request, so the worker
  // does not touch the record.
  return NARO_Lib_SaveCoverTo (record.GetAssetsPath (), record.id, record.store, source, notify);
}
