// JPEG XL and AVIF files whose headers claim the largest size the format can express, with
// empty or truncated data, through the real codec libraries beside the program: each is
// refused at its size query with a line naming the claim (and the file, where the size
// reaches our query), and costs nothing of its size.
#include <gtest/gtest.h>

#include "decode/pela_avif.h"
#include "decode/pela_jxl.h"
#include "harness/viewer/pela_codec_fixtures.h"

#include "harness/alloc_counter.h"
#include "harness/harness.h"
#include "harness/log_capture.h"
#include "output/pela_codecs.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
  // Bits written least significant first, as a JPEG XL codestream reads them.
  struct jxl_bits_s
  {
    std::vector<uint8_t> bytes;
    size_t               used = 0;
    void Put (uint64_t value, int count)
    {
      for (int i = 0; i < count; ++i, ++used)
      {
        if (used % 8 == 0)
          bytes.push_back (0);
        if ((value >> i) & 1)
          bytes.back () |= uint8_t (1u << (used % 8));
      }
    }
  };

  // A JPEG XL codestream whose size header claims 2^30 x 2^30 (the largest: each side is
  // stored less one in at most 30 bits), with default image metadata and no frame.
  std::vector<uint8_t> ClaimingJxlCodestream (void)
  {
    jxl_bits_s b;
    b.Put (0x0AFF, 16);    // signature
    b.Put (0, 1);          // not a small size
    b.Put (3, 2);          // height less one: 30 bits
    b.Put ((1u << 30) - 1, 30);
    b.Put (0, 3);          // no fixed aspect ratio: a width follows
    b.Put (3, 2);
    b.Put ((1u << 30) - 1, 30);
    b.Put (1, 1);          // image metadata: all default
    b.Put (0, 8);          // the first frame's header would start here
    return b.bytes;
  }

  void PutBox (std::vector<uint8_t>& out, const char type [4], const std::vector<uint8_t>& body)
  {
    const uint32_t size = uint32_t (body.size () + 8);
    for (int s = 24; s >= 0; s -= 8)
      out.push_back (uint8_t (size >> s));
    out.insert (out.end (), type, type + 4);
    out.insert (out.end (), body.begin (), body.end ());
  }

  // The same codestream in the container: signature box, file type, codestream box.
  std::vector<uint8_t> ClaimingJxlContainer (void)
  {
    std::vector<uint8_t> out;
    PutBox (out, "JXL ", { 0x0D, 0x0A, 0x87, 0x0A });
    PutBox (out, "ftyp", { 'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' ' });
    PutBox (out, "jxlc", ClaimingJxlCodestream ());
    return out;
  }

#if PELA_HAVE_AVIF_INTERFACE
  // A small AVIF whose image spatial extents then claim width x height, cut after
  // keepMdat bytes of its media data box.
  std::vector<uint8_t> ClaimingAvif (uint32_t width, uint32_t height, size_t keepMdat)
  {
    pela_codec_fixtures::avif_fixture_s f;
    std::vector<uint8_t> b = pela_codec_fixtures::EncodeAVIF (f);
    for (size_t at = 4; at + 20 <= b.size (); ++at)
      if (std::memcmp (b.data () + at, "ispe", 4) == 0)
        for (int i = 0; i < 4; ++i)   // after the box's version and flags
        {
          b [at + 8 + size_t (i)]  = uint8_t (width >> (24 - 8 * i));
          b [at + 12 + size_t (i)] = uint8_t (height >> (24 - 8 * i));
        }
    for (size_t at = 4; at + 8 <= b.size (); ++at)
      if (std::memcmp (b.data () + at, "mdat", 4) == 0)
      {
        b.resize (std::min (b.size (), at + 4 + keepMdat));
        break;
      }
    return b;
  }
#endif
}

TEST (PelaDecodeCodecClaims, TheLargestClaimOfJPEGXLAndAVIFIsRefusedAtItsSizeQuery)
{
  ASSERT_TRUE (ovtest::AllocationCountingWorks ()) << "the program is linked with the wrapped allocators";
  struct case_s
  {
    const char* why; std::vector<uint8_t> bytes; const char* line;   // the line naming the claim
    std::function<bool (const std::vector<uint8_t>&, image_s&)> decodes;
  };
  std::vector<case_s> cases;
  // A codec this build went without: its rows cannot run, which is said at the end.
  std::string missing;
  if (! isJXLDecoderAvailable ())
    missing += " JPEG XL";
  else
  {
    const auto jxl = [] (const std::vector<uint8_t>& b, image_s& image) {
      DirectX::ScratchImage out;
      return _DecodeJXLImage (b.data (), b.size (), image, out);
    };
    const char* line = "Not decoding claiming-file: it claims 1073741824x1073741824 pixels";
    cases.push_back ({ "JPEG XL codestream 2^30 a side, no frame", ClaimingJxlCodestream (), line, jxl });
    cases.push_back ({ "JPEG XL container 2^30 a side, no frame", ClaimingJxlContainer (), line, jxl });
  }
#if PELA_HAVE_AVIF_INTERFACE
  if (! isAVIFCodecAvailable ())
    missing += " AVIF";
  else
  {
    const auto avif = [] (const std::vector<uint8_t>& b, image_s& image) {
      DirectX::ScratchImage out;
      std::vector<ImGuiToast> toasts;
      return _DecodeAVIFImage (b.data (), b.size (), image, out, toasts);
    };
    // libavif's own limits (32768 a side, 16384 x 16384 pixels) refuse the largest claim
    // as it parses, in its own line; the largest they let through reaches our query.
    cases.push_back ({ "AVIF 2^32 - 1 a side, media data cut", ClaimingAvif (0xFFFFFFFFu, 0xFFFFFFFFu, 16),
                       "libavif could not read claiming-file: Item ID [1] dimensions are too large [4294967295x4294967295]",
                       avif });
    cases.push_back ({ "AVIF 32768 x 8192, media data empty", ClaimingAvif (32768, 8192, 0),
                       "Not decoding claiming-file: it claims 32768x8192 pixels", avif });
  }
#else
  missing += " AVIF";
#endif
  for (const case_s& c : cases)
  {
    ASSERT_FALSE (c.bytes.empty ()) << c.why;
    ovtest::LogCapture log;
    image_s image;
    image.file.path_utf8 = "claiming-file";
    {
      ovtest::AllocationCount count;
      EXPECT_FALSE (c.decodes (c.bytes, image)) << c.why;
      EXPECT_LT (count.totals ().bytes, 64 * c.bytes.size () + (1u << 20)) << c.why;
    }
    EXPECT_TRUE (log.has (c.line)) << c.why;
  }
  if (! missing.empty ())
    OV_SKIP_WITHOUT_CODEC ("no" + missing + " library in this build: its rows did not run");
}
