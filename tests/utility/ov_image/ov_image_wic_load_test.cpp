// WIC decoding of the image layer: files made by WIC's own encoders (or by hand where
// Wine has no encoder), read back in the nearest format.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "ov_image_test_util.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace DirectX;
using ovimgtest::MakeImage;
using ovimgtest::ReadPixels;

namespace
{
  using bytes_t = std::vector<uint8_t>;

  // A 3 x 2 test card: six distinct colours, one half transparent.
  const std::vector<XMVECTOR> kCard = {
    { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 },
    { 1, 1, 0, 1 }, { 0, 1, 1, 128 / 255.0f }, { 1, 1, 1, 1 },
  };

  bytes_t Encode (const Image& image, REFGUID container, const GUID* target = nullptr)
  {
    Blob blob;
    EXPECT_EQ (SaveToWICMemory (image, WIC_FLAGS_NONE, container, blob, target), S_OK);
    const uint8_t* p = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (p, p + blob.GetBufferSize ());
  }

  void PutLE16 (bytes_t& b, uint16_t v) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); }
  void PushLE32 (bytes_t& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (uint8_t (v >> (8 * i))); }

  // An icon file of one 32-bit DIB entry (bottom-up BGRA rows, then an all-zero AND mask).
  bytes_t Icon (uint32_t w, uint32_t h, const std::vector<uint32_t>& rgbaTopDown)
  {
    const uint32_t maskRow = ((w + 31) / 32) * 4;
    bytes_t dib;
    PushLE32 (dib, 40); PushLE32 (dib, w); PushLE32 (dib, h * 2);
    PutLE16 (dib, 1); PutLE16 (dib, 32);
    PushLE32 (dib, 0); PushLE32 (dib, w * h * 4 + maskRow * h);
    PushLE32 (dib, 0); PushLE32 (dib, 0); PushLE32 (dib, 0); PushLE32 (dib, 0);
    for (uint32_t y = h; y-- > 0;)
      for (uint32_t x = 0; x < w; ++x)
      {
        const uint32_t c = rgbaTopDown [y * w + x];
        dib.insert (dib.end (), { uint8_t (c >> 8), uint8_t (c >> 16), uint8_t (c >> 24), uint8_t (c) });
      }
    dib.insert (dib.end (), size_t (maskRow) * h, 0);

    bytes_t ico;
    PutLE16 (ico, 0); PutLE16 (ico, 1); PutLE16 (ico, 1);
    ico.insert (ico.end (), { uint8_t (w), uint8_t (h), 0, 0 });
    PutLE16 (ico, 1); PutLE16 (ico, 32);
    PushLE32 (ico, uint32_t (dib.size ())); PushLE32 (ico, 22);
    ico.insert (ico.end (), dib.begin (), dib.end ());
    return ico;
  }

  // Every pixel of a loaded image as RGBA8 words (R in the high byte).
  std::vector<uint32_t> Words (const Image& image)
  {
    std::vector<uint32_t> out;
    const bool grey = image.format == DXGI_FORMAT_R8_UNORM;
    for (const XMVECTOR& v : ReadPixels (image))
    {
      const float g = grey ? v.x : v.y, b = grey ? v.x : v.z;
      out.push_back ((QuantizeUNORM (v.x, 255) << 24) | (QuantizeUNORM (g, 255) << 16) | (QuantizeUNORM (b, 255) << 8) |
                     QuantizeUNORM (v.w, 255));
    }
    return out;
  }
}

TEST (OvImageWICLoad, NearestFormatAndPixelsOfEachContainer)
{
  ScratchImage card = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, kCard);
  const std::vector<uint32_t> cardWords = Words (*card.GetImage (0, 0, 0));
  std::vector<uint32_t> opaqueWords = cardWords;
  opaqueWords [4] |= 0xFF;
  std::vector<uint32_t> greyWords;

  ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R8_UNORM, 3, 2, 1, 1), S_OK);
  const Image& g = *grey.GetImage (0, 0, 0);
  for (size_t i = 0; i < 6; ++i)
  {
    g.pixels [(i / 3) * g.rowPitch + i % 3] = uint8_t (40 * i + 7);
    greyWords.push_back (uint32_t (40 * i + 7) * 0x01010100u | 0xFF);
  }
  ScratchImage deep = MakeImage (DXGI_FORMAT_R16G16B16A16_UNORM, 3, 2, kCard);

  struct case_s
  {
    const char*            why;
    bytes_t                bytes;
    std::vector<DXGI_FORMAT> formats;  // any of these
    std::vector<uint32_t>  words;
  };
  const case_s cases [] = {
    { "PNG with alpha", Encode (*card.GetImage (0, 0, 0), GUID_ContainerFormatPng),
      { DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM }, cardWords },
    { "24-bit BMP", Encode (*card.GetImage (0, 0, 0), GUID_ContainerFormatBmp, &GUID_WICPixelFormat24bppBGR),
      { DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM }, opaqueWords },
    { "grey TIFF", Encode (g, GUID_ContainerFormatTiff, &GUID_WICPixelFormat8bppGray),
      { DXGI_FORMAT_R8_UNORM }, greyWords },
    { "grey PNG", Encode (g, GUID_ContainerFormatPng), { DXGI_FORMAT_R8_UNORM }, greyWords },
    { "16-bit PNG", Encode (*deep.GetImage (0, 0, 0), GUID_ContainerFormatPng, &GUID_WICPixelFormat64bppRGBA),
      { DXGI_FORMAT_R16G16B16A16_UNORM }, cardWords },
    { "icon", Icon (3, 2, cardWords), { DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM }, cardWords },
  };
  for (const case_s& c : cases)
  {
    ScratchImage image;
    TexMetadata  meta;
    ASSERT_EQ (LoadFromWICMemory (c.bytes.data (), c.bytes.size (), WIC_FLAGS_IGNORE_SRGB | WIC_FLAGS_FILTER_POINT, &meta,
                                  image), S_OK) << c.why;
    EXPECT_EQ (meta.width, 3u) << c.why;
    EXPECT_EQ (meta.height, 2u) << c.why;
    EXPECT_EQ (meta.mipLevels, 1u) << c.why;
    EXPECT_NE (std::find (c.formats.begin (), c.formats.end (), meta.format), c.formats.end ())
      << c.why << ": format " << meta.format;
    EXPECT_EQ (Words (*image.GetImage (0, 0, 0)), c.words) << c.why;
  }
}

TEST (OvImageWICLoad, JPEGAndFileAndMetadataReader)
{
  ovtest::TempDir dir (L"wic_load");
  ScratchImage flat = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16,
                                 std::vector<XMVECTOR> (256, XMVECTOR { 0.8f, 0.4f, 0.2f, 1.0f }));
  const bytes_t jpeg = Encode (*flat.GetImage (0, 0, 0), GUID_ContainerFormatJpeg, &GUID_WICPixelFormat24bppBGR);
  const std::wstring path = dir / L"flat.jpg";
  {
    std::ofstream out (path.c_str (), std::ios::binary);
    out.write (reinterpret_cast<const char*> (jpeg.data ()), std::streamsize (jpeg.size ()));
  }
  ScratchImage image;
  int          readers = 0;
  ASSERT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, image,
                              [&] (IWICMetadataQueryReader* r) { readers += (r != nullptr); }), S_OK);
  EXPECT_EQ (readers, 1);
  EXPECT_EQ (image.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  for (const XMVECTOR& v : ReadPixels (*image.GetImage (0, 0, 0)))
  {
    ASSERT_NEAR (v.x, 0.8f, 3 / 255.0f); ASSERT_NEAR (v.y, 0.4f, 3 / 255.0f); ASSERT_NEAR (v.z, 0.2f, 3 / 255.0f);
    ASSERT_EQ (v.w, 1.0f);
  }
  // Forced sRGB names the same bytes as sRGB; ignoring sRGB wins over it.
  ScratchImage marked;
  ASSERT_EQ (LoadFromWICMemory (jpeg.data (), jpeg.size (), WIC_FLAGS_FORCE_SRGB, nullptr, marked), S_OK);
  EXPECT_EQ (marked.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ (std::memcmp (marked.GetPixels (), image.GetPixels (), image.GetPixelsSize ()), 0);
  ASSERT_EQ (LoadFromWICMemory (jpeg.data (), jpeg.size (), WIC_FLAGS_FORCE_SRGB | WIC_FLAGS_IGNORE_SRGB, nullptr, marked),
             S_OK);
  EXPECT_EQ (marked.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
}

TEST (OvImageWICLoad, BadInputFailsAndKeepsTheImage)
{
  ScratchImage card = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, kCard);
  const bytes_t png = Encode (*card.GetImage (0, 0, 0), GUID_ContainerFormatPng);
  bytes_t corrupt = png;
  for (size_t i = 40; i < corrupt.size () - 12; ++i)
    corrupt [i] ^= 0x5A;
  const bytes_t cut (png.begin (), png.begin () + 30);
  // A header claiming 30000 x 30000 in a file of a few dozen bytes.
  bytes_t huge = png;
  for (size_t at : { size_t (16), size_t (20) })
  {
    huge [at] = 0; huge [at + 1] = 0; huge [at + 2] = 0x75; huge [at + 3] = 0x30;
  }
  const uLong crc = crc32 (0, huge.data () + 12, 17);
  for (int i = 0; i < 4; ++i)
    huge [29 + i] = uint8_t (crc >> (24 - 8 * i));

  struct case_s { const char* why; bytes_t bytes; };
  const case_s cases [] = {
    { "corrupt PNG",      corrupt },
    { "truncated PNG",    cut },
    { "30000 x 30000",    huge },
    { "not an image",     bytes_t (100, 'x') },
  };
  for (const case_s& c : cases)
  {
    ScratchImage kept = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 0, 0, 1 } });
    EXPECT_TRUE (FAILED (LoadFromWICMemory (c.bytes.data (), c.bytes.size (), WIC_FLAGS_NONE, nullptr, kept))) << c.why;
    EXPECT_EQ (kept.GetMetadata ().width, 1u) << c.why;
  }
  ScratchImage none;
  EXPECT_EQ (LoadFromWICMemory (nullptr, 10, WIC_FLAGS_NONE, nullptr, none), E_INVALIDARG);
  EXPECT_TRUE (FAILED (LoadFromWICFile (L"C:\\no\\such\\file.png", WIC_FLAGS_NONE, nullptr, none)));
}

// A JPEG or PNG header claiming more than a texture is refused from its own bytes, before
// a system decoder is made (Wine's JPEG decoder decodes the whole frame on creation: a
// few hundred bytes claiming 65500 x 65500 would take it past its own buffer).
TEST (OvImageWICLoad, HeadersClaimingMoreThanATextureAreRefusedBeforeTheSystemDecoder)
{
  Blob blob;
  const ScratchImage grey = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, { { 0.5f, 0.5f, 0.5f, 1 } });
  ASSERT_EQ (SaveToWICMemory (*grey.GetImage (0, 0, 0), WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob), S_OK);
  const uint8_t* p = static_cast<const uint8_t*> (blob.GetBufferPointer ());
  std::vector<uint8_t> jpeg (p, p + blob.GetBufferSize ());
  uint32_t w = 0, h = 0;
  ASSERT_TRUE (OV_Image_JPEGFrameSize (jpeg.data (), jpeg.size (), w, h));
  EXPECT_EQ (w, 8u);
  EXPECT_EQ (h, 8u);
  for (size_t i = 2; i + 9 < jpeg.size (); ++i)
    if (jpeg [i] == 0xFF && jpeg [i + 1] == 0xC0)
    {
      jpeg [i + 5] = jpeg [i + 7] = uint8_t (65500 >> 8);
      jpeg [i + 6] = jpeg [i + 8] = uint8_t (65500 & 0xFF);
      break;
    }
  ASSERT_TRUE (OV_Image_JPEGFrameSize (jpeg.data (), jpeg.size (), w, h));
  EXPECT_EQ (w, 65500u);
  EXPECT_EQ (h, 65500u);

  std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 1, 0, 0, 0, 0, 0x40, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0 };
  ASSERT_TRUE (OV_Image_PNGSize (png.data (), png.size (), w, h));
  EXPECT_EQ (w, 65536u);
  EXPECT_EQ (h, 16384u);
  EXPECT_FALSE (OV_Image_PNGSize (png.data (), 20, w, h)) << "too short for the header";
  EXPECT_FALSE (OV_Image_JPEGFrameSize (png.data (), png.size (), w, h)) << "not a JPEG";

  const ovtest::TempDir dir (L"ov-claims");
  for (const std::vector<uint8_t>* bytes : { &jpeg, &png })
  {
    ScratchImage kept = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 0, 0, 1 } });
    EXPECT_EQ (LoadFromWICMemory (bytes->data (), bytes->size (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    const std::wstring path = dir / (bytes == &jpeg ? L"claims.jpg" : L"claims.png");
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes->data ()),
                                                           std::streamsize (bytes->size ()));
    EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    EXPECT_EQ (kept.GetMetadata ().width, 1u) << "the image is kept";
  }
}
