// WIC decoding of the image layer: files made by WIC's own encoders (or by hand where
// Wine has no encoder), read back in the nearest format.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/jpeg_edit.h"
#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

  // Without a target, the encoder side picks the pixel format. The bytes are copied out because
  // the blob frees its memory on return.
  bytes_t Encode (const Image& image, REFGUID container, const GUID* target = nullptr)
  {
    Blob blob;
    EXPECT_EQ (SaveToWICMemory (image, WIC_FLAGS_NONE, container, blob, target), S_OK);
    const uint8_t* p = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (p, p + blob.GetBufferSize ());
  }

  // Low byte first, as BMP and ICO fields are stored: 0x1234 becomes 34 12.
  void PutLE16 (bytes_t& b, uint16_t v) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); }
  void PushLE32 (bytes_t& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (uint8_t (v >> (8 * i))); }

  // An icon file of one 32-bit DIB entry (bottom-up BGRA rows, then an all-zero AND mask).
  bytes_t Icon (uint32_t w, uint32_t h, const std::vector<uint32_t>& rgbaTopDown)
  {
    // The mask has one bit a pixel and its rows are padded to 32 bits: a width of 3 gives (34 /
    // 32) * 4 = 4 bytes.
    const uint32_t maskRow = ((w + 31) / 32) * 4;
    bytes_t dib;
    // A DIB inside an icon gives twice the real height, because it counts the colour rows and the
    // mask rows together: 2 rows are written as 4.
    PushLE32 (dib, 40); PushLE32 (dib, w); PushLE32 (dib, h * 2);
    PutLE16 (dib, 1); PutLE16 (dib, 32);
    // Uncompressed, then the size of both parts: for 3 x 2 that is 24 bytes of colour and 8 of
    // mask, 32 in all.
    PushLE32 (dib, 0); PushLE32 (dib, w * h * 4 + maskRow * h);
    PushLE32 (dib, 0); PushLE32 (dib, 0); PushLE32 (dib, 0); PushLE32 (dib, 0);
    // The test comes before the decrement, so the unsigned y runs h - 1 down to 0 and the loop
    // ends without wrapping into the body.
    for (uint32_t y = h; y-- > 0;)
      for (uint32_t x = 0; x < w; ++x)
      {
        // The word has red in its high byte and alpha in its low one, while the file wants blue,
        // green, red, alpha: 0x00FFFF80 is written as FF FF 00 80.
        const uint32_t c = rgbaTopDown [y * w + x];
        dib.insert (dib.end (), { uint8_t (c >> 8), uint8_t (c >> 16), uint8_t (c >> 24), uint8_t (c) });
      }
    dib.insert (dib.end (), size_t (maskRow) * h, 0);

    bytes_t ico;
    PutLE16 (ico, 0); PutLE16 (ico, 1); PutLE16 (ico, 1);
    // Width and height are single bytes here, so this helper suits icons below 256 pixels a side.
    ico.insert (ico.end (), { uint8_t (w), uint8_t (h), 0, 0 });
    PutLE16 (ico, 1); PutLE16 (ico, 32);
    // The image data starts at 22: 6 bytes of directory header plus one 16-byte entry.
    PushLE32 (ico, uint32_t (dib.size ())); PushLE32 (ico, 22);
    ico.insert (ico.end (), dib.begin (), dib.end ());
    return ico;
  }

  // Every pixel of a loaded image as RGBA8 words (R in the high byte).
  std::vector<uint32_t> Words (const Image& image)
  {
    std::vector<uint32_t> out;
    // A one-channel image carries its value in red only, so red is repeated into green and blue:
    // 47 becomes 0x2F2F2FFF and can be compared with the words of colour files.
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
  // A 24-bit BMP has no alpha, so the one half-transparent pixel comes back opaque: 0x00FFFF80
  // becomes 0x00FFFFFF.
  opaqueWords [4] |= 0xFF;
  std::vector<uint32_t> greyWords;

  ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R8_UNORM, 3, 2, 1, 1), S_OK);
  const Image& g = *grey.GetImage (0, 0, 0);
  for (size_t i = 0; i < 6; ++i)
  {
    // Rows are reached through rowPitch, which may be wider than the 3 pixels. The values run 7,
    // 47, up to 207, all different and within a byte.
    g.pixels [(i / 3) * g.rowPitch + i % 3] = uint8_t (40 * i + 7);
    // The multiplication copies the byte into the three colour places: 47 gives 0x2F2F2F00, and
    // the low byte is then set to opaque.
    greyWords.push_back (uint32_t (40 * i + 7) * 0x01010100u | 0xFF);
  }
  // The same colours at 16 bits. Each 8-bit level n is n * 257 there, so 128 / 255 becomes 32896
  // and rounds back to 128, and the 8-bit words still serve as the expectation.
  ScratchImage deep = MakeImage (DXGI_FORMAT_R16G16B16A16_UNORM, 3, 2, kCard);

  struct case_s
  {
    const char*            why;
    bytes_t                bytes;
    std::vector<DXGI_FORMAT> formats;  // any of these
    std::vector<uint32_t>  words;
  };
  // The table encodes its files as it is built, so a failed encode is reported before the first
  // load. Where two formats are listed, either channel order is accepted, since Words compares
  // colours and not bytes.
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
    // Ignoring sRGB keeps a colour mark in the file from turning the result into an _SRGB format,
    // which none of the lists contain.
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
  // One flat colour keeps the JPEG loss small, so a narrow tolerance is enough below.
  ScratchImage flat = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16,
                                 std::vector<XMVECTOR> (256, XMVECTOR { 0.8f, 0.4f, 0.2f, 1.0f }));
  const bytes_t jpeg = Encode (*flat.GetImage (0, 0, 0), GUID_ContainerFormatJpeg, &GUID_WICPixelFormat24bppBGR);
  const std::wstring path = dir / L"flat.jpg";
  {
    // The inner scope closes the stream, so the bytes are on disk before the load opens the file.
    std::ofstream out (path.c_str (), std::ios::binary);
    out.write (reinterpret_cast<const char*> (jpeg.data ()), std::streamsize (jpeg.size ()));
  }
  ScratchImage image;
  int          readers = 0;
  // The callback counts only calls that hand it a reader, so a null one would leave the count at 0
  // and fail the next line.
  ASSERT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, image,
                              [&] (IWICMetadataQueryReader* r) { readers += (r != nullptr); }), S_OK);
  EXPECT_EQ (readers, 1);
  EXPECT_EQ (image.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  for (const XMVECTOR& v : ReadPixels (*image.GetImage (0, 0, 0)))
  {
    // Three levels out of 255 for the lossy colour. Alpha must be exact, because JPEG stores none
    // and the loader has to fill in 1.
    ASSERT_NEAR (v.x, 0.8f, 3 / 255.0f); ASSERT_NEAR (v.y, 0.4f, 3 / 255.0f); ASSERT_NEAR (v.z, 0.2f, 3 / 255.0f);
    ASSERT_EQ (v.w, 1.0f);
  }
  // Forced sRGB names the same bytes as sRGB; ignoring sRGB wins over it.
  ScratchImage marked;
  ASSERT_EQ (LoadFromWICMemory (jpeg.data (), jpeg.size (), WIC_FLAGS_FORCE_SRGB, nullptr, marked), S_OK);
  EXPECT_EQ (marked.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
  // Only the format name may change. As one image came from memory and the other from a file, this
  // also shows that both paths decode alike.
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
  // Bytes 0 to 32 (signature and header chunk) and the 12 bytes of the closing chunk stay whole.
  // The size still reads as 3 x 2, so the failure has to come from the damaged data between them.
  for (size_t i = 40; i < corrupt.size () - 12; ++i)
    corrupt [i] ^= 0x5A;
  // Thirty bytes reach past the size fields but end inside the header chunk's checksum, which
  // takes bytes 29 to 32.
  const bytes_t cut (png.begin (), png.begin () + 30);
  // A header claiming 30000 x 30000 in a file of a few dozen bytes.
  bytes_t huge = png;
  // Width starts at offset 16 and height at 20, high byte first: 0x7530 is 30000.
  for (size_t at : { size_t (16), size_t (20) })
  {
    huge [at] = 0; huge [at + 1] = 0; huge [at + 2] = 0x75; huge [at + 3] = 0x30;
  }
  // A PNG checksum covers the chunk's type and data, here 4 + 13 = 17 bytes from offset 12, and is
  // stored high byte first at 29. Without the new value the file could be turned down for its
  // checksum and the claimed size would go untested.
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
    // Made afresh for each case. Its width of 1 matches none of the inputs, so a partly loaded
    // image would show.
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
  // A copy of the encoder's output, since the bytes are edited in place below.
  std::vector<uint8_t> jpeg (p, p + blob.GetBufferSize ());
  ov_image_header_s header = OV_Image_JPEGHeader (jpeg.data (), jpeg.size ());
  ASSERT_EQ (header.state, OV_IMAGE_HEADER_SIZED);
  EXPECT_EQ (header.width, 8u);
  EXPECT_EQ (header.height, 8u);
  // Looks for the baseline frame marker FF C0. After it come a 2-byte length, the precision, then
  // height at i + 5 and width at i + 7. The bound of i + 9 keeps the writes inside the file.
  for (size_t i = 2; i + 9 < jpeg.size (); ++i)
    if (jpeg [i] == 0xFF && jpeg [i + 1] == 0xC0)
    {
      // 65500 is 0xFFDC, so FF goes into both high bytes and DC into both low ones.
      jpeg [i + 5] = jpeg [i + 7] = uint8_t (65500 >> 8);
      jpeg [i + 6] = jpeg [i + 8] = uint8_t (65500 & 0xFF);
      break;
    }
  // Read again to show that the edit hit the real frame header. Otherwise the refusals below could
  // have another cause.
  header = OV_Image_JPEGHeader (jpeg.data (), jpeg.size ());
  ASSERT_EQ (header.state, OV_IMAGE_HEADER_SIZED);
  EXPECT_EQ (header.width, 65500u);
  EXPECT_EQ (header.height, 65500u);

  // Signature and header chunk only: 00 01 00 00 is a width of 65536, 00 00 40 00 a height of
  // 16384. Direct3D 11 textures end at 16384, so the width alone is too large. The checksum is
  // left at zero, and the size must be reported all the same.
  std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 1, 0, 0, 0, 0, 0x40, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0 };
  header = OV_Image_PNGHeader (png.data (), png.size ());
  ASSERT_EQ (header.state, OV_IMAGE_HEADER_SIZED);
  EXPECT_EQ (header.width, 65536u);
  EXPECT_EQ (header.height, 16384u);
  // Twenty bytes end right after the width, before any of the height.
  EXPECT_EQ (OV_Image_PNGHeader (png.data (), 20).state, OV_IMAGE_HEADER_CUT) << "too short for the header";
  EXPECT_EQ (OV_Image_JPEGHeader (png.data (), png.size ()).state, OV_IMAGE_HEADER_NONE) << "not a JPEG";

  const ovtest::TempDir dir (L"ov-claims");
  for (const std::vector<uint8_t>* bytes : { &jpeg, &png })
  {
    ScratchImage kept = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 0, 0, 1 } });
    EXPECT_EQ (LoadFromWICMemory (bytes->data (), bytes->size (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    const std::wstring path = dir / (bytes == &jpeg ? L"claims.jpg" : L"claims.png");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // it is loaded.
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes->data ()),
                                                           std::streamsize (bytes->size ()));
    EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    EXPECT_EQ (kept.GetMetadata ().width, 1u) << "the image is kept";
  }
}

namespace
{
  // The resident high-water mark of this process, which a system decoder's buffers raise
  // too (they are no allocations of this program's own).
  uint64_t ResidentPeak (void) { return ovtest::PeakMemory (GetCurrentProcess ()).resident_peak; }
}

// Headers the system's JPEG decoder reads past: stray bytes before a marker, RST and TEM
// markers (no length), fill bytes.  Each claim of 65500 x 65500 is refused before a system
// decoder is made, from memory and from a file, as is a JPEG whose frame header is missing
// or cut; none raises the process's resident high-water mark by more than the clean file
// does (the decoder made for one of them takes gigabytes).  The same edits of an 8 x 8 file
// still decode.
TEST (OvImageWICLoad, HeadersTheSystemDecoderReadsPastAreReadToo)
{
  const ScratchImage grey = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, std::vector<XMVECTOR> (64, XMVECTOR { 0.5f, 0.5f, 0.5f, 1 }));
  const bytes_t clean = Encode (*grey.GetImage (0, 0, 0), GUID_ContainerFormatJpeg);
  const bytes_t claim = ovtest::JpegClaiming (clean, 65500, 65500);
  // An empty result from these helpers would make every refusal below pass for the wrong reason,
  // so it ends the test here.
  ASSERT_FALSE (claim.empty ());
  const size_t frame = ovtest::JpegMarkerAt (clean, 0xC0);
  ASSERT_NE (frame, size_t (-1));
  // Each edit is a function and not a ready file, because it is applied twice: to the clean 8 x 8
  // file and to the one with the huge claim.
  struct edit_s { const char* why; std::function<bytes_t (const bytes_t&)> edit; };
  const edit_s edits [] = {
    { "as written", [] (const bytes_t& b) { return b; } },
    { "a stray byte before the frame header", [] (const bytes_t& b) { return ovtest::JpegInsertBefore (b, 0xC0, { 0x00 }); } },
    { "two stray bytes before the quantisation table",
      [] (const bytes_t& b) { return ovtest::JpegInsertBefore (b, 0xDB, { 0x12, 0x34 }); } },
    { "stray bytes right after SOI", [] (const bytes_t& b) {
        // Two bytes in is just past the start marker, so the file still begins as a JPEG.
        bytes_t out = b;
        out.insert (out.begin () + 2, { 0x01, 0x02, 0x03 });
        return out; } },
    { "RST0 before the frame header", [] (const bytes_t& b) { return ovtest::JpegInsertBefore (b, 0xC0, { 0xFF, 0xD0 }); } },
    { "TEM before the frame header", [] (const bytes_t& b) { return ovtest::JpegInsertBefore (b, 0xC0, { 0xFF, 0x01 }); } },
    { "fill bytes and a stuffed zero before the frame header",
      [] (const bytes_t& b) { return ovtest::JpegInsertBefore (b, 0xC0, { 0xFF, 0x00, 0xFF, 0xFF }); } },
  };
  const ovtest::TempDir dir (L"ov-read-past");
  const std::wstring path = dir / L"edited.jpg";
  // One path serves all the cases, so the old contents are truncated. The stream closes with the
  // statement, and the next load sees the whole file.
  auto writeFile = [&] (const bytes_t& b) {
    std::ofstream (path.c_str (), std::ios::binary | std::ios::trunc)
      .write (reinterpret_cast<const char*> (b.data ()), std::streamsize (b.size ()));
  };

  // The clean claim first: what a refusal costs.
  ScratchImage kept = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 0, 0, 1 } });
  // One refusal is run before the first reading, so whatever it costs in memory is already part of
  // the baseline.
  EXPECT_EQ (LoadFromWICMemory (claim.data (), claim.size (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
  // A high-water mark never falls, so one more reading after all the edits is enough to show a
  // large buffer, even one freed long before.
  const uint64_t before = ResidentPeak ();
  for (const edit_s& e : edits)
  {
    SCOPED_TRACE (e.why);
    // The same edit on both files. They differ only in the claimed size, so the claim alone
    // explains why one is refused and the other decodes.
    const bytes_t small = e.edit (clean), huge = e.edit (claim);
    ASSERT_FALSE (small.empty ());
    ASSERT_FALSE (huge.empty ());
    EXPECT_EQ (LoadFromWICMemory (huge.data (), huge.size (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    writeFile (huge);
    EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    EXPECT_EQ (kept.GetMetadata ().width, 1u) << "the image is kept";

    ScratchImage image;
    // Were this to fail, the refusal above would say nothing about size: the stray bytes
    // themselves might be what stops the load.
    EXPECT_EQ (LoadFromWICMemory (small.data (), small.size (), WIC_FLAGS_NONE, nullptr, image), S_OK)
      << "the decoder reads past the same bytes";
    EXPECT_EQ (image.GetMetadata ().width, 8u);
    writeFile (small);
    EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, image), S_OK);
  }
  // No frame header, or one cut short: no size, so no decoder.
  const bytes_t noFrame = ovtest::JpegWithout (clean, 0xC0);
  ASSERT_FALSE (noFrame.empty ());
  // Keeps six bytes from the marker's position on, too few to hold both dimensions.
  const bytes_t cutFrame (clean.begin (), clean.begin () + std::ptrdiff_t (frame + 6));
  for (const bytes_t* b : { &noFrame, &cutFrame })
  {
    SCOPED_TRACE (b == &noFrame ? "no frame header" : "the frame header cut");
    // Both inputs come from the harmless 8 x 8 file, so they are refused for having no readable
    // size and not for a large one.
    EXPECT_EQ (LoadFromWICMemory (b->data (), b->size (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
    writeFile (*b);
    EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, kept), E_INVALIDARG);
  }
  const uint64_t after = ResidentPeak ();
  std::printf ("resident high-water mark: %.1f MiB after the clean claim, %.1f MiB after the edits\n",
               double (before) / 1048576.0, double (after) / 1048576.0);
  EXPECT_GT (before, 0u) << "the high-water mark is read";
  // 64 MiB leaves room for the small decodes in the loop. A buffer for 65500 x 65500 takes about 4
  // GiB at one byte a pixel, far beyond that, so the two can't be confused.
  EXPECT_LT (after, before + (64u << 20)) << "no decoder sized by a claim";
}

// A JPEG whose segments before its frame header run past the first 64 KiB (an Exif
// thumbnail, ICC and XMP segments of 64 KiB each) is read from its file as far as its frame
// header, and decodes.
TEST (OvImageWICLoad, AFrameHeaderAfterLargeSegmentsIsFoundInTheFile)
{
  const ScratchImage grey = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, std::vector<XMVECTOR> (64, XMVECTOR { 0.5f, 0.5f, 0.5f, 1 }));
  const bytes_t clean = Encode (*grey.GetImage (0, 0, 0), GUID_ContainerFormatJpeg);
  // Only the two bytes of the start marker. The rest of the clean file follows after the inserted
  // segments.
  bytes_t jpeg (clean.begin (), clean.begin () + 2);
  for (int i = 0; i < 4; ++i)
  {
    // An application segment with the largest length, 0xFFFF. The length counts its own two bytes,
    // which leaves 65533 for the payload. Four segments of 65537 bytes put 262148 bytes ahead of
    // the original ones.
    jpeg.insert (jpeg.end (), { 0xFF, 0xE1, 0xFF, 0xFF });
    // The filler contains no 0xFF, so nothing inside a segment can be taken for a marker.
    jpeg.insert (jpeg.end (), 65533, uint8_t ('x'));
  }
  jpeg.insert (jpeg.end (), clean.begin () + 2, clean.end ());
  const ovtest::TempDir dir (L"ov-large-segments");
  const std::wstring path = dir / L"large.jpg";
  std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (jpeg.data ()),
                                                         std::streamsize (jpeg.size ()));
  ScratchImage image;
  // A reader that looked only at the first 64 KiB would find no frame header and refuse the file,
  // as it refuses one without a frame header in the test above.
  EXPECT_EQ (LoadFromWICFile (path.c_str (), WIC_FLAGS_NONE, nullptr, image), S_OK);
  EXPECT_EQ (image.GetMetadata ().width, 8u);
  // The same bytes from memory, where the whole file is at hand from the start.
  EXPECT_EQ (LoadFromWICMemory (jpeg.data (), jpeg.size (), WIC_FLAGS_NONE, nullptr, image), S_OK);
}
