// Format facts and containers of the image layer.
#include <gtest/gtest.h>

#include <cstring>

#include "utility/ov_image/ov_image_core.h"

using namespace DirectX;

namespace
{
  struct format_fact_s
  {
    DXGI_FORMAT format;
    size_t      bits;
    DXGI_FORMAT typeless;
    DXGI_FORMAT srgb;
    bool        alpha;
  };

  const format_fact_s kFacts [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM,      32,  DXGI_FORMAT_R8G8B8A8_TYPELESS,     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true  },
    { DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 32,  DXGI_FORMAT_R8G8B8A8_TYPELESS,     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true  },
    { DXGI_FORMAT_B8G8R8A8_UNORM,      32,  DXGI_FORMAT_B8G8R8A8_TYPELESS,     DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, true  },
    { DXGI_FORMAT_B8G8R8X8_UNORM,      32,  DXGI_FORMAT_B8G8R8X8_TYPELESS,     DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, false },
    { DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 32,  DXGI_FORMAT_B8G8R8X8_TYPELESS,     DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, false },
    { DXGI_FORMAT_R10G10B10A2_UNORM,   32,  DXGI_FORMAT_R10G10B10A2_TYPELESS,  DXGI_FORMAT_R10G10B10A2_UNORM,   true  },
    { DXGI_FORMAT_R16G16B16A16_FLOAT,  64,  DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT,  true  },
    { DXGI_FORMAT_R16G16B16A16_UNORM,  64,  DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_UNORM,  true  },
    { DXGI_FORMAT_R32G32B32A32_FLOAT,  128, DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT,  true  },
    // Block formats keep DXGI's per-pixel convention, which memory budgets rely on.
    { DXGI_FORMAT_BC1_UNORM,           4,   DXGI_FORMAT_BC1_TYPELESS,          DXGI_FORMAT_BC1_UNORM_SRGB,      true  },
    { DXGI_FORMAT_BC7_UNORM,           8,   DXGI_FORMAT_BC7_TYPELESS,          DXGI_FORMAT_BC7_UNORM_SRGB,      true  },
    { DXGI_FORMAT_BC6H_UF16,           8,   DXGI_FORMAT_BC6H_TYPELESS,         DXGI_FORMAT_BC6H_UF16,           false },
  };
}

TEST (OvImageFormats, FactsOfTheFormatsInUse)
{
  for (const format_fact_s& f : kFacts)
  {
    SCOPED_TRACE (testing::Message () << "format " << int (f.format));
    EXPECT_EQ (BitsPerPixel (f.format), f.bits);
    EXPECT_EQ (MakeTypeless (f.format), f.typeless);
    EXPECT_EQ (MakeSRGB (f.format), f.srgb);
    EXPECT_EQ (HasAlpha (f.format), f.alpha);
    // The sRGB twin and its plain form go back and forth.
    EXPECT_EQ (MakeLinear (MakeSRGB (f.format)), MakeLinear (f.format));
    EXPECT_EQ (IsSRGB (f.format), MakeSRGB (f.format) == f.format && MakeLinear (f.format) != f.format);
  }
  EXPECT_EQ (BitsPerPixel (DXGI_FORMAT_UNKNOWN), 0u);
}

TEST (OvImageFormats, PitchCountsBlockRowsForCompressedFormats)
{
  size_t row = 0, slice = 0;
  ASSERT_EQ (ComputePitch (DXGI_FORMAT_R10G10B10A2_UNORM, 3, 2, row, slice), S_OK);
  EXPECT_EQ (row, 12u);
  EXPECT_EQ (slice, 24u);
  // 5x5 BC1 pixels: 2x2 blocks of 8 bytes.
  ASSERT_EQ (ComputePitch (DXGI_FORMAT_BC1_UNORM, 5, 5, row, slice), S_OK);
  EXPECT_EQ (row, 16u);
  EXPECT_EQ (slice, 32u);
  EXPECT_EQ (ComputePitch (DXGI_FORMAT_UNKNOWN, 4, 4, row, slice), E_INVALIDARG);
  // A width whose pitch cannot be represented is refused, not wrapped.
  EXPECT_EQ (ComputePitch (DXGI_FORMAT_R32G32B32A32_FLOAT, SIZE_MAX / 8, 1, row, slice), E_INVALIDARG);
}

TEST (OvImageContainers, Initialize2DLaysOutSlicesAndMips)
{
  ScratchImage img;
  ASSERT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 2, 2, 0), S_OK);
  const TexMetadata& m = img.GetMetadata ();
  EXPECT_EQ (m.mipLevels, 3u);  // 4x2, 2x1, 1x1
  EXPECT_EQ (m.arraySize, 2u);
  ASSERT_EQ (img.GetImageCount (), 6u);
  const Image* last = img.GetImage (2, 1, 0);
  ASSERT_NE (last, nullptr);
  EXPECT_EQ (last->width, 1u);
  EXPECT_EQ (last->height, 1u);
  EXPECT_EQ (img.GetImage (3, 0, 0), nullptr);
  EXPECT_EQ (img.GetImage (0, 2, 0), nullptr);
  // Every surface lies inside the allocation.
  for (size_t i = 0; i < img.GetImageCount (); ++i)
  {
    const Image& s = img.GetImages () [i];
    EXPECT_LE (s.pixels + s.slicePitch, img.GetPixels () + img.GetPixelsSize ());
  }
}

TEST (OvImageContainers, FailedInitialisationKeepsTheOldContents)
{
  ScratchImage img;
  ASSERT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 1), S_OK);
  img.GetPixels () [0] = 42;
  EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_UNKNOWN, 2, 2, 1, 1), E_INVALIDARG);
  EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 0, 2, 1, 1), E_INVALIDARG);
  EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 4), E_INVALIDARG);  // 3 levels at most
  ASSERT_NE (img.GetPixels (), nullptr);
  EXPECT_EQ (img.GetPixels () [0], 42);
}

TEST (OvImageContainers, AnImageForOverwriteHasTheSameLayoutAndZeroAlignmentBytes)
{
  // 5 x 2 x 4 bytes = 40, held in 48: the 8 bytes after the rows belong to no row.
  for (int round = 0; round < 2; ++round)
  {
    {
      // Leave a block of that size full of 0xAB for the allocator to hand out again.
      ScratchImage used;
      ASSERT_EQ (used.Initialize2D (DXGI_FORMAT_B8G8R8X8_UNORM, 5, 2, 1, 1), S_OK);
      std::memset (used.GetPixels (), 0xAB, used.GetPixelsSize ());
    }
    ScratchImage cleared, overwrite;
    ASSERT_EQ (overwrite.Initialize2DForOverwrite (DXGI_FORMAT_B8G8R8X8_UNORM, 5, 2), S_OK);
    ASSERT_EQ (cleared.Initialize2D (DXGI_FORMAT_B8G8R8X8_UNORM, 5, 2, 1, 1), S_OK);
    EXPECT_EQ (overwrite.GetPixelsSize (), cleared.GetPixelsSize ());
    EXPECT_EQ (overwrite.GetImageCount (), 1u);
    const Image& a = *overwrite.GetImage (0, 0, 0);
    const Image& b = *cleared.GetImage (0, 0, 0);
    EXPECT_EQ (a.rowPitch, b.rowPitch);
    EXPECT_EQ (a.slicePitch, b.slicePitch);
    EXPECT_EQ (overwrite.GetMetadata ().mipLevels, 1u);
    EXPECT_EQ (overwrite.GetMetadata ().arraySize, 1u);
    ASSERT_EQ (overwrite.GetPixelsSize (), 48u);
    for (size_t i = a.slicePitch; i < overwrite.GetPixelsSize (); ++i)
      EXPECT_EQ (overwrite.GetPixels () [i], 0) << i;
  }
  ScratchImage none;
  EXPECT_EQ (none.Initialize2DForOverwrite (DXGI_FORMAT_UNKNOWN, 5, 2), E_INVALIDARG);
}

TEST (OvImageContainers, InitializeFromImageCopiesRowsOfAnyPitch)
{
  // A 2x2 source whose rows are padded to 16 bytes.
  uint8_t bytes [32] = {};
  for (int i = 0; i < 8; ++i)
  {
    bytes [i]      = uint8_t (i + 1);
    bytes [16 + i] = uint8_t (i + 11);
  }
  Image src { 2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, 16, 32, bytes };
  ScratchImage copy;
  ASSERT_EQ (copy.InitializeFromImage (src), S_OK);
  const Image& dst = *copy.GetImage (0, 0, 0);
  EXPECT_EQ (dst.rowPitch, 8u);
  EXPECT_EQ (dst.pixels [7], 8);
  EXPECT_EQ (dst.pixels [8], 11);

  Image none {};
  EXPECT_EQ (copy.InitializeFromImage (none), E_INVALIDARG);
  Image shortRows { 2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 8, bytes };
  EXPECT_EQ (copy.InitializeFromImage (shortRows), E_INVALIDARG);
}
