// The artwork service's housekeeping: the once-per-run clean-up of thumbnail caches left by
// games that are no longer in the library, and the video-memory measurement with its
// debug line.
#include "library_cover.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_4.h>

#include <process.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_image/ov_image.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_ui_device.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/ov_text.h"

// ---- Cover-cache clean-up -------------------------------------------------------------------

namespace
{
  // What the clean-up thread owns. CleanUpOrphanedCoverCaches fills it and gives it up once the
  // thread has started; the thread frees it. The scope comes into being with the request, before
  // the thread runs, and ends with it.
  struct cache_cleanup_request_s
  {
    std::vector<std::wstring> folders;
    std::set<std::wstring>    stores;  // lower-case store folder names whose games are listed
    NARO_LibraryThreadScope   scope;
  };

  std::wstring _LowerW (std::wstring text)
  {
    for (wchar_t& c : text)
      c = static_cast<wchar_t> (std::towlower (c));
    return text;
  }

  // A directory that is itself a link (or a mount point) is never walked: it may lead out
  // of the data folder.
  bool _IsLinkedDirectory (const WIN32_FIND_DATAW& data)
  {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  // Calls visit for each entry but "." and "..", folders and links included, so the visitors
  // filter for themselves. A folder that cannot be listed counts as empty. The search stays open
  // while visit runs.
  template <typename Visit>
  void _ForEachEntry (const std::wstring& folder, Visit visit)
  {
    WIN32_FIND_DATAW data { };
    const HANDLE find = FindFirstFileW ((folder + L"\\*").c_str (), &data);
    if (find == INVALID_HANDLE_VALUE)
      return;
    do
    {
      if (std::wcscmp (data.cFileName, L".") != 0 && std::wcscmp (data.cFileName, L"..") != 0)
        visit (data);
    } while (FindNextFileW (find, &data));
    FindClose (find);
  }
}

// Brings different spellings of one folder to the same text, so that they can be compared as set
// keys: "C:/Games//Foo/" and "c:\games\.\foo" both become "c:\games\foo". Only the text is worked
// on; the disk is not asked and links are not resolved.
std::wstring NARO_LibraryArtwork::NormalizeFolderPath (const std::wstring& path)
{
  std::wstring n = _LowerW (std::filesystem::path (path).lexically_normal ().wstring ());
  std::replace (n.begin (), n.end (), L'/', L'\\');
  // Redundant separators folded (a leading "\\" of a network path kept).
  std::wstring folded;
  for (size_t i = 0; i < n.size (); ++i)
    if (! (n [i] == L'\\' && i > 1 && ! folded.empty () && folded.back () == L'\\'))
      folded += n [i];
  // This shortens a drive root too, "c:\" to "c:". The result is a key for comparing, and both
  // sides of a comparison must have gone through here.
  while (! folded.empty () && folded.back () == L'\\')
    folded.pop_back ();
  return folded;
}

// Returns the Assets folder itself at index 0 and after it the game folders two levels down,
// Assets\store\game. The store folders are walked but not listed. The list is empty when Assets is
// missing, is a file or is a link.
std::vector<std::wstring> NARO_LibraryArtwork::ListStoreAssetFolders (void)
{
  std::vector<std::wstring> list;
  const std::wstring assets = std::wstring (NARO_PathCache::GetInstance ().dataFolder) + L"\\Assets";
  const DWORD attributes = GetFileAttributesW (assets.c_str ());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return list;
  list.push_back (assets);
  _ForEachEntry (assets, [&] (const WIN32_FIND_DATAW& store) {
    if ((store.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || _IsLinkedDirectory (store))
      return;
    const std::wstring storeFolder = assets + L"\\" + store.cFileName;
    _ForEachEntry (storeFolder, [&] (const WIN32_FIND_DATAW& game) {
      if ((game.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && ! _IsLinkedDirectory (game))
        list.push_back (storeFolder + L"\\" + game.cFileName);
    });
  });
  return list;
}

// Deletes the files whose name begins with "cover-thumb" in any letter case and returns how many
// really went. "Cover-Thumb-200x300.dds" goes, "cover.jpg" stays. Subfolders and links are left
// alone, and a file that cannot be deleted is just not counted.
int NARO_LibraryArtwork::DeleteThumbnailCachesIn (const std::wstring& folder)
{
  // The names are gathered first, so that the folder is not changed while its listing is still
  // being read.
  std::vector<std::wstring> doomed;
  _ForEachEntry (folder, [&] (const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      return;
    const std::wstring lower = _LowerW (data.cFileName);
    if (lower.size () >= 11 && lower.compare (0, 11, L"cover-thumb") == 0)
      doomed.push_back (folder + L"\\" + data.cFileName);
  });
  int deleted = 0;
  for (const std::wstring& file : doomed)
    if (DeleteFileW (file.c_str ()))
      ++deleted;
  return deleted;
}

static unsigned __stdcall _CoverCacheWorker (void* argument)
{
  // Declared before the other locals and so destroyed last: the thread scope is held until the
  // service has been used for the last time.
  std::unique_ptr<cache_cleanup_request_s> request (static_cast<cache_cleanup_request_s*> (argument));
  NARO_Util_SetThreadDescription (L"NARO_LibCoverCacheWorker");
  NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
  // Background mode lowers the disk priority of the thread along with its processor priority. It
  // holds only for the calling thread, which also has to end it.
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);

  std::set<std::wstring> known;
  for (const std::wstring& folder : request->folders)
    known.insert (NARO_LibraryArtwork::NormalizeFolderPath (folder));
  const std::set<std::wstring> stores = std::move (request->stores);

  // The entries are sorted by store before anything is deleted, because the one folder that proves
  // a store's list usable may come after many orphans.
  struct store_s { bool hasKnown = false; std::vector<std::wstring> orphans; };
  std::map<std::wstring, store_s> byStore;
  const std::vector<std::wstring> entries = NARO_LibraryArtwork::ListStoreAssetFolders ();
  // Index 0 is the Assets folder itself. With an empty list the loop does not run at all.
  for (size_t i = 1; i < entries.size (); ++i)
  {
    const std::filesystem::path entry (entries [i]);
    // "Assets\GOG\123" gives "gog". Folders of a store that is switched off are passed over: its
    // games are not listed, so every one of them would look like an orphan.
    const std::wstring store = _LowerW (entry.parent_path ().filename ().wstring ());
    if (stores.count (store) == 0)
      continue;
    store_s& s = byStore [store];
    if (known.count (NARO_LibraryArtwork::NormalizeFolderPath (entries [i])) != 0)
      s.hasKnown = true;
    else
      s.orphans.push_back (entries [i]);
  }
  int files = 0, folders = 0;
  for (const auto& [name, store] : byStore)
  {
    if (store.orphans.empty () || NARO_ExitRequested.load ())
      continue;
    // Without a single match all the store's folders would count as orphans, as they would if its
    // games had not been read or their paths did not compare equal. Deleting then would take the
    // caches of games still in the library.
    if (! store.hasKnown)
    {
      LOG_WARNING << "No asset folder of a game in the library was found for " << (name.empty () ? std::wstring (L"(null)") : name)
                  << "; its cover caches are not cleaned up.";
      continue;
    }
    for (const std::wstring& folder : store.orphans)
      if (const int deleted = NARO_LibraryArtwork::DeleteThumbnailCachesIn (folder); deleted > 0)
      {
        files += deleted;
        ++folders;
      }
  }
  LOG_INFO << "Deleted " << files << " cover cache files in " << folders << " asset folders of games no longer in the library.";
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  NARO_LibraryArtwork::GetInstance ().cacheCleanUpRunning.store (false);
  return 0;
}

// Starts the worker with its own copy of the folder list. While one clean-up runs, a further call
// returns at once and its list is dropped; the exchange tests and sets the flag in one step, so
// two callers cannot both get through.
void NARO_LibraryArtwork::CleanUpOrphanedCoverCaches (const std::vector<std::wstring>& folders)
{
  if (cacheCleanUpRunning.exchange (true))
    return;
  auto request = std::make_unique<cache_cleanup_request_s> ();
  for (const std::wstring& folder : folders)
    if (! folder.empty ())
      request->folders.push_back (folder);
  const NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const std::pair<bool, const wchar_t*> stores [] = {
    { settings.bLibrarySteam, L"steam" }, { settings.bLibraryEA, L"ea" },   { settings.bLibraryEpic, L"epic" },
    { settings.bLibraryItch,  L"itch" },  { settings.bLibraryGOG, L"gog" }, { settings.bLibraryUbisoft, L"ubisoft" },
    { settings.bLibraryXbox,  L"xbox" },  { settings.bLibraryCustom, L"custom" } };
  for (const auto& [on, name] : stores)
    if (on)
      request->stores.insert (name);
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex (nullptr, 0, &_CoverCacheWorker, request.get (), 0, &id);
  if (thread != 0)
  {
    request.release ();  // the thread's now
    CloseHandle (reinterpret_cast<HANDLE> (thread));
    return;
  }
  // No thread took the request, so the unique_ptr frees it on return. The flag has to be cleared
  // here, as otherwise every later call would turn back at the top.
  LOG_ERROR << "Failed to start the cover cache worker thread!";
  cacheCleanUpRunning.store (false);
}

// ---- Video memory ---------------------------------------------------------------------------

static uint64_t _SystemAdapterUsage (void)
{
  // Asks DXGI how much local video memory this process uses on the adapter of the UI device. Any
  // step that fails leaves the answer at 0, which callers read as unknown. Each interface is
  // released in the block that obtained it, the device reference at the end.
  ID3D11Device* device = NARO_D3D11_AcquireDevice ();
  if (device == nullptr)
    return 0;
  uint64_t usage = 0;
  IDXGIDevice* dxgi = nullptr;
  if (SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgi))))
  {
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED (dxgi->GetAdapter (&adapter)))
    {
      IDXGIAdapter3* adapter3 = nullptr;
      if (SUCCEEDED (adapter->QueryInterface (__uuidof (IDXGIAdapter3), reinterpret_cast<void**> (&adapter3))))
      {
        DXGI_QUERY_VIDEO_MEMORY_INFO info { };
        if (SUCCEEDED (adapter3->QueryVideoMemoryInfo (0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)))
          usage = info.CurrentUsage;
        adapter3->Release ();
      }
      adapter->Release ();
    }
    dxgi->Release ();
  }
  device->Release ();
  return usage;
}

// An adapterUsage function in the platform table replaces the real query altogether.
uint64_t NARO_LibraryArtwork::QueryAdapterMemoryUsage (void)
{
  const naro_artwork_platform_s* platform = NARO_LibraryArtwork_Platform ();
  return platform->adapterUsage != nullptr ? platform->adapterUsage () : _SystemAdapterUsage ();
}

// The bytes of the view's texture, once per measurement for a texture shared by views.
static uint64_t _ViewBytes (ID3D11ShaderResourceView* view, std::unordered_set<const void*>& counted)
{
  if (view == nullptr)
    return 0;
  ID3D11Resource* resource = nullptr;
  view->GetResource (&resource);
  if (resource == nullptr)
    return 0;
  uint64_t bytes = 0;
  // The resource pointer stands for the texture. It stays valid as a key for the whole measurement
  // because the views keep their textures alive; a second view of the same texture adds 0.
  if (counted.insert (resource).second)
  {
    ID3D11Texture2D* texture = nullptr;
    if (SUCCEEDED (resource->QueryInterface (__uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&texture))))
    {
      D3D11_TEXTURE2D_DESC desc { };
      texture->GetDesc (&desc);
      for (UINT level = 0; level < desc.MipLevels; ++level)
      {
        // Each level halves both sides, but not below 1. A 600x900 texture with four bytes a pixel
        // takes 2,160,000 bytes, its next level of 300x450 takes 540,000. ComputePitch is asked
        // because block-compressed formats do not follow width times height.
        size_t row = 0, slice = 0;
        const size_t w = std::max<size_t> (1, desc.Width >> level), h = std::max<size_t> (1, desc.Height >> level);
        if (SUCCEEDED (DirectX::ComputePitch (desc.Format, w, h, row, slice)))
          bytes += static_cast<uint64_t> (slice);
      }
      bytes *= desc.ArraySize;
      texture->Release ();
    }
  }
  resource->Release ();
  return bytes;
}

// Adds up the textures by kind. Unless forced, a result up to 999 ms old is returned again. All
// the sums share one set of counted textures, so the order matters: a texture used in two places
// is booked to the first, with the grid animations ahead of covers, thumbnails and icons.
vram_measurement_s NARO_LibraryArtwork::MeasureVideoMemory (bool force)
{
  const uint32_t now = NARO_FrameClock32 ();
  if (! force && vramMeasuredAt != 0 && now - vramMeasuredAt <= 999)
    return vramMeasurement;
  vram_measurement_s m;
  m.adapterUsage = QueryAdapterMemoryUsage ();
  std::unordered_set<const void*> counted;
  for (const std::unique_ptr<anim_thumbnail_s>& e : animThumbnails)
    if (e->state == ANIM_THUMB_PLAYABLE)
    {
      uint64_t own = 0;
      for (ID3D11ShaderResourceView* frame : e->frames)
        own += _ViewBytes (frame, counted);  // a shared sheet once
      // The entry's own byte figure stands in when its views yielded nothing.
      m.gridAnimBytes  += own != 0 ? own : e->bytes;
      m.gridAnimFrames += e->frames.size ();
      ++m.gridAnimCount;
    }
  for (ID3D11ShaderResourceView* frame : animCoverFrames)
    m.coverAnimBytes += _ViewBytes (frame, counted);
  m.coverAnimFrames = animCoverFrames.size ();
  m.coverBytes = _ViewBytes (pCoverSRV, counted) + _ViewBytes (pPrevCoverSRV, counted);
  for (const auto& entry : NARO_GamingCollection::GetInstance ().games)
  {
    if (! entry.second)
      continue;
    if (const uint64_t b = _ViewBytes (entry.second->thumbnail.view, counted); b != 0)
    {
      m.thumbnailBytes += b;
      ++m.thumbnailCount;
    }
    if (const uint64_t b = _ViewBytes (entry.second->icon.view, counted); b != 0)
    {
      m.iconBytes += b;
      ++m.iconCount;
    }
  }
  vramMeasurement = m;
  // 0 means that nothing was measured yet, so a clock reading of exactly 0 is stored as 1.
  vramMeasuredAt  = now != 0 ? now : 1;
  return m;
}

// Expects to be called over and over with the frame clock. It logs one line when the signature has
// stood still for two seconds and differs from the one logged last, so a change at 10000 is logged
// at 12000 at the earliest.
void NARO_LibraryArtwork::LogVideoMemory (uint32_t now)
{
  const uint64_t gridAnimBytes = animThumbnailBytes;
  const uint64_t coverFrames = animCoverFrames.size ();
  const uint64_t signature = (((coverFrames << 39) ^ static_cast<uint64_t> (reinterpret_cast<uintptr_t> (pPrevCoverSRV))) * 2) ^
                             gridAnimBytes ^ static_cast<uint64_t> (reinterpret_cast<uintptr_t> (pCoverSRV));
  if (signature != vramSignature)
  {
    vramSignature          = signature;
    vramSignatureChangedAt = now;
    return;
  }
  if (signature == vramLoggedSignature || now - vramSignatureChangedAt < 2000)
    return;
  // A running animation worker is about to add its frames: the figures would be partial.
  if (animThumbnailBuildersRunning > 0 || animThumbnailLoadersRunning > 0 || animCoverWorkerBusy)
    return;
  const vram_measurement_s m = MeasureVideoMemory (true);
  if (m.adapterUsage == 0)
    return;  // Wine often knows none: asked again next frame
  constexpr double MB = 1048576.0;
  const uint64_t textures = m.coverBytes + m.thumbnailBytes + m.iconBytes + m.coverAnimBytes + m.gridAnimBytes;
  // Worked out in doubles because the textures can add up to more than the adapter reports: 100 MB
  // in use against 120 MB of textures gives -20.0, where unsigned numbers would wrap.
  const double   other    = (static_cast<double> (m.adapterUsage) - static_cast<double> (textures)) / MB;
  std::string suffix;
  if (vramLogged && vramLoggedMeasurement.adapterUsage != 0)
  {
    const vram_measurement_s& p = vramLoggedMeasurement;
    const uint64_t before = p.coverBytes + p.thumbnailBytes + p.iconBytes + p.coverAnimBytes + p.gridAnimBytes;
    const double texChange = (static_cast<double> (textures) - static_cast<double> (before)) / MB;
    const double memChange = (static_cast<double> (m.adapterUsage) - static_cast<double> (p.adapterUsage)) / MB;
    suffix = OV_FormatString ("; since the last measurement: %+.1f MB of textures, %+.1f MB of video memory", texChange, memChange);
    // The factor tells how much video memory moved for each byte of textures: 50 MB more textures
    // and 60 MB more memory give 1.20x. Below 1 MB of change the division would say little, and at
    // zero it would have no result.
    if (std::abs (texChange) >= 1.0)
      suffix += OV_FormatString (" (%.2fx)", memChange / texChange);
  }
  const auto mb = [] (uint64_t bytes) { return OV_FormatString ("%.1f", static_cast<double> (bytes) / MB); };
  LOG_DEBUG << "[Video memory] NARO's video memory in use: " << mb (m.adapterUsage) << " MB. "
            << "Animated covers of the grid view: " << mb (m.gridAnimBytes) << " MB (" << m.gridAnimCount << ", " << m.gridAnimFrames << " frames); "
            << "the full-size animated cover: " << mb (m.coverAnimBytes) << " MB (" << m.coverAnimFrames << " frames); "
            << "covers: " << mb (m.coverBytes) << " MB; thumbnails: " << mb (m.thumbnailBytes) << " MB (" << m.thumbnailCount << "); "
            << "icons: " << mb (m.iconBytes) << " MB (" << m.iconCount << "); "
            << "other (the swap chain, fonts, the driver): " << OV_FormatString ("%.1f", other) << " MB" << suffix << ".";
  // Stored only after the line was written. The early returns above leave it as it was, so that a
  // later call tries the same signature again.
  vramLoggedSignature   = signature;
  vramLoggedMeasurement = m;
  vramLogged            = true;
}
