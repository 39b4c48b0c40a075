// ICC profile embedding in PNG and JPEG files held in memory.
#include <gtest/gtest.h>

#include "decode/pela_color_source.h"
#include "output/pela_icc_embed.h"
#include "harness/pela_image_test_bytes.h"

#include <string>

using namespace pela_test;

namespace
{
  // Builds small PNG and JPEG files in memory, embeds a profile in them and checks the result from
  // two sides. ChunkTypes and Markers walk the output to show the order of its parts, and the
  // product's own colour readers then have to return the same profile bytes. Profile supplies test
  // profiles of an exact size, so that segment and block counts can be worked out by hand. Refused
  // input has to return false and leave the buffer as it was.
  std::vector<std::string> ChunkTypes (const bytes_t& png)
  {
    std::vector<std::string> types;
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data (length,
    // type, CRC), so fewer than 12 bytes left over end the loop unreported.
    for (size_t pos = 8; pos + 12 <= png.size ();)
    {
      const uint32_t length = (uint32_t (png [pos]) << 24) | (png [pos + 1] << 16) | (png [pos + 2] << 8) | png [pos + 3];
      types.emplace_back (png.begin () + pos + 4, png.begin () + pos + 8);
      // Every chunk's CRC holds.
      EXPECT_EQ (crc32 (0, png.data () + pos + 4, length + 4),
                 (uint32_t (png [pos + 8 + length]) << 24) | (png [pos + 9 + length] << 16) |
                 (png [pos + 10 + length] << 8) | png [pos + 11 + length]) << types.back ();
      pos += 12 + length;
    }
    return types;
  }

  // Pads a small valid profile with 0x5A, then writes the final size big-endian into the first
  // four bytes, where an ICC header keeps it: 300 gives 0, 0, 1, 0x2C.
  bytes_t Profile (size_t size)
  {
    bytes_t p = IccProfile ({ { "desc", DescTag ("Wide") } });
    p.resize (size, 0x5A);
    p [0] = uint8_t (size >> 24); p [1] = uint8_t (size >> 16); p [2] = uint8_t (size >> 8); p [3] = uint8_t (size);
    return p;
  }

  // Markers of the segments before the scan.
  std::vector<uint8_t> Markers (const bytes_t& jpeg)
  {
    std::vector<uint8_t> m;
    for (size_t pos = 2; pos + 4 <= jpeg.size () && jpeg [pos] == 0xFF;)
    {
      m.push_back (jpeg [pos + 1]);
      // Entropy-coded data follows the scan header and has no segment lengths, so the walk has to
      // stop here.
      if (jpeg [pos + 1] == 0xDA) break;
      // A segment's length counts its own two bytes but not the marker's, hence the extra 2.
      pos += 2 + ((size_t (jpeg [pos + 2]) << 8) | jpeg [pos + 3]);
    }
    return m;
  }
}

TEST (PelaIccEmbed, CrcAndStoredZlib)
{
  EXPECT_EQ (_ChunkCRC32 (reinterpret_cast<const uint8_t*> ("IEND"), 4), 0xAE426082u);
  EXPECT_EQ (_ChunkCRC32 (nullptr, 0), 0u);

  // A stored deflate block holds at most 65535 bytes, so 65535 needs one block, 65536 two and
  // 200000 four.
  for (size_t size : { size_t (0), size_t (300), size_t (65535), size_t (65536), size_t (200000) })
  {
    bytes_t data (size);
    for (size_t i = 0; i < size; ++i) data [i] = uint8_t (i * 7);
    const bytes_t z = _ZlibStore (data.data (), data.size ());
    // Empty input still needs one final block, which the rounded-up division would give as 0.
    const size_t blocks = size == 0 ? 1 : (size + 65534) / 65535;
    // Two bytes of zlib header, five per block header, the data, and four of Adler-32: 200000
    // bytes become 200026.
    EXPECT_EQ (z.size (), 2 + 5 * blocks + size + 4) << size;
    bytes_t back;
    EXPECT_TRUE (PELA_InflateZlib (z.data (), z.size (), 1u << 20, back)) << size;
    EXPECT_EQ (back, data) << size;
  }
}

TEST (PelaIccEmbed, PngGetsIccpAfterIhdr)
{
  bytes_t png = PngSignature ();
  Append (png, Ihdr ());
  Append (png, PngChunk ("sRGB", { 0 }));
  Append (png, PngChunk ("gAMA", { 0, 0, 0xB1, 0x8F }));
  Append (png, PngChunk ("tEXt", { 'a', 0, 'b' }));
  Append (png, PngChunk ("cHRM", bytes_t (32, 1)));
  Append (png, PngChunk ("cICP", { 9, 16, 0, 1 }));
  Append (png, PngChunk ("iCCP", { 'x', 0, 0, 1 }));
  // The payload spells a chunk name, so code that searched for the bytes instead of walking the
  // chunks would be caught.
  Append (png, PngChunk ("IDAT", { 'i', 'C', 'C', 'P' }));
  Append (png, PngChunk ("IEND", { }));
  png.insert (png.end (), { 1, 2, 3 });   // trailing bytes that form no chunk

  const bytes_t profile = Profile (300);
  ASSERT_TRUE (_PNG_EmbedICCProfile (png, profile));
  // The old colour chunks (sRGB, gAMA, cHRM, cICP and iCCP) are gone, while tEXt stays.
  EXPECT_EQ (ChunkTypes (png), (std::vector<std::string> { "IHDR", "iCCP", "tEXt", "IDAT", "IEND" }));
  // The new chunk starts at 33, after 8 bytes of signature and 25 of IHDR; its data starts at 41.
  const uint32_t iccp_length = (uint32_t (png [33]) << 24) | (png [34] << 16) | (png [35] << 8) | png [36];
  // Name, its terminator and the method byte, then the zlib stream: 324 in all.
  EXPECT_EQ (iccp_length, 11u + 2 + 2 + 5 + 300 + 4);
  EXPECT_EQ (std::string (png.begin () + 41, png.begin () + 52), "ICC Profile");
  EXPECT_EQ (png.back (), 0x82);          // IEND's CRC ends the file

  color_source_s read;
  _ReadPNGColorSource (png.data (), png.size (), read);
  EXPECT_EQ (read.icc_profile, profile);
  EXPECT_FALSE (read.srgb_present);
  EXPECT_FALSE (read.cicp_present);

  struct bad_s { const char* why; bytes_t file; bytes_t profile; };
  bytes_t overlong = PngSignature ();
  Append (overlong, Ihdr ());
  Append (overlong, PngChunk ("tEXt", { 'a', 0, 'b' }));
  overlong [33 + 3] = 0x40;                // tEXt claims 64 bytes
  bytes_t no_ihdr = PngSignature ();
  // This file is 40 bytes long, more than signature and IHDR take, so a size check alone would not
  // refuse it.
  Append (no_ihdr, PngChunk ("tEXt", bytes_t (20, 'a')));
  const bad_s bad [] = {
    { "over-long chunk", overlong,            profile },
    { "IHDR not first",  no_ihdr,             profile },
    { "too short",       PngSignature (),     profile },
    { "empty profile",   png,                 { } },
  };
  for (const bad_s& b : bad)
  {
    // Embedding works in place, so a copy is passed and compared with the untouched original.
    bytes_t file = b.file;
    EXPECT_FALSE (_PNG_EmbedICCProfile (file, b.profile)) << b.why;
    EXPECT_EQ (file, b.file) << b.why;
  }
}

TEST (PelaIccEmbed, JpegSegments)
{
  const bytes_t jfif = Segment (0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 });
  const bytes_t exif = Segment (0xE1, { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8 });
  // The 12-byte ICC signature with its terminator, then segment number 1 of 1.
  bytes_t old_icc_payload = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1 };
  Append (old_icc_payload, Profile (200));
  const bytes_t old_icc = Segment (0xE2, old_icc_payload);
  const bytes_t dqt = Segment (0xDB, bytes_t (65, 1));
  const bytes_t scan = { 0xFF, 0xDA, 0, 4, 1, 2, 0x11, 0x22, 0xFF, 0xD9 };

  struct case_s { const char* why; size_t profile; size_t segments; };
  // The sizes sit on either side of the limit: one byte more than a segment holds has to open a
  // second.
  const case_s cases [] = {
    { "one segment",        PELA_JPEG_ICC_CHUNK_BYTES,     1 },
    { "two segments",       PELA_JPEG_ICC_CHUNK_BYTES + 1, 2 },
  };
  for (const case_s& c : cases)
  {
    bytes_t jpeg = { 0xFF, 0xD8 };
    for (const bytes_t& s : { jfif, exif, old_icc, dqt, scan }) Append (jpeg, s);
    const bytes_t profile = Profile (c.profile);
    ASSERT_TRUE (_JPEG_EmbedICCProfile (jpeg, profile)) << c.why;
    // New segments go after the leading APP0 and APP1. A surviving old profile would show as one
    // more 0xE2.
    std::vector<uint8_t> expected = { 0xE0, 0xE1 };
    expected.insert (expected.end (), c.segments, 0xE2);
    expected.insert (expected.end (), { 0xDB, 0xDA });
    EXPECT_EQ (Markers (jpeg), expected) << c.why;
    EXPECT_TRUE (std::equal (scan.begin (), scan.end (), jpeg.end () - scan.size ())) << c.why;
    color_source_s read;
    _ReadJPEGColorSource (jpeg.data (), jpeg.size (), read);
    EXPECT_EQ (read.icc_profile, profile) << c.why;   // the old profile is gone
  }

  // No APP0: the segments follow SOI.
  bytes_t bare = { 0xFF, 0xD8 };
  Append (bare, dqt);
  Append (bare, scan);
  ASSERT_TRUE (_JPEG_EmbedICCProfile (bare, Profile (400)));
  EXPECT_EQ (Markers (bare), (std::vector<uint8_t> { 0xE2, 0xDB, 0xDA }));
  // 0x01A0 is 416: two length bytes, 12 of signature, two of numbering and 400 of profile.
  const bytes_t segment_head = { 0xFF, 0xE2, 0x01, 0xA0, 'I', 'C', 'C', '_' };
  EXPECT_TRUE (std::equal (segment_head.begin (), segment_head.end (), bare.begin () + 2));

  // Too large a profile, or a broken segment, leaves the file unchanged.
  bytes_t jpeg = { 0xFF, 0xD8 };
  Append (jpeg, jfif);
  Append (jpeg, scan);
  const bytes_t before = jpeg;
  // One byte more than the largest number of full segments can carry.
  EXPECT_FALSE (_JPEG_EmbedICCProfile (jpeg, Profile (PELA_JPEG_ICC_CHUNK_BYTES * PELA_JPEG_ICC_MAX_SEGMENTS + 1)));
  EXPECT_EQ (jpeg, before);
  // The APP0 length of 1 is impossible, as the length includes its own two bytes.
  bytes_t broken = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0 };
  const bytes_t broken_before = broken;
  EXPECT_FALSE (_JPEG_EmbedICCProfile (broken, Profile (200)));
  EXPECT_EQ (broken, broken_before);
}
