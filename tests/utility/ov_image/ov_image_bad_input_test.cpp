// Damaged and hostile files through the launcher's readers: each is refused (or, where the
// file is sound but large in its claims, read for what it really holds), nothing faults,
// and what the readers allocate is bounded by the bytes present, never by what a header
// claims.  The allocation counter sees the layer's own code, stb_image and libwebp.
#include <gtest/gtest.h>

#include "harness/alloc_counter.h"
#include "harness/harness.h"
#include "harness/pela_image_test_bytes.h"

#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_load.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_image/ov_image_wic.h"

#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using namespace pela_test;
using namespace DirectX;

namespace
{
  // Puts the bytes into a file of the given name in the temporary directory and returns its full
  // path. GetTempPathW ends its result with a backslash, so the name can be appended directly. A
  // file of the same name is replaced, so each case uses a name of its own.
  std::wstring Write (const wchar_t* name, const bytes_t& bytes)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::wstring path = std::wstring (dir) + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens the path.
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()),
                                                           std::streamsize (bytes.size ()));
    return path;
  }

  // Encodes a w x h RGBA8 image with WIC into the given container and returns the file's bytes.
  // The result is copied out because the blob frees its memory on return.
  bytes_t Encoded (const GUID& container, size_t w, size_t h)
  {
    ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1), S_OK);
    uint8_t* p = img.GetPixels ();
    // A byte ramp that wraps at 256 (0, 7, 14 and so on), so that the encoder gets varied data and
    // not one flat colour.
    for (size_t i = 0; i < img.GetPixelsSize (); ++i)
      p [i] = uint8_t (i * 7);
    Blob blob;
    EXPECT_EQ (SaveToWICMemory (*img.GetImage (0, 0, 0), WIC_FLAGS_NONE, container, blob), S_OK);
    const uint8_t* b = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    return bytes_t (b, b + blob.GetBufferSize ());
  }

  // A PNG whose IHDR claims w x h over a few hundred bytes of image data.
  bytes_t ClaimingPng (uint32_t w, uint32_t h, size_t dataBytes)
  {
    // dataBytes is counted before zlib wraps it. The header's 8 and 6 mean 8 bits per channel and
    // RGBA, so 30000 x 30000 claims 3.6 billion bytes of pixels.
    bytes_t p = PngSignature ();
    Append (p, Ihdr (w, h, 8, 6));
    Append (p, PngChunk ("IDAT", Zlib (bytes_t (dataBytes, 0))));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }

  // A DX10 DDS header claiming w x h RGBA8 with mips, padded to total bytes.
  bytes_t ClaimingDds (uint32_t w, uint32_t h, uint32_t mips, size_t total)
  {
    bytes_t b (total, 0);
    // Stores v at byte offset at, low byte first, as DDS fields are. There is no bounds check:
    // total must cover the last field, which ends at byte 144.
    auto put = [&] (size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = uint8_t (v >> (8 * i)); };
    std::memcpy (b.data (), "DDS ", 4);
    // Height comes before width in a DDS header. The magic, the 124-byte header and the 20-byte
    // DX10 extension take 148 bytes, so a file of 200 bytes has 52 left for pixels.
    put (4, 124); put (8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000); put (12, h); put (16, w);
    put (28, mips); put (76, 32); put (80, 0x4); std::memcpy (b.data () + 84, "DX10", 4); put (108, 0x1000);
    put (128, 28); put (132, 3); put (140, 1);
    return b;
  }

  // An APNG with an acTL claiming `claimed` frames and `real` 1 x 1 frames.
  bytes_t ClaimingApng (uint32_t claimed, int real)
  {
    auto chunk = [] (bytes_t& png, const char* type, const bytes_t& data) { _AppendPNGChunk (png, type, data.data (), data.size ()); };
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, 1); Put32 (ihdr, 1);
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    chunk (png, "IHDR", ihdr);
    bytes_t actl;
    Put32 (actl, claimed); Put32 (actl, 0);
    chunk (png, "acTL", actl);
    // One row of a 1 x 1 RGBA image: the filter byte 0, then four channel bytes. Each frame reuses
    // it.
    const bytes_t pixels = Zlib ({ 0, 0x11, 0x22, 0x33, 0xFF });
    // fcTL and fdAT chunks share one sequence counter, while IDAT carries no number. With two real
    // frames the order is fcTL 0, IDAT, fcTL 1, fdAT 2.
    uint32_t seq = 0;
    for (int i = 0; i < real; ++i)
    {
      bytes_t fctl;
      // Sequence number, width, height, x and y; after them a delay of 1/10 second, then dispose
      // and blend, both 0.
      Put32 (fctl, seq++); Put32 (fctl, 1); Put32 (fctl, 1); Put32 (fctl, 0); Put32 (fctl, 0);
      Put16 (fctl, 1); Put16 (fctl, 10);
      fctl.insert (fctl.end (), { 0, 0 });
      chunk (png, "fcTL", fctl);
      if (i == 0)
        chunk (png, "IDAT", pixels);
      else
      {
        bytes_t fdat;
        Put32 (fdat, seq++);
        Append (fdat, pixels);
        chunk (png, "fdAT", fdat);
      }
    }
    chunk (png, "IEND", { });
    return png;
  }

  // An APNG of canvas w x h whose first frame covers it and whose data inflates to 64
  // bytes; its second frame is 1 x 1.
  bytes_t ShortRowsApng (uint32_t w, uint32_t h)
  {
    auto chunk = [] (bytes_t& png, const char* type, const bytes_t& data) { _AppendPNGChunk (png, type, data.data (), data.size ()); };
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, w); Put32 (ihdr, h);
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    chunk (png, "IHDR", ihdr);
    bytes_t actl;
    Put32 (actl, 2); Put32 (actl, 0);
    chunk (png, "acTL", actl);
    for (uint32_t i = 0; i < 2; ++i)
    {
      bytes_t fctl;
      Put32 (fctl, 2 * i); Put32 (fctl, i == 0 ? w : 1); Put32 (fctl, i == 0 ? h : 1); Put32 (fctl, 0); Put32 (fctl, 0);
      Put16 (fctl, 1); Put16 (fctl, 10);
      fctl.insert (fctl.end (), { 0, 0 });
      chunk (png, "fcTL", fctl);
      // A row of 16384 RGBA pixels needs 1 + 4 * 16384 = 65537 bytes, so the first frame's 64
      // bytes do not fill even one row. The second frame gets its complete row of five bytes.
      const bytes_t rows = Zlib (i == 0 ? bytes_t (64, 0) : bytes_t { 0, 1, 2, 3, 4 });
      if (i == 0)
        chunk (png, "IDAT", rows);
      else
      {
        bytes_t fdat;
        Put32 (fdat, 2 * i + 1);
        Append (fdat, rows);
        chunk (png, "fdAT", fdat);
      }
    }
    chunk (png, "IEND", { });
    return png;
  }

  // An animated WebP whose ANIM chunk is cut to 2 of its 6 bytes.
  bytes_t BrokenAnimWebP (void)
  {
    bytes_t body;
    // The flags announce animation and alpha, so a reader is led to expect a valid ANIM chunk
    // next.
    PutRiffChunk (body, "VP8X", Vp8x (0x02 | 0x10, 4, 4));
    PutRiffChunk (body, "ANIM", { 0, 0 });
    const bytes_t still = StillWebP (4, 4, 0xFF0000FFu);
    bytes_t anmf;
    // X, y, width, height and duration, each in 24 bits. The sizes are stored less one, so 3 means
    // 4 pixels; the frame lasts 50 ms.
    PutLE24 (anmf, 0); PutLE24 (anmf, 0); PutLE24 (anmf, 3); PutLE24 (anmf, 3); PutLE24 (anmf, 50);
    anmf.push_back (0x02);
    // Skips the still's 12-byte RIFF/WEBP header, because an ANMF chunk holds the image chunks
    // directly.
    anmf.insert (anmf.end (), still.begin () + 12, still.end ());
    PutRiffChunk (body, "ANMF", anmf);
    return Riff (body);
  }

  // Takes the bytes through a real file and FastTextureLoading, and turns its yes or no into S_OK
  // or E_FAIL. The particular reason for a failure is therefore not visible to the cases.
  HRESULT LoadFile (const wchar_t* name, const bytes_t& bytes)
  {
    const std::wstring path = Write (name, bytes);
    ScratchImage image;
    TexMetadata  metadata;
    const HRESULT hr = FastTextureLoading (path.c_str (), metadata, image) ? S_OK : E_FAIL;
    if (FAILED (hr))
    {
      EXPECT_EQ (image.GetPixelsSize (), 0u) << "a refusal leaves the image empty";
    }
    return hr;
  }
  // Runs a decoder with a callback that accepts each frame, so the decoder is not stopped early,
  // and hands back the decoder's own result.
  int Frames (int (*decode) (const uint8_t*, size_t, const OV_FrameCallback&), const bytes_t& b)
  {
    return decode (b.data (), b.size (), [] (const uint8_t*, uint32_t) { return true; });
  }
}

TEST (OvImageBadInput, RefusedOrReadForWhatIsThereWithinTheBytesPresent)
{
  // Checked first, because without working counters the totals would say nothing and the limits
  // below could pass for the wrong reason.
  ASSERT_TRUE (ovtest::AllocationCountingWorks ()) << "the program is linked with the wrapped allocators";

  bytes_t corrupt = Encoded (GUID_ContainerFormatPng, 32, 32);
  // Flips bits in every third byte from offset 60 to 20 bytes before the end. The signature and
  // IHDR (the first 33 bytes) and the closing IEND chunk (12 bytes) stay intact, so the damage
  // lies between them.
  for (size_t i = 60; i < corrupt.size () - 20; i += 3)
    corrupt [i] ^= 0x5A;
  bytes_t jpeg = Encoded (GUID_ContainerFormatJpeg, 64, 64);
  jpeg.resize (120);   // inside the tables: no frame header, no scan
  bytes_t huge = ClaimingPng (30000, 30000, 600);
  ASSERT_GT (huge.size (), 0u);
  // The max keeps resize from shortening the file if it is already longer than 1 KiB.
  huge.resize (std::max<size_t> (huge.size (), 1024), 0);   // trailing bytes past IEND
  const bytes_t dds      = ClaimingDds (65536, 65536, 17, 200);
  const bytes_t apngOne  = ClaimingApng (0x80000000u, 1);
  const bytes_t apngTwo  = ClaimingApng (0x80000000u, 2);
  const bytes_t gif1001  = Gif (1, 1, 1001);
  const bytes_t webp     = BrokenAnimWebP ();
  const bytes_t apngRows = ShortRowsApng (16384, 16384);
  const bytes_t gifEmpty = GifOf (16384, 16384, { });
  const bytes_t gifZero  = GifOf (0, 0, { { 0, 0, 20000, 1, 1, 0, { 1 } }, { 0, 0, 1, 1, 1, 0, { 2 } } });
  // Parses and then decodes with either compositor. A parse failure gives -2, so a wanted -1 shows
  // that the parser took the file and the compositor gave the refusal.
  auto apngFrames = [] (const bytes_t& png, bool sixteen) {
    apng_info_s info;
    if (! _ParseAPNGFrames (png.data (), png.size (), info))
      return int64_t (-2);
    return int64_t (sixteen ? _DecodeAPNGFrames16 (info, [] (const uint16_t*, uint32_t) { return true; })
                            : _DecodeAPNGFrames8 (info, [] (const uint8_t*, uint32_t) { return true; }));
  };

  struct case_s
  {
    const char*                  why;
    // Points at a buffer declared above, which must outlive the table. Its size sets the
    // allocation limits.
    const bytes_t*               bytes;
    std::function<int64_t ()>    run;      // the reader's result
    int64_t                      want;
  };
  // Booleans become 1 or 0 here: 1 from FAILED is a refusal, while 0 from a parser or info reader
  // is one. The lambdas capture by reference and run only in the loop below.
  const case_s cases [] = {
    { "a corrupt PNG", &corrupt, [&] { return int64_t (FAILED (LoadFile (L"bi_corrupt.png", corrupt))); }, 1 },
    { "a truncated JPEG", &jpeg, [&] { return int64_t (FAILED (LoadFile (L"bi_cut.jpg", jpeg))); }, 1 },
    { "a 30000 x 30000 PNG header over 1 KiB", &huge, [&] { return int64_t (FAILED (LoadFile (L"bi_huge.png", huge))); }, 1 },
    { "the same PNG from memory through WIC", &huge, [&] {
        ScratchImage image;
        return int64_t (FAILED (LoadFromWICMemory (huge.data (), huge.size (), WIC_FLAGS_NONE, nullptr, image)));
      }, 1 },
    { "a DDS claiming 65536 x 65536 with 17 mips in 200 bytes", &dds, [&] {
        ScratchImage image;
        return int64_t (FAILED (LoadFromDDSMemory (dds.data (), dds.size (), DDS_FLAGS_NONE, nullptr, image)));
      }, 1 },
    { "the same DDS read permissively", &dds, [&] {
        ScratchImage image;
        return int64_t (FAILED (LoadFromDDSMemory (dds.data (), dds.size (), DDS_FLAGS_PERMISSIVE, nullptr, image)));
      }, 1 },
    { "an APNG whose acTL claims 2^31 frames and holds one", &apngOne, [&] {
        apng_info_s info;
        return int64_t (_ParseAPNGFrames (apngOne.data (), apngOne.size (), info));
      }, 0 },
    { "an APNG whose acTL claims 2^31 frames and holds two: the two are decoded", &apngTwo, [&] {
        apng_info_s info;
        if (! _ParseAPNGFrames (apngTwo.data (), apngTwo.size (), info))
          return int64_t (-2);
        return int64_t (_DecodeAPNGFrames (info, [] (const uint8_t*, uint32_t) { return true; }));
      }, 2 },
    { "the 1001-frame GIF: counted up to the limit asked", &gif1001, [&] {
        uint32_t w = 0, h = 0, n = 0;
        // The file holds 1001 frames, so a result of 1000 shows that counting stopped at the limit
        // passed in.
        return _GetGIFInfo (gif1001.data (), gif1001.size (), w, h, n, 1000) ? int64_t (n) : int64_t (-2);
      }, 1000 },
    { "the 1001-frame GIF: its frames decoded one canvas at a time", &gif1001,
      [&] { return int64_t (Frames (_DecodeGIFFrames, gif1001)); }, 1001 },
    { "an APNG of 16384 x 16384 whose first frame's data fills 64 bytes of its rows", &apngRows,
      [&] { return apngFrames (apngRows, false); }, -1 },
    { "the same APNG through the 16-bit compositor", &apngRows, [&] { return apngFrames (apngRows, true); }, -1 },
    { "a GIF screen of 16384 x 16384 holding no image", &gifEmpty, [&] { return int64_t (Frames (_DecodeGIFFrames, gifEmpty)); }, -1 },
    { "a GIF screen of 0 x 0 whose first image claims 20000 x 1", &gifZero,
      [&] { return int64_t (Frames (_DecodeGIFFrames, gifZero)); }, -1 },
    { "a broken WebP ANIM chunk: no animation info", &webp, [&] {
        uint32_t w = 0, h = 0, n = 0;
        return int64_t (_GetAnimatedWebPInfo (webp.data (), webp.size (), w, h, n));
      }, 0 },
    { "a broken WebP ANIM chunk: no frames", &webp, [&] { return int64_t (Frames (_DecodeWebPFrames, webp)); }, -1 },
    { "a broken WebP ANIM chunk: no still", &webp, [&] {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> px;
        return int64_t (_DecodeWebPStill (webp.data (), webp.size (), w, h, px));
      }, 0 },
  };
  for (const case_s& c : cases)
  {
    int64_t got = 0;
    ovtest::alloc_totals_s t;
    {
      // Counting covers this inner block alone. The totals are taken before the counter goes out
      // of scope, and the checks with their messages run after it.
      ovtest::AllocationCount count;
      got = c.run ();
      t = count.totals ();
    }
    EXPECT_EQ (got, c.want) << c.why;
    // A reader's own structures (stb_image's decoder state, libwebp's demuxer, a file
    // path) take a few hundred KiB at most; anything sized by a header's claims is far
    // beyond that.
    const uint64_t present = c.bytes->size ();
    // For the 200-byte DDS this allows 262144 + 800 = 262944 bytes in one request, while its
    // claimed top level alone would need 16 GiB.
    EXPECT_LE (t.largest, 256u * 1024 + 4 * present) << c.why << ": the largest single request";
    // A second limit on the sum catches many small requests that would each pass the first. For
    // the same DDS it is 4194304 + 3200 bytes.
    EXPECT_LE (t.bytes, 4u * 1024 * 1024 + 16 * present) << c.why << ": all requests together (" << t.calls << ")";
  }
}
