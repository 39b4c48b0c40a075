// The PQ JPEG writer's work image and its ICC segment splice.
#include <gtest/gtest.h>

#include "output/pela_hdr_jpeg.h"
#include "output/pela_hdr_png.h"
#include "harness/pela_image_test_bytes.h"
#include "utility/ov_image/ov_image_ops.h"

#include <cmath>

using namespace pela_test;

TEST (PelaHdrJpeg, WorkImageQuantisesPQ)
{
  DirectX::ScratchImage f32;
  ASSERT_EQ (f32.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 1, 1, 1), S_OK);
  float* p = reinterpret_cast<float*> (f32.GetImages ()->pixels);
  // The second pixel takes red to the PQ maximum of 125 and makes green negative, so the
  // conversion has to cope with both ends of the range. The two alphas, 0.25 and 0, differ from
  // the opaque 255 expected below.
  const float px [8] = { 1.0f, 0.5f, 0.0f, 0.25f, 125.0f, -3.0f, 0.0f, 0.0f };
  std::copy (px, px + 8, p);

  // A float source is PQ-encoded as BT.2020 first; alpha is never stored.
  DirectX::ScratchImage work;
  ASSERT_EQ (PELA_HDR_BuildPQJPEGImage (*f32.GetImages (), work), S_OK);
  ASSERT_EQ (work.GetImages ()->format, DXGI_FORMAT_R8G8B8A8_UNORM);
  const uint8_t* w = work.GetImages ()->pixels;
  const std::array<float, 3> pq = PELA_HDR_ScRGBToPQ2020 ({ 1.0f, 0.5f, 0.0f, 0.25f });
  // The stored byte is the PQ value x 255 rounded to nearest, so truncating in the writer would
  // show up here as one code too low.
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ (w [c], uint8_t (std::nearbyint (pq [c] * 255.0f))) << c;
  EXPECT_EQ (w [3], 255);
  EXPECT_EQ (w [7], 255);
  EXPECT_GT (w [4], 200);                  // mostly red at 10000 nits
  EXPECT_EQ (w [6], uint8_t (std::nearbyint (PELA_HDR_ScRGBToPQ2020 ({ 125.0f, -3.0f, 0.0f, 0 }) [2] * 255.0f)));

  // An R10 source keeps its PQ codes: 1023 -> 255, 512/1023 -> 128, 0 -> 0.
  DirectX::ScratchImage r10;
  // Convert scales the floats straight to 10-bit codes without a PQ curve. If the builder encoded
  // them again, red would come out well below 255.
  ASSERT_EQ (DirectX::Convert (*f32.GetImages (), DXGI_FORMAT_R10G10B10A2_UNORM, DirectX::TEX_FILTER_DEFAULT, 0.5f, r10), S_OK);
  ASSERT_EQ (PELA_HDR_BuildPQJPEGImage (*r10.GetImages (), work), S_OK);
  // The second build replaced the contents of work, so the pixel pointer has to be fetched again.
  w = work.GetImages ()->pixels;
  EXPECT_EQ (w [0], 255);
  EXPECT_EQ (w [1], 128);
  EXPECT_EQ (w [2], 0);
  EXPECT_EQ (w [3], 255);
}

TEST (PelaHdrJpeg, ProfileSegmentAfterLeadingApp0App1)
{
  bytes_t profile (4344);
  // The bytes count up and wrap at 256, so a profile copied with a small shift or a gap does not
  // compare equal.
  for (size_t i = 0; i < profile.size (); ++i) profile [i] = uint8_t (i);
  const bytes_t jfif = Segment (0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 });
  const bytes_t exif = Segment (0xE1, { 'E', 'x', 'i', 'f', 0, 0 });
  const bytes_t dqt  = Segment (0xDB, bytes_t (65, 1));
  // The length 0x1108 is 4360: 2 bytes for itself, 12 for the identifier with its closing zero, 2
  // for "part 1 of 1" and 4344 of profile. The marker is not counted, so the file grows by 4362
  // and the profile starts 18 bytes in.
  const bytes_t head = { 0xFF, 0xE2, 0x11, 0x08, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1 };

  struct case_s { const char* why; std::vector<bytes_t> segments; size_t at; };
  // "at" is the expected offset of the new segment: past the two SOI bytes and any leading APP0
  // and APP1, but ahead of the tables. The last case has just an end marker, which carries no
  // length field.
  const case_s cases [] = {
    { "after JFIF",        { jfif, dqt },       2 + jfif.size () },
    { "after JFIF, Exif",  { jfif, exif, dqt }, 2 + jfif.size () + exif.size () },
    { "right after SOI",   { dqt },             2 },
    { "SOI and EOI only",  { { 0xFF, 0xD9 } },  2 },
  };
  for (const case_s& c : cases)
  {
    bytes_t jpeg = { 0xFF, 0xD8 };
    for (const bytes_t& s : c.segments) Append (jpeg, s);
    const size_t before = jpeg.size ();
    ASSERT_TRUE (PELA_JPEG_InsertICCProfile (jpeg, profile)) << c.why;
    EXPECT_EQ (jpeg.size (), before + 4362) << c.why;
    EXPECT_TRUE (std::equal (head.begin (), head.end (), jpeg.begin () + c.at)) << c.why;
    EXPECT_TRUE (std::equal (profile.begin (), profile.end (), jpeg.begin () + c.at + 18)) << c.why;
  }

  struct bad_s { const char* why; bytes_t jpeg; };
  // A segment length includes its own two bytes, so 1 is impossible, and 0x40 claims 64 bytes
  // where 4 remain. The last two lack the start marker or anything after it.
  const bad_s bad [] = {
    { "APP0 length 1",        { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0 } },
    { "APP1 past the end",    { 0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 0, 0 } },
    { "no SOI",               { 0xFF, 0xD9, 0xFF, 0xE0 } },
    { "too short",            { 0xFF, 0xD8 } },
  };
  for (const bad_s& b : bad)
  {
    bytes_t jpeg = b.jpeg;
    EXPECT_FALSE (PELA_JPEG_InsertICCProfile (jpeg, profile)) << b.why;
    // A refused file must be left byte for byte as it was, so the checks have to come before any
    // insertion.
    EXPECT_EQ (jpeg, b.jpeg) << b.why;
  }
}
