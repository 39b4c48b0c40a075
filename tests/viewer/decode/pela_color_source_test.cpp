// Colour-source readers over hand-built PNG, JPEG, WebP, Exif and ICC bytes, and their
// interpretation and reports.
#include <gtest/gtest.h>

#include "decode/pela_color_source.h"
#include "decode/pela_image.h"
#include "harness/pela_image_test_bytes.h"

using namespace pela_test;

namespace
{
  // Both PQ signals are here: the name carries "PeQ" and the cicp tag says transfer 16. Each call
  // builds the bytes afresh, so tests may compare a stored profile with a new call and expect
  // equality.
  bytes_t PqProfile (void)
  {
    return IccProfile ({ { "desc", DescTag ("RGB_D65_202_Rel_PeQ") }, { "cicp", CicpTag (9, 16) } });
  }

  // Packs the values big-endian, the order of PNG integers, for gAMA (one value) and cHRM (eight).
  bytes_t Be32s (std::initializer_list<uint32_t> values)
  {
    bytes_t d;
    for (uint32_t v : values) Put32 (d, v);
    return d;
  }

  color_source_s ReadPng (const bytes_t& png)
  {
    color_source_s r;
    _ReadPNGColorSource (png.data (), png.size (), r);
    return r;
  }

  // A TIFF-structured Exif block: IFD0 (orientation, Exif pointer), the Exif IFD (colour
  // space, interoperability pointer), the interoperability IFD (index).
  bytes_t Exif (bool little, uint16_t orientation, uint16_t color_space, const char* index, bool prefix = true)
  {
    // Offsets in the block count from the byte order mark, so it is built without the "Exif"
    // prefix, which goes in front at the end and moves none of them.
    bytes_t b;
    auto u16 = [&] (uint16_t v) { if (little) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); } else Put16 (b, v); };
    auto u32 = [&] (uint32_t v) { if (little) PutLE32 (b, v); else Put32 (b, v); };
    // A 16-bit value sits in the first two bytes of the 4-byte value field in either byte order.
    // Orientation 8 under MM must be 00 08 00 00; written as a 32-bit number it would be 00 00 00
    // 08 and read back as 0.
    auto entry = [&] (uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool short_value) {
      u16 (tag); u16 (type); u32 (count);
      if (short_value) { u16 (uint16_t (value)); u16 (0); } else u32 (value);
    };
    PutText (b, little ? "II" : "MM");
    u16 (42);
    u32 (8);
    // IFD0 at 8: 2 entries -> 2 + 24 + 4 = 30 bytes, Exif IFD at 38.
    u16 (2);
    entry (0x0112, 3, 1, orientation, true);
    entry (0x8769, 4, 1, 38, false);
    u32 (0);
    // Exif IFD at 38: 2 entries -> interop IFD at 68.
    u16 (2);
    entry (0xA001, 3, 1, color_space, true);
    entry (0xA005, 4, 1, 68, false);
    u32 (0);
    // Interop IFD at 68.
    u16 (1);
    u16 (0x0001); u16 (2); u32 (4);
    // Four ASCII bytes fit the value field, so they stand in the entry itself with no offset and
    // no byte swapping. The index must have four readable bytes: "R98" and its terminator.
    for (int i = 0; i < 4; ++i) b.push_back (uint8_t (index [i]));
    u32 (0);
    if (! prefix)
      return b;
    bytes_t out = { 'E', 'x', 'i', 'f', 0, 0 };
    Append (out, b);
    return out;
  }

  // An APP2 part of a profile: signature with its terminating 0, the sequence number (from 1), the
  // number of parts, then the data. Neither number is checked, so that tests can pass wrong ones.
  bytes_t IccSegment (const bytes_t& part, uint8_t seq, uint8_t count)
  {
    bytes_t p;
    PutText (p, "ICC_PROFILE");
    p.push_back (0);
    p.push_back (seq);
    p.push_back (count);
    Append (p, part);
    return Segment (0xE2, p);
  }

  bytes_t Comments (size_t n)
  {
    bytes_t out;
    for (size_t i = 0; i < n; ++i)
      Append (out, Segment (0xFE, { 'c' }));
    return out;
  }

  // The elements are joined as raw bytes, so one may be a lone 0xFF fill byte or a long run of
  // segments as well as a single segment. A scan and the end marker follow, after whatever the
  // test put in.
  bytes_t Jpeg (const std::vector<bytes_t>& segments)
  {
    bytes_t j = { 0xFF, 0xD8 };
    for (const bytes_t& s : segments) Append (j, s);
    Append (j, Segment (0xDA, { 1, 2, 3 }));
    j.insert (j.end (), { 0xFF, 0xD9 });
    return j;
  }

  color_source_s ReadJpeg (const bytes_t& jpeg)
  {
    color_source_s r;
    _ReadJPEGColorSource (jpeg.data (), jpeg.size (), r);
    return r;
  }
}

namespace
{
  // The result points at the table's own row; nullptr when no row has this MIME type.
  const image_format_s* FormatRow (const wchar_t* mime)
  {
    for (const image_format_s& row : PELA_SupportedImageFormats ())
      if (row.mime == mime)
        return &row;
    return nullptr;
  }
}

// A profile is kept or refused as a whole, while its description is judged separately: a kept
// profile may still have an empty one.
TEST (PelaColorSource, IccProfileTakesDescriptionAndCicp)
{
  color_source_s r;
  r.SetICCProfile (PqProfile ().data (), PqProfile ().size ());
  EXPECT_EQ (r.icc_profile, PqProfile ());
  EXPECT_EQ (r.icc_description, "RGB_D65_202_Rel_PeQ");
  EXPECT_TRUE (r.icc_cicp_present);
  EXPECT_EQ (r.icc_cicp_primaries, 9);
  EXPECT_EQ (r.icc_cicp_transfer, 16);

  struct case_s { const char* why; bytes_t profile; bool kept; const char* description; };
  bytes_t no_acsp = PqProfile ();
  // Byte 36 is the first letter of the "acsp" signature in the ICC header.
  no_acsp [36] = 'x';
  bytes_t broken_tag = IccProfile ({ { "desc", DescTag ("second") } });
  // 128 bytes of header, 4 of tag count and 4 of tag signature put the offset field at 136 to 139;
  // index 139 is its lowest byte.
  broken_tag [128 + 4 + 4 + 3] = 0xF0;   // the desc offset points past the data
  // 131 bytes is one short of header plus tag count (132). The first of the two desc tags is only
  // its type name, so the next is used. In the mluc case the surrogate pair yields no output, the
  // text after it is still read, and the trailing blank is trimmed.
  const case_s cases [] = {
    { "stated size past the data",   IccProfile ({ { "desc", DescTag ("Big") } }, 1), false, "" },
    { "no acsp",                     no_acsp, false, "" },
    { "header only, 131 bytes",      bytes_t (131, 0), false, "" },
    { "desc trailing blanks",        IccProfile ({ { "desc", DescTag ("Display P3   ") } }), true, "Display P3" },
    { "first usable desc wins",      IccProfile ({ { "desc", { 'd', 'e', 's', 'c' } }, { "desc", DescTag ("Next") } }), true, "Next" },
    { "desc outside the data",       broken_tag, true, "" },
    { "mluc with a surrogate pair",
      IccProfile ({ { "desc", MlucTag ({ 'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 'Z', ' ' }) } }), true, "A\xC3\xA9\xE2\x82\xAC" "Z" },
    { "mluc stops at 0",             IccProfile ({ { "desc", MlucTag ({ 'O', 'K', 0, 'X' }) } }), true, "OK" },
    { "other text type",             IccProfile ({ { "desc", { 't', 'e', 'x', 't', 0, 0, 0, 0, 'a', 'b', 'c', 'd' } } }), true, "" },
  };
  for (const case_s& c : cases)
  {
    color_source_s s;
    s.SetICCProfile (c.profile.data (), c.profile.size ());
    EXPECT_EQ (! s.icc_profile.empty (), c.kept) << c.why;
    EXPECT_EQ (s.icc_description, c.description) << c.why;
    // The profile without "acsp" does contain a cicp tag, so this also checks that a refused
    // profile leaves no cicp values behind.
    EXPECT_FALSE (s.icc_cicp_present) << c.why;
  }
}

TEST (PelaColorSource, PngChunks)
{
  // The four cICP bytes are primaries, transfer, matrix and the full range flag. The chunk has to
  // set the override flag too, since a profile is present beside it.
  const color_source_s both = ReadPng (Png ({ Iccp (PqProfile ()), PngChunk ("cICP", { 9, 16, 0, 1 }) }));
  EXPECT_STREQ (both.container, "PNG");
  EXPECT_EQ (both.icc_profile, PqProfile ());
  EXPECT_TRUE (both.cicp_present);
  EXPECT_TRUE (both.cicp_overrides_icc);
  EXPECT_EQ (both.cicp_full_range, 1);

  // gAMA and cHRM hold values times 100000: 45455 is 1 / 2.2, and 31270 becomes 0.3127. cHRM lists
  // x and y for white, red, green and blue, so index 7 is blue y, 6000 or 0.06.
  const bytes_t others [] = {
    PngChunk ("sRGB", { 1 }), PngChunk ("gAMA", Be32s ({ 45455 })), PngChunk ("sBIT", { 10, 10, 10 }),
    PngChunk ("cHRM", Be32s ({ 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000 })),
  };
  bytes_t damaged = Iccp (PqProfile ());
  // The last 4 bytes of a chunk are its CRC and the 4 before them the zlib checksum, so 10 and 12
  // from the end fall in the compressed data. The CRC is not recomputed.
  damaged [damaged.size () - 10] ^= 0xFF;
  damaged [damaged.size () - 12] ^= 0xFF;
  bytes_t second_profile = IccProfile ({ { "desc", DescTag ("Second") } });
  struct case_s { const char* why; bytes_t iccp; bool profile; };
  const case_s cases [] = {
    { "good iCCP",            Iccp (PqProfile ()),    true },
    { "compression method 1", Iccp (PqProfile (), 1), false },
    { "damaged stream",       damaged,                false },
    { "no name terminator",   PngChunk ("iCCP", bytes_t (90, 'a')), false },
    { "inflates to no ICC",   Iccp (bytes_t (200, 7)), false },
  };
  for (const case_s& c : cases)
  {
    // The iCCP chunk comes first, so the checks on the other four chunks show that a refused
    // profile does not stop the walk.
    const color_source_s r = ReadPng (Png ({ c.iccp, others [0], others [1], others [2], others [3] }));
    EXPECT_EQ (! r.icc_profile.empty (), c.profile) << c.why;
    EXPECT_TRUE (r.srgb_present) << c.why;
    EXPECT_EQ (r.srgb_intent, 1) << c.why;
    EXPECT_EQ (r.gama, 45455u) << c.why;
    EXPECT_EQ (r.sbit_length, 3) << c.why;
    EXPECT_EQ (r.sbit [0], 10) << c.why;
    EXPECT_TRUE (r.chrm_present) << c.why;
    EXPECT_FLOAT_EQ (r.chromaticities [0], 0.3127f) << c.why;
    EXPECT_FLOAT_EQ (r.chromaticities [7], 0.06f) << c.why;
  }

  // Only the first usable iCCP is taken; later chunks of other kinds overwrite.
  const color_source_s first = ReadPng (Png ({ Iccp (bytes_t (10, 1)), Iccp (PqProfile ()), Iccp (second_profile),
                                               PngChunk ("gAMA", Be32s ({ 1 })), PngChunk ("gAMA", Be32s ({ 2 })),
                                               PngChunk ("gAMA", { 1, 2 }) }));
  // The first iCCP inflates to 10 bytes that are no profile and does not use up the single place;
  // the second is taken and the third ignored.
  EXPECT_EQ (first.icc_description, "RGB_D65_202_Rel_PeQ");
  // The last gAMA has 2 bytes instead of 4. It must be skipped and leave the 2 from the chunk
  // before it.
  EXPECT_EQ (first.gama, 2u);

  // Chunks after IDAT, or a chunk that runs past the data, end the walk.
  const color_source_s late = ReadPng (Png ({ PngChunk ("IDAT", { 1 }), PngChunk ("sRGB", { 0 }), Iccp (PqProfile ()) }));
  EXPECT_STREQ (late.container, "PNG");
  EXPECT_FALSE (late.srgb_present);
  EXPECT_TRUE (late.icc_profile.empty ());
  bytes_t cut = Png ({ PngChunk ("gAMA", Be32s ({ 45455 })) });
  // Signature 8, IHDR 25, then 15 of the 16 bytes of gAMA. The gamma value is complete and just
  // the last CRC byte is missing, yet the chunk must not be read.
  cut.resize (8 + 25 + 12 + 3);
  EXPECT_EQ (ReadPng (cut).gama, 0u);
  EXPECT_EQ (ReadPng ({ 0x89, 0x50 }).container, nullptr);
}

TEST (PelaColorSource, IccpInflateIsBounded)
{
  // A crafted iCCP that inflates to 17 MiB gives no profile; one below the bound is taken.
  auto big_profile = [] (size_t size) {
    bytes_t p = IccProfile ({ { "desc", DescTag ("Huge") } });
    p.resize (size, 0);
    // The stated size in the header is rewritten to match the padded length, so that a refusal
    // comes from the inflate bound and not from a size mismatch. 17 MiB is 0x01100000, stored as
    // 01 10 00 00.
    p [0] = uint8_t (size >> 24); p [1] = uint8_t (size >> 16); p [2] = uint8_t (size >> 8); p [3] = uint8_t (size);
    return p;
  };
  const color_source_s over = ReadPng (Png ({ Iccp (big_profile (17u << 20)), PngChunk ("sRGB", { 0 }) }));
  EXPECT_TRUE (over.icc_profile.empty ());
  EXPECT_TRUE (over.srgb_present);
  // The size here is exactly PELA_ICCP_MAX_INFLATED, so the limit itself is still accepted.
  const color_source_s under = ReadPng (Png ({ Iccp (big_profile (PELA_ICCP_MAX_INFLATED)) }));
  EXPECT_EQ (under.icc_profile.size (), PELA_ICCP_MAX_INFLATED);
  EXPECT_EQ (under.icc_description, "Huge");
}

TEST (PelaColorSource, JpegIccSegmentsAndExif)
{
  const bytes_t profile = PqProfile ();
  // Integer division: the last part takes the remainder, so the parts need not be equal. 200 bytes
  // would split into 66, 66 and 68.
  const size_t third = profile.size () / 3;
  const bytes_t a (profile.begin (), profile.begin () + third);
  const bytes_t b (profile.begin () + third, profile.begin () + 2 * third);
  const bytes_t c (profile.begin () + 2 * third, profile.end ());
  const bytes_t jfif = Segment (0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 });

  struct case_s { const char* why; bytes_t jpeg; bool whole; };
  // A part with sequence 0 or with a count other than 3 is dropped, which leaves part 2 missing,
  // so those cases end like the one with a missing part. The last two cases place the limit on the
  // walk between 1000 and 1100 segments.
  const case_s cases [] = {
    { "in order",            Jpeg ({ jfif, IccSegment (a, 1, 3), IccSegment (b, 2, 3), IccSegment (c, 3, 3) }), true },
    { "any order",           Jpeg ({ IccSegment (c, 3, 3), IccSegment (a, 1, 3), IccSegment (b, 2, 3) }), true },
    { "with fill bytes",     Jpeg ({ { 0xFF }, IccSegment (b, 2, 3), IccSegment (c, 3, 3), IccSegment (a, 1, 3) }), true },
    { "one part missing",    Jpeg ({ IccSegment (a, 1, 3), IccSegment (c, 3, 3) }), false },
    { "sequence 0 ignored",  Jpeg ({ IccSegment (a, 1, 3), IccSegment (b, 0, 3), IccSegment (c, 3, 3) }), false },
    { "other count ignored", Jpeg ({ IccSegment (a, 1, 3), IccSegment (b, 2, 4), IccSegment (c, 3, 3) }), false },
    { "after the scan",      Jpeg ({ Segment (0xDA, { 0 }), IccSegment (profile, 1, 1) }), false },
    { "behind 1000 comments", Jpeg ({ Comments (1000), IccSegment (profile, 1, 1) }), true },
    { "behind 1100 comments", Jpeg ({ Comments (1100), IccSegment (profile, 1, 1) }), false },   // not walked that far
  };
  for (const case_s& t : cases)
  {
    const color_source_s r = ReadJpeg (t.jpeg);
    EXPECT_STREQ (r.container, "JPEG") << t.why;
    // Together the two checks allow just the complete profile or none at all; a partly assembled
    // one fails both in the cases that expect no profile.
    EXPECT_EQ (r.icc_profile == profile, t.whole) << t.why;
    EXPECT_EQ (r.icc_profile.empty (), ! t.whole) << t.why;
  }

  // Two Exif segments: the later wins.
  const color_source_s two = ReadJpeg (Jpeg ({ Segment (0xE1, Exif (true, 6, 1, "R98")),
                                               Segment (0xE1, Exif (false, 3, 0xFFFF, "R03")) }));
  // The two blocks differ in byte order as well as in all three values, so nothing of the first
  // may remain.
  EXPECT_EQ (two.exif_orientation, 3);
  EXPECT_EQ (two.exif_color_space, 0xFFFF);
  EXPECT_STREQ (two.exif_interop, "R03");
  // The start marker alone makes it a JPEG, even when the first segment is cut within its length
  // field.
  EXPECT_STREQ (ReadJpeg ({ 0xFF, 0xD8, 0xFF, 0xE1, 0 }).container, "JPEG");
  EXPECT_EQ (ReadJpeg ({ 0xFF, 0xD9, 0, 0 }).container, nullptr);
}

TEST (PelaColorSource, ExifBlocks)
{
  struct case_s { const char* why; bytes_t exif; uint16_t orientation; uint16_t space; const char* index; };
  bytes_t bad_order = Exif (true, 1, 1, "R98");
  // Indices 6 and 7 are the byte order mark, behind the 6-byte prefix.
  bad_order [6] = 'I'; bad_order [7] = 'M';
  bytes_t low_ifd = Exif (false, 1, 1, "R98", false);
  // Without the prefix, bytes 4 to 7 are the IFD0 offset, big-endian here, so index 7 is its
  // lowest byte and 8 becomes 4.
  low_ifd [7] = 4;                                    // IFD0 offset 4 < 8
  bytes_t cut = Exif (true, 5, 2, "R98");
  // Prefix 6, Exif IFD at 38, then its 2-byte count and 8 of the 12 bytes of its first entry. IFD0
  // is intact, so the orientation 5 read from it stays while color space and index keep their
  // defaults.
  cut.resize (6 + 38 + 10);                           // Exif IFD's first entry runs past the end
  // Orientations outside 1 to 8 read as 0 without losing the other fields. The index ends at its
  // first unprintable byte. That literal is written in two pieces because "\x013" would take the 3
  // as another hex digit.
  const case_s cases [] = {
    { "II with prefix",        Exif (true, 6, 1, "R98"),         6, 1,      "R98" },
    { "MM without prefix",     Exif (false, 8, 2, "R03", false), 8, 2,      "R03" },
    { "orientation 0",         Exif (true, 0, 1, "R98"),         0, 1,      "R98" },
    { "orientation 9",         Exif (false, 9, 1, "R98"),        0, 1,      "R98" },
    { "unprintable index",     Exif (true, 1, 0xFFFF, "R\x01" "3"), 1, 0xFFFF, "R" },
    { "neither II nor MM",     bad_order,                        0, 0,      "" },
    { "IFD0 offset below 8",   low_ifd,                          0, 0,      "" },
    { "cut inside a directory", cut,                             5, 0,      "" },
  };
  for (const case_s& c : cases)
  {
    color_source_s r;
    _ReadExifColor (c.exif.data (), c.exif.size (), r);
    EXPECT_EQ (r.exif_orientation, c.orientation) << c.why;
    EXPECT_EQ (r.exif_color_space, c.space) << c.why;
    EXPECT_STREQ (r.exif_interop, c.index) << c.why;
  }
}

// Both files hold the same ICCP and EXIF chunks and differ in the VP8X flags alone: the reader
// must go by the flags (0x20 for ICC, 0x08 for Exif), not by the chunks it finds.
TEST (PelaColorSource, WebPChunks)
{
  const bytes_t still = StillWebP (2, 2, 0x102030FFu);
  auto webp = [&] (uint8_t flags) {
    bytes_t body;
    PutRiffChunk (body, "VP8X", Vp8x (flags, 2, 2));
    PutRiffChunk (body, "ICCP", PqProfile ());
    // Skips the 12 bytes of RIFF, size and WEBP of the still image, because Riff puts a header of
    // its own around the body.
    body.insert (body.end (), still.begin () + 12, still.end ());
    PutRiffChunk (body, "EXIF", Exif (false, 2, 0xFFFF, "R03", false));
    return Riff (body);
  };
  color_source_s r;
  const bytes_t with = webp (0x20 | 0x08);
  _ReadWebPColorSource (with.data (), with.size (), r);
  EXPECT_STREQ (r.container, "WebP");
  EXPECT_EQ (r.icc_profile, PqProfile ());
  EXPECT_EQ (r.exif_orientation, 2);
  EXPECT_STREQ (r.exif_interop, "R03");

  color_source_s none;
  const bytes_t without = webp (0);
  _ReadWebPColorSource (without.data (), without.size (), none);
  EXPECT_STREQ (none.container, "WebP");
  EXPECT_TRUE (none.icc_profile.empty ());
  EXPECT_EQ (none.exif_orientation, 0);
}

TEST (PelaColorSource, PqHdrAndLinear)
{
  auto with_description = [] (const std::string& text) {
    color_source_s r;
    const bytes_t p = IccProfile ({ { "desc", DescTag (text) } });
    r.SetICCProfile (p.data (), p.size ());
    return r;
  };
  struct pq_s { const char* description; bool pq; };
  // The match is case-sensitive. "PQ" has to stand apart, so "x-PQ-y" counts and "PQ2" does not,
  // while "2084" also counts inside a longer word such as "ST2084".
  const pq_s words [] = {
    { "RGB_D65_202_Rel_PeQ", true }, { "Rec2100 ST2084", true }, { "PQ", true }, { "x-PQ-y", true },
    { "pq", false }, { "PQ2", false }, { "PEQ", false }, { "2084", true }, { "084", false }, { "HLG", false },
  };
  for (const pq_s& w : words)
    EXPECT_EQ (with_description (w.description).IsPQ (), w.pq) << w.description;

  // An AVIF-like record: CICP 9/16 without override and a profile without cicp: the profile
  // decides.
  color_source_s avif = with_description ("Display P3");
  avif.cicp_present = true; avif.cicp_primaries = 9; avif.cicp_transfer = 16;
  EXPECT_FALSE (avif.IsPQ ());
  // The flag is the one thing changed: it turns the answer from the profile's name to the CICP
  // transfer, and the description below follows it too.
  avif.cicp_overrides_icc = true;
  EXPECT_TRUE (avif.IsPQ ());
  EXPECT_EQ (_DescribeColorSource (avif), "cICP: Rec. 2020, PQ");

  color_source_s hlg;
  hlg.cicp_present = true; hlg.cicp_primaries = 9; hlg.cicp_transfer = 18;
  EXPECT_FALSE (hlg.IsPQ ());
  // HLG is not PQ but gives {true, false} even at 1.0.
  EXPECT_EQ (hlg.ClassifyHDR (1.0f, true, false), std::make_pair (true, false));
  const color_source_s sdr;
  // With the same two flags an empty record changes its answer between 255.0 and 255.5, so 255
  // itself is still on the lower side. The last call gets {true, false} at 1.0 from the flags
  // alone.
  EXPECT_EQ (sdr.ClassifyHDR (255.0f, true, false), std::make_pair (false, true));
  EXPECT_EQ (sdr.ClassifyHDR (255.5f, true, false), std::make_pair (true, false));
  EXPECT_EQ (sdr.ClassifyHDR (1.0f, false, true), std::make_pair (true, false));

  struct linear_s { const char* why; bytes_t trc; bool linear; };
  // A curv count of 0 is the identity, 1 a gamma in 8.8 fixed point (0x0100 is 1.0, 0x0233 about
  // 2.2), 2 or more a table. para gammas are 16.16 fixed point. The two-entry table is a straight
  // line and still counts as not linear, as does para function 3 with gamma 1.0.
  const linear_s curves [] = {
    { "curv identity",   { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0 }, true },
    { "curv gamma 1.0",  { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x00 }, true },
    { "curv gamma 2.2",  { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33 }, false },
    { "curv table",      { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF }, false },
    { "para 0, 1.0",     { 'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 }, true },
    { "para 0, 2.2",     { 'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x33, 0x33 }, false },
    { "para 3, 1.0",     { 'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0 }, false },
  };
  for (const linear_s& c : curves)
  {
    // The gTRC tag comes first and holds no curve, so the answer has to come from rTRC.
    const bytes_t p = IccProfile ({ { "gTRC", DescTag ("x") }, { "rTRC", c.trc } });
    EXPECT_EQ (_ICCProfileIsLinear (p.data (), p.size ()), c.linear) << c.why;
  }
  EXPECT_FALSE (_ICCProfileIsLinear (nullptr, 0));
}

TEST (PelaColorSource, DescriptionsAndReports)
{
  const color_source_s pq_png = ReadPng (Png ({ Iccp (PqProfile ()), PngChunk ("cICP", { 9, 16, 0, 1 }) }));
  EXPECT_TRUE (pq_png.IsPQ ());
  EXPECT_EQ (PELA_Image_DescribeColorSource (pq_png), "cICP: Rec. 2020, PQ");
  // The description names the one source that decides; the report lists each source found, here
  // the profile, its cicp tag and the cICP chunk.
  EXPECT_EQ (PELA_Image_ReportColorSource (pq_png),
             "ICC profile: RGB_D65_202_Rel_PeQ (" + std::to_string (PqProfile ().size ()) + " bytes)\n"
             "ICC cicp tag: Rec. 2020, PQ\n"
             "cICP: Rec. 2020, PQ (9/16/0, full range)\n"
             "Read from: PNG\n");

  const color_source_s gamma = ReadPng (Png ({ PngChunk ("gAMA", Be32s ({ 45455 })),
                                               PngChunk ("cHRM", Be32s ({ 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000 })) }));
  // 100000 / 45455 is 2.20.
  EXPECT_EQ (_DescribeColorSource (gamma), "Gamma 2.20 (PNG gAMA, cHRM)");
  EXPECT_EQ (_ReportColorSource (gamma),
             "gAMA: 45455 (gamma 2.20)\n"
             "cHRM: white 0.3127, 0.3290; red 0.6400, 0.3300; green 0.3000, 0.6000; blue 0.1500, 0.0600\n"
             "Read from: PNG\n");

  struct describe_s { const char* why; color_source_s record; const char* text; };
  // Starts each case from a reset record, so the text follows from the fields that the case sets.
  auto with = [] (auto edit) { color_source_s r; edit (r); return r; };
  const bytes_t unnamed = IccProfile ({ { "cicp", CicpTag (12, 13) } });
  // Of the interoperability indices, R03 turns an uncalibrated Exif into Adobe RGB and R98 changes
  // nothing. CICP decides without its override flag when there is no profile. The last case also
  // sets the sRGB chunk, to check that a profile goes before it.
  const describe_s cases [] = {
    { "reset",              color_source_s (),                                                      "Not specified" },
    { "sRGB chunk",         with ([] (color_source_s& r) { r.srgb_present = true; }),                "sRGB (PNG sRGB chunk)" },
    { "gAMA alone",         with ([] (color_source_s& r) { r.gama = 100000; }),                      "Gamma 1.00 (PNG gAMA)" },
    { "cHRM alone",         with ([] (color_source_s& r) { r.chrm_present = true; }),                "Primaries only (PNG cHRM)" },
    { "Exif sRGB",          with ([] (color_source_s& r) { r.exif_color_space = 1; }),               "sRGB (Exif)" },
    { "Exif Adobe",         with ([] (color_source_s& r) { r.exif_color_space = 2; }),               "Adobe RGB (Exif)" },
    { "Exif R03",           with ([] (color_source_s& r) { r.exif_color_space = 0xFFFF; std::strcpy (r.exif_interop, "R03"); }), "Adobe RGB (Exif, R03)" },
    { "Exif R98",           with ([] (color_source_s& r) { r.exif_color_space = 0xFFFF; std::strcpy (r.exif_interop, "R98"); }), "Uncalibrated (Exif)" },
    { "Exif uncalibrated",  with ([] (color_source_s& r) { r.exif_color_space = 0xFFFF; }),          "Uncalibrated (Exif)" },
    { "Exif other",         with ([] (color_source_s& r) { r.exif_color_space = 7; }),               "Unknown (Exif 7)" },
    { "fixed",              with ([] (color_source_s& r) { r.fixed_description = "Linear (Radiance HDR)"; }), "Linear (Radiance HDR)" },
    { "CICP without ICC",   with ([] (color_source_s& r) { r.cicp_present = true; r.cicp_primaries = 1; r.cicp_transfer = 13; }), "cICP: Rec. 709, sRGB" },
    { "unnamed ICC, cicp",  with ([&] (color_source_s& r) { r.SetICCProfile (unnamed.data (), unnamed.size ()); r.srgb_present = true; }), "ICC: Unnamed profile (Display P3, sRGB)" },
  };
  for (const describe_s& c : cases)
    EXPECT_EQ (_DescribeColorSource (c.record), c.text) << c.why;

  EXPECT_EQ (_ReportColorSource (color_source_s ()), "The file says nothing about its colors\n");
  image_s image;
  image.color_source.srgb_present = true;
  // OpenEXR has a fixed description, so no bytes are needed and the source may be nullptr. The
  // sRGB flag set above must be gone afterwards, or the report would have a line for it.
  _ReadColorSource (image, FormatRow (L"image/x-exr"), nullptr, 0);
  EXPECT_EQ (_ReportColorSource (image.color_source), "Linear, Rec. 709 (OpenEXR)\n");
  EXPECT_EQ (_DescribeColorSource (image.color_source), "Linear, Rec. 709 (OpenEXR)");
  const color_source_s exif = with ([] (color_source_s& r) { r.exif_color_space = 0xFFFF; r.container = "JPEG"; r.srgb_present = true; r.srgb_intent = 3; });
  EXPECT_EQ (_ReportColorSource (exif), "sRGB chunk: rendering intent 3\nExif: ColorSpace 65535, InteroperabilityIndex none\nRead from: JPEG\n");

  // The arguments are CICP primaries codes: 1 is Rec. 709, 12 Display P3, 9 Rec. 2020.
  const PELA_LuminanceWeights_s w709 = _LuminanceWeightsForPrimaries (1), wp3 = _LuminanceWeightsForPrimaries (12),
                                wbt = _LuminanceWeightsForPrimaries (9);
  EXPECT_FLOAT_EQ (w709.g, 0.7152f);
  EXPECT_FLOAT_EQ (wp3.b, 0.0793f);
  EXPECT_FLOAT_EQ (wbt.r, 0.2627f);
  EXPECT_STREQ (_CICPPrimariesName (22), "EBU 3213");
  EXPECT_STREQ (_CICPTransferName (15), "Rec. 2020");
  // A code without a name gives "Unknown", not nullptr, so callers can put the result straight
  // into text.
  EXPECT_STREQ (_CICPTransferName (9), "Unknown");
}

TEST (PelaColorSource, MoveLeavesProfileEmpty)
{
  color_source_s a;
  a.SetICCProfile (PqProfile ().data (), PqProfile ().size ());
  a.gama = 5;
  color_source_s b;
  b = std::move (a);
  EXPECT_EQ (b.icc_description, "RGB_D65_202_Rel_PeQ");
  EXPECT_EQ (b.gama, 5u);
  // The standard leaves a moved-from string unspecified; the record promises more, that both
  // profile and description are empty. A description left behind would name a profile that is no
  // longer there.
  EXPECT_TRUE (a.icc_profile.empty ());
  EXPECT_TRUE (a.icc_description.empty ());
}

TEST (PelaColorSource, ReadColorSourceDispatchesByMime)
{
  const bytes_t png  = Png ({ PngChunk ("sRGB", { 0 }) });
  // No segments of its own: start marker, scan and end marker are enough to be recognized, and
  // likewise an empty RIFF body for WebP.
  const bytes_t jpeg = Jpeg ({ });
  const bytes_t webp = Riff ({ });
  struct case_s { const wchar_t* mime; const bytes_t* bytes; const char* container; const char* described; };
  // Radiance and DDS get the PNG bytes on purpose: their text is fixed by the format, and the sRGB
  // chunk in those bytes must not be read.
  const case_s cases [] = {
    { L"image/png",          &png,  "PNG",  "sRGB (PNG sRGB chunk)" },
    { L"image/jpeg",         &jpeg, "JPEG", "Not specified" },
    { L"image/webp",         &webp, "WebP", "Not specified" },
    { L"image/vnd.radiance", &png,  nullptr, "Linear (Radiance HDR)" },
    { L"image/vnd-ms.dds",   &png,  nullptr, "Set by the texture format (DDS)" },
    { L"image/png",          &jpeg, nullptr, "Not specified" },   // bytes of another type read nothing
  };
  for (const case_s& c : cases)
  {
    image_s image;
    // A stale gamma would turn the "Not specified" cases into a gamma description, so they fail if
    // the record is not reset.
    image.color_source.gama = 1;   // reset first
    const bytes_t& data = *c.bytes;
    // The bytes are handed over through a callable that returns a span, with the size given
    // separately.
    _ReadColorSource (image, FormatRow (c.mime), [&] { return std::span<const uint8_t> (data); }, data.size ());
    EXPECT_EQ (image.color_source.container == nullptr, c.container == nullptr);
    if (c.container != nullptr)
    {
      EXPECT_STREQ (image.color_source.container, c.container);
    }
    EXPECT_EQ (PELA_Image_DescribeColorSource (image.color_source), c.described);
  }
}
