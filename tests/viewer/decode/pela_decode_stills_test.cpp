// The dispatcher with the still decoders of this folder's other tests, on a real device:
// block-compressed DDS thumbnails, Photoshop documents and their failure toast, and the
// JPEG thumbnail and quick-preview paths.
#include <gtest/gtest.h>

#include "viewer/decode/pela_decode_test_source.h"
#include "decode/pela_decode.h"

#include "harness/log_capture.h"
#include "pela_jpeg_builder.h"

#include <utility/ov_image/ov_image.h>

#include <d3d11.h>
#include <objbase.h>

#include <fstream>
#include <string>

using namespace pela_test;

namespace
{
  // This is a reference to the shared slot behind DecodeTestDevice, not a copy of the pointer, so
  // what the fixture assigns here is seen by whatever else reads that slot.
  ID3D11Device*&             s_stillsDevice = pela_test::DecodeTestDevice ();
  const PELA_DecodeSource_s& kStillsSource  = pela_test::DecodeTestSource ();

  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before the path is handed back. GetTempPathW ends its result with a backslash, which is
  // why the name is appended directly.
  std::wstring WriteStill (const wchar_t* name, const bytes_t& bytes)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::wstring path = std::wstring (dir) + name;
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
    return path;
  }

  // Copies the blob, so the bytes outlive it and can be cut or rewritten freely.
  bytes_t BlobBytes (const DirectX::Blob& blob)
  {
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  class PelaDecodeStills : public ::testing::Test
  {
  protected:
    // The device is made once for the suite, before the source is installed. A failure to make it
    // shows in SetUp, where the fatal assertion keeps the test body from running.
    static void SetUpTestSuite (void)
    {
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      s_stillsDevice = pela_test::MakeDecodeTestDevice ();
      PELA_SetDecodeSource (&kStillsSource);
    }
    // The source is taken out before the device is released, and the shared slot is cleared last
    // so that it does not keep a dangling pointer.
    static void TearDownTestSuite (void)
    {
      PELA_SetDecodeSource (nullptr);
      if (s_stillsDevice != nullptr)
        s_stillsDevice->Release ();
      s_stillsDevice = nullptr;
    }
    void SetUp (void) override { ASSERT_NE (s_stillsDevice, nullptr) << "a Direct3D 11 device"; }

    // The request is taken by value because its path is overwritten here. Callers that don't look
    // at toasts pass none, and a local list takes them; the null last argument asks for no side
    // thumbnail.
    bool Decode (const wchar_t* name, const bytes_t& bytes, image_s& image, PELA_DecodeRequest request,
                 std::vector<ImGuiToast>* toasts = nullptr)
    {
      request.path = WriteStill (name, bytes);
      std::vector<ImGuiToast> own;
      return PELA_Image_Decode (request, image, toasts != nullptr ? *toasts : own, nullptr);
    }
    // Gives back the references the record holds. Null members are skipped, so it also works on a
    // record whose decode failed, and clearing them makes a second call harmless.
    static void Drop (image_s& image)
    {
      for (IUnknown* v : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_uav),
                           static_cast<IUnknown*> (image.analysis_srv) })
        if (v != nullptr)
          v->Release ();
      image.srv = nullptr; image.analysis_uav = nullptr; image.analysis_srv = nullptr;
    }
  };

  PELA_DecodeRequest Thumbnail (uint64_t edge, bool quick = false)
  {
    PELA_DecodeRequest r;
    r.thumbnail_only = true;
    r.thumbnail_size = edge;
    r.quick_only     = quick;
    return r;
  }
}

TEST_F (PelaDecodeStills, BlockCompressedTexturesGetThumbnails)
{
  // The four formats cover different decompression results: plain 8-bit colour, unsigned half
  // floats, an sRGB variant and signed two-channel data.
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC5_SNORM })
  {
    DirectX::ScratchImage blocks;
    ASSERT_EQ (blocks.Initialize2D (fmt, 256, 128, 1, 1), S_OK);
    // The blocks are arbitrary bytes (7, 20, 33 and so on, wrapping at 256), since the test checks
    // sizes and log lines, not colours.
    for (size_t i = 0; i < blocks.GetPixelsSize (); ++i)
      blocks.GetPixels () [i] = uint8_t (i * 13 + 7);
    DirectX::Blob blob;
    ASSERT_EQ (DirectX::SaveToDDSMemory (*blocks.GetImage (0, 0, 0), DirectX::DDS_FLAGS_NONE, blob), S_OK);
    image_s image;
    ovtest::LogCapture log;
    ASSERT_TRUE (Decode (L"pds_bc.dds", BlobBytes (blob), image, Thumbnail (64))) << int (fmt);
    // The longer side is brought to 64 and the ratio kept: 256 x 128 scaled by 1/4 gives 64 x 32,
    // while full_size still tells the size in the file.
    EXPECT_EQ (image.width, 64.0f) << int (fmt);
    EXPECT_EQ (image.height, 32.0f) << int (fmt);
    EXPECT_EQ (image.full_size.x, 256.0f);
    EXPECT_TRUE (log.has ("Made a thumbnail (64x32)")) << int (fmt);
    EXPECT_FALSE (log.has ("Could not decompress the image to scale it"));
    Drop (image);
  }
}

TEST_F (PelaDecodeStills, PhotoshopDocumentsAndTheirReasons)
{
  // A 4 x 2 RGB document, raw, with its composite.
  const bytes_t psd = SmallPhotoshopDocument ();
  {
    image_s image;
    ASSERT_TRUE (Decode (L"pds_doc.psd", psd, image, PELA_DecodeRequest ()));
    EXPECT_EQ (image.width, 4.0f);
    EXPECT_STREQ (image.color_source.container, "PSD");
    Drop (image);
  }
  {
    // The composite is the last section of a Photoshop document, so dropping five bytes from the
    // end leaves the header readable and the failure falls in the image data.
    bytes_t cut (psd.begin (), psd.end () - 5);
    image_s image;
    std::vector<ImGuiToast> toasts;
    ovtest::LogCapture log;
    EXPECT_FALSE (Decode (L"pds_cut.psd", cut, image, PELA_DecodeRequest (), &toasts));
    EXPECT_TRUE (log.has ("[Image Processing] Could not read the Photoshop document: truncated image data"));
    // Fatal, because the lines below index the first toast.
    ASSERT_EQ (toasts.size (), 1u);
    EXPECT_EQ (toasts [0].kind, uint8_t (3));
    EXPECT_EQ (toasts [0].dismissMs, 10000);
    EXPECT_STREQ (toasts [0].title, "Could not read the Photoshop document");
    EXPECT_STREQ (toasts [0].content, "truncated image data");
  }
}

TEST_F (PelaDecodeStills, JpegThumbnailsAndQuickPreviews)
{
  {
    // A progressive 4000 x 3000 JPEG: the quick preview; 3000 x 2000: none.
    progressive_jpeg_s big;
    // The size is that of the file, not the preview: full_size must give 4000 x 3000 even though
    // the picture made is 256 wide.
    big.width = 4000; big.height = 3000;
    image_s image;
    ASSERT_TRUE (Decode (L"pds_big.jpg", big.Bytes (), image, Thumbnail (256, true)));
    EXPECT_EQ (image.full_size.x, 4000.0f);
    EXPECT_EQ (image.full_size.y, 3000.0f);
    EXPECT_EQ (image.width, 256.0f);
    Drop (image);
    progressive_jpeg_s mid;
    mid.width = 3000; mid.height = 2000;
    image_s other;
    EXPECT_FALSE (Decode (L"pds_mid.jpg", mid.Bytes (), other, Thumbnail (256, true)));
  }
  {
    // A baseline 3000 x 2000 JPEG thumbnail through the scaled WIC decode.
    DirectX::ScratchImage img;
    // One flat value is enough here because only dimensions are compared. At an edge of 128 the
    // height is 2000 * 128 / 3000 = 85.33, expected as 85.
    ASSERT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 3000, 2000, 1, 1), S_OK);
    std::memset (img.GetPixels (), 0x60, img.GetPixelsSize ());
    DirectX::Blob blob;
    ASSERT_EQ (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatJpeg, blob), S_OK);
    image_s image;
    ASSERT_TRUE (Decode (L"pds_base.jpg", BlobBytes (blob), image, Thumbnail (128)));
    EXPECT_EQ (image.width, 128.0f);
    EXPECT_EQ (image.height, 85.0f);
    EXPECT_EQ (image.full_size.x, 3000.0f);
    EXPECT_EQ (image.full_size.y, 2000.0f);
    Drop (image);
  }
  {
    // A full decode of a progressive JPEG goes through stb_image.
    progressive_jpeg_s j;
    j.width = 64; j.height = 48;
    image_s image;
    // The expected line is matched up to "in " because the time that follows differs between runs.
    ovtest::LogCapture log;
    ASSERT_TRUE (Decode (L"pds_prog.jpg", j.Bytes (), image, PELA_DecodeRequest ()));
    EXPECT_TRUE (log.has ("Decoded a progressive JPEG (64x48) with stb_image in "));
    EXPECT_EQ (image.width, 64.0f);
    Drop (image);
  }
}
