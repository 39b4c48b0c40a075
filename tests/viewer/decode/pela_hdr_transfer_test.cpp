// PQ and HLG transfer to scRGB, the transfer choice of a colour source, and the row bands.
#include <gtest/gtest.h>

#include "decode/pela_color_source.h"
#include "decode/pela_hdr_transfer.h"

#include <utility/ov_image/ov_image_half.h>
#include <utility/ov_utility/naro_parallel.h>
#include <utility/ov_utility/naro_parallel_pool.h>

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
  // One pixel of 16-bit codes through _HDRToScRGB.
  std::vector<float> Convert1 (uint16_t r, uint16_t g, uint16_t b, uint8_t primaries, bool hlg)
  {
    DirectX::ScratchImage src, out;
    EXPECT_EQ (src.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, 1, 1, 1, 1), S_OK);
    uint16_t* p = reinterpret_cast<uint16_t*> (src.GetPixels ());
    // Full alpha, which has to come out as exactly 1.0 in the half-float result.
    p [0] = r; p [1] = g; p [2] = b; p [3] = 65535;
    EXPECT_TRUE (_HDRToScRGB (*src.GetImage (0, 0, 0), primaries, hlg, out));
    const uint16_t* o = reinterpret_cast<const uint16_t*> (out.GetPixels ());
    EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    return { DirectX::ConvertHalfToFloat (o [0]), DirectX::ConvertHalfToFloat (o [1]),
             DirectX::ConvertHalfToFloat (o [2]), DirectX::ConvertHalfToFloat (o [3]) };
  }
}

TEST (PelaHDRTransfer, WhiteAndBlackOfEachTransfer)
{
  // In scRGB 1.0 stands for 80 nits, so 10,000 nits is 125 and 1,000 nits is 12.5. One code goes
  // to all three channels, so the choice of primaries must not tint the result.
  struct case_s { uint16_t code; uint8_t primaries; bool hlg; float expect; const char* why; };
  const case_s cases [] = {
    { 65535, 1, false, 125.0f, "PQ white is 10,000 nits" },
    { 65535, 9, true,  12.5f,  "HLG white on a 1,000-nit display: Ys 1, gain 0.1" },
    { 0,     9, true,  0.0f,   "HLG black: no power of 0" },
    { 0,     1, false, 0.0f,   "PQ black" },
  };
  for (const case_s& c : cases)
  {
    const std::vector<float> v = Convert1 (c.code, c.code, c.code, c.primaries, c.hlg);
    for (int k = 0; k < 3; ++k)
    {
      // The tolerance is 0.2 percent plus a small constant: about 0.25 at 125, and 0.0001 for
      // black, where a relative tolerance alone would be zero.
      EXPECT_NEAR (v [k], c.expect, c.expect * 2e-3f + 1e-4f) << c.why << " channel " << k;
    }
    EXPECT_EQ (v [3], 1.0f);
  }
}

TEST (PelaHDRTransfer, PrimariesPickCoefficientsAndMatrix)
{
  // Codes 11 and 12 share a matrix but not their luminance weights, so the two choices are checked
  // separately.
  const pela_transfer_params_s p12 = _GetTransferParams (12, true);
  const pela_transfer_params_s p11 = _GetTransferParams (11, true);
  EXPECT_FLOAT_EQ (p12.luma [1], 0.6917f) << "P3 luminance for code 12";
  EXPECT_FLOAT_EQ (p11.luma [1], 0.678f)  << "code 11 keeps the BT.2020 luminance";
  EXPECT_FLOAT_EQ (p11.to_scrgb [0][0], 1.21566105f * 125.0f) << "with the P3 matrix";
  // The scale of 125 is already inside the matrix: 207.561371 / 125 is about 1.6605, the plain
  // BT.2020 to BT.709 red coefficient.
  EXPECT_FLOAT_EQ (_GetTransferParams (9, false).to_scrgb [0][0], 207.561371f);
  EXPECT_FLOAT_EQ (_GetTransferParams (6, false).to_scrgb [2][2], 0.9184f * 125.0f);

  // A BT.2020 PQ white stays white (the matrix rows add up to 125).
  const std::vector<float> white = Convert1 (65535, 65535, 65535, 9, false);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR (white [k], 125.0f, 0.25f);
  }
}

TEST (PelaHDRTransfer, SourceCodePointsDecideTheTransfer)
{
  // Builds each source from a default one and changes only the fields the case is about.
  auto with = [] (auto edit) { color_source_s s; edit (s); return s; };
  struct case_s { color_source_s source; bool hdr; uint8_t primaries; bool hlg; const char* why; };
  const std::vector<uint8_t> none;
  // Transfer code 16 is PQ, 18 is HLG and 13 is sRGB. In the fourth case the container says PQ,
  // but a profile is present whose own tag says 13, so the answer is no HDR transfer.
  const case_s cases [] = {
    { with ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 9; s.cicp_transfer = 16; }), true, 9, false, "container PQ" },
    { with ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 12; s.cicp_transfer = 18; }), true, 12, true, "container HLG" },
    { with ([] (color_source_s& s) { s.icc_cicp_present = true; s.icc_cicp_primaries = 9; s.icc_cicp_transfer = 18;
                                     s.icc_profile.assign (200, 0); }), true, 9, true, "profile tag" },
    { with ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 9; s.cicp_transfer = 16;
                                     s.icc_profile.assign (200, 0); s.icc_cicp_present = true; s.icc_cicp_transfer = 13; }),
      false, 0, false, "a profile wins over container code points that do not take precedence" },
    { color_source_s (), false, 0, false, "nothing known" },
  };
  for (const case_s& c : cases)
  {
    // 77 is no case's expected value, so an HDR case passes only if the call writes the primaries;
    // starting with true likewise shows that PQ clears the flag. Without an HDR transfer neither
    // output is checked.
    uint8_t primaries = 77;
    bool hlg = true;
    EXPECT_EQ (c.source.GetHDRTransfer (primaries, hlg), c.hdr) << c.why;
    if (c.hdr)
    {
      EXPECT_EQ (primaries, c.primaries) << c.why;
      EXPECT_EQ (hlg, c.hlg) << c.why;
    }
  }
}

namespace
{
  // A pool out of resources: no work object can be made.
  PTP_WORK WINAPI NoWork (PTP_WORK_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON) { return nullptr; }
  const naro_parallel_pool_s kNoPool = { NoWork };
}

TEST (PelaParallelRows, BandsCoverEveryRowOnce)
{
  // callerOnly asks that every band ran on the calling thread. Where it is false, nothing is
  // claimed about which threads ran, since that depends on scheduling.
  struct case_s { size_t rows; uint32_t threads; size_t bands; bool callerOnly; bool poolFails; const char* why; };
  const case_s cases [] = {
    { 100,  8, 1, true,  false, "fewer than 128 rows: one band, on the caller" },
    { 1000, 8, 8, false, false, "8 bands of 125 rows" },
    { 1000, 1, 1, true,  false, "one thread: everything on the caller" },
    { 1000, 8, 8, true,  true,  "no band can start on a pool thread: the caller runs all 8" },
  };
  for (const case_s& c : cases)
  {
    // Both settings outlive the call, so they are put back before the checks; otherwise the next
    // case or test would run with this thread count or the failing pool.
    NARO_Util_SetParallelThreads (c.threads);
    NARO_Util_SetParallelPool (c.poolFails ? &kNoPool : nullptr);
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> bands;
    std::vector<int> seen (c.rows, 0);
    std::set<DWORD> threads;
    _ParallelRows (c.rows, [&] (size_t first, size_t end)
    {
      // Bands may run at the same time, and all three containers are shared between them.
      std::lock_guard<std::mutex> hold (lock);
      bands.emplace_back (first, end);
      threads.insert (GetCurrentThreadId ());
      for (size_t r = first; r < end; ++r)
        ++seen [r];
    });
    NARO_Util_SetParallelThreads (0);
    NARO_Util_SetParallelPool (nullptr);
    EXPECT_EQ (bands.size (), c.bands) << c.why;
    // A count of 0 would be a row left out and 2 a row given to two bands, so this one check
    // covers gaps and overlaps.
    EXPECT_TRUE (std::all_of (seen.begin (), seen.end (), [] (int n) { return n == 1; })) << c.why;
    if (c.callerOnly)
    {
      EXPECT_EQ (threads, std::set<DWORD> { GetCurrentThreadId () }) << c.why;
    }
    // 1000 rows over 8 bands is exactly 125 each. Bands are recorded in the order they get the
    // lock, which need not be row order, so only their lengths are compared.
    if (c.bands == 8)
      for (const auto& b : bands)
      {
        EXPECT_EQ (b.second - b.first, 125u) << c.why;
      }
  }
}
