// The Photoshop composite reader on documents built here: the reasons in their order, the
// colour modes, PackBits, the PSB lengths, and damaged documents read inside their bytes.
#include <gtest/gtest.h>

#include "decode/pela_psd.h"
#include "decode/pela_scrgb.h"

#include "harness/mutator.h"
#include "pela_cmyk_profile.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>

#include <cmath>
#include <string>

using namespace pela_test;

namespace
{
  // One image resource block without its framing: Bytes adds the signature, the empty name, the
  // length and the padding.
  struct resource_s { uint16_t id; bytes_t data; };

  // A document: header fields, colour mode data, resources, the layer section as raw
  // bytes (with its length field), then compression and image data.
  struct psd_s
  {
    // The defaults describe a 2 x 2 RGB document of 8 bits that says it has a composite. Version 1
    // is a PSD, 2 a PSB.
    uint16_t                version  = 1;
    uint16_t                channels = 3;
    uint32_t                width    = 2, height = 2;
    uint16_t                depth    = 8, mode = 3;
    bytes_t                 colourData;
    // Resource 1057 is the version info. Its byte 4 says whether a composite image was saved; here
    // it is 1.
    std::vector<resource_s> resources = { { 1057, { 0, 0, 0, 1, 1, 0, 0 } } };
    bytes_t                 layers;          // empty: a zero length field
    uint16_t                compression = 0;
    // Empty by default, so a test that expects a successful decode must fill it. Refusal tests can
    // leave it empty when an earlier check is meant to fail.
    bytes_t                 image;

    // Writes the fields as they are, without checking that they agree. Tests rely on this to build
    // documents whose header, tables and data contradict each other.
    bytes_t Bytes (void) const
    {
      bytes_t b;
      PutText (b, "8BPS");
      Put16 (b, version);
      b.insert (b.end (), 6, 0);
      Put16 (b, channels);
      // The format stores the height before the width, the other way round from the struct.
      Put32 (b, height);
      Put32 (b, width);
      Put16 (b, depth);
      Put16 (b, mode);
      Put32 (b, uint32_t (colourData.size ()));
      Append (b, colourData);
      bytes_t res;
      for (const resource_s& r : resources)
      {
        PutText (res, "8BIM");
        Put16 (res, r.id);
        // The resource name is empty: a zero length byte and a zero byte that makes the field
        // even.
        res.push_back (0);
        res.push_back (0);
        // The length leaves out the padding byte written below. The default resource has 7 data
        // bytes, so it says 7 and takes up 8.
        Put32 (res, uint32_t (r.data.size ()));
        Append (res, r.data);
        if (r.data.size () % 2)
          res.push_back (0);
      }
      // The section length covers headers and padding as well: 4 + 2 + 2 + 4 + 7 + 1 = 20 bytes
      // for the default resource. It is known only after the blocks are built, hence the separate
      // buffer.
      Put32 (b, uint32_t (res.size ()));
      Append (b, res);
      if (layers.empty ())
      {
        // A PSB has an 8-byte length here, a PSD a 4-byte one. A missing second word would shift
        // the compression field and everything after it.
        Put32 (b, 0);
        if (version == 2)
          Put32 (b, 0);
      }
      else
        Append (b, layers);
      Put16 (b, compression);
      Append (b, image);
      return b;
    }
  };

  // Raw planes of 8-bit samples, one value list per channel.
  bytes_t Planes8 (const std::vector<bytes_t>& channels)
  {
    bytes_t b;
    for (const bytes_t& c : channels)
      Append (b, c);
    return b;
  }

  struct psd_decoded_s
  {
    bool          ok = false;
    std::string   reason;
    image_s       image;
    DirectX::ScratchImage pixels;
  };

  // Every call starts from a fresh record, image and reason, so nothing is left over from an
  // earlier document.
  psd_decoded_s DecodePsd (const bytes_t& bytes)
  {
    psd_decoded_s d;
    d.ok = PELA_PSD_Decode (bytes.data (), bytes.size (), d.image, d.pixels, d.reason);
    return d;
  }

  // Turns a null description into an empty string, so tests compare text instead of pointers and a
  // missing description fails the check without a crash.
  std::string Fixed (const image_s& image)
  {
    return image.color_source.fixed_description != nullptr ? image.color_source.fixed_description : "";
  }
}

// Each case spoils one thing in the default document. Many of them also lack their image data, so
// the expected text shows that the header, mode and resource checks report before the pixel data
// is looked at.
TEST (PelaPSD, ReasonsInTheirOrder)
{
  const psd_s good;
  struct case_s { const char* why; bytes_t bytes; const char* reason; };
  std::vector<case_s> cases;
  {
    bytes_t b = good.Bytes ();
    // The fixed header is 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2 = 26 bytes, so 25 is one short even though
    // the signature is intact.
    b.resize (25);
    cases.push_back ({ "25 bytes with the signature", b, "not a Photoshop document" });
  }
  { psd_s p; p.version = 3; cases.push_back ({ "version 3", p.Bytes (), "unknown version 3" }); }
  { psd_s p; p.channels = 0; cases.push_back ({ "no channels", p.Bytes (), "unsupported size or channel count (2x2, 0 channels)" }); }
  { psd_s p; p.width = 300001; cases.push_back ({ "too wide", p.Bytes (), "unsupported size or channel count (300001x2, 3 channels)" }); }
  { psd_s p; p.width = p.height = 20000; cases.push_back ({ "too many pixels", p.Bytes (), "unsupported size or channel count (20000x20000, 3 channels)" }); }
  { psd_s p; p.depth = 4; cases.push_back ({ "depth 4", p.Bytes (), "unsupported bit depth (4)" }); }
  { psd_s p; p.depth = 1; cases.push_back ({ "depth 1 in RGB", p.Bytes (), "unsupported bit depth (1)" }); }
  { psd_s p; p.mode = 5; cases.push_back ({ "mode 5", p.Bytes (), "unsupported color mode (5)" }); }
  { psd_s p; p.mode = 10; cases.push_back ({ "mode 10", p.Bytes (), "unsupported color mode (10)" }); }
  { psd_s p; p.depth = 32; p.mode = 4; p.channels = 4; cases.push_back ({ "32-bit CMYK", p.Bytes (), "32-bit CMYK, Lab and multichannel documents are not supported" }); }
  { psd_s p; p.mode = 2; p.channels = 1; p.colourData.assign (767, 0);
    // A palette is 768 bytes, 256 each for red, green and blue. At 767 the last blue entry is
    // missing.
    cases.push_back ({ "767-byte palette", p.Bytes (), "indexed, without its palette" }); }
  { psd_s p; p.resources = { { 1057, { 0, 0, 0, 1, 0, 0 } } };
    // Having the resource with a zero flag is refused; having no such resource at all is accepted,
    // as the next test shows.
    cases.push_back ({ "version info byte 4 = 0", p.Bytes (), "it has no composite image (saved without Maximize Compatibility): only its layers, which PELA does not combine" }); }
  { psd_s p; p.resources = { { 1057, { 0, 0, 0, 1 } } };
    // Four bytes end just before the flag, which then counts as not set.
    cases.push_back ({ "version info of 4 bytes", p.Bytes (), "it has no composite image (saved without Maximize Compatibility): only its layers, which PELA does not combine" }); }
  { psd_s p; p.channels = 2; cases.push_back ({ "RGB with two channels", p.Bytes (), "too few channels (2)" }); }
  { psd_s p; p.compression = 2; p.image.assign (12, 0); cases.push_back ({ "compression 2", p.Bytes (), "unsupported compression of the composite image (2)" }); }
  {
    bytes_t b = good.Bytes ();
    b.resize (b.size () - 1);   // the compression field's last byte
    cases.push_back ({ "no compression field", b, "truncated" });
  }
  { psd_s p; p.image.assign (11, 0); cases.push_back ({ "a raw plane short by a byte", p.Bytes (), "truncated image data" }); }
  { psd_s p; p.compression = 1; p.image.assign (11, 0); cases.push_back ({ "a short row table", p.Bytes (), "truncated RLE table" }); }
  { psd_s p; p.compression = 1; p.image.assign (12, 0); p.image [1] = 3;
    // The row table has 2 rows * 3 channels = 6 entries of 2 bytes, which is all 12 bytes. The
    // first entry claims 3 bytes of data, and none follow.
    cases.push_back ({ "a row past the end", p.Bytes (), "malformed RLE data" }); }
  { psd_s p; p.compression = 1; p.image.assign (12, 0); p.image [1] = 2; p.image.insert (p.image.end (), { 2, 9 });
    // The control byte 2 announces 3 literal bytes, but the row's 2 stored bytes leave only one
    // after it.
    cases.push_back ({ "a literal run past its row", p.Bytes (), "malformed RLE data" }); }
  { psd_s p; p.compression = 1; p.image.assign (12, 0); p.image [1] = 2; p.image.insert (p.image.end (), { 0xFE, 9 });
    // 0xFE is -2 and repeats the next byte 1 + 2 = 3 times, while a row of this image is only 2
    // bytes wide.
    cases.push_back ({ "a repeat past the row bytes", p.Bytes (), "malformed RLE data" }); }
  {
    // Large and hostile: 16,384 x 16,384, 56 channels of 16 bits in 4 KiB.
    for (uint16_t compression : { uint16_t (0), uint16_t (1) })
    {
      psd_s p;
      // 16384 * 16384 is 2^28 pixels, which passes the size check that 20000 x 20000 fails. The
      // case therefore gets as far as the image data.
      p.width = p.height = 16384;
      p.channels = 56;
      p.depth = 16;
      p.compression = compression;
      bytes_t b = p.Bytes ();
      // Raw planes would need about 30 GB, and the row table alone 16384 * 56 * 2 = 1,835,008
      // bytes. Both must be refused by comparing with the bytes at hand.
      b.resize (4096, 0x7F);
      cases.push_back ({ "16384 x 16384 x 56 in 4 KiB", b, compression == 0 ? "truncated image data" : "truncated RLE table" });
    }
  }
  for (const case_s& c : cases)
  {
    const psd_decoded_s d = DecodePsd (c.bytes);
    EXPECT_FALSE (d.ok) << c.why;
    EXPECT_EQ (d.reason, c.reason) << c.why;
  }
}

TEST (PelaPSD, ColourModesAndDepths)
{
  {
    // Without a version info resource (ImageMagick, GIMP): the composite is there and shown.
    psd_s p;
    p.resources.clear ();
    p.image = Planes8 ({ { 1, 2, 3, 4 }, { 5, 6, 7, 8 }, { 9, 10, 11, 12 } });
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    const uint8_t* px = d.pixels.GetPixels ();
    // Offset 4 * 3 is the fourth pixel, bottom right. It takes the last value of each plane: 4, 8
    // and 12.
    EXPECT_EQ (px [4 * 3 + 0], 4); EXPECT_EQ (px [4 * 3 + 1], 8); EXPECT_EQ (px [4 * 3 + 2], 12);
  }
  {
    // 8-bit RGB, raw.
    psd_s p;
    p.image = Planes8 ({ { 255, 0, 10, 20 }, { 0, 255, 30, 40 }, { 0, 0, 50, 60 } });
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    EXPECT_EQ (d.pixels.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
    const uint8_t* px = d.pixels.GetPixels ();
    // The document has no alpha plane, so byte 3 is filled with 255. The record still says 3
    // channels, although the pixels have four components.
    EXPECT_EQ (px [0], 255); EXPECT_EQ (px [1], 0); EXPECT_EQ (px [3], 255);
    EXPECT_EQ (px [4 * 3 + 0], 20); EXPECT_EQ (px [4 * 3 + 1], 40); EXPECT_EQ (px [4 * 3 + 2], 60);
    EXPECT_EQ (d.image.bits_per_channel, 8u);
    EXPECT_EQ (d.image.channels, 3);
    EXPECT_STREQ (d.image.color_source.container, "PSD");
  }
  {
    // 16-bit RGBA (a negative layer count: the extra channel is transparency): the white
    // matte is removed from half-transparent pixels.
    psd_s p;
    p.channels = 4;
    p.depth = 16;
    p.width = 2; p.height = 1;
    // The section length is 6, then the layer info length 2, then the layer count 0xFFFF, which is
    // -1.
    p.layers = { 0, 0, 0, 6, 0, 0, 0, 2, 0xFF, 0xFF };
    bytes_t img;
    for (uint16_t v : { 32768, 65535,  32768, 65535,  65535, 65535,  32768, 65535 })  // R, G, B, A planes
      Put16 (img, v);
    p.image = img;
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    EXPECT_EQ (d.pixels.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_UNORM);
    EXPECT_EQ (d.image.channels, 4);
    const uint16_t* px = reinterpret_cast<const uint16_t*> (d.pixels.GetPixels ());
    // Pixel 0: alpha 0.5, R = G = 0.5 (black under white), B = 1 (white): (0, 0, 1).
    EXPECT_LE (px [0], 2);
    // The limit of 2 is the rounding left by the 16-bit values: alpha 32768 leaves 32767 for the
    // white matte, 32768 - 32767 = 1, and 1 divided by an alpha of about 0.5 gives 2.
    EXPECT_LE (px [1], 2);
    EXPECT_EQ (px [2], 65535);
    EXPECT_NEAR (px [3], 32768, 1);
    // Pixel 1: opaque, as stored.
    EXPECT_EQ (px [4], 65535);
    EXPECT_EQ (px [7], 65535);
  }
  {
    // 32-bit: 1.0 is SDR, 1.0001 HDR.
    for (float peak : { 1.0f, 1.0001f })
    {
      psd_s p;
      p.depth = 32;
      p.width = 1; p.height = 1;
      bytes_t img;
      for (float v : { peak, 0.25f, 0.0f })
      {
        uint32_t bits;
        // Copies the bit pattern of the float, so that Put32 can write it like any other 32-bit
        // field.
        std::memcpy (&bits, &v, 4);
        Put32 (img, bits);
      }
      p.image = img;
      psd_decoded_s d = DecodePsd (p.Bytes ());
      ASSERT_TRUE (d.ok) << d.reason;
      EXPECT_EQ (d.pixels.GetMetadata ().format, DXGI_FORMAT_R32G32B32A32_FLOAT);
      const float* f = reinterpret_cast<const float*> (d.pixels.GetPixels ());
      // Exact comparison is right here: the float samples must arrive unscaled and unclamped,
      // including the 1.0001.
      EXPECT_EQ (f [0], peak);
      EXPECT_EQ (f [1], 0.25f);
      // The limit is strict: a peak of exactly 1.0 is not HDR. is_hdr, hdr_pixels and the
      // description must all agree on it.
      const bool hdr = peak > 1.0f;
      EXPECT_EQ (d.image.is_hdr, hdr);
      EXPECT_EQ (d.image.light.hdr_pixels, hdr);
      EXPECT_EQ (Fixed (d.image), hdr ? "Linear, HDR (32-bit Photoshop document)" : "Linear (32-bit Photoshop document)");
    }
  }
  {
    // Multichannel of two: (c0, c1, 1).
    psd_s p;
    p.mode = 7; p.channels = 2; p.width = 1; p.height = 1;
    // One sample per plane. The missing third channel is expected as 255.
    p.image = { 51, 102 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    const uint8_t* px = d.pixels.GetPixels ();
    EXPECT_EQ (px [0], 51); EXPECT_EQ (px [1], 102); EXPECT_EQ (px [2], 255);
    EXPECT_EQ (Fixed (d.image), "Multichannel, shown as CMYK");
  }
  {
    // Indexed with a transparency index; grayscale; bitmap.
    psd_s p;
    p.mode = 2; p.channels = 1; p.width = 2; p.height = 1;
    p.colourData.assign (768, 0);
    // The palette is stored in planes, so entry 7 is at 7, 256 + 7 and 512 + 7.
    p.colourData [7] = 200; p.colourData [256 + 7] = 100; p.colourData [512 + 7] = 50;
    // Resource 1047 holds the transparent palette index as a 16-bit value, here 9.
    p.resources.push_back ({ 1047, { 0, 9 } });
    p.image = { 7, 9 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    const uint8_t* px = d.pixels.GetPixels ();
    EXPECT_EQ (px [0], 200); EXPECT_EQ (px [1], 100); EXPECT_EQ (px [2], 50); EXPECT_EQ (px [3], 255);
    // Byte 7 is the alpha of the second pixel, whose index is 9. Because of it the record says 4
    // channels for a document with one plane.
    EXPECT_EQ (px [7], 0);
    EXPECT_EQ (d.image.channels, 4);

    psd_s grey;
    grey.mode = 1; grey.channels = 1; grey.width = 1; grey.height = 1; grey.image = { 77 };
    psd_decoded_s g = DecodePsd (grey.Bytes ());
    ASSERT_TRUE (g.ok) << g.reason;
    EXPECT_EQ (g.pixels.GetPixels () [0], 77);
    EXPECT_EQ (g.pixels.GetPixels () [2], 77);

    psd_s bits;
    // Nine pixels need two bytes a row, with the leftmost pixel in the highest bit. 0x80, 0x80
    // therefore sets pixels 0 and 8 and leaves 1 to 7 clear.
    bits.mode = 0; bits.depth = 1; bits.channels = 1; bits.width = 9; bits.height = 1; bits.image = { 0x80, 0x80 };
    psd_decoded_s b = DecodePsd (bits.Bytes ());
    ASSERT_TRUE (b.ok) << b.reason;
    const uint8_t* bp = b.pixels.GetPixels ();
    EXPECT_EQ (bp [0], 0);          // set: black
    EXPECT_EQ (bp [4], 255);        // clear: white
    EXPECT_EQ (bp [8 * 4], 0);      // the second byte's first bit
  }
  {
    // CMYK without a profile: stored (inverted) channels times K.
    psd_s p;
    p.mode = 4; p.channels = 4; p.width = 1; p.height = 1;
    // 0 is full ink and 255 none. With K at 255 the product leaves the channels alone, as in 128 *
    // 255 / 255 = 128.
    p.image = { 0, 255, 128, 255 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    const uint8_t* px = d.pixels.GetPixels ();
    EXPECT_EQ (px [0], 0); EXPECT_EQ (px [1], 255); EXPECT_EQ (px [2], 128);
    EXPECT_EQ (Fixed (d.image), "CMYK, converted without its profile");
    EXPECT_FALSE (d.image.wide_gamut);
  }
}

TEST (PelaPSD, ProfilesLabAndCMYK)
{
  {
    // Lab white (L 100, a = b = 0) through the D50 Lab profile: scRGB white.
    psd_s p;
    p.mode = 9; p.width = 1; p.height = 1;
    // In 8 bits, L 100 is stored as 255, and a and b are offset by 128, so 128 means 0.
    p.image = { 255, 128, 128 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    EXPECT_EQ (d.pixels.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ (Fixed (d.image), "CIE L*a*b* (D50)");
    EXPECT_TRUE (d.image.wide_gamut);
    const uint16_t* h = reinterpret_cast<const uint16_t*> (d.pixels.GetPixels ());
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR (DirectX::ConvertHalfToFloat (h [c]), 1.0f, 0.02f) << c;
    EXPECT_NEAR (DirectX::ConvertHalfToFloat (h [3]), 1.0f, 0.001f);
  }
  {
    // CMYK with its own profile: converted through it, the profile kept.
    const bytes_t profile = pela_test::CMYKProfile ();
    // Stops the test if the profile could not be built; otherwise a failure below would seem to
    // come from the decoder.
    ASSERT_GT (profile.size (), 131u);
    psd_s p;
    p.mode = 4; p.channels = 4; p.width = 1; p.height = 1;
    p.resources.push_back ({ 1039, profile });
    p.image = { 255, 255, 255, 255 };        // no ink
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    EXPECT_TRUE (d.image.wide_gamut);
    EXPECT_EQ (d.pixels.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    // The profile stays in the record byte for byte even though the pixels have already been
    // converted through it.
    EXPECT_EQ (d.image.color_source.icc_profile, profile);
    const uint16_t* h = reinterpret_cast<const uint16_t*> (d.pixels.GetPixels ());
    EXPECT_NEAR (DirectX::ConvertHalfToFloat (h [0]), 1.0f, 0.05f);
    EXPECT_NEAR (DirectX::ConvertHalfToFloat (h [1]), 1.0f, 0.05f);
  }
  {
    // An RGB document's profile is kept.
    const bytes_t srgb = [] {
      cmsHPROFILE s = cmsCreate_sRGBProfile ();
      cmsUInt32Number n = 0;
      // The first call, with a null buffer, only asks for the size; the second one fills the
      // buffer.
      cmsSaveProfileToMem (s, nullptr, &n);
      bytes_t b (n);
      cmsSaveProfileToMem (s, b.data (), &n);
      cmsCloseProfile (s);
      return b;
    } ();
    psd_s p;
    p.width = 1; p.height = 1;
    p.resources.push_back ({ 1039, srgb });
    p.image = { 1, 2, 3 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    // Only the profile's bytes are checked here, not the pixels.
    EXPECT_EQ (d.image.color_source.icc_profile, srgb);
  }
}

TEST (PelaPSD, PackBitsAndLayerSections)
{
  {
    // One channel of 6 bytes a row: a literal of 2, -128 (nothing), a repeat of 3, and a
    // row that ends early (zeros).
    psd_s p;
    p.mode = 1; p.channels = 1; p.width = 6; p.height = 2; p.compression = 1;
    // Control byte 1 copies 2 bytes, 0x80 does nothing, and 0xFE repeats 30 three times: 5 of 6
    // samples, so the last stays 0. In the second row, 0 copies a single byte.
    const bytes_t row0 = { 1, 10, 20, 0x80, 0xFE, 30 }, row1 = { 0, 99 };
    // The lengths of all rows come before the data of the first one; the reader finds each row by
    // adding them up.
    Put16 (p.image, uint16_t (row0.size ()));
    Put16 (p.image, uint16_t (row1.size ()));
    Append (p.image, row0);
    Append (p.image, row1);
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    const DirectX::Image& img = *d.pixels.GetImage (0, 0, 0);
    // Only the red byte is compared, as x * 4 steps over whole RGBA pixels. The rows are found
    // through rowPitch.
    const uint8_t expect [2][6] = { { 10, 20, 30, 30, 30, 0 }, { 99, 0, 0, 0, 0, 0 } };
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ (img.pixels [y * img.rowPitch + x * 4], expect [y][x]) << x << "," << y;
  }
  {
    // "Lr16" with a negative layer count means transparency: 8-byte length in a PSB, 4 in
    // a PSD; a PSB's row table has 4-byte entries.
    for (uint16_t version : { uint16_t (1), uint16_t (2) })
    {
      psd_s p;
      p.version = version;
      p.channels = 4; p.width = 1; p.height = 1; p.compression = 1;
      bytes_t section;
      if (version == 2)
        section.insert (section.end (), 8, 0);   // layer info length
      else
        Put32 (section, 0);
      // Both the layer info and the mask are empty, so the only place left to find a layer count
      // is the tagged block that follows.
      Put32 (section, 0);                         // global layer mask
      PutText (section, "8BIM");
      PutText (section, "Lr16");
      // The high half of the 8-byte block length that this key has in a PSB.
      if (version == 2)
        Put32 (section, 0);
      Put32 (section, 4);
      // The layer count 0xFFFE is -2; the two zeros fill the block up to its stated 4 bytes.
      section.insert (section.end (), { 0xFF, 0xFE, 0, 0 });
      bytes_t layers;
      if (version == 2)
        Put32 (layers, 0);
      Put32 (layers, uint32_t (section.size ()));
      Append (layers, section);
      p.layers = layers;
      for (int c = 0; c < 4; ++c)
      {
        // The high half of a PSB's 4-byte row table entry. Each row is 2 bytes long: a control
        // byte 0 and one sample.
        if (version == 2)
          Put16 (p.image, 0);
        Put16 (p.image, 2);
      }
      for (uint8_t v : { 200, 100, 50, 0 })
        p.image.insert (p.image.end (), { 0, v });
      psd_decoded_s d = DecodePsd (p.Bytes ());
      ASSERT_TRUE (d.ok) << "version " << version << ": " << d.reason;
      EXPECT_EQ (d.image.channels, 4) << version;
      const uint8_t* px = d.pixels.GetPixels ();
      // With alpha 0 the matte cannot be divided out, so the stored 200 is expected as it is.
      EXPECT_EQ (px [0], 200) << version;
      EXPECT_EQ (px [3], 0) << version;
    }
  }
  {
    // Alpha identifiers decide over the layer section: a non-zero first word, no alpha.
    psd_s p;
    p.channels = 4; p.width = 1; p.height = 1;
    // Resource 1053 lists the alpha channels' identifiers as 32-bit words. The first is 5, so the
    // fourth plane is not transparency, although the layer count below is -1 and would say that it
    // is.
    p.resources.push_back ({ 1053, { 0, 0, 0, 5 } });
    p.layers = { 0, 0, 0, 6, 0, 0, 0, 2, 0xFF, 0xFF };
    p.image = { 1, 2, 3, 4 };
    psd_decoded_s d = DecodePsd (p.Bytes ());
    ASSERT_TRUE (d.ok) << d.reason;
    EXPECT_EQ (d.image.channels, 3);
    // The fourth plane's sample is 4. A 255 here shows that it was not taken for alpha.
    EXPECT_EQ (d.pixels.GetPixels () [3], 255);
  }
}

// Starts from small, complete documents that between them use raw and PackBits data, PSD and PSB,
// and 8, 16 and 32 bits, so that damage can reach the different paths of the reader.
TEST (PelaPSD, DamagedDocumentsAreReadInsideTheirBytes)
{
  std::vector<std::string> fixtures;
  auto add = [&] (const psd_s& p) { const bytes_t b = p.Bytes (); fixtures.emplace_back (b.begin (), b.end ()); };
  {
    psd_s p; p.width = 4; p.height = 3; p.image.assign (36, 90); add (p);
  }
  {
    psd_s p; p.mode = 1; p.channels = 2; p.width = 6; p.height = 2; p.compression = 1;
    // Two channels of two rows give 4 table entries. Each row is 4 bytes: a control byte 2 and 3
    // samples, which leaves the other half of the 6-pixel row to be filled.
    for (int i = 0; i < 4; ++i) Put16 (p.image, 4);
    for (int i = 0; i < 4; ++i) p.image.insert (p.image.end (), { 2, 1, 2, 3 });
    p.layers = { 0, 0, 0, 6, 0, 0, 0, 2, 0xFF, 0xFF };
    add (p);
  }
  {
    psd_s p; p.version = 2; p.mode = 2; p.channels = 1; p.width = 3; p.height = 2; p.colourData.assign (768, 3);
    p.resources.push_back ({ 1047, { 0, 1 } });
    p.image.assign (6, 1); add (p);
  }
  {
    // 2 * 2 pixels * 3 channels * 2 bytes = 24. The image data must be complete, or every run
    // would end at the truncation check.
    psd_s p; p.mode = 9; p.width = 2; p.height = 2; p.depth = 16; p.image.assign (24, 0x80); add (p);
  }
  {
    psd_s p; p.depth = 32; p.width = 2; p.height = 1; p.image.assign (24, 0x3F); add (p);
  }
  ovtest::mutation_row_s row;
  row.name       = "psd";
  row.fixtures   = fixtures;
  // Offsets in the header that Bytes writes: the channel count, the height, the width and the
  // length of the colour mode data. These decide how much is read and allocated.
  row.fields     = { 12, 14, 18, 26 };
  row.iterations = 3000;
  row.limit      = 1 << 14;
  row.budget     = 256u << 20;
  row.parse = [] (const uint8_t* data, size_t size) {
    image_s image;
    DirectX::ScratchImage pixels;
    std::string reason;
    // Damaged bytes may still decode, so success is accepted without a look at the pixels. A
    // refusal must give a reason.
    if (! PELA_PSD_Decode (data, size, image, pixels, reason))
    {
      EXPECT_FALSE (reason.empty ());
    }
  };
  ovtest::RunMutationRow (row);
}
