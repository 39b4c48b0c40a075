// DirectDraw Surface reading and writing: round trips, the written header field by
// field, the older layouts, and files that lie about their size.
#include <gtest/gtest.h>

#include "harness/harness.h"

#include "utility/ov_image/ov_image_dds.h"

#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  using bytes_t = std::vector<uint8_t>;

  // Builds the value from single bytes, so the result depends neither on the host's byte order nor
  // on alignment. The caller must have four readable bytes at p.
  uint32_t LE32 (const uint8_t* p) { return uint32_t (p [0]) | (uint32_t (p [1]) << 8) | (uint32_t (p [2]) << 16) | (uint32_t (p [3]) << 24); }
  // Overwrites four bytes in place, lowest first, and never grows the vector: at + 4 must already
  // lie within b.
  void PutLE32 (bytes_t& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = uint8_t (v >> (8 * i)); }

  // A texture whose every byte depends on its place, so a swapped level or item shows.
  ScratchImage Texture (DXGI_FORMAT fmt, size_t w, size_t h, size_t items, size_t mips)
  {
    // A mips of 0 asks for the full chain, so callers read the real level count from the metadata.
    // 16 x 8 gives five levels, which with 5 items makes 25 images.
    ScratchImage t;
    EXPECT_EQ (t.Initialize2D (fmt, w, h, items, mips), S_OK);
    for (size_t i = 0; i < t.GetImageCount (); ++i)
    {
      const Image& img = t.GetImages () [i];
      // 13 is odd, so 256 consecutive bytes are all different, and each image starts 71 further
      // on: image 0 begins with 5, image 1 with 76.
      for (size_t b = 0; b < img.slicePitch; ++b)
        img.pixels [b] = uint8_t (b * 13 + i * 71 + 5);
    }
    return t;
  }

  // Returns a copy of the bytes because the blob that owns them ends with this function.
  bytes_t Save (const ScratchImage& t)
  {
    Blob blob;
    EXPECT_EQ (SaveToDDSMemory (t.GetImages (), t.GetImageCount (), t.GetMetadata (), DDS_FLAGS_NONE, blob), S_OK);
    const uint8_t* p = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (p, p + blob.GetBufferSize ());
  }

  // The ASSERT lines return from this helper only, so after a mismatch the calling test still runs
  // on. They guard what follows: equal counts before b is indexed, equal slice sizes before memcmp
  // reads both buffers.
  void ExpectSame (const ScratchImage& a, const ScratchImage& b, const char* why)
  {
    ASSERT_EQ (a.GetImageCount (), b.GetImageCount ()) << why;
    EXPECT_EQ (a.GetMetadata ().format, b.GetMetadata ().format) << why;
    EXPECT_EQ (a.GetMetadata ().arraySize, b.GetMetadata ().arraySize) << why;
    EXPECT_EQ (a.GetMetadata ().mipLevels, b.GetMetadata ().mipLevels) << why;
    for (size_t i = 0; i < a.GetImageCount (); ++i)
    {
      const Image& x = a.GetImages () [i];
      const Image& y = b.GetImages () [i];
      ASSERT_EQ (x.width, y.width) << why;
      ASSERT_EQ (x.slicePitch, y.slicePitch) << why;
      EXPECT_EQ (std::memcmp (x.pixels, y.pixels, x.slicePitch), 0) << why << ": image " << i;
    }
  }

  // A file of the older form: header, pixel format flags, fourCC or masks, then bytes.
  bytes_t Legacy (uint32_t w, uint32_t h, uint32_t mips, uint32_t pfFlags, const char* fourCC, size_t pixelBytes)
  {
    // 128 is the 4-byte magic plus the 124-byte header. Offsets here count from the start of the
    // file, while the round-trip test counts from behind the magic, so the mip count is at 28 here
    // and at 24 there.
    bytes_t f (128 + pixelBytes, 0);
    std::memcpy (f.data (), "DDS ", 4);
    PutLE32 (f, 4, 124);
    // The flags for caps, height, width, pixel format and mip count; the count's flag is set even
    // when mips is 0.
    PutLE32 (f, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
    PutLE32 (f, 12, h);
    PutLE32 (f, 16, w);
    PutLE32 (f, 28, mips);
    PutLE32 (f, 76, 32);
    PutLE32 (f, 80, pfFlags);
    // A fourCC names the format by itself. Without one, the bit count and four masks describe it:
    // red in the lowest byte and alpha in the highest, which is R8G8B8A8 in memory order.
    if (fourCC != nullptr)
      std::memcpy (f.data () + 84, fourCC, 4);
    else
    {
      PutLE32 (f, 88, 32);
      PutLE32 (f, 92, 0x000000FF); PutLE32 (f, 96, 0x0000FF00); PutLE32 (f, 100, 0x00FF0000); PutLE32 (f, 104, 0xFF000000);
    }
    for (size_t i = 128; i < f.size (); ++i)
      f [i] = uint8_t (i * 3);
    return f;
  }
}

TEST (OvImageDDS, RoundTripsAndWritesTheDX10Header)
{
  struct case_s { const char* why; DXGI_FORMAT fmt; size_t w, h, items, mips; };
  // Plain and block-compressed formats, an array with a full chain, and a single pixel with no
  // chain, so both sides of each conditional header field below are met.
  const case_s cases [] = {
    { "3-mip RGBA8",              DXGI_FORMAT_R8G8B8A8_UNORM, 20, 12, 1, 3 },
    { "3-mip BC7",                DXGI_FORMAT_BC7_UNORM,      20, 12, 1, 3 },
    { "5-slice BC1, full chain",  DXGI_FORMAT_BC1_UNORM,      16, 8,  5, 0 },
    { "one 1 x 1 BGRX",           DXGI_FORMAT_B8G8R8X8_UNORM, 1,  1,  1, 1 },
  };
  ovtest::TempDir dir (L"dds");
  for (const case_s& c : cases)
  {
    const ScratchImage src  = Texture (c.fmt, c.w, c.h, c.items, c.mips);
    const TexMetadata& meta = src.GetMetadata ();
    const bytes_t      file = Save (src);

    size_t pixels = 0;
    for (size_t i = 0; i < src.GetImageCount (); ++i)
      pixels += src.GetImages () [i].slicePitch;
    // Magic, header, DX10 extension, then the levels with nothing between them. For the 20 x 12
    // RGBA8 case that is 148 + 960 + 240 + 60 = 1408 bytes. It is an ASSERT because the header
    // reads below rely on this length.
    ASSERT_EQ (file.size (), 4 + 124 + 20 + pixels) << c.why;
    const uint8_t* h = file.data () + 4;
    const bool block = IsCompressed (c.fmt);
    const bool chain = meta.mipLevels > 1;
    EXPECT_EQ (std::memcmp (file.data (), "DDS ", 4), 0) << c.why;
    EXPECT_EQ (LE32 (h), 124u) << c.why;
    // Compressed formats flag the next size field as the byte count of the whole top level, others
    // as the bytes of one row.
    EXPECT_EQ (LE32 (h + 4), 0x1u | 0x2 | 0x4 | 0x1000 | 0x20000 | (block ? 0x80000 : 0x8)) << c.why;
    EXPECT_EQ (LE32 (h + 8), c.h) << c.why;
    EXPECT_EQ (LE32 (h + 12), c.w) << c.why;
    // For 20 x 12, BC7 has 5 x 3 blocks of 16 bytes, so 240 is stored; RGBA8 stores its row of 80
    // bytes.
    EXPECT_EQ (LE32 (h + 16), block ? src.GetImages () [0].slicePitch : src.GetImages () [0].rowPitch) << c.why;
    EXPECT_EQ (LE32 (h + 24), meta.mipLevels) << c.why;
    EXPECT_EQ (LE32 (h + 72), 32u) << c.why;
    EXPECT_EQ (LE32 (h + 76), 0x4u) << c.why;
    EXPECT_EQ (std::memcmp (h + 80, "DX10", 4), 0) << c.why;
    // The texture bit is set in every case; the mipmap and complex bits join it only when there is
    // more than one level.
    EXPECT_EQ (LE32 (h + 104), 0x1000u | (chain ? 0x400000 | 0x8 : 0)) << c.why;
    EXPECT_EQ (LE32 (h + 108), 0u) << c.why;
    // The DX10 extension starts here, directly behind the 124-byte header: format, dimension (3 is
    // a 2D texture), misc flags and array size.
    EXPECT_EQ (LE32 (h + 124), uint32_t (c.fmt)) << c.why;
    EXPECT_EQ (LE32 (h + 128), 3u) << c.why;
    EXPECT_EQ (LE32 (h + 132), 0u) << c.why;
    EXPECT_EQ (LE32 (h + 136), c.items) << c.why;

    ScratchImage fromMemory;
    TexMetadata  read;
    ASSERT_EQ (LoadFromDDSMemory (file.data (), file.size (), DDS_FLAGS_NONE, &read, fromMemory), S_OK) << c.why;
    EXPECT_EQ (read.width, c.w);
    EXPECT_EQ (read.height, c.h);
    ExpectSame (src, fromMemory, c.why);

    const std::wstring path = dir / L"t.dds";
    ASSERT_EQ (SaveToDDSFile (src.GetImages (), src.GetImageCount (), meta, DDS_FLAGS_NONE, path.c_str ()), S_OK);
    // No temporary file may be left beside the target once a save has succeeded.
    EXPECT_EQ (GetFileAttributesW ((path + L".tmp").c_str ()), INVALID_FILE_ATTRIBUTES) << c.why;
    ScratchImage fromFile;
    ASSERT_EQ (LoadFromDDSFile (path.c_str (), DDS_FLAGS_NONE, nullptr, fromFile), S_OK) << c.why;
    ExpectSame (src, fromFile, c.why);
  }
}

TEST (OvImageDDS, ReadsTheOlderLayouts)
{
  struct case_s { const char* why; bytes_t file; DXGI_FORMAT fmt; size_t mips; };
  // The pixel sizes are spelled out level by level. DXT1 at 8 x 8 takes four 8-byte blocks, 4 x 4
  // takes one, and 2 x 2 still takes a whole block. A stored mip count of 0 must be read as one
  // level.
  const case_s cases [] = {
    { "DXT1 with 3 mips",  Legacy (8, 8, 3, 0x4, "DXT1", 32 + 8 + 8), DXGI_FORMAT_BC1_UNORM, 3 },
    { "DXT5, count 0",     Legacy (4, 4, 0, 0x4, "DXT5", 16),         DXGI_FORMAT_BC3_UNORM, 1 },
    { "RGBA masks",        Legacy (2, 2, 2, 0x40 | 0x1, nullptr, 16 + 4), DXGI_FORMAT_R8G8B8A8_UNORM, 2 },
  };
  for (const case_s& c : cases)
  {
    ScratchImage image;
    ASSERT_EQ (LoadFromDDSMemory (c.file.data (), c.file.size (), DDS_FLAGS_NONE, nullptr, image), S_OK) << c.why;
    EXPECT_EQ (image.GetMetadata ().format, c.fmt) << c.why;
    EXPECT_EQ (image.GetMetadata ().mipLevels, c.mips) << c.why;
    // These files have no DX10 extension, so the pixels start at byte 128. Only the top level's
    // bytes are compared.
    EXPECT_EQ (std::memcmp (image.GetImages () [0].pixels, c.file.data () + 128, image.GetImages () [0].slicePitch), 0) << c.why;
  }
}

TEST (OvImageDDS, RefusesWhatTheBytesDoNotHoldAndPermissiveClamps)
{
  // The file the cases below are made from: 148 bytes of headers, then levels of 128, 32 and 8
  // bytes, 316 in all.
  const bytes_t good = Save (Texture (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 3));
  // Each call patches one field in a fresh copy, so the cases cannot affect one another. Header
  // offsets are written as 4 + n to step over the magic.
  auto with = [&] (size_t at, uint32_t v) { bytes_t f = good; PutLE32 (f, at, v); return f; };
  bytes_t cut = good;
  cut.resize (good.size () - 1);                       // the last level one byte short
  // Four bytes per pixel at this size is 2^34 bytes, more than 32-bit arithmetic can hold. It must
  // be refused in both modes, with E_FAIL and not the end-of-file code.
  bytes_t huge = with (4 + 8, 65536);
  PutLE32 (huge, 4 + 12, 65536);
  huge.resize (200);

  struct case_s { const char* why; bytes_t file; HRESULT strict; HRESULT permissive; size_t mips; };
  // Permissive mode keeps the levels whose bytes are present. With a count of 9, the 8 x 4 chain
  // allows four levels but the file holds three, so 3 is expected; with the last byte missing, 2
  // remain. Cleared header flags do not make the reader ignore the mip count, even in strict mode.
  // The last case changes the magic to "EDS ".
  const case_s cases [] = {
    { "short file",              bytes_t (good.begin (), good.begin () + 100), E_FAIL, E_FAIL, 0 },
    { "header only, no DX10",    bytes_t (good.begin (), good.begin () + 130), E_FAIL, E_FAIL, 0 },
    { "mip count over the chain", with (4 + 24, 9),  E_FAIL, S_OK, 3 },
    { "array size 0",            with (4 + 136, 0),  E_FAIL, E_FAIL, 0 },
    { "last level past the end", cut, HRESULT_FROM_WIN32 (ERROR_HANDLE_EOF), S_OK, 2 },
    { "65536 x 65536 in 200 bytes", huge, E_FAIL, E_FAIL, 0 },
    { "unknown format",          with (4 + 124, DXGI_FORMAT_R11G11B10_FLOAT), E_NOTIMPL, E_NOTIMPL, 0 },
    { "cube map",                with (4 + 132, 0x4), E_NOTIMPL, E_NOTIMPL, 0 },
    { "volume",                  with (4 + 128, 4),   E_NOTIMPL, E_NOTIMPL, 0 },
    { "header size 0",           with (4, 0),        E_FAIL, S_OK, 3 },
    { "header flags 0",          with (4 + 4, 0),    S_OK, S_OK, 3 },
    { "pitch 0",                 with (4 + 16, 0),   S_OK, S_OK, 3 },
    { "not a DDS",               with (0, 0x20534445), E_FAIL, E_FAIL, 0 },
  };
  for (const case_s& c : cases)
    for (DDS_FLAGS flags : { DDS_FLAGS_NONE, DDS_FLAGS_PERMISSIVE })
    {
      const HRESULT want = flags == DDS_FLAGS_NONE ? c.strict : c.permissive;
      ScratchImage  image;
      EXPECT_EQ (LoadFromDDSMemory (c.file.data (), c.file.size (), flags, nullptr, image), want) << c.why << " " << flags;
      // A refused file must leave the image empty, so a reader that allocates before it has
      // finished checking fails here.
      if (want == S_OK)
        EXPECT_EQ (image.GetMetadata ().mipLevels, c.mips) << c.why << " " << flags;
      else
        EXPECT_EQ (image.GetImageCount (), 0u) << c.why;
    }
  ScratchImage image;
  EXPECT_EQ (LoadFromDDSMemory (nullptr, 10, DDS_FLAGS_NONE, nullptr, image), E_INVALIDARG);
  // Any failure code will do, since it comes from opening the file.
  EXPECT_TRUE (FAILED (LoadFromDDSFile (L"C:\\no\\such.dds", DDS_FLAGS_NONE, nullptr, image)));
}

TEST (OvImageDDS, WriterRefusesImagesThatDoNotMatchTheirLevel)
{
  ScratchImage t = Texture (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 2);
  Blob         blob;
  TexMetadata  meta = t.GetMetadata ();
  EXPECT_EQ (SaveToDDSMemory (t.GetImages (), 1, meta, DDS_FLAGS_NONE, blob), E_INVALIDARG) << "too few images";
  // Count and metadata agree on 5, yet 8 x 4 has only four levels. The array really holds two
  // images, so the writer must refuse from the metadata before it reads the images past them.
  meta.mipLevels = 5;
  EXPECT_EQ (SaveToDDSMemory (t.GetImages (), 5, meta, DDS_FLAGS_NONE, blob), E_INVALIDARG) << "more levels than the chain";
  meta = t.GetMetadata ();
  meta.width = 16;
  EXPECT_EQ (SaveToDDSMemory (t.GetImages (), 2, meta, DDS_FLAGS_NONE, blob), E_INVALIDARG) << "size differs";
  // Copies the description only; the pixels still belong to t, which must outlive it.
  Image odd = t.GetImages () [0];
  odd.format = DXGI_FORMAT_R11G11B10_FLOAT;
  EXPECT_EQ (SaveToDDSMemory (odd, DDS_FLAGS_NONE, blob), E_NOTIMPL);
  // One blob served every call above, so this shows that none of the refusals left output in it.
  EXPECT_EQ (blob.GetBufferSize (), 0u);
}
