// The layer's scaling filters: triangle on the CPU, Fant through WIC.
#include <gtest/gtest.h>

#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_scale.h"

#include <objbase.h>

using namespace DirectX;
using ovimgtest::MakeImage;
using ovimgtest::ReadPixels;

TEST (OvImageScale, TriangleAveragesWhatItShrinks)
{
  // A 4x2 image of two flat halves: black left, white right.
  std::vector<XMVECTOR> px;
  // Row by row, so each row reads black, black, white, white.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      px.push_back (x < 2 ? XMVECTOR { 0, 0, 0, 1 } : XMVECTOR { 1, 1, 1, 1 });
  ScratchImage src = MakeImage (DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2, px);

  struct case_s { size_t w, h; };
  // A shrink by two, a shrink to one pixel, an uneven width at the same height, and an
  // enlargement.
  for (const case_s c : { case_s { 2, 1 }, case_s { 1, 1 }, case_s { 3, 2 }, case_s { 8, 4 } })
  {
    ScratchImage out;
    ASSERT_EQ (OV_Image_ResizeTriangle (*src.GetImage (0, 0, 0), c.w, c.h, out), S_OK);
    EXPECT_EQ (out.GetMetadata ().width, c.w);
    EXPECT_EQ (out.GetMetadata ().height, c.h);
    const std::vector<XMVECTOR> o = ReadPixels (*out.GetImage (0, 0, 0));
    float sum = 0.0f;
    for (const XMVECTOR& v : o)
    {
      EXPECT_GE (v.x, 0.0f);
      EXPECT_LE (v.x, 1.0f + 1e-6f);
      EXPECT_NEAR (v.w, 1.0f, 1e-6f) << "weights add up to 1";
      sum += v.x;
    }
    // The source averages 0.5. The tolerance leaves room for uneven weights at the edges, as when
    // 4 columns become 3.
    EXPECT_NEAR (sum / float (o.size ()), 0.5f, 0.13f) << "half the light is kept, " << c.w << "x" << c.h;
  }
  ScratchImage halves;
  ASSERT_EQ (OV_Image_ResizeTriangle (*src.GetImage (0, 0, 0), 2, 1, halves), S_OK);
  const std::vector<XMVECTOR> h = ReadPixels (*halves.GetImage (0, 0, 0));
  // The triangle reaches into the other half, so the two pixels needn't be pure 0 and 1, only
  // clearly apart and in the right order.
  EXPECT_LT (h [0].x, 0.3f);
  EXPECT_GT (h [1].x, 0.7f);

  ScratchImage out;
  EXPECT_EQ (OV_Image_ResizeTriangle (*src.GetImage (0, 0, 0), 0, 1, out), E_INVALIDARG);
  ScratchImage bc;
  // One whole BC1 block, so the size is valid and only the compressed format can be the reason for
  // the refusal.
  ASSERT_EQ (bc.Initialize2D (DXGI_FORMAT_BC1_UNORM, 4, 4, 1, 1), S_OK);
  EXPECT_EQ (OV_Image_ResizeTriangle (*bc.GetImage (0, 0, 0), 2, 2, out), E_NOTIMPL);
}

TEST (OvImageScale, FantGivesTheAskedSize)
{
  // WIC is reached through COM, which must be initialised on the calling thread first.
  // CoUninitialize at the end balances it.
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  ScratchImage src = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 30, 20,
                                std::vector<XMVECTOR> (600, XMVECTOR { 0.5f, 0.25f, 1.0f, 1.0f }));
  ScratchImage out;
  // Pixels are WIC's business (and Wine's scaler may differ): only the size is ours.
  ASSERT_EQ (OV_Image_ResizeFant (*src.GetImage (0, 0, 0), 9, 6, out), S_OK);
  // 30 x 20 to 9 x 6 isn't a whole-number ratio in either direction, so the size can't come from
  // simple halving.
  EXPECT_EQ (out.GetMetadata ().width, 9u);
  EXPECT_EQ (out.GetMetadata ().height, 6u);
  EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);

  ScratchImage r10;
  ASSERT_EQ (r10.Initialize2D (DXGI_FORMAT_R10G10B10A2_UNORM, 4, 4, 1, 1), S_OK);
  EXPECT_EQ (OV_Image_ResizeFant (*r10.GetImage (0, 0, 0), 2, 2, out), E_NOTIMPL) << "no WIC twin";
  CoUninitialize ();
}
