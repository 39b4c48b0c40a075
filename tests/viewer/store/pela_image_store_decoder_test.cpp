// The image store over the viewer's own decoder (not the scripted one): a real PNG is
// shown while its neighbours are a truncated PNG, a 0-byte file and a DDS claiming far
// more pixels than it holds, each preloaded and thumbnailed on worker threads.
#include "harness/viewer/pela_store_fixture.h"

#include "decode/pela_decode.h"

#include <utility/ov_image/ov_image.h>

using namespace storetest;

namespace
{
  // Atomic because decodes are counted on worker threads while the test thread reads the total.
  std::atomic<int> s_decodes { 0 };

  // Counts before forwarding, so a decode that fails is counted like one that succeeds; that is
  // what lets the test notice a retry.
  bool CountedDecode (const PELA_DecodeRequest& request, image_s& image, std::vector<ImGuiToast>& toasts, image_s* thumbnail)
  {
    s_decodes++;
    return PELA_Image_Decode (request, image, toasts, thumbnail);
  }

  // Positional entries: the decode goes to the viewer's own code and the key is the store's own,
  // while thread creation, the animation test, the byte count and the wake-up stay the fixture's.
  const PELA_ImageStoreSystem_s kRealDecoder = {
    CountedDecode, FakeCreateThread, PELA_ImageStore::key_s::Of, FakeIsAnimated, FakeBytes, FakeWake,
  };

  // Gives an empty string when either DirectXTex call fails, which the test asserts against before
  // writing any file.
  std::string Png (size_t w, size_t h)
  {
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1)))
      return { };
    std::memset (img.GetPixels (), 0xC0, img.GetPixelsSize ());
    DirectX::Blob blob;
    if (FAILED (DirectX::SaveToWICMemory (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob)))
      return { };
    return std::string (static_cast<const char*> (blob.GetBufferPointer ()), blob.GetBufferSize ());
  }

  // A DX10 DDS header claiming 65536 x 65536 RGBA8 with 17 mips, in 200 bytes.
  std::string HostileDds (void)
  {
    // The string starts zeroed, so only the non-zero header fields are put. Each goes in
    // little-endian: 65536 becomes the bytes 00 00 01 00.
    std::string b (200, '\0');
    auto put = [&] (size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = char (uint8_t (v >> (8 * i))); };
    std::memcpy (b.data (), "DDS ", 4);
    // The top level alone would need 65536 x 65536 x 4 bytes, 16 GiB, while only 200 - 148 = 52
    // bytes follow the headers. 17 mips is the full chain from 65536 down to 1.
    put (4, 124); put (8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000); put (12, 65536); put (16, 65536);
    put (28, 17); put (76, 32); put (80, 0x4); std::memcpy (b.data () + 84, "DX10", 4); put (108, 0x1000);
    put (128, 28); put (132, 3); put (140, 1);
    return b;
  }

  // Streamed into assertions, so the text is built only when one of them fails.
  std::string Joined (ovtest::LogCapture& log)
  {
    std::string all;
    for (const std::string& line : log.messages ())
      all += line + "\n";
    return all;
  }

  class StoreOverDecoder : public StoreTest
  {
  protected:
    // A missing device is a fatal failure here, so the test body is not run: it checks a real
    // texture. COM is needed on this thread too, since Png () encodes through WIC.
    void SetUp (void) override
    {
      StoreTest::SetUp ();
      ASSERT_NE (script_s::Get ().device, nullptr) << "a Direct3D 11 device";
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      PELA_SetImageStoreSystem (&kRealDecoder);
      PELA_SetDecodeSource (&kRealSource);
      s_decodes = 0;
    }
    // The decode source is cleared last, so it is still set while the base class tears down.
    void TearDown (void) override
    {
      StoreTest::TearDown ();
      PELA_SetDecodeSource (nullptr);
    }
  };
}

TEST_F (StoreOverDecoder, DamagedNeighboursFailOnceAndTheShownImageStays)
{
  const std::string png = Png (64, 48);
  ASSERT_FALSE (png.empty ());
  Write (L"a.png", png);
  // 60 bytes reach past the signature and the IHDR chunk (8 + 25 bytes), so the file still
  // presents itself as a 64 x 48 PNG and fails only later.
  Write (L"broken.png", png.substr (0, 60));
  Write (L"empty.jpg", "");
  Write (L"huge.dds", HostileDds ());

  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png")) << Joined (log);
  EXPECT_TRUE (success);
  EXPECT_NE (shown.srv, nullptr);
  EXPECT_EQ (shown.width, 64.0f);
  EXPECT_EQ (shown.height, 48.0f);

  neighboursOf = P (L"a.png");
  // The next and the previous are preloaded and thumbnailed; the third only thumbnailed.
  neighbours = { P (L"broken.png"), P (L"empty.jpg"), P (L"huge.dds") };
  // The two counts differ because huge.dds, third in the list, gets no preload and so cannot enter
  // not_kept.
  ASSERT_TRUE (Frames ([&] { return S ().failed_thumbnails.size () == 3 && S ().not_kept.size () == 2; }))
    << S ().failed_thumbnails.size () << " failed thumbnails, " << S ().not_kept.size () << " not kept\n" << Joined (log);
  EXPECT_TRUE (log.has ("Decoding with WIC as stb_image failed with:")) << "the truncated PNG";
  EXPECT_TRUE (log.has ("Detected an image/vnd-ms.dds image")) << "the hostile DDS reached its decoder";

  // Taken once all the failures are in. The 30 rounds then set the same list again, and a single
  // retry would raise the count.
  const int decodes = s_decodes.load ();
  for (int i = 0; i < 30; ++i)
  {
    bool ok = false;
    if (S ().TakeResult (shown, ok))
      handed.push_back (NameOf (shown.file.path));
    S ().SetNeighbours (neighboursOf, neighbours, true, true);
  }
  EXPECT_EQ (s_decodes.load (), decodes) << "not tried again until the list changes";
  EXPECT_EQ (NameOf (shown.file.path), L"a.png");
  EXPECT_NE (shown.srv, nullptr) << "the shown image keeps its texture";
  neighboursOf.clear ();
  EXPECT_TRUE (Idle ());
}
