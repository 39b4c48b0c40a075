// The header reads that stand before every system decoder: what a JPEG's markers and a
// PNG's first chunk say of the frame's size, read as the system's decoders read them, and
// which headers no decoder is made for.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/pela_image_test_bytes.h"

#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_header.h"

#include <fstream>
#include <string>
#include <vector>

namespace
{
  using bytes_t = std::vector<uint8_t>;

  // Assembles JPEG and PNG headers from small byte builders and checks the size, state and refusal
  // text that the header reads give for them. The builders return byte vectors that Cat joins, and
  // Jpeg and Png make whole files from them, with openings for misplaced or damaged parts. The
  // tests go from the format readers, through the decision to refuse, to reading from disk. The
  // states separate a known size, a header that stops without one, a file that ends too early and
  // a format that is not recognised.
  bytes_t Cat (std::initializer_list<bytes_t> parts)
  {
    bytes_t out;
    for (const bytes_t& p : parts)
      out.insert (out.end (), p.begin (), p.end ());
    return out;
  }

  using pela_test::Segment;

  // SOI and EOI are bare two-byte markers with no length field, which is why they are not built
  // with Segment.
  const bytes_t kSOI = { 0xFF, 0xD8 };
  const bytes_t kEOI = { 0xFF, 0xD9 };

  bytes_t App (uint8_t n, const char* tag, size_t size)
  {
    // The + 1 keeps the tag's terminating zero as part of the payload.
    bytes_t payload (tag, tag + std::char_traits<char>::length (tag) + 1);
    // size is a minimum: a tag longer than it is kept whole. The filler 0x5A is not 0xFF, so it
    // cannot be mistaken for the start of a marker.
    payload.resize (std::max (payload.size (), size), 0x5A);
    return Segment (uint8_t (0xE0 + n), payload);
  }
  // One table-selector byte of 0, then 64 entries of 1: an 8-bit table with number 0.
  bytes_t Dqt (void) { bytes_t p (65, 1); p [0] = 0; return Segment (0xDB, p); }
  // A selector byte and 16 counts by code length; p [1] = 1 declares one code of length 1, so
  // exactly one symbol byte has to follow.
  bytes_t Dht (void) { bytes_t p (17, 0); p [1] = 1; p.push_back (0); return Segment (0xC4, p); }
  // A frame header of three components.
  bytes_t Sof (uint8_t marker, uint16_t width, uint16_t height)
  {
    // Height precedes width, both high byte first. After the component count of 3 come three bytes
    // each: an id, 0x11 for no subsampling, and quantisation table 0.
    return Segment (marker, { 8, uint8_t (height >> 8), uint8_t (height), uint8_t (width >> 8), uint8_t (width), 3,
                              1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0 });
  }
  // The scan data holds 0xFF 0x00, a stuffed 0xFF that is image data and not a marker.
  bytes_t Sos (void) { return Cat ({ Segment (0xDA, { 1, 1, 0, 0, 63, 0 }), { 0x12, 0x34, 0xFF, 0x00, 0x56 } }); }

  // A baseline file of width x height with its usual segments, something put before the
  // frame header (before) and before the quantisation table (early).
  bytes_t Jpeg (uint16_t width, uint16_t height, const bytes_t& before = { }, const bytes_t& early = { },
                uint8_t sof = 0xC0)
  {
    // early and before both land ahead of the frame header, so a reader has to get past them to
    // find the size.
    return Cat ({ kSOI, App (0, "JFIF", 14), early, Dqt (), before, Sof (sof, width, height), Dht (), Sos (), kEOI });
  }

  bytes_t Png (uint32_t width, uint32_t height, uint32_t length = 13, const char* type = "IHDR")
  {
    // length and type change what the chunk claims, not what follows: 13 data bytes are written
    // either way, so a false length or name is the sole difference from a good header.
    bytes_t b = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    for (uint32_t v : { length })
      for (int i = 3; i >= 0; --i)
        b.push_back (uint8_t (v >> (8 * i)));
    b.insert (b.end (), type, type + 4);
    for (uint32_t v : { width, height })
      for (int i = 3; i >= 0; --i)
        b.push_back (uint8_t (v >> (8 * i)));
    // Bit depth 8, colour type 6 and three zero method bytes complete the 13; the last four zeros
    // stand where the CRC belongs and are not computed, so the size read must not depend on a
    // checksum.
    b.insert (b.end (), { 8, 6, 0, 0, 0, 0, 0, 0, 0 });
    return b;
  }

  // size must not exceed b.size (), or the end iterator would lie outside the vector.
  bytes_t Cut (const bytes_t& b, size_t size) { return bytes_t (b.begin (), b.begin () + std::ptrdiff_t (size)); }

  // A read's answer against a row's: format is the one named for every state but NONE.
  void ExpectHeader (const ov_image_header_s& h, OV_ImageHeader state, uint32_t width, uint32_t height, const char* format)
  {
    EXPECT_EQ (h.state, state);
    EXPECT_EQ (h.width, width);
    EXPECT_EQ (h.height, height);
    // EXPECT_STREQ accepts two null pointers as equal, so NONE is checked to carry no format name
    // at all.
    EXPECT_STREQ (h.format, state == OV_IMAGE_HEADER_NONE ? nullptr : format);
  }
}

TEST (OvImageHeader, JpegMarkersAreWalkedAsTheSystemDecoderWalksThem)
{
  const bytes_t frameOnly = Cat ({ kSOI, Sof (0xC0, 640, 480) });
  // marker is the frame header's second byte, or 0 where none was reached. It is reported even
  // when the size is not: the frame header cut at 8 bytes ends halfway through its height, giving
  // CUT with 0xC0.
  struct case_s { const char* why; bytes_t bytes; OV_ImageHeader state; uint32_t w, h; uint8_t marker; };
  // In the sized rows, stray bytes are skipped up to the next 0xFF, and RST and TEM are passed
  // without reading a length after them. The NO_SIZE rows place an 8x8 frame header behind the
  // point where the walk must stop, so a reader that carried on would report 8x8. A length below 2
  // is impossible because the field counts its own two bytes. In "only stray bytes", 0xC0 has no
  // 0xFF before it and so is no frame header.
  const case_s cases [] = {
    { "a baseline file", Jpeg (640, 480), OV_IMAGE_HEADER_SIZED, 640, 480, 0xC0 },
    { "a progressive file", Jpeg (640, 480, { }, { }, 0xC2), OV_IMAGE_HEADER_SIZED, 640, 480, 0xC2 },
    { "an extended one, 65500 x 65500", Jpeg (65500, 65500, { }, { }, 0xC1), OV_IMAGE_HEADER_SIZED, 65500, 65500, 0xC1 },
    { "a lossless one: its claim, for the decoder to refuse", Jpeg (64, 64, { }, { }, 0xC3), OV_IMAGE_HEADER_SIZED, 64, 64, 0xC3 },
    { "Exif, ICC and Photoshop segments first",
      Jpeg (4000, 3000, { }, Cat ({ App (1, "Exif", 20000), App (2, "ICC_PROFILE", 3000), App (13, "Photoshop 3.0", 500) })),
      OV_IMAGE_HEADER_SIZED, 4000, 3000, 0xC0 },
    { "a comment, a restart interval and DNL", Jpeg (32, 16, Cat ({ Segment (0xFE, { 'h', 'i' }), Segment (0xDD, { 0, 4 }),
                                                                    Segment (0xDC, { 0, 16 }) })),
      OV_IMAGE_HEADER_SIZED, 32, 16, 0xC0 },
    { "fill bytes before the frame header", Jpeg (640, 480, { 0xFF, 0xFF, 0xFF }), OV_IMAGE_HEADER_SIZED, 640, 480, 0xC0 },
    { "one stray byte before the frame header", Jpeg (65500, 65500, { 0x00 }), OV_IMAGE_HEADER_SIZED, 65500, 65500, 0xC0 },
    { "two stray bytes before the quantisation table", Jpeg (65500, 65500, { }, { 0x12, 0x34 }),
      OV_IMAGE_HEADER_SIZED, 65500, 65500, 0xC0 },
    { "stray bytes right after SOI", Cat ({ kSOI, { 0x01, 0x02, 0x03 }, Sof (0xC0, 65500, 8) }),
      OV_IMAGE_HEADER_SIZED, 65500, 8, 0xC0 },
    { "a stuffed zero and fill bytes before a marker", Jpeg (640, 480, { 0xFF, 0x00, 0xFF, 0xFF }),
      OV_IMAGE_HEADER_SIZED, 640, 480, 0xC0 },
    { "RST0 before the frame header", Jpeg (65500, 65500, { 0xFF, 0xD0 }), OV_IMAGE_HEADER_SIZED, 65500, 65500, 0xC0 },
    { "RST7 and TEM before the frame header", Jpeg (65500, 65500, { 0xFF, 0xD7, 0xFF, 0x01 }),
      OV_IMAGE_HEADER_SIZED, 65500, 65500, 0xC0 },
    { "a frame header and no more", frameOnly, OV_IMAGE_HEADER_SIZED, 640, 480, 0xC0 },

    { "no frame header before the scan", Cat ({ kSOI, Dqt (), Dht (), Sos (), Sof (0xC0, 8, 8), kEOI }),
      OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "the image's end before any frame header", Cat ({ kSOI, Dqt (), kEOI, Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "a second SOI", Cat ({ kSOI, kSOI, Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "JPG, where the decoder stops", Cat ({ kSOI, Segment (0xC8, { 0, 0 }), Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "a reserved marker", Cat ({ kSOI, Segment (0x02, { 0, 0 }), Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "DHP", Cat ({ kSOI, Segment (0xDE, { 0, 0 }), Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "JPG13", Cat ({ kSOI, Segment (0xFD, { 0, 0 }), Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },
    { "a length below 2", Cat ({ kSOI, { 0xFF, 0xE1, 0x00, 0x01 }, Sof (0xC0, 8, 8) }), OV_IMAGE_HEADER_NO_SIZE, 0, 0, 0 },

    { "no frame header before the end", Cat ({ kSOI, App (0, "JFIF", 14), Dqt () }), OV_IMAGE_HEADER_CUT, 0, 0, 0 },
    { "only stray bytes after SOI", Cat ({ kSOI, { 0x00, 0xC0, 0x00, 0x11 } }), OV_IMAGE_HEADER_CUT, 0, 0, 0 },
    { "a segment longer than the file", Cat ({ kSOI, { 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3 } }), OV_IMAGE_HEADER_CUT, 0, 0, 0 },
    { "the frame header cut before its width", Cut (frameOnly, 8), OV_IMAGE_HEADER_CUT, 0, 0, 0xC0 },
    { "SOI alone", kSOI, OV_IMAGE_HEADER_CUT, 0, 0, 0 },
    { "a marker's length cut", { 0xFF, 0xD8, 0xFF, 0xE0, 0x00 }, OV_IMAGE_HEADER_CUT, 0, 0, 0 },

    { "a PNG is no JPEG", Png (8, 8), OV_IMAGE_HEADER_NONE, 0, 0, 0 },
    { "one byte of SOI", { 0xFF }, OV_IMAGE_HEADER_NONE, 0, 0, 0 },
    { "nothing", { }, OV_IMAGE_HEADER_NONE, 0, 0, 0 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ov_image_header_s h = OV_Image_JPEGHeader (c.bytes.data (), c.bytes.size ());
    ExpectHeader (h, c.state, c.w, c.h, "JPEG");
    EXPECT_EQ (h.frame_marker, c.marker);
  }
  // A null pointer gives NONE even with a size of 100, so the size alone must not lead to a read.
  EXPECT_EQ (OV_Image_JPEGHeader (nullptr, 100).state, OV_IMAGE_HEADER_NONE);
}

TEST (OvImageHeader, PngSizeIsTheFirstChunksIhdr)
{
  struct case_s { const char* why; bytes_t bytes; OV_ImageHeader state; uint32_t w, h; };
  // Signature, chunk length and type take 16 bytes, then width and height take 4 each, so 24 bytes
  // suffice and 23 lose the last byte of the height. The claim of 0xFFFFFFFF is passed on
  // unchanged: this reader reports sizes and leaves limits to OV_Image_HeaderRefused.
  const case_s cases [] = {
    { "a header", Png (640, 480), OV_IMAGE_HEADER_SIZED, 640, 480 },
    { "the largest claim", Png (0xFFFFFFFF, 1), OV_IMAGE_HEADER_SIZED, 0xFFFFFFFF, 1 },
    { "the header alone, without its CRC", Cut (Png (640, 480), 24), OV_IMAGE_HEADER_SIZED, 640, 480 },
    { "cut in the height", Cut (Png (640, 480), 23), OV_IMAGE_HEADER_CUT, 0, 0 },
    { "the signature alone", Cut (Png (640, 480), 8), OV_IMAGE_HEADER_CUT, 0, 0 },
    { "another chunk first", Png (640, 480, 13, "gAMA"), OV_IMAGE_HEADER_NO_SIZE, 0, 0 },
    { "an IHDR of 12 bytes", Png (640, 480, 12), OV_IMAGE_HEADER_NO_SIZE, 0, 0 },
    { "seven bytes of signature", Cut (Png (640, 480), 7), OV_IMAGE_HEADER_NONE, 0, 0 },
    { "a JPEG is no PNG", Jpeg (8, 8), OV_IMAGE_HEADER_NONE, 0, 0 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    ExpectHeader (OV_Image_PNGHeader (c.bytes.data (), c.bytes.size ()), c.state, c.w, c.h, "PNG");
  }
}

// Only a size that is known and fits lets a system decoder be made; other formats are not
// this read's to refuse.
TEST (OvImageHeader, AnUnknownSizeIsRefusedAsAClaimTooLargeIs)
{
  // reason is a fragment looked for inside the refusal text, so a row may quote just its
  // beginning.
  struct case_s { const char* why; bytes_t bytes; bool refused; const char* reason; };
  // The limit applies to a side and includes 16384, so one pixel more in width is enough to be
  // refused. A height of 0 is refused although the header was read in full. The bitmap is let
  // through because its header belongs to neither format.
  const case_s cases [] = {
    { "a JPEG of the largest texture", Jpeg (16384, 16384), false, "" },
    { "a JPEG a pixel wider", Jpeg (16385, 16384), true, "it claims 16385x16384 pixels, more than an image texture can hold (16384 a side)" },
    { "a JPEG 0 pixels high", Jpeg (8, 0), true, "it claims 8x0 pixels" },
    { "a stray byte before a frame of 65500 x 65500", Jpeg (65500, 65500, { 0x00 }), true, "it claims 65500x65500 pixels" },
    { "a JPEG without a frame header", Cat ({ kSOI, Dqt (), Sos (), kEOI }), true,
      "its JPEG header gives no size before its image data, and no system decoder is made for a picture of unknown size" },
    { "a JPEG cut before its frame header", Cat ({ kSOI, Dqt () }), true, "its JPEG header gives no size before the file ends" },
    { "a PNG of 16384 x 16384", Png (16384, 16384), false, "" },
    { "a PNG of 30000 x 30000", Png (30000, 30000), true, "it claims 30000x30000 pixels" },
    { "a PNG whose first chunk is not its header", Png (8, 8, 13, "IDAT"), true, "its PNG header gives no size before its image data" },
    { "a PNG cut in its header", Cut (Png (8, 8), 20), true, "its PNG header gives no size before the file ends" },
    { "a bitmap", { 'B', 'M', 0, 0, 0, 0 }, false, "" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ov_image_header_s h = OV_Image_ReadHeader (c.bytes.data (), c.bytes.size ());
    EXPECT_EQ (OV_Image_HeaderRefused (h), c.refused);
    if (c.refused)
    {
      EXPECT_NE (OV_Image_HeaderRefusal (h).find (c.reason), std::string::npos) << OV_Image_HeaderRefusal (h);
    }
  }
}

// A file's header is read as far as its frame header lies, up to the read's bound.
TEST (OvImageHeader, AFilesHeaderIsReadAsFarAsItsFrameHeader)
{
  const ovtest::TempDir dir (L"ov-header");
  // Segments of 64 KiB each before the frame header: 200 KiB of them, and past the bound.
  auto withApps = [] (size_t total) {
    // 65533 bytes of payload plus the length field's own 2 make 65535, the most that 16 bits can
    // state.
    const bytes_t xmp = App (1, "http://ns.adobe.com/xmp/extension/", 65533);
    bytes_t       apps;
    // Segments are added until total is reached or passed. With its marker one takes 65537 bytes,
    // so 200 KiB (204800) needs four of them, 262148 bytes; with the read's bound as total, the
    // frame header is sure to lie beyond it.
    while (apps.size () < total)
      apps.insert (apps.end (), xmp.begin (), xmp.end ());
    return Jpeg (1200, 800, { }, apps);
  };
  struct case_s { const char* why; bytes_t bytes; OV_ImageHeader state; uint32_t w; };
  const case_s cases [] = {
    { "a frame header in the first bytes", Jpeg (1200, 800), OV_IMAGE_HEADER_SIZED, 1200 },
    { "a frame header after 200 KiB of segments", withApps (200 * 1024), OV_IMAGE_HEADER_SIZED, 1200 },
    { "a frame header past the bound", withApps (OV_IMAGE_HEADER_READ_MAX_BYTES), OV_IMAGE_HEADER_CUT, 0 },
    { "a file that ends before it", Cat ({ kSOI, App (1, "Exif", 100000) }), OV_IMAGE_HEADER_CUT, 0 },
    { "a PNG", Png (300, 200), OV_IMAGE_HEADER_SIZED, 300 },
    { "a text file", bytes_t (100, 'x'), OV_IMAGE_HEADER_NONE, 0 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    const std::wstring path = dir / L"file";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the header is read back. The rows reuse one path, and trunc keeps a shorter file from
    // ending in a longer predecessor's bytes.
    std::ofstream (path.c_str (), std::ios::binary | std::ios::trunc)
      .write (reinterpret_cast<const char*> (c.bytes.data ()), std::streamsize (c.bytes.size ()));
    const ov_image_header_s h = OV_Image_ReadFileHeader (path.c_str ());
    EXPECT_EQ (h.state, c.state);
    // The width is 0 unless the state is SIZED, so a partly read size must not leak out.
    EXPECT_EQ (h.width, c.w);
  }
  // A file that cannot be opened gives the same NONE as an unrecognised format, so this state
  // alone does not tell a caller which of the two happened.
  EXPECT_EQ (OV_Image_ReadFileHeader ((dir / L"missing").c_str ()).state, OV_IMAGE_HEADER_NONE);
}
