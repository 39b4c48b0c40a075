// The PQ BT.2020 ICC profile every HDR10 file carries: its header, tags, table and ID.
#include <gtest/gtest.h>

#include "decode/pela_color_source.h"
#include "output/pela_icc_embed.h"

#include <windows.h>
#include <bcrypt.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
  using bytes_t = std::vector<uint8_t>;

  // The first byte is widened before the shift, since a byte of 128 or more moved up 24 bits does
  // not fit a signed int.
  uint32_t IccBE32 (const uint8_t* p) { return (uint32_t (p [0]) << 24) | (p [1] << 16) | (p [2] << 8) | p [3]; }
  uint16_t BE16 (const uint8_t* p) { return uint16_t ((p [0] << 8) | p [1]); }
  // Signed 16.16 fixed point: 0x00010000 reads as 1.0, and the cast to int32_t makes 0xFFFF0000
  // read as -1.0.
  double   S15 (const uint8_t* p) { return double (int32_t (IccBE32 (p))) / 65536.0; }
  std::string Sig (const uint8_t* p) { return std::string (reinterpret_cast<const char*> (p), 4); }

  bytes_t BuiltPqProfile (void)
  {
    const auto icc = PELA_HDR_PQProfileICC ();
    return bytes_t (icc.begin (), icc.end ());
  }

  struct tag_s { std::string sig; uint32_t offset, size; };
  std::vector<tag_s> Tags (const bytes_t& icc)
  {
    std::vector<tag_s> out;
    // The tag count follows the 128-byte header; the 12-byte entries from byte 132 hold signature,
    // offset from the profile's start, and size.
    const uint32_t n = IccBE32 (icc.data () + 128);
    for (uint32_t i = 0; i < n; ++i)
    {
      const uint8_t* e = icc.data () + 132 + 12 * i;
      out.push_back ({ Sig (e), IccBE32 (e + 4), IccBE32 (e + 8) });
    }
    return out;
  }

  bytes_t MD5 (const bytes_t& data)
  {
    BCRYPT_ALG_HANDLE alg = nullptr;
    bytes_t digest (16);
    EXPECT_EQ (BCryptOpenAlgorithmProvider (&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0), 0);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no buffer given, BCrypt allocates the hash object itself and BCryptDestroyHash frees
    // it, before the provider is closed.
    EXPECT_EQ (BCryptCreateHash (alg, &hash, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ (BCryptHashData (hash, const_cast<PUCHAR> (data.data ()), ULONG (data.size ()), 0), 0);
    EXPECT_EQ (BCryptFinishHash (hash, digest.data (), 16, 0), 0);
    BCryptDestroyHash (hash);
    BCryptCloseAlgorithmProvider (alg, 0);
    return digest;
  }
}

TEST (PelaPqProfile, HeaderAndIdentity)
{
  const bytes_t icc = BuiltPqProfile ();
  // Stops here on a wrong size, so that the fixed offsets below stay inside the data.
  ASSERT_EQ (icc.size (), PELA_HDR_PQ_PROFILE_BYTES);
  const uint8_t* h = icc.data ();
  EXPECT_EQ (IccBE32 (h), 4344u);
  EXPECT_EQ (Sig (h + 4), "jxl ");
  EXPECT_EQ (IccBE32 (h + 8), 0x04400000u);  // 4.4.0.0
  EXPECT_EQ (Sig (h + 12), "mntr");
  EXPECT_EQ (Sig (h + 16), "RGB ");
  EXPECT_EQ (Sig (h + 20), "Lab ");
  EXPECT_EQ (BE16 (h + 24), 2019);
  EXPECT_EQ (BE16 (h + 26), 12);
  EXPECT_EQ (BE16 (h + 28), 1);
  // Hours, minutes and seconds are unsigned, so a sum of zero means that all three are zero.
  EXPECT_EQ (BE16 (h + 30) + BE16 (h + 32) + BE16 (h + 34), 0);
  EXPECT_EQ (Sig (h + 36), "acsp");
  EXPECT_EQ (Sig (h + 40), "APPL");
  EXPECT_EQ (IccBE32 (h + 44), 0u);   // flags
  EXPECT_EQ (IccBE32 (h + 64), 1u);   // relative colorimetric
  EXPECT_NEAR (S15 (h + 68), 0.9642029, 1e-4);
  EXPECT_NEAR (S15 (h + 72), 1.0, 1e-9);
  EXPECT_NEAR (S15 (h + 76), 0.8249054, 1e-4);
  EXPECT_EQ (Sig (h + 80), "jxl ");

  // The ID is the MD5 of the profile with flags, intent and ID zeroed.
  bytes_t blank = icc;
  // The stored intent is 1, so hashing the profile as it stands would give another digest than the
  // stored ID.
  std::memset (blank.data () + 44, 0, 4);
  std::memset (blank.data () + 64, 0, 4);
  std::memset (blank.data () + 84, 0, 16);
  EXPECT_EQ (MD5 (blank), bytes_t (icc.begin () + 84, icc.begin () + 100));

  // Our own reader sees it as the PQ profile it names.
  EXPECT_EQ (_ICCProfileDescription (icc.data (), icc.size ()), PELA_HDR_PQ_PROFILE_NAME);
  color_source_s source;
  source.SetICCProfile (icc.data (), icc.size ());
  EXPECT_TRUE (source.IsPQ ());
}

TEST (PelaPqProfile, TagsInOrderWithTheirValues)
{
  const bytes_t icc  = BuiltPqProfile ();
  const auto    tags = Tags (icc);
  const char*   order [] = { "desc", "cprt", "wtpt", "chad", "cicp", "rXYZ", "gXYZ", "bXYZ", "A2B0", "B2A0" };
  const char*   types [] = { "mluc", "mluc", "XYZ ", "sf32", "cicp", "XYZ ", "XYZ ", "XYZ ", "mft1", "mBA " };
  ASSERT_EQ (tags.size (), 10u);
  uint32_t next = 128 + 4 + 12 * 10;
  for (size_t i = 0; i < tags.size (); ++i)
  {
    EXPECT_EQ (tags [i].sig, order [i]);
    EXPECT_EQ (tags [i].offset, next) << order [i];  // packed, each padded to 4 bytes
    EXPECT_EQ (Sig (icc.data () + tags [i].offset), types [i]);
    // Nothing is rounded up here, so a recorded size has to include its padding; otherwise the
    // following tag's offset would not match.
    next = tags [i].offset + tags [i].size;
  }
  EXPECT_EQ (next, icc.size ());
  // 48 bytes of header and matrix, 768 of input tables, 2187 of grid and 768 of output tables make
  // 3771, padded to 3772.
  EXPECT_EQ (tags [8].size, 3772u);

  auto at = [&] (int tag) { return icc.data () + tags [tag].offset; };
  // cprt: one en-US record of three characters.
  EXPECT_EQ (IccBE32 (at (1) + 8), 1u);
  EXPECT_EQ (std::string (reinterpret_cast<const char*> (at (1) + 16), 4), "enUS");
  EXPECT_EQ (IccBE32 (at (1) + 20), 6u);

  // The tolerance of 1e-5 is less than one fixed-point step (1/65536, about 1.5e-5), so a value a
  // whole step off its nearest encoding can fail.
  const double chad [9] = { 1.047852, 0.022903, -0.050140, 0.029572, 0.990479, -0.017044, -0.009232, 0.015060, 0.751968 };
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR (S15 (at (3) + 8 + 4 * i), chad [i], 1e-5) << "chad " << i;
  EXPECT_EQ (bytes_t (at (4) + 8, at (4) + 12), (bytes_t { 9, 16, 0, 1 }));
  const double xyz [3][3] = { { 0.673462, 0.279037, -0.001923 }, { 0.165665, 0.675339, 0.029984 }, { 0.125107, 0.045624, 0.797165 } };
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR (S15 (at (5 + c) + 8 + 4 * i), xyz [c][i], 1e-5) << order [5 + c] << " " << i;

  // B2A0: only B curves, three parametric type-0 curves of gamma 1.
  const uint8_t* b2a0 = at (9);
  EXPECT_EQ (b2a0 [8], 3);
  EXPECT_EQ (b2a0 [9], 3);
  // The B curves start right after the 32-byte header; the four zero offsets that follow mean no
  // matrix, M curves, grid or A curves.
  EXPECT_EQ (IccBE32 (b2a0 + 12), 32u);
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ (IccBE32 (b2a0 + 12 + 4 * i), 0u);
  for (int c = 0; c < 3; ++c)
  {
    const uint8_t* curve = b2a0 + 32 + 16 * c;
    EXPECT_EQ (Sig (curve), "para");
    EXPECT_EQ (BE16 (curve + 8), 0);
    EXPECT_EQ (S15 (curve + 12), 1.0);
  }
}

TEST (PelaPqProfile, LookupTableRows)
{
  const bytes_t  icc  = BuiltPqProfile ();
  // Index 8 is A2B0 only while the tag order checked in TagsInOrderWithTheirValues holds.
  const uint8_t* mft1 = icc.data () + Tags (icc) [8].offset;
  EXPECT_EQ (mft1 [8], 3);
  EXPECT_EQ (mft1 [9], 3);
  EXPECT_EQ (mft1 [10], 9);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ (S15 (mft1 + 12 + 4 * (3 * r + c)), r == c ? 1.0 : 0.0);
  const uint8_t* input  = mft1 + 48;
  const uint8_t* table  = input + 3 * 256;
  const uint8_t* output = table + 729 * 3;
  for (int i = 0; i < 3 * 256; ++i)
  {
    // Identity curves on both sides, so the grid bytes checked below are the final Lab codes at
    // the grid points.
    ASSERT_EQ (input [i], i % 256);
    ASSERT_EQ (output [i], i % 256);
  }

  // Red varies slowest: point (r, g, b) is entry 81 r + 9 g + b.
  auto lab = [&] (int r, int g, int b) {
    // Three bytes per entry: (0, 5, 0) is entry 45 at byte 135, and (8, 8, 8) is entry 728, the
    // last.
    const uint8_t* p = table + 3 * (81 * r + 9 * g + b);
    return bytes_t { p [0], p [1], p [2] };
  };
  // In 8-bit Lab, 255 stands for L* 100 and 128 for a* or b* 0, so greys keep 128 exactly; the
  // middle one, 161, is L* of about 63.
  const uint8_t neutral [9] = { 0, 5, 40, 96, 161, 212, 242, 253, 255 };
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ (lab (k, k, k), (bytes_t { neutral [k], 128, 128 })) << "grey " << k << "/8";
  EXPECT_EQ (lab (8, 0, 0), (bytes_t { 201, 185, 148 }));
  EXPECT_EQ (lab (0, 8, 0), (bytes_t { 242, 89, 148 }));
  EXPECT_EQ (lab (0, 0, 8), (bytes_t { 118, 165, 38 }));
  // Greens bright enough to reach a* below -128 stay at the end of the byte range.
  EXPECT_EQ (lab (0, 5, 0) [1], 0);
}
