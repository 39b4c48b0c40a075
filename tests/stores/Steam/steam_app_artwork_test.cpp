// The Steam record's artwork: which file shows (asset folder, PCGamingWiki, the user's
// grid images, the given source) and the cover source prepared from the client's library
// cache and the store's CDN (a loopback store-browse service and CDN).
#include "harness/launcher/steam_test_support.h"

#include <harness/loopback_server.h>
#include <stores/Steam/steam_cover_uri.h>
#include <utility/games/naro_cover_lookup.h>
#include "../cover_proxy_support.h"
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <wincodec.h>

#include <chrono>
#include <regex>
#include <set>

using namespace std::chrono_literals;

namespace
{
  // An image file of the size (grey pixels) through the system's encoder: JPEG, or PNG
  // for names ending in ".png".
  bool WriteImage (const std::wstring& path, UINT width, UINT height)
  {
    // The path must contain a backslash: everything before the last one is created as the folder.
    const size_t slash = path.find_last_of (L'\\');
    steamtest::MakeDirs (path.substr (0, slash));
    // The length test keeps the subtraction from wrapping on short names. The match is
    // case-sensitive, so ".PNG" would be written as a JPEG.
    const bool png = path.size () > 4 && path.compare (path.size () - 4, 4, L".png") == 0;
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory*    factory = nullptr;
    IWICStream*            stream  = nullptr;
    IWICBitmapEncoder*     encoder = nullptr;
    IWICBitmapFrameEncode* frame   = nullptr;
    IPropertyBag2*         props   = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which the release
    // loop at the end allows for.
    bool ok = SUCCEEDED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory))) &&
              SUCCEEDED (factory->CreateStream (&stream)) &&
              SUCCEEDED (stream->InitializeFromFilename (path.c_str (), GENERIC_WRITE)) &&
              SUCCEEDED (factory->CreateEncoder (png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
              SUCCEEDED (encoder->Initialize (stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED (encoder->CreateNewFrame (&frame, &props)) && SUCCEEDED (frame->Initialize (props)) &&
              SUCCEEDED (frame->SetSize (width, height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat may replace the requested format with one the encoder prefers. The buffer
    // below is laid out as three bytes per pixel, so any other format counts as failure.
    ok = ok && SUCCEEDED (frame->SetPixelFormat (&format)) && IsEqualGUID (format, GUID_WICPixelFormat24bppBGR);
    // Rounds each row up to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16,
    // while 300 needs 900 and stays at 900.
    const UINT stride = (width * 3 + 3) & ~3u;
    std::vector<BYTE> pixels (static_cast<size_t> (stride) * height, 0x80);
    // The frame has to be committed before the encoder, which then finishes the file.
    ok = ok && SUCCEEDED (frame->WritePixels (height, stride, static_cast<UINT> (pixels.size ()), pixels.data ())) &&
         SUCCEEDED (frame->Commit ()) && SUCCEEDED (encoder->Commit ());
    // Releases in the reverse order of creation, on success and failure alike.
    for (IUnknown* u : { static_cast<IUnknown*> (props), static_cast<IUnknown*> (frame), static_cast<IUnknown*> (encoder),
                         static_cast<IUnknown*> (stream), static_cast<IUnknown*> (factory) })
      if (u != nullptr)
        u->Release ();
    return ok;
  }

  // The path table's Steam folder while alive.
  class SteamInstall
  {
  public:
    // Saves the shared Steam path and replaces it; the destructor writes the old one back, so the
    // object must live as long as the test uses the folder.
    explicit SteamInstall (const std::wstring& folder)
    {
      m_saved = NARO_PathCache::GetInstance ().steamInstall;
      wcscpy_s (NARO_PathCache::GetInstance ().steamInstall, folder.c_str ());
    }
    ~SteamInstall (void) { wcscpy_s (NARO_PathCache::GetInstance ().steamInstall, m_saved.c_str ()); }

  private:
    std::wstring m_saved;
  };

  // Settings and layout flags the cover source reads, restored afterwards.
  struct settings_guard_s
  {
    // Has to stay the first member: members are initialised in order of declaration, and the two
    // saved settings below are read through this reference.
    NARO_RegistrySettings& s          = NARO_RegistrySettings::GetInstance ();
    const int              pcgw       = s.iPCGWCovers;
    const bool             lowBand    = s.bLowBandwidthMode;
    const bool             small      = NARO_Steam_CoverLayout ().smallCovers.load ();
    const bool             tall       = NARO_Steam_CoverLayout ().tallAndScaled.load ();
    ~settings_guard_s (void)
    {
      s.iPCGWCovers       = pcgw;
      s.bLowBandwidthMode = lowBand;
      NARO_Steam_CoverLayout ().smallCovers   = small;
      NARO_Steam_CoverLayout ().tallAndScaled = tall;
    }
  };

  using steamtest::CoverWorkersIdle;
}

TEST (SteamArtwork, WhichFileShows)
{
  steamtest::DataFolder   data;
  steamtest::SteamFolder  steam;
  SteamInstall            install (steam.steam ());
  settings_guard_s        guard;
  guard.s.iPCGWCovers = 1;

  app_record_steam_s r (7101);
  const std::wstring assets = r.GetAssetsFolder ();
  // Grid images are stored per user under the app id. The steps add the ending, so the cover JPEG
  // becomes "7101p.jpg".
  const std::wstring grid   = steam.steam () + L"\\userdata\\" + std::to_wstring (NARO_Steam_GetCurrentUserID ()) +
                              L"\\config\\grid\\7101";
  // Only a path; the test never creates this file. Its name is what sets it apart from the plain
  // "a.jpg" in the second step.
  const std::wstring kept   = L"C:\\cache\\cover-original.jpg";
  steamtest::MakeDirs (assets);

  // Each step adds one file; the answer moves up the precedence.
  struct step_s { const char* why; std::wstring add; std::wstring source; std::wstring expect; bool found; bool store; };
  // The files pile up from row to row, so the order matters: each new file has to win over those
  // added before it. A row with an empty path adds nothing.
  const step_s steps [] = {
    { "nothing: the source, a kept store cover", L"",                          kept,           kept,                        false, true  },
    { "nothing: another source",                  L"",                          L"C:\\a.jpg",   L"C:\\a.jpg",                false, false },
    { "the user's grid JPEG",                     grid + L"p.jpg",              kept,           grid + L"p.jpg",             false, false },
    { "the grid PNG before the JPEG",             grid + L"p.png",              kept,           grid + L"p.png",             false, false },
    { "a PCGamingWiki cover",                     assets + L"cover-pcgw.png",   kept,           assets + L"cover-pcgw.png",  false, true  },
    { "the user's own cover",                     assets + L"cover.jpg",        kept,           assets + L"cover.jpg",       true,  false },
  };
  for (const step_s& s : steps)
  {
    SCOPED_TRACE (s.why);
    if (! s.add.empty ())
      steamtest::WriteFile (s.add, "x");
    // Both marks start as the opposite of what is expected, so a call that leaves one untouched is
    // caught.
    bool found = ! s.found, store = ! s.store;
    EXPECT_EQ (r.GetArtworkFile (1, s.source, &found, &store), s.expect);
    EXPECT_EQ (found, s.found);
    // The store mark is checked just for rows where no file of the user's own was found; in the
    // last row its value is left open.
    if (! s.found)
    {
      EXPECT_EQ (store, s.store);
    }
  }

  // Without PCGamingWiki covers for Steam its file is passed over; the fallback removes it.
  DeleteFileW ((assets + L"cover.jpg").c_str ());
  guard.s.iPCGWCovers = 2;
  bool found = true, store = true;
  // With cover.jpg deleted and the PCGamingWiki file ignored, the grid PNG is next in line, even
  // though cover-pcgw.png is still on disk.
  EXPECT_EQ (r.GetArtworkFile (1, kept, &found, &store), grid + L"p.png");
  // The removal lets the worker try PCGamingWiki again in this load, file or no file.
  r.cover.coverDownloadTried = true;
  EXPECT_TRUE (r.DeleteFallbackCover (assets));
  EXPECT_FALSE (ovtest::FileExists (assets + L"cover-pcgw.png"));
  EXPECT_FALSE (r.cover.coverDownloadTried);
  r.cover.coverDownloadTried = true;
  // The file is already gone, so the result is false, yet the mark is cleared just as before.
  EXPECT_FALSE (r.DeleteFallbackCover (assets));
  EXPECT_FALSE (r.cover.coverDownloadTried);

  // Icons: the kept icon is made once from the given source; grid images are no icons.
  const std::wstring source = data.path () + L"\\exe-icon.png";
  ASSERT_TRUE (WriteImage (source, 32, 32));
  // The call answers with the source itself and leaves icon-original.ico behind as a side effect.
  // The source must be a real image, unlike the one-letter files used elsewhere in this test.
  EXPECT_EQ (r.GetArtworkFile (0, source, &found, &store), source);
  EXPECT_FALSE (found);
  EXPECT_TRUE (ovtest::FileExists (assets + L"icon-original.ico"));
  steamtest::WriteFile (assets + L"icon.png", "x");
  // An icon.png in the asset folder now wins over the source, although the kept icon is there too.
  EXPECT_EQ (r.GetArtworkFile (0, source, &found, &store), assets + L"icon.png");
  EXPECT_TRUE (found);

  // The framework's own entry keeps the base rule, and both marks say whether it found one.
  app_record_steam_s framework (NARO_FrameworkSteamAppId);
  steamtest::WriteFile (data.path () + L"\\Assets\\cover.png", "x");
  // Both start as false, so the true values below must have been written by the call.
  found = store = false;
  EXPECT_EQ (framework.GetArtworkFile (1, kept, &found, &store), data.path () + L"\\Assets\\cover.png");
  EXPECT_TRUE (found);
  EXPECT_TRUE (store);
  EXPECT_EQ (framework.PrepareCoverSource (false), L"");
}

TEST (SteamArtwork, CoverSourceFromTheClientCacheAndTheStore)
{
  steamtest::DataFolder   data;
  steamtest::SteamFolder  steam;
  SteamInstall            install (steam.steam ());
  settings_guard_s        guard;
  // Declared before the hosts object that uses its address, so it is destroyed after it.
  ovtest::LoopbackServer  server;
  steamtest::WebHosts     hosts (server.origin ());
  guard.s.iPCGWCovers = 0;

  // Every game is listed in the first country; covers come from the CDN except 404s.
  const std::set<uint32_t> missing = { 7117 };
  // Plays two services: the browse call answers with a listing for each app id in the request, and
  // the cover path answers with a short text. Any other request, or a cover for an id in the
  // missing set, gets a 404.
  server.respond ([&] (const std::string& target) -> ovtest::LoopbackServer::reply_s
  {
    if (target.find ("/IStoreBrowseService/GetItems/v1/") == 0)
    {
      std::string items;
      // The request carries its JSON percent-encoded in the URL, so "appid":7110 appears there as
      // %22appid%22%3A7110.
      static const std::regex appid ("%22appid%22%3A([0-9]+)");
      // Builds one item per id found, with a comma before each but the first. With the file name
      // filled in, the format for 7110 leads to steam/apps/7110/big.jpg, which is the path the
      // cover pattern below accepts.
      for (std::sregex_iterator it (target.begin (), target.end (), appid), end; it != end; ++it)
        items += std::string (items.empty () ? "" : ",") + "{\"appid\":" + (*it) [1].str () +
                 ",\"assets\":{\"asset_url_format\":\"steam/apps/" + (*it) [1].str () +
                 "/${FILENAME}\",\"library_capsule_2x\":\"big.jpg\"}}";
      return { 200, "{\"response\":{\"store_items\":[" + items + "]}}" };
    }
    static const std::regex cover ("/store_item_assets/steam/apps/([0-9]+)/big.jpg");
    std::smatch m;
    // The whole target has to match, so a cover request with anything added to its path would end
    // in the 404.
    if (std::regex_match (target, m, cover))
    {
      // The id goes into the body, as in "STORE7110", so the text of a kept file shows which app's
      // cover was downloaded.
      const uint32_t id = static_cast<uint32_t> (std::stoul (m [1].str ()));
      if (missing.count (id) == 0)
        return { 200, "STORE" + m [1].str () };
    }
    return { 404, "" };
  });

  enum client_e { kNoClient, kSmallClient, kLargeClient };
  enum kept_e   { kNoKept, kKeptOlder, kKeptNewer };
  struct case_s
  {
    const char* why; uint32_t id; client_e client; kept_e kept; bool lowBandwidth; bool smallLayout;
    // A null keptText means that no kept file may exist afterwards; otherwise it is the exact text
    // the kept file must hold.
    bool returnsKept; const char* keptText; size_t downloads;
  };
  // Each row has an app id of its own, so files and recorded misses from one row can't affect
  // another.
  const case_s cases [] = {
    { "300 x 450 client cover: the store's",     7110, kSmallClient, kNoKept,    false, false, true,  "STORE7110", 1 },
    { "any other size is kept as it is",         7111, kLargeClient, kNoKept,    false, false, false, nullptr,     0 },
    { "a newer client cover refreshes the kept", 7112, kSmallClient, kKeptOlder, false, false, true,  "STORE7112", 1 },
    { "an older client cover: the kept one",     7113, kLargeClient, kKeptNewer, false, false, true,  "OLD",       0 },
    { "low bandwidth: the client's cover",       7114, kSmallClient, kNoKept,    true,  false, false, nullptr,     0 },
    { "small covers: the client's cover",        7115, kSmallClient, kNoKept,    false, true,  false, nullptr,     0 },
    { "no client cover: the store's",            7116, kNoClient,    kNoKept,    false, false, true,  "STORE7116", 1 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    app_record_steam_s r (c.id);
    r.steam_common.library_capsule = "library_600x900.jpg";
    const std::wstring kept   = r.GetAssetsFolder () + L"cover-original.jpg";
    const std::wstring client = NARO_Steam_GetLibraryCachePath (c.id, r.steam_common.library_capsule);
    // The client's cover is written at a path spelled out here, while the expected result comes
    // from NARO_Steam_GetLibraryCachePath. A row that expects the client's cover therefore
    // compares against the program's own path.
    const std::wstring clientFile = steam.steam () + L"\\appcache\\librarycache\\" + std::to_wstring (c.id) +
                                    L"\\library_600x900.jpg";
    if (c.client != kNoClient)
    {
      ASSERT_TRUE (c.client == kSmallClient ? WriteImage (clientFile, 300, 450) : WriteImage (clientFile, 600, 900));
    }
    if (c.kept != kNoKept)
    {
      // The text "OLD" shows afterwards whether the kept file was left alone or replaced by a
      // download.
      steamtest::WriteFile (kept, "OLD");
      // Moves one of the two files forward so their order is certain, as both were written moments
      // apart. File times count in units of 100 nanoseconds, so 100000000 of them make ten
      // seconds.
      steamtest::Touch (c.kept == kKeptNewer ? kept : clientFile, 100000000ull);   // ten seconds later
    }
    // All switches are set anew for each row, so a row that turns one on doesn't carry it into the
    // next.
    guard.s.bLowBandwidthMode             = c.lowBandwidth;
    NARO_Steam_CoverLayout ().smallCovers   = c.smallLayout;
    NARO_Steam_CoverLayout ().tallAndScaled = false;

    // The server's list of requests grows over all rows, so a row can only be judged by the
    // difference from this point.
    const size_t before = server.targets ().size ();
    EXPECT_EQ (r.PrepareCoverSource (false), c.returnsKept ? kept : client);
    // Counted by the app's own path, so requests from other rows don't matter here.
    EXPECT_EQ (server.count ("/store_item_assets/steam/apps/" + std::to_string (c.id) + "/big.jpg"), c.downloads);
    if (c.keptText != nullptr)
    {
      EXPECT_EQ (ovtest::ReadFileText (kept), c.keptText);
    }
    else
    {
      EXPECT_FALSE (ovtest::FileExists (kept));
    }
    if (c.lowBandwidth || c.smallLayout)
    {
      EXPECT_EQ (server.targets ().size (), before) << "nothing is asked of the store";
    }
  }
  // Returns to the normal settings; with low bandwidth or small covers on, the store wouldn't be
  // asked and the miss below would never be recorded.
  guard.s.bLowBandwidthMode             = false;
  NARO_Steam_CoverLayout ().smallCovers = false;

  // No cover anywhere: a CDN 404 records a store miss and warns; the next request asks
  // nothing of the store.
  {
    app_record_steam_s r (7117);
    r.steam_common.library_capsule = "library_600x900.jpg";
    ovtest::LogCapture log;
    // With nothing to download, the answer is still the client's cache path, though the test has
    // put no file there.
    EXPECT_EQ (r.PrepareCoverSource (false), NARO_Steam_GetLibraryCachePath (7117, r.steam_common.library_capsule));
    EXPECT_TRUE (log.has ("Could not find a cover asset for app ID 7117"));
    EXPECT_TRUE (NARO_GamingCollection::GetInstance ().MetaDB_IsCoverMiss (&r, "store", true));
    const size_t before = server.targets ().size ();
    // The result is of no interest; the unchanged number of requests shows that the recorded miss
    // stops even the browse call.
    r.PrepareCoverSource (false);
    EXPECT_EQ (server.targets ().size (), before);
  }

  // A PCGamingWiki attempt only when allowed; "no cover" there records its miss.
  {
    storetest::LoopbackCoverProxy pcgw;
    app_record_steam_s r (7118);
    r.PrepareCoverSource (false);
    EXPECT_TRUE (pcgw.lookups ().empty ());
    r.PrepareCoverSource (true);
    // Comparing the whole list proves there was a single lookup, and that the call made with false
    // added none.
    EXPECT_EQ (pcgw.lookups (), std::vector<std::string> { "steam/7118" });
    EXPECT_TRUE (NARO_GamingCollection::GetInstance ().MetaDB_IsCoverMiss (&r, "pcgw", true));
    pcgw.reset ();  // the proxy's own memory gone: the recorded miss alone holds
    r.PrepareCoverSource (true);
    EXPECT_TRUE (pcgw.lookups ().empty ()) << "the miss holds";
  }
  // Waits for the cover workers before leaving, since the server, folders and settings they may
  // use are torn down at the end of the test.
  EXPECT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 10s));
}

// The web cover: the proxy is asked by the Steam app id (platform "steam") first and by the
// title only when that found none; a failure of either is reported as one.
TEST (SteamArtwork, WebCoverByAppIdThenTitle)
{
  steamtest::DataFolder data;
  storetest::LoopbackCoverProxy proxy;
  app_record_steam_s r (7102);
  r.title_raw = "Some Game";
  using P = storetest::LoopbackCoverProxy;
  // The first two fields script the proxy's replies, the third is the result: 0 for a cover, 1 for
  // none and 2 when a lookup failed.
  struct case_s { int byStore; int byName; int expect; };
  const case_s cases [] = {
    { P::Found,   P::NoCover, 0 },
    { P::NoCover, P::Found,   0 },
    { P::NoCover, P::NoCover, 1 },
    { P::Failed,  P::NoCover, 2 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << c.byStore << "/" << c.byName);
    proxy.reset ();
    // The replies are used in order, the first for the app id and the second for the title.
    proxy.script ({ c.byStore, c.byName });
    naro_cover_request_s request;
    request.target = data.path () + L"\\cover-igdb.jpg";
    // Removes the image left by an earlier row, which would otherwise make a lookup without a
    // cover look successful.
    DeleteFileW (request.target.c_str ());
    EXPECT_EQ (r.LookUpWebCover (request), c.expect);
    const std::vector<std::string> keys = proxy.lookups ();
    // A failed first lookup also goes on to the title: the last row makes two lookups and still
    // returns 2, because a title without a cover doesn't hide the failure.
    ASSERT_EQ (keys.size (), c.byStore == P::Found ? 1u : 2u) << "the title only when the app id found none";
    EXPECT_EQ (keys [0], "steam/7102");
    if (keys.size () > 1)
    {
      // The space in the title is escaped as %20 in the key.
      EXPECT_EQ (keys [1], "search/Some%20Game");
    }
    // Checks both directions at once: the image has to be in the target file when the result is 0
    // and must not be there otherwise.
    EXPECT_EQ (ovtest::ReadFileText (request.target) == P::kImageBytes, c.expect == 0);
  }
}
