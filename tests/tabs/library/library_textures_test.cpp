// Library textures on a real device: which decoder serves a file, the broken-download
// fallback, the small cover, mip chains, embedded art and bad input; thumbnail sizes and
// the CPU encoder's throttle.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/pela_image_test_bytes.h"
#include "harness/harness.h"
#include "harness/jpeg_edit.h"
#include "harness/log_capture.h"
#include "harness/ui_harness.h"
#include "imgui_internal.h"
#include "tabs/library/library_panes.h"
#include "library_ui_device.h"
#include "harness/launcher/library_tab_test_support.h"
#include "tabs/library/library_textures.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_ui_device.h"

using namespace DirectX;

namespace
{
  using libtest::UiDevice;

  // A PNG whose header (its first chunk) claims 30000 x 30000, with 1 KiB of image data.
  std::vector<uint8_t> HugePng (void)
  {
    std::vector<uint8_t> p = pela_test::PngSignature ();
    pela_test::Append (p, pela_test::Ihdr (30000, 30000, 8, 6));
    pela_test::Append (p, pela_test::PngChunk ("IDAT", pela_test::Zlib (std::vector<uint8_t> (1024, 0))));
    pela_test::Append (p, pela_test::PngChunk ("IEND", { }));
    return p;
  }

  // Writes value to every channel except the fourth of a four-byte pixel, which gets alpha. R8 is
  // taken as one byte a pixel and every other format as four, so callers must keep to 8-bit
  // formats of one or four channels.
  ScratchImage Solid (DXGI_FORMAT format, size_t w, size_t h, uint8_t value, uint8_t alpha = 255)
  {
    ScratchImage image;
    image.Initialize2D (format, w, h, 1, 1);
    const size_t bpp = format == DXGI_FORMAT_R8_UNORM ? 1 : 4;
    // The pixels are filled as one unbroken run, which relies on rows without padding; DirectXTex
    // lays these formats out that way by default.
    uint8_t* p = image.GetPixels ();
    for (size_t i = 0; i < w * h; ++i)
      for (size_t c = 0; c < bpp; ++c)
        p [i * bpp + c] = (bpp == 4 && c == 3) ? alpha : value;
    return image;
  }

  // The container alone picks the codec. The extension in the path plays no part, so callers have
  // to keep the two in step.
  bool SaveWic (const ScratchImage& image, REFGUID container, const std::wstring& path)
  {
    return SUCCEEDED (SaveToWICFile (*image.GetImage (0, 0, 0), WIC_FLAGS_NONE, container, path.c_str ()));
  }

  // The string is built from the whole range, so null bytes inside an image do not cut the file
  // short.
  bool WriteTextureBytes (const std::wstring& path, const std::vector<uint8_t>& bytes)
  {
    return ovtest::WriteFileText (path, std::string (bytes.begin (), bytes.end ()));
  }

  // A record whose store cover is "cover-original.*" (or what coverName says) in its asset
  // folder; the user's own files are found as the launcher finds them.
  struct ArtRecord : libtest::TestRecord
  {
    explicit ArtRecord (uint32_t id) : TestRecord (id) { }
    // Ends in a backslash, as Record sets it; the tests append file names to it directly.
    std::wstring assets;
    std::wstring storeCover;   // full path; empty: none
    bool         web = false;
    int          lookUps = 0;  // GetArtworkFile calls
    std::function<std::wstring ()> nextCandidate;  // replaces the store cover when set
    std::wstring GetAssetsFolder (void) const override { return assets; }
    bool         UsesWebCover    (void) const override { return web; }
    // Answers in the loader's order of preference: the user's own file first, reported as custom,
    // then the store cover, reported as managed and given for covers only. Both flags may be null,
    // and managed is left as the caller had it when an own file is found.
    std::wstring GetArtworkFile (int kind, const std::wstring&, bool* custom, bool* managed) override
    {
      ++lookUps;
      const std::wstring own = FindArtworkFile (kind);
      if (custom != nullptr)
        *custom = ! own.empty ();
      if (! own.empty ())
        return own;
      if (managed != nullptr)
        *managed = true;
      if (kind != LibraryTexture_Cover)
        return std::wstring ();
      if (nextCandidate)
        return nextCandidate ();
      // The disk is asked on every call, so a download that the loader has just deleted is not
      // offered to it again.
      return ovtest::FileExists (storeCover) ? storeCover : std::wstring ();
    }
  };

  // Provides a real device, a temporary folder and a captured log. Tests put a table of functions
  // in place of the device, the processor count and the encoders to steer a load, and TearDown
  // takes it away again so that it does not reach the next test.
  class Textures : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // WIC is a COM interface, so the test's thread needs COM before it can write the sample
      // images.
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      ASSERT_TRUE (device.ok ()) << "a Direct3D 11 device";
    }
    void TearDown (void) override
    {
      NARO_LibTextures_SetPlatform (nullptr);
      // What the encoders have learned, such as that no GPU can be used, is kept from one
      // thumbnail to the next and would otherwise carry over into the next test.
      NARO_Lib_ResetEncoders ();
    }
    // Makes a record with a fresh id and an asset folder named by tag. Two records with the same
    // tag in one test would share the folder and find each other's files.
    std::shared_ptr<ArtRecord> Record (const std::wstring& tag)
    {
      auto r = std::make_shared<ArtRecord> (++id);
      r->assets = dir.path () + L"\\" + tag + L"\\";
      CreateDirectoryW (r->assets.c_str (), nullptr);
      return r;
    }
    UiDevice          device;
    ovtest::TempDir   dir { L"lib_textures" };
    ovtest::LogCapture log;
    // Raised before it is used, so the first record gets 7001. Tests that pass id + 1 as the tag
    // therefore name the folder after the record's own id.
    uint32_t          id = 7000;
  };
}

TEST_F (Textures, EachFileFindsItsDecoderOrGivesWay)
{
  const ScratchImage colour = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 60, 90, 200);
  const std::vector<uint8_t> webp = pela_test::StillWebP (30, 45, 0x20C040FFu);
  // Opens with the bytes of a JPEG but has no image behind them: the kind of file is recognisable
  // and decoding still fails.
  const std::string broken = "\xFF\xD8\xFF\xE0 broken download";

  struct Case
  {
    const char* why;
    // Runs once the asset folder exists, and may also set the record's storeCover and web fields.
    std::function<void (ArtRecord&)> files;  // puts the record's files in place
    bool        ok;
    const char* line;       // a line the load logs (null: none asked)
    float       w, h;       // the texture's size
    std::vector<const wchar_t*> gone, kept;  // files deleted and files left, in the asset folder
  };
  // The failing cases vary one condition at a time. A file with a download's name in the asset
  // folder is deleted when it cannot be decoded, whatever its letter case. The user's cover.png
  // stays although it is in that folder, and a download's name outside the folder stays too.
  const Case cases [] = {
    { "a PNG store cover: stb_image decodes it",
      [&] (ArtRecord& r) { r.storeCover = r.assets + L"cover-original.png"; SaveWic (colour, GUID_ContainerFormatPng, r.storeCover); },
      true, "Using stbi decoder...", 60, 90, { }, { L"cover-original.png" } },
    { "a WebP store cover: libwebp decodes it",
      [&] (ArtRecord& r) { r.storeCover = r.assets + L"cover-original.webp"; WriteTextureBytes (r.storeCover, webp); },
      true, "Using libwebp decoder...", 30, 45, { }, { L"cover-original.webp" } },
    { "a grey TIFF: WIC decodes it",
      [&] (ArtRecord& r) { r.storeCover = r.assets + L"cover-original.tif";
                           SaveWic (Solid (DXGI_FORMAT_R8_UNORM, 40, 60, 128), GUID_ContainerFormatTiff, r.storeCover); },
      true, "Using WIC decoder...", 40, 60, { }, { L"cover-original.tif" } },
    { "a broken web cover gives way to the store cover in the same call",
      [&] (ArtRecord& r) { r.web = true; ovtest::WriteFileText (r.assets + L"cover-igdb.jpg", broken);
                           r.storeCover = r.assets + L"cover-original.png"; SaveWic (colour, GUID_ContainerFormatPng, r.storeCover); },
      true, "Trying the next cover candidate...", 60, 90, { L"cover-igdb.jpg" }, { L"cover-original.png" } },
    { "a download's name counts in any letter case",
      [&] (ArtRecord& r) { r.storeCover = r.assets + L"COVER-ORIGINAL.JPG"; ovtest::WriteFileText (r.storeCover, broken); },
      false, "Deleted a downloaded cover that could not be decoded: ", 0, 0, { L"COVER-ORIGINAL.JPG" }, { } },
    { "the user's broken cover stays",
      [&] (ArtRecord& r) { ovtest::WriteFileText (r.assets + L"cover.png", broken); },
      false, "Texture to load: ", 0, 0, { }, { L"cover.png" } },
    { "a download outside the asset folder stays",
      [&] (ArtRecord& r) { r.storeCover = dir.path () + L"\\cover-original.jpg"; ovtest::WriteFileText (r.storeCover, broken); },
      false, nullptr, 0, 0, { }, { } },
  };
  for (const Case& c : cases)
  {
    auto r = Record (std::to_wstring (id + 1));
    c.files (*r);
    // Cleared for each case, so a line logged by an earlier case cannot satisfy this one.
    log.clear ();
    library_texture_s t;
    EXPECT_EQ (LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, nullptr), c.ok) << c.why;
    // The view and the return value have to agree: a failed load may not leave a texture behind,
    // nor a successful one an empty slot.
    EXPECT_EQ (t.srv != nullptr, c.ok) << c.why;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.why << ": " << c.line;
    }
    // A failed load leaves the size at 0 x 0, which is what the table holds for those cases.
    EXPECT_EQ (t.size [0], c.w) << c.why;
    EXPECT_EQ (t.size [1], c.h) << c.why;
    for (const wchar_t* f : c.gone)
      EXPECT_FALSE (ovtest::FileExists (r->assets + f)) << c.why;
    for (const wchar_t* f : c.kept)
      EXPECT_TRUE (ovtest::FileExists (r->assets + f)) << c.why;
    if (c.ok)
    {
      EXPECT_TRUE (log.has ("[Image Processing] Processed image in ")) << c.why;
    }
  }
  // This file lies in the folder shared by the records, out of reach of the kept list, which looks
  // only in a record's own folder.
  EXPECT_TRUE (ovtest::FileExists (dir.path () + L"\\cover-original.jpg"));
}

TEST_F (Textures, GreyIsDrawnGreyAndMipChainsEndAtOnePixel)
{
  auto r = Record (L"grey");
  r->storeCover = r->assets + L"cover-original.tif";
  // R8 holds a single red channel; uploaded as it is, a shader would see red with no green or
  // blue, so the loader has to spread it over all three.
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8_UNORM, 16, 8, 128), GUID_ContainerFormatTiff, r->storeCover));
  library_texture_s t;
  ASSERT_TRUE (LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, nullptr));
  ScratchImage back;
  UINT levels = 0;
  ASSERT_TRUE (device.Read (t.srv, back, &levels));
  // The longer side gives 16, 8, 4, 2 and 1: five levels, with the shorter side staying at 1 once
  // it gets there.
  EXPECT_EQ (levels, 5u) << "16 x 8 down to 1 x 1";
  const uint8_t* p = back.GetImage (0, 0, 0)->pixels;
  EXPECT_EQ (back.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // One step of tolerance leaves room for rounding in the conversion. The three channels must
  // still equal each other exactly.
  EXPECT_NEAR (p [0], 128, 1);
  EXPECT_EQ (p [0], p [1]) << "grey, not red";
  EXPECT_EQ (p [1], p [2]);

  // The chain itself: a single pixel has none, two pixels make two levels, and averaging
  // keeps straight alpha (a clear pixel's colour does not bleed in).
  struct Case { size_t w, h; size_t levels; const char* why; };
  // Sides are halved and rounded down but never below 1: 5 x 3 becomes 2 x 1 and then 1 x 1, which
  // makes three levels.
  const Case cases [] = {
    { 1, 1, 1, "one pixel: no chain" },
    { 2, 1, 2, "two pixels: two levels" },
    { 5, 3, 3, "odd sizes halve down" },
  };
  for (const Case& c : cases)
  {
    ScratchImage image = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, c.w, c.h, 90);
    TexMetadata m = image.GetMetadata ();
    // Both arguments are read and then replaced: the image by its chain and the metadata by the
    // chain's. A single pixel still succeeds, with its one level.
    ASSERT_TRUE (_BuildLibraryMips (m, image)) << c.why;
    EXPECT_EQ (m.mipLevels, c.levels) << c.why;
  }
  ScratchImage half;
  half.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1, 1, 1);
  // A plain average would make red (200 + 0) / 2 = 100. Weighted by alpha it is (200 * 255 + 0 *
  // 0) / 255 = 200, so the edge of a cut-out does not darken, while alpha itself averages to
  // 127.5, stored as about 128.
  const uint8_t px [8] = { 200, 100, 50, 255, 0, 0, 0, 0 };  // opaque colour beside clear black
  std::memcpy (half.GetPixels (), px, 8);
  TexMetadata hm = half.GetMetadata ();
  ASSERT_TRUE (_BuildLibraryMips (hm, half));
  const uint8_t* top = half.GetImage (0, 0, 0)->pixels;
  const uint8_t* low = half.GetImage (1, 0, 0)->pixels;
  EXPECT_EQ (std::vector<uint8_t> (top, top + 8), std::vector<uint8_t> (px, px + 8)) << "the top level is untouched";
  EXPECT_NEAR (low [0], 200, 1) << "the colour of the opaque pixel, not darkened by the clear one";
  EXPECT_NEAR (low [3], 128, 1);
}

TEST_F (Textures, FrameworkArtAndTheSmallCover)
{
  struct Case { int kind; const wchar_t* name; float w, h; const char* why; };
  // The box art is 600 x 900, exactly 2:3, so the small one meets 220 x 330 on both sides at once.
  // The last row differs from the one before only in letter case and gets the full size.
  const Case cases [] = {
    { LibraryTexture_Icon,    L"icon",                32,  32,  "the embedded icon" },
    { LibraryTexture_Patreon, L"patreon.png",         200, 200, "the embedded Patreon image" },
    { LibraryTexture_Boxart,  L"ov_boxart.png",       600, 900, "the box art at full size" },
    { LibraryTexture_Boxart,  L"ov_boxart_small.png", 220, 330, "the small box art covers 220 x 330" },
    { LibraryTexture_Boxart,  L"OV_BOXART_SMALL.PNG", 600, 900, "the small name matches exactly" },
  };
  for (const Case& c : cases)
  {
    log.clear ();
    library_texture_s t;
    // No record is passed: the framework's app id and the name are enough to find embedded art.
    ASSERT_TRUE (LoadLibraryTextureEx (c.kind, NARO_FrameworkSteamAppId, c.name, nullptr, t, nullptr)) << c.why;
    EXPECT_EQ (t.size [0], c.w) << c.why;
    EXPECT_EQ (t.size [1], c.h) << c.why;
    EXPECT_TRUE (log.has ("Texture to load (embedded): ")) << c.why;
  }
  library_texture_s none;
  EXPECT_FALSE (LoadLibraryTextureEx (LibraryTexture_Cover, NARO_FrameworkSteamAppId, L"cover", nullptr, none, nullptr))
    << "a cover never falls back to embedded art";
  EXPECT_FALSE (LoadLibraryTextureEx (LibraryTexture_Icon, 12345, L"icon", nullptr, none, nullptr)) << "other games have none";

  // The small cover's box, on both sides of the 2:3 aspect.
  struct Size { size_t w, h, wantW, wantH; const char* why; };
  // The result has to cover 220 x 330, so one side fits exactly and the other overshoots. 700 x
  // 900 is wider than 2:3: the height becomes 330 and the width 700 * 330 / 900 = 256.67. 450 x
  // 1000 is narrower: the width becomes 220 and the height 1000 * 220 / 450 = 488.9. The flat and
  // thin rows show that no upper limit is applied at this step: 900 * 330 / 1 = 297000.
  const Size sizes [] = {
    { 600, 900, 220, 330, "exactly 2:3" },
    { 700, 900, 256, 330, "wider: the height fills (256.67 truncated)" },
    { 450, 1000, 220, 488, "narrower: the width fills (488.9 truncated)" },
    { 900, 1,   297000, 330, "flat" },
    { 1, 100000, 220, 22000000, "thin" },
  };
  for (const Size& s : sizes)
  {
    size_t w = 0, h = 0;
    NARO_Lib_SmallCoverSize (s.w, s.h, w, h);
    EXPECT_EQ (w, s.wantW) << s.why;
    EXPECT_EQ (h, s.wantH) << s.why;
  }
}

namespace
{
  // Counts the requests for the device, which is how a test can tell that an abandoned build
  // stopped before reaching the GPU. It is atomic because loads also run on worker threads.
  std::atomic<int> s_deviceAsks { 0 };
  ID3D11Device* _CountedAcquire (void) { ++s_deviceAsks; return NARO_D3D11_AcquireDevice (); }
  // The processor count the encoders are told. Worker threads read it through _Cpus, so a test
  // changes it only while none of them runs.
  unsigned s_cpus = 4;
  unsigned _Cpus (void) { return s_cpus; }
  // Answers as a GPU compression step that does not exist, which sends the thumbnail on to the CPU
  // encoder.
  HRESULT _NoGpu (ID3D11Device*, const Image*, size_t, const TexMetadata&, ScratchImage&) { return E_NOTIMPL; }
  // Reports that there is no adapter, so the CPU encoder is used whatever graphics card the test
  // machine has.
  bool _NoAdapter (ID3D11Device*, DXGI_ADAPTER_DESC*, IDXGIAdapter** a) { *a = nullptr; return false; }
  // The table's order is device, processor count, adapter, device creation, GPU compression and
  // CPU compression. The last entry is left out here, so the real CPU encoder does the work and
  // the cache files hold real BC7 data.
  naro_texture_platform_s s_counted = { &_CountedAcquire, &_Cpus, &_NoAdapter, nullptr, &_NoGpu };
}

TEST_F (Textures, ThumbnailsAreBuiltCachedAndAbandonedBeforeTheDevice)
{
  NARO_LibTextures_SetPlatform (&s_counted);
  auto r = Record (L"thumbs");
  r->storeCover = r->assets + L"cover-original.png";
  // An odd size on purpose: neither side fits the box or a multiple of 4 without rounding.
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 301, 451, 77), GUID_ContainerFormatPng, r->storeCover));

  library_thumbnail_params_s params;
  params.width = 150;  params.height = 225;
  // The file name carries the grid size, so thumbnails of different sizes can lie side by side.
  params.cachePath = r->assets + L"cover-thumb-150x225.dds";
  library_texture_s t;
  ASSERT_TRUE (LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, &params));
  // To cover 150 x 225 the height becomes 225 and the width 301 * 225 / 451 = 150.17, cut to 150.
  // Rounding up to multiples of 4 gives 152 x 228, which BC7 needs because it stores blocks of 4 x
  // 4 pixels.
  EXPECT_EQ (t.size [0], 152.0f) << "sides rounded up to multiples of 4";
  EXPECT_EQ (t.size [1], 228.0f);
  EXPECT_TRUE (log.has ("Thumbnails: no adapter for compressing on the GPU; using the CPU encoder."));
  TexMetadata m;
  ScratchImage cached;
  ASSERT_TRUE (SUCCEEDED (LoadFromDDSFile (params.cachePath.c_str (), DDS_FLAGS_NONE, &m, cached)));
  EXPECT_EQ (m.format, DXGI_FORMAT_BC7_UNORM);
  // The levels are 152 x 228, 76 x 114 and 38 x 57.
  EXPECT_EQ (m.mipLevels, 3u);
  EXPECT_EQ (m.width, 152u);
  // A leftover .tmp file would mean that the write did not end with the cache file in its place.
  EXPECT_FALSE (ovtest::FileExists (params.cachePath + L".tmp"));
  library_texture_s back;
  // The cache file alone must be enough for the next load; neither the record nor its cover is
  // passed.
  EXPECT_TRUE (_LoadCachedThumbnail (params.cachePath, back, nullptr));
  EXPECT_EQ (back.size [1], 228.0f);

  // No longer wanted: the cache is still written, but no texture is made.
  DeleteFileW (params.cachePath.c_str ());
  params.keepGoing = [] { return false; };
  // Set back only now, because the successful load above has already asked for the device.
  s_deviceAsks = 0;
  library_texture_s abandoned;
  EXPECT_FALSE (LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), abandoned, &params));
  EXPECT_EQ (abandoned.srv, nullptr);
  EXPECT_EQ (s_deviceAsks.load (), 0) << "nothing asked of the device";
  EXPECT_TRUE (ovtest::FileExists (params.cachePath));

  // A damaged cache file is refused with a line.
  ovtest::WriteFileText (params.cachePath, "DDS broken");
  log.clear ();
  library_texture_s none;
  EXPECT_FALSE (_LoadCachedThumbnail (params.cachePath, none, nullptr));
  EXPECT_EQ (none.srv, nullptr);
  EXPECT_TRUE (log.has ("Could not read the cached thumbnail"));

  // The thumbnail box, rounded and not.
  struct Size { size_t w, h; float bw, bh; bool round; size_t wantW, wantH; };
  // 900 x 300 is wider than the box, so the height fills it and the width becomes 900 * 225 / 300
  // = 675. A 1 x 1 cover is rounded up to 4 x 4, one whole block.
  const Size sizes [] = {
    { 301, 451, 150, 225, true,  152, 228 },
    { 301, 451, 150, 225, false, 150, 225 },
    { 900, 300, 150, 225, false, 675, 225 },
    { 1, 1,     1,   1,   true,  4,   4 },
  };
  for (const Size& s : sizes)
  {
    size_t w = 0, h = 0;
    NARO_Lib_ThumbnailSize (s.w, s.h, s.bw, s.bh, s.round, w, h);
    EXPECT_EQ (w, s.wantW) << s.w << "x" << s.h;
    EXPECT_EQ (h, s.wantH) << s.w << "x" << s.h;
  }
}

namespace
{
  HRESULT _NoCpuBc7 (const Image*, size_t, const TexMetadata&, ScratchImage&) { return E_FAIL; }
  // Fills in the last entry, which s_counted leaves to the real encoder: with no adapter and a
  // failing CPU step, nothing is left that could compress.
  const naro_texture_platform_s s_noBc7 = { &NARO_D3D11_AcquireDevice, &_Cpus, &_NoAdapter, nullptr, &_NoGpu, &_NoCpuBc7 };
}

// Neither encoder can compress: the thumbnail is kept uncompressed, its three levels in the
// cache file as RGBA8, which loads back as the same thumbnail.
TEST_F (Textures, AFailedCompressionKeepsAnUncompressedThumbnail)
{
  NARO_LibTextures_SetPlatform (&s_noBc7);
  auto r = Record (L"nobc7");
  r->storeCover = r->assets + L"cover-original.png";
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 301, 451, 120), GUID_ContainerFormatPng, r->storeCover));
  library_thumbnail_params_s params;
  params.width = 150;  params.height = 225;
  params.cachePath = r->assets + L"cover-thumb-150x225.dds";
  library_texture_s t;
  ASSERT_TRUE (LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, &params));
  EXPECT_NE (t.srv, nullptr);
  EXPECT_EQ (t.size [0], 152.0f);
  // Counted and not just looked for: one failed thumbnail is to be reported once.
  EXPECT_EQ (log.count ("Could not compress a thumbnail to BC7; keeping it uncompressed."), 1u);

  TexMetadata m;
  ScratchImage cached;
  ASSERT_TRUE (SUCCEEDED (LoadFromDDSFile (params.cachePath.c_str (), DDS_FLAGS_NONE, &m, cached)));
  EXPECT_EQ (m.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ (m.mipLevels, 3u);
  EXPECT_EQ (m.width, 152u);
  EXPECT_EQ (m.height, 228u);
  const Image* smallest = cached.GetImage (2, 0, 0);
  ASSERT_NE (smallest, nullptr);
  // Level 2 is the third one: 152 halves to 76 and then to 38.
  EXPECT_EQ (smallest->width, 38u);
  // The cover has one flat colour, so scaling and averaging should leave its value alone; the
  // tolerance of 2 allows for rounding.
  EXPECT_NEAR (smallest->pixels [0], 120, 2) << "the pixels survive the round trip";
  EXPECT_FALSE (ovtest::FileExists (params.cachePath + L".tmp"));
  library_texture_s back;
  // The cache loader has to accept RGBA8 as well as BC7, or a machine that cannot compress would
  // never profit from its cache.
  EXPECT_TRUE (_LoadCachedThumbnail (params.cachePath, back, nullptr));
  EXPECT_EQ (back.size [0], 152.0f);
  EXPECT_EQ (back.size [1], 228.0f);
}

namespace
{
  // The CPU encoder's step held at a gate: how many are inside at once.
  std::atomic<int> s_inEncoder { 0 }, s_encoderCalls { 0 };
  HANDLE s_encoderGate = nullptr;
  // Counts itself in, waits at the gate and counts itself out, so s_inEncoder tells how many
  // threads hold the encoder at one moment. The 20-second limit keeps a failed test from hanging.
  // E_FAIL sends the builder on to an uncompressed thumbnail, which still counts as made.
  HRESULT _GatedBc7 (const Image*, size_t, const TexMetadata&, ScratchImage&)
  {
    ++s_encoderCalls;
    ++s_inEncoder;
    WaitForSingleObject (s_encoderGate, 20000);
    --s_inEncoder;
    return E_FAIL;
  }
  const naro_texture_platform_s s_gated = { &NARO_D3D11_AcquireDevice, &_Cpus, &_NoAdapter, nullptr, &_NoGpu, &_GatedBc7 };
}

TEST_F (Textures, TheCpuEncoderRunsAQuarterOfTheProcessors)
{
  NARO_LibTextures_SetPlatform (&s_counted);
  struct Case { unsigned cpus; int most; };
  // A quarter of the processors, held between 2 and 8: 4 / 4 = 1 is raised to 2, 16 / 4 = 4
  // stands, 64 / 4 = 16 is lowered to 8, and a single processor gets 2 as well.
  const Case cases [] = { { 4, 2 }, { 16, 4 }, { 64, 8 }, { 1, 2 } };
  for (const Case& c : cases)
  {
    EXPECT_EQ (NARO_Lib_CpuEncoderCount (c.cpus), c.most) << c.cpus;
    // One processor has the same limit as four, so its threads would only repeat the first case.
    if (c.cpus == 1)
      continue;
    // The new count is in place before the encoders are reset and before a thread starts, so that
    // the limit of the previous case is not carried on.
    s_cpus = c.cpus;
    NARO_Lib_ResetEncoders ();
    // True starts the peak afresh; the calls with false further down only read it.
    NARO_Lib_CpuEncodersPeak (true);
    std::vector<std::thread> threads;
    // Three times as many threads as there are places, so that some have to wait.
    for (int i = 0; i < c.most * 3; ++i)
      threads.emplace_back ([] {
        ScratchImage source = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 256, 256, 10);
        TexMetadata m = source.GetMetadata ();
        // The pointer is passed on to the build and refers to a local image, so the source has to
        // stay alive until the call returns. Each thread has images of its own; the encoder's
        // places are what they share.
        const ScratchImage* current = &source;
        ScratchImage out;
        _MakeThumbnailImage (m, current, out);
      });
    for (std::thread& t : threads)
      t.join ();
    // The real encoder may be done with one image before the next thread arrives, so only the
    // limits are certain here. The exact number needs the gate below.
    EXPECT_LE (NARO_Lib_CpuEncodersPeak (false), c.most) << c.cpus << " processors";
    EXPECT_GE (NARO_Lib_CpuEncodersPeak (false), 1) << c.cpus << " processors";
  }

  // Held inside the encoder: exactly a quarter of the processors (2 to 8) compress at once,
  // and the others wait their turn.
  NARO_LibTextures_SetPlatform (&s_gated);
  for (const Case& c : cases)
  {
    if (c.cpus == 1)
      continue;
    s_cpus = c.cpus;
    NARO_Lib_ResetEncoders ();
    // A manual-reset event that starts closed. Once set it stays open, so the threads inside and
    // those that get their turn later all pass with a single SetEvent.
    s_encoderGate  = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    s_encoderCalls = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < c.most * 3; ++i)
      threads.emplace_back ([] {
        // A small image is enough, because the gated step never looks at the pixels.
        ScratchImage source = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 10);
        TexMetadata m = source.GetMetadata ();
        const ScratchImage* current = &source;
        ScratchImage out;
        _MakeThumbnailImage (m, current, out);
      });
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return s_inEncoder.load () == c.most; }, std::chrono::seconds (20))) << c.cpus << " processors";
    // The wait above ends the moment the count is reached. The pause gives a surplus thread time
    // to enter, which the next line would then notice.
    Sleep (100);
    EXPECT_EQ (s_inEncoder.load (), c.most) << c.cpus << " processors: no more while they hold it";
    SetEvent (s_encoderGate);
    for (std::thread& t : threads)
      t.join ();
    // The limit may delay a builder but not drop it: with 4 processors all 2 * 3 = 6 calls arrive.
    EXPECT_EQ (s_encoderCalls.load (), c.most * 3) << c.cpus << " processors: every one had its turn";
    // Closed after the joins, since a thread still waiting on it would lose its handle.
    CloseHandle (s_encoderGate);
    s_encoderGate = nullptr;
  }
}

// Once the launcher leaves, a thumbnail build ends without compressing: the builders queued
// for the CPU encoder leave without their turn, the two inside finish, and a build that
// starts then writes no cache file and makes no texture.
TEST_F (Textures, ThumbnailBuildsEndOnceTheLauncherLeaves)
{
  NARO_LibTextures_SetPlatform (&s_gated);
  // 8 / 4 = 2 places in the encoder, so two of the six builders get in and four queue.
  s_cpus = 8;
  NARO_Lib_ResetEncoders ();
  s_encoderGate  = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  s_encoderCalls = 0;
  std::atomic<int> made { 0 }, refused { 0 };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back ([&] {
      ScratchImage source = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 10);
      TexMetadata m = source.GetMetadata ();
      const ScratchImage* current = &source;
      ScratchImage out;
      // The result picks the counter. The two inside get E_FAIL from the gated step but keep an
      // uncompressed thumbnail, so they count as made.
      ++(_MakeThumbnailImage (m, current, out) ? made : refused);
    });
  // Only stored here and asserted at the end: a failed ASSERT returns at once, which would destroy
  // threads that are not yet joined and leave the exit flag set.
  const bool held = ovtest::WaitUntil ([&] { return s_inEncoder.load () == 2; }, std::chrono::seconds (20));
  // The flag has to go up before the gate opens. The other way round, a queued builder could take
  // a place freed by the first two before it sees the exit.
  NARO_ExitRequested = true;
  SetEvent (s_encoderGate);
  for (std::thread& t : threads)
    t.join ();
  CloseHandle (s_encoderGate);
  s_encoderGate = nullptr;

  // This table has a working CPU encoder, so the exit is the only thing that can stop the build
  // below.
  NARO_LibTextures_SetPlatform (&s_counted);
  auto r = Record (L"leaving");
  r->storeCover = r->assets + L"cover-original.png";
  const bool saved = SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 301, 451, 77), GUID_ContainerFormatPng, r->storeCover);
  library_thumbnail_params_s params;
  params.width = 150;  params.height = 225;
  params.cachePath = r->assets + L"cover-thumb-150x225.dds";
  library_texture_s t;
  const bool loaded = LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, &params);
  // Lowered before the first ASSERT, so that a failure cannot leave later tests with a launcher
  // that is leaving.
  NARO_ExitRequested = false;

  ASSERT_TRUE (held) << "two builders inside the encoder";
  EXPECT_EQ (s_encoderCalls.load (), 2) << "no builder takes its turn after the exit";
  EXPECT_EQ (made.load (), 2);
  EXPECT_EQ (refused.load (), 4);
  ASSERT_TRUE (saved);
  EXPECT_FALSE (loaded);
  EXPECT_EQ (t.srv, nullptr);
  EXPECT_FALSE (ovtest::FileExists (params.cachePath));
  EXPECT_FALSE (ovtest::FileExists (params.cachePath + L".tmp"));
}

TEST_F (Textures, BadFilesGiveALineAndNoTexture)
{
  // An 8 x 8 image in a container, by WIC's encoder.
  const auto encoded = [] (REFGUID container) {
    ScratchImage i = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1);
    Blob b;
    SaveToWICMemory (*i.GetImage (0, 0, 0), WIC_FLAGS_NONE, container, b);
    return std::vector<uint8_t> (static_cast<const uint8_t*> (b.GetBufferPointer ()),
                                 static_cast<const uint8_t*> (b.GetBufferPointer ()) + b.GetBufferSize ());
  };
  const std::vector<uint8_t> png = encoded (GUID_ContainerFormatPng);
  std::vector<uint8_t> corrupt = png;
  // The PNG signature takes 8 bytes and the header chunk 25, so the first 33 bytes and a few more
  // stay whole. The size can still be read, and the damage is in what follows.
  for (size_t i = 40; i < corrupt.size (); ++i) corrupt [i] ^= 0x5A;
  const std::vector<uint8_t> truncated (png.begin (), png.begin () + png.size () / 2);
  // A PNG header that claims 30000 x 30000.
  const std::vector<uint8_t> huge = HugePng ();
  // A JPEG claiming 65500 x 65500 behind a stray byte the system's decoder reads past, and
  // one without a frame header: each refused before that decoder is made.
  const std::vector<uint8_t> jpeg = encoded (GUID_ContainerFormatJpeg);
  // 0xC0 marks the baseline frame header, the segment that holds a JPEG's size. The stray byte
  // goes right before it, so finding the claim takes a reader that steps over such bytes.
  const std::vector<uint8_t> strayClaim = ovtest::JpegInsertBefore (ovtest::JpegClaiming (jpeg, 65500, 65500), 0xC0, { 0x00 });
  const std::vector<uint8_t> noFrame    = ovtest::JpegWithout (jpeg, 0xC0);
  // An empty file would be refused too, but not for the reason these cases are about, so a failed
  // edit has to stop the test here.
  ASSERT_FALSE (strayClaim.empty ());
  ASSERT_FALSE (noFrame.empty ());
  const char* const noSize = ": its JPEG header gives no size before its image data";
  // The line names the claim of a file refused by its header, and nothing more of others.
  struct Case { const char* why; const std::vector<uint8_t>* bytes; int kind; const char* line; };
  // The full stop after "cover.png" and "icon.png" belongs to the check: the line has to end right
  // after the name, with no claim added. Both 30000 and 65500 are over the 16384 a side that the
  // line names.
  const Case cases [] = {
    { "a corrupt cover",   &corrupt,   LibraryTexture_Cover, "cover.png." },
    { "a truncated cover", &truncated, LibraryTexture_Cover, "cover.png." },
    { "a huge cover",      &huge,      LibraryTexture_Cover, ": it claims 30000x30000 pixels, more than an image texture can hold (16384 a side)." },
    { "a corrupt icon",    &corrupt,   LibraryTexture_Icon,  "icon.png." },
    { "a truncated icon",  &truncated, LibraryTexture_Icon,  "icon.png." },
    { "a huge icon",       &huge,      LibraryTexture_Icon,  ": it claims 30000x30000 pixels" },
    { "a cover claiming 65500 x 65500 behind a stray byte", &strayClaim, LibraryTexture_Cover, ": it claims 65500x65500 pixels" },
    { "an icon claiming 65500 x 65500 behind a stray byte", &strayClaim, LibraryTexture_Icon, ": it claims 65500x65500 pixels" },
    { "a cover without a frame header", &noFrame, LibraryTexture_Cover, noSize },
  };
  for (const Case& c : cases)
  {
    auto r = Record (std::to_wstring (id + 1));
    // All samples are stored under a .png name, the JPEGs too, so a JPEG's fault can only be named
    // by a loader that goes by the bytes and not by the extension.
    WriteTextureBytes (r->assets + (c.kind == LibraryTexture_Icon ? L"icon.png" : L"cover.png"), *c.bytes);
    log.clear ();
    library_texture_s t;
    EXPECT_FALSE (LoadLibraryTextureEx (c.kind, 0, L"icon", r.get (), t, nullptr)) << c.why;
    EXPECT_EQ (t.srv, nullptr) << c.why;
    EXPECT_TRUE (log.has ("[Library] Could not decode ")) << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why;
    // An icon can also arrive through a reload, so the same bad file takes that way as well and
    // must leave no view in the slot.
    if (c.kind == LibraryTexture_Icon)
    {
      r->icon.state = 2;
      NARO_LibraryArtwork::GetInstance ().ReloadIconNow (*r);
      EXPECT_EQ (r->icon.view, nullptr) << c.why;
    }
  }
}

// ---- Icon reloads over a running icon thread ------------------------------------------------------

namespace
{
  // An icon whose worker finds the old file, held in its look-up until the test lets it go;
  // every later look-up (the reload's) finds the new one.
  struct ReloadRecord : libtest::TestRecord
  {
    explicit ReloadRecord (uint32_t id) : TestRecord (id) { }
    std::wstring oldIcon, newIcon;
    HANDLE       gate = nullptr;
    // Atomic because the worker and the reloading thread both look the file up.
    std::atomic<int> lookUps { 0 };
    std::wstring GetArtworkFile (int, const std::wstring&, bool* custom, bool* managed) override
    {
      // fetch_add gives exactly one caller the value 0. That caller is the worker, as long as the
      // test waits for its look-up before it starts the reload.
      const bool first = lookUps.fetch_add (1) == 0;
      // The limit of 10 s lets the worker end even if the gate is never opened.
      if (first)
        WaitForSingleObject (gate, 10000);
      if (custom != nullptr)  *custom = true;
      if (managed != nullptr) *managed = false;
      return first ? oldIcon : newIcon;
    }
  };
}

// The user replaces an icon while its worker still loads the old one: the reload waits for
// the worker (at most 2 s), puts the worker's icon in first and then loads the new file
// over it, so the old icon never comes back.  A worker slower than the wait is given up on:
// the reload loads the new file at once, and the late result is applied after it.
TEST_F (Textures, IconReloadPutsTheRunningWorkersIconInFirstThenTheNewFile)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  struct Case { const char* why; DWORD workerMs; bool waited; float finalSide; };
  // The two delays lie on either side of the 2-second wait. The final side tells which file was
  // applied last: 16 is the new icon, and 8 the old one, put in by the late worker after the
  // reload.
  const Case cases [] = {
    { "a worker that ends within the wait", 300,  true,  16.0f },
    { "a worker slower than the wait",      2600, false, 8.0f },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    auto r = std::make_shared<ReloadRecord> (++id);
    const std::wstring folder = dir.path () + L"\\reload" + std::to_wstring (id) + L"\\";
    CreateDirectoryW (folder.c_str (), nullptr);
    r->oldIcon = folder + L"old.png";
    r->newIcon = folder + L"new.png";
    // The sizes are the icons' marks: a slot of 8 pixels shows the old file and one of 16 the new.
    ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 40), GUID_ContainerFormatPng, r->oldIcon));
    ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 200), GUID_ContainerFormatPng, r->newIcon));
    r->gate = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    libtest::ListScope scope ({ r });
    // The service is one instance shared by all tests, so its counter is set to a known start.
    art.iconWorkersRunning = 0;
    art.StartIconWorker (*r);
    ASSERT_EQ (r->icon.state, 1);
    // The worker must have made its look-up first. Otherwise the reload could be the first caller,
    // be held at the gate and be handed the old file.
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return r->lookUps.load () == 1; }, std::chrono::seconds (20)));

    // The gate is opened from another thread because ReloadIconNow blocks this one while it waits
    // for the worker.
    std::thread release ([&] { Sleep (c.workerMs); SetEvent (r->gate); });
    const auto start = std::chrono::steady_clock::now ();
    art.ReloadIconNow (*r);
    const auto took = std::chrono::steady_clock::now () - start;
    EXPECT_EQ (r->lookUps.load (), 2) << "the reload looked up the file itself";
    EXPECT_EQ (r->icon.size [0], 16.0f) << "the new icon is shown after the reload";
    EXPECT_NE (r->icon.view, nullptr);
    if (c.waited)
    {
      // 250 and not 300, because the releasing thread may have begun its sleep before the clock
      // was read.
      EXPECT_GE (took, std::chrono::milliseconds (250)) << "the reload waited for the worker";
      EXPECT_EQ (art.iconWorkersRunning, 0) << "and put its result in first";
      EXPECT_TRUE (art.runningWorkers.empty ());
    }
    else
    {
      EXPECT_GE (took, std::chrono::milliseconds (NARO_LIB_ICON_RELOAD_WAIT_MS - 100));
      // Returning before workerMs has passed shows that the reload came back while the worker was
      // still held.
      EXPECT_LT (took, std::chrono::milliseconds (c.workerMs)) << "the GUI thread waits no longer than its bound";
      EXPECT_EQ (art.iconWorkersRunning, 1) << "the worker still runs";
    }
    // After the join the gate is known to be open, so the worker can finish and the wait below can
    // end.
    release.join ();
    // The condition applies results each time it is asked. For the slow worker this is where its
    // 8-pixel icon arrives and replaces the new one.
    ASSERT_TRUE (ovtest::WaitUntil ([&] { art.ApplyWorkerResults (); return art.iconWorkersRunning == 0; }, std::chrono::seconds (20)));
    EXPECT_EQ (r->icon.state, 2);
    EXPECT_EQ (r->icon.size [0], c.finalSide) << "what the slot shows once every result is in";
    // The view goes to the release queue and the slot is emptied, so that the record does not keep
    // a pointer to a view that is gone.
    NARO_ResourcesToFree.push (r->icon.view);
    r->icon.view = nullptr;
    NARO_ReleaseQueuedResources ();
    CloseHandle (r->gate);
  }
}

// ---- Grid thumbnails through the service's workers -------------------------------------------

namespace
{
  // Applies results until the slot leaves its loading states (1, 4).
  bool AwaitSlot (app_record_s& r)
  {
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now () < until)
    {
      // No frame loop runs in this test, so the wait itself applies what the workers have
      // finished.
      art.ApplyWorkerResults ();
      if (r.thumbnail.state != 1 && r.thumbnail.state != 4)
        return true;
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    // After 30 s the slot counts as stuck; the callers assert on the result.
    return false;
  }
}

// A cover's thumbnail: no cache → built and cached; loaded back without a build; at the
// other grid size the previous size's file shows while the new one builds.
TEST_F (Textures, GridThumbnailsLoadBuildAndStandInAcrossSizes)
{
  NARO_LibTextures_SetPlatform (&s_counted);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto r = Record (L"grid");
  r->storeCover = r->assets + L"cover-original.png";
  // 300 x 450 has the shape of both grid sizes, and 120, 180, 240 and 360 are multiples of 4, so
  // the thumbnails come out at exactly those sizes.
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 300, 450, 90), GUID_ContainerFormatPng, r->storeCover));
  libtest::ListScope scope ({ r });
  // A stamp of 0 together with lastDrawnFrame 0 leaves the cell counted as in view. The last part
  // of the test sets them apart to scroll it away.
  art.visibleStamp = 0;
  art.thumbnailsLoaded = 0;
  art.thumbnailSize [0] = 120;  art.thumbnailSize [1] = 180;
  art.previousThumbnailSize [0] = 240;  art.previousThumbnailSize [1] = 360;
  const std::wstring small = r->assets + L"cover-thumb-120x180.dds", large = r->assets + L"cover-thumb-240x360.dds";

  // False only looks for a cached file and true builds one. Without a cache the slot goes 1
  // (loading), 3 (to be built), 4 (building) and 2 (done).
  art.StartThumbnailWorker (*r, false);
  EXPECT_EQ (r->thumbnail.state, 1);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 3) << "no cache: to be built";
  EXPECT_EQ (r->thumbnail.view, nullptr);
  art.StartThumbnailWorker (*r, true);
  EXPECT_EQ (r->thumbnail.state, 4);
  EXPECT_EQ (art.thumbnailBuildersRunning, 1);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 2);
  ASSERT_NE (r->thumbnail.view, nullptr);
  EXPECT_EQ (r->thumbnail.size [0], 120.0f);
  EXPECT_EQ (art.thumbnailBuildersRunning, 0);
  EXPECT_EQ (art.thumbnailsLoaded, 1);
  EXPECT_TRUE (ovtest::FileExists (small));
  EXPECT_TRUE (art.runningWorkers.empty ()) << "the thread's handle is closed with its result";

  // Loaded back from the cache: done at once, no build.
  art.ReleaseAllThumbnails ();
  log.clear ();
  // The cache file is still there, so the slot goes from 1 straight to 2 and never stops at 3.
  art.StartThumbnailWorker (*r, false);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 2);
  EXPECT_NE (r->thumbnail.view, nullptr);

  // The grid grows: the 120 × 180 file stands in while 240 × 360 builds.
  art.ReleaseAllThumbnails ();
  // Now 240 x 360 is the current size and 120 x 180 the previous one, whose file may stand in.
  std::swap (art.thumbnailSize, art.previousThumbnailSize);
  art.StartThumbnailWorker (*r, false);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 3);
  ASSERT_NE (r->thumbnail.view, nullptr) << "the previous size's file";
  // State 3 with a view: the slot shows the small picture and still asks for a build.
  EXPECT_EQ (r->thumbnail.size [0], 120.0f);
  art.StartThumbnailWorker (*r, true);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.size [0], 240.0f);
  EXPECT_TRUE (ovtest::FileExists (large));
  EXPECT_TRUE (ovtest::FileExists (small)) << "a fresh file of the other size stays";

  // A newer cover makes both stale: the build deletes the other size's file.
  FILETIME later;
  GetSystemTimeAsFileTime (&later);
  // FILETIME holds two 32-bit halves, which are joined here to do 64-bit arithmetic. It counts in
  // units of 100 ns, so ten minutes are 10 * 60 * 10000000 = 6000000000 units.
  ULARGE_INTEGER t { { later.dwLowDateTime, later.dwHighDateTime } };
  t.QuadPart += 10ull * 60 * 10000000;  // ten minutes ahead
  const FILETIME ahead { t.LowPart, t.HighPart };
  // The right to write attributes is enough to set a file time; the image itself is not touched.
  const HANDLE cover = CreateFileW (r->storeCover.c_str (), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Only the last-write time is given. Being ahead of the clock, it is later than that of both
  // cache files, although they were written moments ago.
  SetFileTime (cover, nullptr, nullptr, &ahead);
  CloseHandle (cover);
  art.ReleaseAllThumbnails ();
  art.StartThumbnailWorker (*r, false);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 3);
  EXPECT_EQ (r->thumbnail.view, nullptr) << "the other size is stale too";
  art.StartThumbnailWorker (*r, true);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 2);
  EXPECT_FALSE (ovtest::FileExists (small));
  EXPECT_TRUE (ovtest::FileExists (large));

  // Scrolled away before the build: abandoned, the slot back to 0.
  art.ReleaseAllThumbnails ();
  DeleteFileW (large.c_str ());
  // The cell was last drawn at 4 while the view has moved on to 5, so the builder finds it out of
  // view and gives up.
  r->thumbnail.lastDrawnFrame = 4;
  art.visibleStamp = 5;
  art.StartThumbnailWorker (*r, true);
  ASSERT_TRUE (AwaitSlot (*r));
  EXPECT_EQ (r->thumbnail.state, 0);
  EXPECT_EQ (r->thumbnail.view, nullptr);
  // The stamp belongs to the shared service, so it is set back for the tests that follow.
  art.visibleStamp = 0;
  r->thumbnail.lastDrawnFrame = 0;
  art.ReleaseAllThumbnails ();
  NARO_ReleaseQueuedResources ();
}

namespace
{
  // The device is asked for when the loaded file becomes a texture: the moment the test
  // scrolls the cell away, on the worker, between the worker's two checks.
  app_record_s* s_scrollsAway = nullptr;
  ID3D11Device* _ScrollAwayAcquire (void)
  {
    // While the pointer is null this is an ordinary request for the device, which lets the test
    // build and cache the thumbnail undisturbed before it arms the pointer.
    if (s_scrollsAway != nullptr)
    {
      s_scrollsAway->thumbnail.lastDrawnFrame = 4;
      NARO_LibraryArtwork::GetInstance ().visibleStamp = 5;
    }
    return NARO_D3D11_AcquireDevice ();
  }
  naro_texture_platform_s s_scrollAway = { &_ScrollAwayAcquire, &_Cpus, &_NoAdapter, nullptr, &_NoGpu };
}

// A thumbnail whose cell left the view while its file loaded is released on the worker,
// and the GUI thread is asked to flush and trim video memory after its frame.
TEST_F (Textures, AThumbnailLoadedAfterItsCellLeftTheViewIsReleasedAndTrimmed)
{
  NARO_LibTextures_SetPlatform (&s_scrollAway);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto r = Record (L"scrolled");
  r->storeCover = r->assets + L"cover-original.png";
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 300, 450, 90), GUID_ContainerFormatPng, r->storeCover));
  libtest::ListScope scope ({ r });
  art.visibleStamp = 0;
  art.thumbnailsLoaded = 0;
  art.thumbnailSize [0] = 120;  art.thumbnailSize [1] = 180;
  // No previous size, so no other file can stand in and put a view in the slot.
  art.previousThumbnailSize [0] = 0;  art.previousThumbnailSize [1] = 0;
  // The first pass, still in view, leaves a cache file. The second then only has to load it, and
  // scrolls away at the moment the file becomes a texture.
  art.StartThumbnailWorker (*r, true);
  ASSERT_TRUE (AwaitSlot (*r));
  ASSERT_NE (r->thumbnail.view, nullptr) << "built and cached";
  art.ReleaseAllThumbnails ();
  NARO_ReleaseQueuedResources ();

  // Cleared after the clean-up of the first pass, so that a request seen later comes from the
  // second one.
  NARO_ResourcesReleased = false;
  s_scrollsAway = r.get ();
  art.StartThumbnailWorker (*r, false);
  ASSERT_TRUE (AwaitSlot (*r));
  // Disarmed at once, so that later requests for the device do not move the view again.
  s_scrollsAway = nullptr;
  EXPECT_EQ (r->thumbnail.view, nullptr);
  EXPECT_NE (r->thumbnail.state, 2);
  // Reads the request and withdraws it in one step, so that it does not linger for another test.
  EXPECT_TRUE (NARO_ResourcesReleased.exchange (false)) << "the flush-and-trim request";
  art.visibleStamp = 0;
  r->thumbnail.lastDrawnFrame = 0;
  art.ReleaseAllThumbnails ();
  NARO_ReleaseQueuedResources ();
}

// Bad covers in the grid: a line each, no thumbnail, one retry.
TEST_F (Textures, BadCoversInTheGridAreRetriedOnce)
{
  NARO_LibTextures_SetPlatform (&s_counted);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  const std::vector<uint8_t> truncated = pela_test::Png ({ pela_test::PngChunk ("IHDR", pela_test::Ihdr (64, 96, 8, 6)) });
  const std::vector<uint8_t> huge = HugePng ();
  // The PNG signature followed by bytes that form no valid chunk.
  const std::vector<uint8_t> corrupt = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8 };
  art.thumbnailSize [0] = 120;  art.thumbnailSize [1] = 180;
  art.visibleStamp = 0;
  for (const auto* bytes : { &corrupt, &truncated, &huge })
  {
    auto r = Record (std::to_wstring (id + 1));
    WriteTextureBytes (r->assets + L"cover.png", *bytes);
    libtest::ListScope scope ({ r });
    log.clear ();
    art.StartThumbnailWorker (*r, true);
    ASSERT_TRUE (AwaitSlot (*r));
    // State 2 means settled, not necessarily shown: the empty view and buildFailed tell a cover
    // that could not be decoded from one that loaded.
    EXPECT_EQ (r->thumbnail.state, 2);
    EXPECT_EQ (r->thumbnail.view, nullptr);
    EXPECT_TRUE (r->thumbnail.buildFailed);
    EXPECT_NE (r->thumbnail.retryAtMs, 0u);
    EXPECT_TRUE (log.has ("[Library] Could not decode "));
    // Starting the second attempt by hand saves the wait for the retry time. With the field at 0,
    // the check below can tell whether the second failure set a new one.
    r->thumbnail.retryAtMs = 0;
    art.StartThumbnailWorker (*r, true);
    ASSERT_TRUE (AwaitSlot (*r));
    EXPECT_EQ (r->thumbnail.retryAtMs, 0u) << "no second retry";
    EXPECT_FALSE (ovtest::FileExists (r->assets + L"cover-thumb-120x180.dds"));
  }
}

// Bad covers in the cover pane: the worker's empty result is the live one, so the pane moves
// from its waiting dots to the missing-cover message, after one line about the file.
TEST_F (Textures, BadCoversInTheCoverPaneEndInTheMissingCoverMessage)
{
  NARO_LibTextures_SetPlatform (&s_counted);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  const std::vector<uint8_t> truncated = pela_test::Png ({ pela_test::PngChunk ("IHDR", pela_test::Ihdr (64, 96, 8, 6)) });
  const std::vector<uint8_t> huge = HugePng ();
  const std::vector<uint8_t> corrupt = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8 };
  ovtest::UiHarness ui;
  // Draws one frame with the cover pane and returns the text ImGui logged from it. Logging has to
  // start before the pane is drawn, and the buffer has to be read before LogFinish, which empties
  // it.
  const auto pane = [&ui] {
    std::string text;
    ui.Frame ([&text] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (400, 600));
      ImGui::Begin ("###PaneHost");
      ImGui::LogToBuffer ();
      NARO_Lib_DrawCoverPane (nullptr, nullptr);
      text = GImGui->LogBuffer.c_str ();
      ImGui::LogFinish ();
      ImGui::End ();
    });
    return text;
  };
  struct Case { const char* why; const std::vector<uint8_t>* bytes; };
  for (const Case& c : { Case { "corrupt", &corrupt }, Case { "truncated", &truncated }, Case { "30000 x 30000", &huge } })
  {
    auto r = Record (std::to_wstring (id + 1));
    WriteTextureBytes (r->assets + L"cover.png", *c.bytes);
    libtest::ListScope scope ({ r });
    // The selection and the service's cover key both have to name this record: the pane draws the
    // selection, and a result counts as live only for the cover that is wanted.
    NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
    sel.key      = libtest::Key (*r);
    sel.record   = r.get ();
    sel.areaSize = ImVec2 (300, 450);
    art.coverKey = libtest::Key (*r);
    log.clear ();
    art.StartCoverWorker (*r);
    // No result has been applied yet, so the pane is still waiting, however quickly the worker was
    // done.
    EXPECT_NE (pane ().find ("..."), std::string::npos) << c.why << ": waiting for the worker";
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (30);
    while (art.coverWorkerBusy && std::chrono::steady_clock::now () < until)
    {
      art.ApplyWorkerResults ();
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_FALSE (art.coverWorkerBusy) << c.why << ": the worker's result is in";
    EXPECT_EQ (art.pCoverSRV, nullptr) << c.why;
    // Exactly one line a file: the failure is reported when the worker meets it, not again with
    // each frame the pane draws.
    EXPECT_EQ (log.count ("[Library] Could not decode "), 1u) << c.why;
    EXPECT_NE (pane ().find ("Missing cover :("), std::string::npos) << c.why;
    // The record goes at the end of this pass, so the service must not keep its key as the cover
    // it wants.
    art.coverKey = NARO_App_NoKey ();
  }
}

// ---- The device: exchanges, leaving, and the GPU encoder's device choice -----------------------

TEST_F (Textures, WorkersWaitOutAnExchangeAndStopWhenTheLauncherLeaves)
{
  auto r = Record (L"exchange");
  r->storeCover = r->assets + L"cover-original.png";
  ASSERT_TRUE (SaveWic (Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 20, 30, 99), GUID_ContainerFormatPng, r->storeCover));

  // During an exchange a worker makes nothing; it goes on once the exchange is over.
  NARO_D3D11_Exchanging = true;
  // 0 is still running, 1 is a texture made and 2 is given up, so the test can tell a finished
  // load from a waiting one without joining the thread.
  std::atomic<int> done { 0 };
  library_texture_s t;
  std::thread worker ([&] { done = LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), t, nullptr) ? 1 : 2; });
  // Long enough for a load that does not wait to finish with so small an image.
  Sleep (200);
  EXPECT_EQ (done.load (), 0) << "waiting while the device is swapped";
  NARO_D3D11_Exchanging = false;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return done.load () != 0; }, std::chrono::seconds (20)));
  worker.join ();
  EXPECT_EQ (done.load (), 1);
  EXPECT_NE (t.srv, nullptr);

  // Without a device the worker waits until the launcher leaves, then gives up at once.
  ID3D11Device* saved = nullptr;
  {
    // The device pointer is changed under its lock, since the worker started below asks for the
    // device from another thread. No reference is released; saved keeps the pointer for the end of
    // the test.
    std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
    saved = NARO_D3D11Device;
    NARO_D3D11Device = nullptr;
  }
  done = 0;
  library_texture_s none;
  std::thread waiting ([&] { done = LoadLibraryTextureEx (LibraryTexture_Cover, 0, L"", r.get (), none, nullptr) ? 1 : 2; });
  Sleep (200);
  EXPECT_EQ (done.load (), 0) << "no device yet";
  NARO_ExitRequested = true;
  // Only 2 s, because the point is that the exit cuts the wait short.
  const bool ended = ovtest::WaitUntil ([&] { return done.load () != 0; }, std::chrono::seconds (2));
  NARO_ExitRequested = false;
  waiting.join ();
  EXPECT_TRUE (ended) << "the wait ends once the launcher leaves";
  EXPECT_EQ (done.load (), 2);
  EXPECT_EQ (none.srv, nullptr);
  // The device is put back under the same lock, so the fixture and the following tests find it as
  // it was.
  std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
  NARO_D3D11Device = saved;
}

namespace
{
  // The answers come first and the counters last, so a case's braces can list the answers alone
  // while the counters start at 0.
  struct gpu_script_s
  {
    UINT    vendor = 0x10DE, deviceId = 0x1234;  // the adapter's description
    HRESULT first  = S_OK;                       // D3D11CreateDevice's answer
    HRESULT second = S_OK;                       // the fallback's answer
    HRESULT compress = E_NOTIMPL;                // the GPU step's answer
    int     creates = 0, fallbacks = 0, compresses = 0;
  };
  gpu_script_s s_gpu;

  // Hands out the real adapter with an invented vendor and device number, so the choice of encoder
  // can be steered on whatever machine runs the test. The reference that GetAdapter adds passes to
  // the caller.
  bool _ScriptAdapter (ID3D11Device* device, DXGI_ADAPTER_DESC* desc, IDXGIAdapter** adapter)
  {
    IDXGIDevice* dxgi = nullptr;
    if (FAILED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgi))))
      return false;
    const HRESULT hr = dxgi->GetAdapter (adapter);
    // QueryInterface added a reference of its own, which is given back here whether or not an
    // adapter was found.
    dxgi->Release ();
    *desc = DXGI_ADAPTER_DESC ();
    desc->VendorId = s_gpu.vendor;
    desc->DeviceId = s_gpu.deviceId;
    return SUCCEEDED (hr);
  }
  // Plays both creations; the flag tells which. A runtime that does not know level 11_1 refuses a
  // list containing it with E_INVALIDARG, so the first call asks for four levels from 11_1 down
  // and the fallback for three from 11_0 down.
  HRESULT _ScriptCreate (IDXGIAdapter*, const D3D_FEATURE_LEVEL* levels, UINT count, ID3D11Device** device,
                         D3D_FEATURE_LEVEL* level, bool fallback)
  {
    // Counted before the answer is given, so failed attempts are included.
    ++(fallback ? s_gpu.fallbacks : s_gpu.creates);
    const HRESULT hr = fallback ? s_gpu.second : s_gpu.first;
    if (FAILED (hr))
      return hr;
    EXPECT_EQ (levels [0], fallback ? D3D_FEATURE_LEVEL_11_0 : D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ (count, fallback ? 3u : 4u);
    *device = NARO_D3D11_AcquireDevice ();  // any real device serves as the encoder's
    *level  = D3D_FEATURE_LEVEL_11_0;
    return S_OK;
  }
  HRESULT _ScriptCompress (ID3D11Device*, const Image*, size_t, const TexMetadata&, ScratchImage&)
  {
    ++s_gpu.compresses;
    return s_gpu.compress;
  }
  const naro_texture_platform_s s_script = { &NARO_D3D11_AcquireDevice, &_Cpus, &_ScriptAdapter, &_ScriptCreate, &_ScriptCompress };
}

TEST_F (Textures, TheGpuEncoderChoosesItsDeviceOrTheCpu)
{
  NARO_LibTextures_SetPlatform (&s_script);
  struct Case
  {
    const char* why;
    gpu_script_s script;
    int         thumbnails;       // thumbnails made in turn
    int         creates, fallbacks, compresses;
    const char* line;
  };
  // In the second case E_INVALIDARG leads to one fallback, and the E_NOTIMPL of the single
  // compression rules the GPU out for the next thumbnail. In the third, E_FAIL gets no fallback
  // and creation is tried for three of the five thumbnails. In the last, a failed compression is
  // not final: the one device is kept and both thumbnails try it.
  const Case cases [] = {
    { "drawing with WARP: the CPU, said once", { 0x1414, 0x8C }, 2, 0, 0, 0,
      "Thumbnails: NARO is drawing with WARP; using the CPU encoder." },
    { "a runtime without 11_1: the fallback levels", { 0x10DE, 1, E_INVALIDARG, S_OK, E_NOTIMPL }, 2, 1, 1, 1,
      "Thumbnails: no GPU encoder in this build; using the CPU encoder." },
    { "creation fails: three attempts, then no more", { 0x10DE, 1, E_FAIL, S_OK }, 5, 3, 0, 0,
      "Thumbnails: could not create a device for compressing on the GPU (HRESULT " },
    { "the GPU step fails: the CPU serves that thumbnail", { 0x10DE, 1, S_OK, S_OK, E_FAIL }, 2, 1, 0, 2,
      "Thumbnails: compressing on the GPU failed (HRESULT " },
  };
  for (const Case& c : cases)
  {
    // The attempts and the choice of encoder are remembered between thumbnails, so each case has
    // to start without them.
    NARO_Lib_ResetEncoders ();
    // Copying the script also sets the counters back to 0.
    s_gpu = c.script;
    log.clear ();
    for (int i = 0; i < c.thumbnails; ++i)
    {
      ScratchImage source = Solid (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 40);
      TexMetadata m = source.GetMetadata ();
      const ScratchImage* current = &source;
      ScratchImage out;
      ASSERT_TRUE (_MakeThumbnailImage (m, current, out)) << c.why;
      // Whatever the GPU side answers, the thumbnail still gets made: the table has no CPU entry,
      // so the real CPU encoder takes over.
      EXPECT_EQ (m.format, DXGI_FORMAT_BC7_UNORM) << c.why << ": the CPU encoder made it";
      // 16, 8 and 4 pixels a side; the last level is a single block.
      EXPECT_EQ (m.mipLevels, 3u) << c.why;
    }
    EXPECT_EQ (s_gpu.creates, c.creates) << c.why;
    EXPECT_EQ (s_gpu.fallbacks, c.fallbacks) << c.why;
    EXPECT_EQ (s_gpu.compresses, c.compresses) << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why << ": " << c.line;
    if (c.script.vendor == 0x1414)
    {
      // Two thumbnails were made, and the check above would pass with two lines as well, so the
      // line is counted.
      EXPECT_EQ (log.count ("drawing with WARP"), 1u) << c.why;
    }
  }
}

namespace
{
  // A texture of the device with a view on it (one reference each; the caller releases both).
  ID3D11ShaderResourceView* MakeView (DXGI_FORMAT format, UINT w, UINT h, UINT mips, UINT array, ID3D11Texture2D** out)
  {
    // No pixels are supplied, since the test compares sizes that follow from the texture's
    // description.
    D3D11_TEXTURE2D_DESC desc { };
    desc.Width = w;  desc.Height = h;  desc.MipLevels = mips;  desc.ArraySize = array;
    desc.Format = format;  desc.SampleDesc.Count = 1;  desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    *out = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    // The view is tried only once the texture exists. It is made without a description, so it
    // covers every level and layer.
    if (FAILED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, out)) ||
        FAILED (NARO_D3D11Device->CreateShaderResourceView (*out, nullptr, &view)))
      return nullptr;
    return view;
  }
}

// The video-memory figures of real textures: each mip level at its own pitch (blocks of
// four pixels for block-compressed formats, down to one block), every layer of an array,
// and a sheet shared by several views once.
TEST_F (Textures, VideoMemoryCountsLevelsLayersAndASharedSheetOnce)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  ID3D11Texture2D *bc = nullptr, *layered = nullptr, *sheet = nullptr;
  // 256 × 256 BC3 with 9 levels: 64², 32², 16², 8², 4², 2² blocks and three of one block,
  // 16 bytes a block.
  ID3D11ShaderResourceView* thumb = MakeView (DXGI_FORMAT_BC3_UNORM, 256, 256, 9, 1, &bc);
  // 100 × 60 RGBA with 3 levels (100 × 60, 50 × 30, 25 × 15) in 3 layers.
  ID3D11ShaderResourceView* icon = MakeView (DXGI_FORMAT_R8G8B8A8_UNORM, 100, 60, 3, 3, &layered);
  // One 64 × 64 RGBA sheet of 4 layers behind two frame views.
  ID3D11ShaderResourceView* frameA = MakeView (DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 4, &sheet);
  ASSERT_NE (thumb, nullptr);
  ASSERT_NE (icon, nullptr);
  ASSERT_NE (frameA, nullptr);
  ID3D11ShaderResourceView* frameB = nullptr;
  // A second view on the same texture: adding up by view would count the sheet twice.
  ASSERT_TRUE (SUCCEEDED (NARO_D3D11Device->CreateShaderResourceView (sheet, nullptr, &frameB)));

  auto r = Record (L"vram");
  libtest::ListScope scope ({ r });
  // The slots only borrow these views. The test keeps the references and releases them at the end.
  r->thumbnail.view = thumb;
  r->icon.view      = icon;
  auto entry = std::make_unique<NARO_LibraryArtwork::anim_thumbnail_s> ();
  entry->state  = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
  entry->frames = { frameA, frameB };
  entry->bytes  = 1;   // what the loader reported; the measurement counts the textures
  art.animThumbnails.push_back (std::move (entry));

  const vram_measurement_s m = art.MeasureVideoMemory (true);
  constexpr uint64_t kBlock = 16;
  // The blocks add up to 4096 + 1024 + 256 + 64 + 16 + 4 + 3 = 5463, or 87408 bytes. The levels of
  // 2 x 2 and 1 x 1 pixels still take a whole block each.
  EXPECT_EQ (m.thumbnailBytes, kBlock * (64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1 + 1 + 1));
  EXPECT_EQ (m.thumbnailCount, 1u);
  // One layer has 6000 + 1500 + 375 = 7875 pixels; at 4 bytes and 3 layers that makes 94500 bytes.
  EXPECT_EQ (m.iconBytes, 3u * 4u * (100 * 60 + 50 * 30 + 25 * 15));
  // 4 layers of 64 x 64 pixels at 4 bytes are 65536 bytes, while the frame count still sees both
  // views.
  EXPECT_EQ (m.gridAnimBytes, 4u * 4u * 64u * 64u) << "the shared sheet once";
  EXPECT_EQ (m.gridAnimFrames, 2u);

  // The animated entry owns its frame references; the slots are emptied by hand.
  art.ReleaseAllAnimatedThumbnails ();
  NARO_ReleaseQueuedResources ();
  // Emptied before the views are released, so that the record is not left pointing at them.
  r->thumbnail.view = nullptr;
  r->icon.view      = nullptr;
  thumb->Release ();
  icon->Release ();
  // The textures' own references go last. The views held references of their own, so releasing
  // only those would keep the textures alive.
  for (ID3D11Texture2D* t : { bc, layered, sheet })
    t->Release ();
}
