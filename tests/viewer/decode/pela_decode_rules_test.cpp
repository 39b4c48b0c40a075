// The dispatcher's decisions by value: routing, the progressive walk, scaling, DDS facts,
// component counts, format names and the linear-or-sRGB rule.
#include <gtest/gtest.h>

#include "output/pela_codecs.h"

#include "decode/pela_decode_rules.h"
#include "decode/pela_image_formats.h"

#include <cstring>
#include <string>
#include <vector>

using bytes_t = std::vector<uint8_t>;

// Feeds the decoder's decision functions small values made by hand and compares their answers,
// with no device, file or decoding involved. Most tests hold a table of inputs with the expected
// result and run one loop over it, so a new rule usually means a new row. DDS headers are the
// exception: DdsHead builds one of a chosen length, and the same result structure is filled
// repeatedly to show that nothing stays behind from an earlier call. The tests share no state and
// can run in any order.
TEST (PelaDecodeRouting, EachRowGoesToItsDecoder)
{
  // A null line means that _DecoderLogLine must return null for that decoder, as it does for
  // Photoshop and AVIF.
  struct case_s { const wchar_t* mime; PELA_Decoder decoder; const char* line; };
  const case_s cases [] = {
    { L"image/jpeg",                PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/png",                 PELA_DECODER_PNG,      "Using stbi decoder..." },
    { L"image/bmp",                 PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/vnd.adobe.photoshop", PELA_DECODER_PSD,      nullptr },
    { L"image/gif",                 PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/vnd.radiance",        PELA_DECODER_RADIANCE, "Using Radiance HDR decoder..." },
    { L"image/vnd.ms-photo",        PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/webp",                PELA_DECODER_WEBP,     "Using libwebp decoder..." },
    { L"image/tiff",                PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/heic",                PELA_DECODER_WIC,      "Using WIC decoder..." },
    { L"image/avif",                PELA_DECODER_AVIF,     nullptr },
    { L"image/jxl",                 PELA_DECODER_JXL,      "Using JPEG XL decoder..." },
    { L"image/vnd-ms.dds",          PELA_DECODER_DDS,      "Using DDS decoder..." },
    { L"image/x-exr",               PELA_DECODER_EXR,      "Using OpenEXR decoder..." },
    { L"image/vnd.ms-dds",          PELA_DECODER_WIC,      "Using WIC decoder..." },   // spelled differently: exact match only
    { L"IMAGE/PNG",                 PELA_DECODER_WIC,      "Using WIC decoder..." },   // case-sensitive
  };
  for (const case_s& c : cases)
  {
    const PELA_Decoder d = _DecoderForMime (c.mime);
    EXPECT_EQ (d, c.decoder) << std::string (c.mime, c.mime + wcslen (c.mime));
    if (c.line == nullptr)
    {
      EXPECT_EQ (_DecoderLogLine (d), nullptr);
    }
    else
    {
      EXPECT_STREQ (_DecoderLogLine (d), c.line);
    }
  }
  // No row of the format table leads to this value, as the loop below checks, so its line reports
  // a file whose type was not found.
  EXPECT_STREQ (_DecoderLogLine (PELA_DECODER_NONE), "Failed to detect file type!");

  // Every row of the table has a decoder the dispatcher knows.
  for (const image_format_s& row : PELA_SupportedImageFormats ())
  {
    EXPECT_NE (_DecoderForMime (row.mime), PELA_DECODER_NONE);
  }
}

TEST (PelaDecodeRouting, TargaByExtensionAndShortFiles)
{
  // Targa files have no signature at their start, so the path decides. Case is ignored and only
  // the last extension counts: neither .tga.png, nor a folder ending in .tga, nor a bare name
  // without the dot is taken.
  EXPECT_TRUE (_IsTGAPath (L"C:\\pics\\shot.tga"));
  EXPECT_TRUE (_IsTGAPath (L"C:\\pics\\SHOT.TGA"));
  EXPECT_FALSE (_IsTGAPath (L"C:\\pics\\shot.tga.png"));
  EXPECT_FALSE (_IsTGAPath (L"C:\\pics.tga\\shot"));
  EXPECT_FALSE (_IsTGAPath (L"C:\\pics\\tga"));

  // A file shorter than the longest signature is still typed by a short one.
  const bytes_t bmp = { 'B', 'M' };
  const image_format_s* row = PELA_Image_DetectFormatRow (bmp.data (), bmp.size ());
  ASSERT_NE (row, nullptr);
  EXPECT_EQ (row->mime, L"image/bmp");
  // Bytes that match no signature give null rather than a default row, and so does an empty input
  // with a null pointer.
  const bytes_t junk = { 0x00, 0x11, 0x22 };
  EXPECT_EQ (PELA_Image_DetectFormatRow (junk.data (), junk.size ()), nullptr);
  EXPECT_EQ (PELA_Image_DetectFormatRow (nullptr, 0), nullptr);
}

TEST (PelaDecodeRouting, ProgressiveMarkerWalk)
{
  // Puts the start-of-image marker FF D8 before the given bytes, so the walk begins at offset 2.
  auto jpeg = [] (std::initializer_list<uint8_t> tail) { bytes_t b = { 0xFF, 0xD8 }; b.insert (b.end (), tail); return b; };
  struct case_s { bytes_t bytes; bool progressive; const char* why; };
  // A segment's length counts its own two bytes, so 00 02 is an empty segment. In the APP0 row the
  // length field stands at offset 4 and holds 4, which leads to offset 8, where FF C2 begins.
  // Several rows expected to be false still have FF C2 further on: a walk that failed to stop
  // would find it and answer true.
  const case_s cases [] = {
    { jpeg ({ 0xFF, 0xC2, 0x00, 0x11, 0x08 }), true, "SOF2" },
    { jpeg ({ 0xFF, 0xC0, 0x00, 0x11, 0x08 }), false, "SOF0 ends the walk: baseline" },
    { jpeg ({ 0xFF, 0xFF, 0xFF, 0xC2, 0x00, 0x11 }), true, "fill bytes are skipped one by one" },
    { jpeg ({ 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11 }), true, "DHT is no frame: jumped over" },
    { jpeg ({ 0xFF, 0xCC, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11 }), true, "DAC is no frame: jumped over" },
    { jpeg ({ 0xFF, 0xC8, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11 }), false, "JPG is no frame either: the library stops at it" },
    { jpeg ({ 0x00, 0xFF, 0xC2, 0x00, 0x11 }), true, "a stray byte before the frame header is skipped, as the library does" },
    { jpeg ({ 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xC2, 0x00, 0x11 }), true, "RST0 and TEM carry no length" },
    { jpeg ({ 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC2, 0x00, 0x11 }), true, "an APP0 segment is jumped over" },
    { jpeg ({ 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11 }), false, "SOS stops the walk" },
    { jpeg ({ 0xFF, 0xD9, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11 }), false, "EOI stops the walk" },
    { jpeg ({ 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC2, 0x00, 0x11 }), false, "a length below 2 stops the walk" },
    { jpeg ({ 0xFF, 0xE1, 0xFF, 0xF0, 0xFF, 0xC2 }), false, "a length past the end" },
    { jpeg ({ 0x12, 0xC2, 0x00, 0x11 }), false, "no marker at all: bytes up to the end are skipped" },
    { bytes_t { 0xFF, 0xD8, 0xFF }, false, "under 4 bytes" },
    { bytes_t { 0x89, 'P', 'N', 'G', 0xFF, 0xC2, 0, 0 }, false, "not a JPEG" },
  };
  for (const case_s& c : cases)
  {
    EXPECT_EQ (_IsProgressiveJPEG (c.bytes.data (), c.bytes.size ()), c.progressive) << c.why;
  }
}

TEST (PelaDecodeRules, ScaleToFitSizes)
{
  struct case_s { size_t w, h; uint64_t edge; size_t ew, eh; };
  // The longer side is brought down to the edge and the other follows: 3000 x 2000 at 128 gives
  // 2000 * 128 / 3000 = 85.3, so 85. For 1 x 5000 the width would be 0.03 and is raised to 1,
  // since a texture side cannot be 0.
  const case_s cases [] = {
    { 3000, 2000, 128, 128, 85 },
    { 1, 5000, 128, 1, 128 },
    { 5000, 1, 128, 128, 1 },
    { 100, 50, 4096, 100, 50 },      // never enlarged
    { 7, 3, 1, 1, 1 },               // each side at least 1
  };
  for (const case_s& c : cases)
  {
    size_t w = 0, h = 0;
    ASSERT_TRUE (_ScaleToFitSize (c.w, c.h, c.edge, w, h));
    EXPECT_EQ (w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ (h, c.eh) << c.w << "x" << c.h;
  }
  size_t w = 0, h = 0;
  // A zero side or a zero edge has no valid result; the function says so by returning false, and
  // the sizes are not looked at.
  EXPECT_FALSE (_ScaleToFitSize (0, 10, 128, w, h));
  EXPECT_FALSE (_ScaleToFitSize (10, 10, 0, w, h));
}

namespace
{
  // Stores a 32-bit word with its lowest byte first, as DDS headers do. The four bytes from at
  // onwards must already exist, because the vector is not grown.
  void PutLE (bytes_t& b, size_t at, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      b [at + i] = uint8_t (v >> (8 * i));
  }

  // A DDS head of the given size with recognisable header words.
  bytes_t DdsHead (size_t size, const char fourcc [4])
  {
    bytes_t b (size, 0);
    // A DDS file starts with 4 bytes of magic and a 124-byte header, 128 in all. Below that size
    // the buffer stays all zero, without even the magic.
    if (size >= 128)
    {
      std::memcpy (b.data (), "DDS ", 4);
      // Offsets count from the start of the file, magic included. The words differ from one
      // another, so a field read from the wrong place does not match its expected value.
      PutLE (b, 8, 0x1007);   PutLE (b, 20, 4096); PutLE (b, 80, 0x4);
      std::memcpy (b.data () + 84, fourcc, 4);
      PutLE (b, 88, 32); PutLE (b, 92, 0xFF); PutLE (b, 96, 0xFF00); PutLE (b, 100, 0xFF0000); PutLE (b, 104, 0xFF000000);
      PutLE (b, 108, 0x1000); PutLE (b, 112, 0xFE00);
    }
    // The DX10 extension adds 20 bytes after the first 128, so its last word, at 144, is complete
    // only from 148 bytes on.
    if (size >= 148)
    {
      PutLE (b, 128, 98); PutLE (b, 136, 4); PutLE (b, 144, 3);
    }
    return b;
  }
}

TEST (PelaDecodeRules, DDSFactsFromMetadataAndHeader)
{
  DirectX::TexMetadata meta;
  meta.width = 64; meta.height = 32; meta.depth = 1; meta.mipLevels = 7; meta.arraySize = 12;
  meta.miscFlags = 0x4; meta.miscFlags2 = 0xA;  // cube; alpha mode 2 in the low 3 bits
  meta.format = DXGI_FORMAT_BC7_UNORM;

  dds_info_s dds;
  const bytes_t full = DdsHead (148, "DX10");
  _FillDDSInfo (full.data (), full.size (), meta, 12345, dds);
  EXPECT_TRUE (dds.present);
  EXPECT_EQ (dds.array_size, 2u) << "12 slices of a cube map are 2 cubes";
  EXPECT_TRUE (dds.is_cubemap);
  // Taken from the metadata, where 0xA & 7 is 2. The header's own word at 144 holds 3 and is kept
  // apart, as dx10_misc_flags2 shows below.
  EXPECT_EQ (dds.alpha_mode, 2u);
  EXPECT_EQ (dds.dimension, 2u);
  EXPECT_EQ (dds.pixel_bytes, 12345u);
  EXPECT_EQ (dds.header_flags, 0x1007u);
  EXPECT_EQ (dds.pitch_or_linear_size, 4096u);
  EXPECT_EQ (dds.pf_a_mask, 0xFF000000u);
  EXPECT_EQ (dds.caps2, 0xFE00u);
  EXPECT_STREQ (dds.fourcc, "DX10");
  EXPECT_TRUE (dds.has_dx10_header);
  EXPECT_EQ (dds.dx10_format, 98u);
  EXPECT_EQ (dds.dx10_misc_flags2, 3u);

  // The structure still holds the values of the full header, so these checks also show that each
  // call clears the DX10 fields it cannot fill.
  const bytes_t at147 = DdsHead (147, "DX10");
  _FillDDSInfo (at147.data (), at147.size (), meta, 0, dds);
  EXPECT_FALSE (dds.has_dx10_header) << "the DX10 fields need more than 147 bytes";
  EXPECT_EQ (dds.dx10_format, 0u);
  // The first 128 bytes are all there, so a missing extension does not cost the main header words.
  EXPECT_EQ (dds.header_flags, 0x1007u);

  // The code passed here is not written at this length, and the text from the call before has to
  // be gone.
  const bytes_t shortFile = DdsHead (127, "DXT1");
  _FillDDSInfo (shortFile.data (), shortFile.size (), meta, 0, dds);
  EXPECT_EQ (dds.width, 64u) << "sizes come from the metadata";
  EXPECT_EQ (dds.mip_levels, 7u);
  EXPECT_EQ (dds.header_flags, 0u) << "under 128 bytes: no header words";
  EXPECT_STREQ (dds.fourcc, "");

  // The first byte, 0x71, is a printable q, but the zeros after it are not, so the whole word is
  // shown as a number: 0x00000071 is 113.
  const char unprintable [4] = { char (113), 0, 0, 0 };
  const bytes_t odd = DdsHead (128, unprintable);
  _FillDDSInfo (odd.data (), odd.size (), meta, 0, dds);
  EXPECT_STREQ (dds.fourcc, "113") << "the code modulo 10000 as decimal text";
  // The remainder keeps the text to four digits, no longer than a printable code.
  const char big [4] = { char (0xFF), char (0xFF), char (0xFF), char (0xFF) };
  const bytes_t odd2 = DdsHead (128, big);
  _FillDDSInfo (odd2.data (), odd2.size (), meta, 0, dds);
  EXPECT_STREQ (dds.fourcc, "7295") << "4294967295 mod 10000";
}

TEST (PelaDecodeRules, ComponentCountsAndFormatNames)
{
  struct case_s { int format; int channels; const char* name; };
  // Formats are given by their DXGI numbers. The table expects -1 for formats without a plain
  // channel count, such as palette and shared-chroma ones, and 0 where the name is UNKNOWN;
  // callers have to tell both from a real count.
  const case_s cases [] = {
    { 71,  4,  "BC1_UNORM" },
    { 83,  2,  "BC5_UNORM" },
    { 80,  1,  "BC4_UNORM" },
    { 26,  3,  "R11G11B10_FLOAT" },
    { 95,  3,  "BC6H_UF16" },
    { 87,  4,  "B8G8R8A8_UNORM" },
    { 65,  1,  "A8_UNORM" },
    { 10,  4,  "R16G16B16A16_FLOAT" },
    { 130, -1, "P208" },
    { 68,  -1, "R8G8_B8G8_UNORM" },
    { 113, -1, "P8" },
    { 114, -1, "A8P8" },
    { 115, 4,  "B4G4R4A4_UNORM" },
    { 191, 4,  "A4B4G4R4_UNORM" },
    { 0,   0,  "UNKNOWN" },
    { 116, 0,  "UNKNOWN" },
    { 189, 0,  "UNKNOWN" },
  };
  for (const case_s& c : cases)
  {
    EXPECT_EQ (DirectX::ComponentCount (DXGI_FORMAT (c.format)), c.channels) << c.name;
    EXPECT_STREQ (PELA_DXGI_FormatToStr (c.format), c.name) << c.format;
  }
}

TEST (PelaDecodeRules, SupportedExtensions)
{
  // The dot belongs to the extension and case does not matter.
  EXPECT_TRUE (PELA_Image_IsSupportedExtension (L".JPG"));
  EXPECT_TRUE (PELA_Image_IsSupportedExtension (L".png"));
  EXPECT_FALSE (PELA_Image_IsSupportedExtension (L"jpg")) << "without its dot";
  // Whether .jxl counts as supported depends on the decoder library being present, so the expected
  // value is asked for at run time.
  EXPECT_EQ (PELA_Image_IsSupportedExtension (L".jxl"), isJXLDecoderAvailable ());
  EXPECT_FALSE (PELA_Image_IsSupportedExtension (L".txt"));
}

TEST (PelaDecodeRules, LinearOrSRGBInOrder)
{
  // Starts from a source with nothing known and applies one edit, so each row shows just the facts
  // it depends on.
  auto with = [] (auto edit) { color_source_s s; edit (s); return s; };
  struct case_s { color_source_s source; bool linear; const char* why; };
  // Transfer 8 is linear and 13 is sRGB in the CICP numbering, and gAMA stores the exponent times
  // 100000, so 100000 means 1.0. Rows with two facts that disagree fix the order: the container's
  // CICP beats both the sRGB chunk and gAMA, and the sRGB chunk beats gAMA. The last row shows
  // that a profile, even without a usable curve, keeps gAMA from being consulted.
  const case_s cases [] = {
    { color_source_s (), false, "nothing known: sRGB" },
    { with ([] (color_source_s& s) { s.gama = 100000; }), true, "gAMA 1.0" },
    { with ([] (color_source_s& s) { s.gama = 100000; s.srgb_present = true; }), false, "the sRGB chunk before gAMA" },
    { with ([] (color_source_s& s) { s.cicp_present = true; s.cicp_transfer = 8; s.srgb_present = true; }), true, "container CICP first" },
    { with ([] (color_source_s& s) { s.cicp_present = true; s.cicp_transfer = 13; s.gama = 100000; }), false, "CICP sRGB over gAMA" },
    { with ([] (color_source_s& s) { s.icc_profile.assign (200, 0); s.icc_cicp_present = true; s.icc_cicp_transfer = 8; }), true, "the profile's cicp tag" },
    { with ([] (color_source_s& s) { s.icc_profile.assign (200, 0); s.gama = 100000; }), false, "a profile without a linear red curve" },
  };
  for (const case_s& c : cases)
  {
    EXPECT_EQ (_SDRPixelsAreLinear (c.source), c.linear) << c.why;
  }
}
