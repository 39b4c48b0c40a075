// The Steam record's artwork: which file shows as a game's cover or icon (this launcher's
// asset folder first, then a PCGamingWiki cover, the user's Steam grid image and the
// given source), and the cover source prepared on an artwork worker (the client's library
// cache, refreshed from the store's asset CDN when the client only has its small cover).
#include "stores/Steam/steam_library.h"

#include "stores/Steam/steam_cover_uri.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/ov_text.h"

#include <wincodec.h>

namespace
{
  // The size of the client's small cover, which the store has in a larger form.
  constexpr uint32_t kSmallClientCoverWidth  = 300;
  constexpr uint32_t kSmallClientCoverHeight = 450;
  constexpr int      kIGDBSteamPlatform      = 1;     // the cover proxy's platform of Steam app ids

  bool _IsFile (const std::wstring& path)
  {
    const DWORD attributes = GetFileAttributesW (path.c_str ());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool _WriteTime (const std::wstring& path, ULARGE_INTEGER& time)
  {
    WIN32_FILE_ATTRIBUTE_DATA data = { };
    if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &data))
      return false;
    time.LowPart  = data.ftLastWriteTime.dwLowDateTime;
    time.HighPart = data.ftLastWriteTime.dwHighDateTime;
    return true;
  }

  // The store's cover into the kept cover's place; nothing when no address was found.
  void _DownloadStoreCover (const app_record_steam_s& record, const std::wstring& target)
  {
    const std::wstring url = NARO_Steam_GetCoverURI (record.id);
    if (! url.empty ())
      NARO_Steam_DownloadCover (record, url, target);
  }
}

bool NARO_Steam_ReadImageSize (const std::wstring& path, uint32_t& width, uint32_t& height)
{
  width = height = 0;
  const HRESULT init = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  bool ok = false;
  {
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory))))
    {
      IWICBitmapDecoder* decoder = nullptr;
      if (SUCCEEDED (factory->CreateDecoderFromFilename (path.c_str (), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)))
      {
        IWICBitmapFrameDecode* frame = nullptr;
        UINT w = 0, h = 0;
        if (SUCCEEDED (decoder->GetFrame (0, &frame)) && SUCCEEDED (frame->GetSize (&w, &h)))
        {
          width  = w;
          height = h;
          ok     = true;
        }
        if (frame != nullptr)
          frame->Release ();
        decoder->Release ();
      }
      factory->Release ();
    }
  }
  if (SUCCEEDED (init))
    CoUninitialize ();
  return ok;
}

// ---- Which file shows ------------------------------------------------------------------------

std::wstring app_record_steam_s::GetArtworkFile (int kind, const std::wstring& name, bool* found, bool* storeCover)
{
  if (IsFrameworkEntry ())
  {
    bool               any    = false;
    const std::wstring result = app_record_s::GetArtworkFile (kind, name, &any, nullptr);
    if (found != nullptr)
      *found = any;
    if (storeCover != nullptr)
      *storeCover = any;
    return result;
  }

  const bool         cover  = kind == 1;
  const std::wstring assets = GetAssetsFolder ();
  const std::wstring prefix = assets + (cover ? L"cover" : L"icon");
  const std::wstring grid   = OV_FormatStringW (L"%ws\\userdata\\%i\\config\\grid\\%i", NARO_PathCache::GetInstance ().steamInstall,
                                                static_cast<int> (NARO_Steam_GetCurrentUserID ()), static_cast<int> (id));

  // The icon the launcher keeps is made once from the given source.
  if (! cover && ! name.empty ())
  {
    const std::wstring ico = assets + L"icon-original.ico";
    if (! _IsFile (ico) && _IsFile (name))
      NARO_Util_SaveImageAsICO (name.c_str (), ico.c_str ());
  }

  const std::wstring own = FindArtworkFile (kind);
  if (found != nullptr)
    *found = ! own.empty ();
  if (! own.empty ())
    return own;

  if (storeCover != nullptr)
    *storeCover = false;
  if (cover)
  {
    if (UsesPCGamingWikiCover () && _IsFile (prefix + L"-pcgw.png"))
    {
      if (storeCover != nullptr)
        *storeCover = true;
      return prefix + L"-pcgw.png";
    }
    for (const wchar_t* suffix : { L"p.png", L"p.jpg" })
      if (_IsFile (grid + suffix))
        return grid + suffix;
  }
  if (storeCover != nullptr)
    *storeCover = name.find (L"cover-original.jpg") != std::wstring::npos;
  return name;
}

// The cover is looked for again: the worker may ask PCGamingWiki once more in this load.
bool app_record_steam_s::DeleteFallbackCover (const std::wstring& folder)
{
  cover.coverDownloadTried = false;
  return NARO_PCGW_DeleteCover (folder);
}

// The proxy by the Steam app id first (its platform 1), then by the title.
int app_record_steam_s::LookUpWebCover (naro_cover_request_s& request)
{
  const int byStore = NARO_IGDB_LookupByStoreID (std::to_string (id), kIGDBSteamPlatform, request);
  if (byStore == 0)
    return 0;
  const int byName = NARO_IGDB_LookupByName (title_clean.empty () ? title_raw : title_clean, request);
  if (byName == 0)
    return 0;
  return (byName == 2 || byStore == 2) ? 2 : 1;
}

bool NARO_PCGW_DeleteCover (const std::wstring& folder)
{
  std::wstring file = folder;
  if (! file.empty () && file.back () != L'\\' && file.back () != L'/')
    file += L'\\';
  file += L"cover-pcgw.png";
  return DeleteFileW (file.c_str ()) != FALSE;
}

// ---- The cover source -------------------------------------------------------------------------

std::wstring app_record_steam_s::PrepareCoverSource (bool downloadAllowed)
{
  if (IsFrameworkEntry ())
    return std::wstring ();

  const std::wstring folder = GetAssetsFolder ();
  NARO_Steam_CreateFolderTree (folder.substr (0, folder.size () - 1));

  const std::wstring kept   = folder + L"cover-original.jpg";
  const std::wstring client = NARO_Steam_GetLibraryCachePath (id, steam_common.library_capsule);

  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  if (downloadAllowed && ! collection.MetaDB_IsCoverMiss (this, "pcgw", false))
    if (NARO_PCGW_DownloadCover (id) == 1)
      collection.MetaDB_SetCoverMiss (this, "pcgw");

  const bool storeAllowed = ! NARO_RegistrySettings::GetInstance ().bLowBandwidthMode &&
                            ! collection.MetaDB_IsCoverMiss (this, "store", false);

  if (! steam_common.library_capsule.empty () && _IsFile (client))
  {
    const naro_steam_cover_layout_s& layout = NARO_Steam_CoverLayout ();
    if (layout.smallCovers.load () && ! layout.tallAndScaled.load ())
      return client;

    if (_IsFile (kept))
    {
      ULARGE_INTEGER keptTime = { }, clientTime = { };
      if (storeAllowed && _WriteTime (kept, keptTime) && _WriteTime (client, clientTime) &&
          clientTime.QuadPart > keptTime.QuadPart)
      {
        DeleteFileW (kept.c_str ());
        _DownloadStoreCover (*this, kept);
      }
      return _IsFile (kept) ? kept : client;
    }

    uint32_t width = 0, height = 0;
    if (storeAllowed && NARO_Steam_ReadImageSize (client, width, height) && width == kSmallClientCoverWidth &&
        height == kSmallClientCoverHeight)
      _DownloadStoreCover (*this, kept);
    return _IsFile (kept) ? kept : client;
  }

  if (! _IsFile (kept) && storeAllowed)
    _DownloadStoreCover (*this, kept);
  if (_IsFile (kept))
    return kept;
  LOG_WARNING << "Could not find a cover asset for app ID " << id;
  return client;
}
