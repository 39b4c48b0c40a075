// What counts as sRGB, the source profiles of colour facts, and the conversion paths.
#include <gtest/gtest.h>

#include "decode/pela_scrgb.h"

#include <utility/ov_image/ov_image_half.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
  // Builds a table entry from default facts plus one edit. It takes a plain function pointer, so
  // the lambdas passed to it cannot capture anything.
  color_source_s With (void (*edit) (color_source_s&))
  {
    color_source_s s;
    edit (s);
    return s;
  }

  // Asks for the size first and then fills the buffer. The profile stays open and still belongs to
  // the caller.
  std::vector<uint8_t> Saved (cmsHPROFILE profile)
  {
    cmsUInt32Number size = 0;
    EXPECT_TRUE (cmsSaveProfileToMem (profile, nullptr, &size));
    std::vector<uint8_t> bytes (size);
    EXPECT_TRUE (cmsSaveProfileToMem (profile, bytes.data (), &size));
    return bytes;
  }

  // The curve belongs to the profile and must not be freed here. A missing red curve gives -1,
  // which no expected gamma matches.
  double RedGamma (cmsHPROFILE profile)
  {
    const cmsToneCurve* curve = static_cast<const cmsToneCurve*> (cmsReadTag (profile, cmsSigRedTRCTag));
    return curve != nullptr ? cmsEstimateGamma (curve, 0.01) : -1.0;
  }

  // The order is white, red, green, blue, each as x and then y.
  void SetBT709Chrm (color_source_s& s)
  {
    const float c [8] = { 0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f };
    s.chrm_present = true;
    std::memcpy (s.chromaticities, c, sizeof c);
  }
}

// The gama values are in units of 1/100000, so 50000 is an encoding gamma of 0.5 and needs a
// profile of 1 / 0.5 = 2.0. Entries that set several facts pin down which one wins.
TEST (PelaScRGB, SourceProfileRulesInOrder)
{
  struct case_s { color_source_s source; double gamma; const char* why; };   // gamma 0: no profile
  const case_s cases [] = {
    { With ([] (color_source_s& s) { SetBT709Chrm (s); s.gama = 45455; }), 0, "BT.709 and gamma 1/2.2: sRGB" },
    { With ([] (color_source_s& s) { SetBT709Chrm (s); s.gama = 50000; }), 2.0, "gamma 1/2 gets a gamma-2.0 profile" },
    { With ([] (color_source_s& s) { SetBT709Chrm (s); s.gama = 100000; }), 0, "linear BT.709 is kept as linear, not converted" },
    { With ([] (color_source_s& s) { s.gama = 50000; }), 2.0, "gAMA alone, BT.709 assumed" },
    { With ([] (color_source_s& s) { s.gama = 50000; s.srgb_present = true; }), 0, "the sRGB chunk decides first" },
    { With ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 1; s.cicp_transfer = 4; }), 2.2, "CICP 1/4" },
    { With ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 1; s.cicp_transfer = 13; }), 0, "CICP 1/13 is sRGB" },
    { With ([] (color_source_s& s) { s.cicp_present = true; s.cicp_primaries = 1; s.cicp_transfer = 13; s.gama = 50000; }), 0,
      "container CICP before gAMA" },
    { With ([] (color_source_s& s) { s.exif_color_space = 2; }), 563.0 / 256.0, "Exif Adobe RGB" },
    { With ([] (color_source_s& s) { s.exif_color_space = 0xFFFF; std::memcpy (s.exif_interop, "R03", 3); }), 563.0 / 256.0,
      "uncalibrated with the R03 index" },
    { With ([] (color_source_s& s) { s.exif_color_space = 0xFFFF; std::memcpy (s.exif_interop, "R98", 3); }), 0, "R98 is sRGB" },
    { color_source_s (), 0, "nothing known" },
  };
  for (const case_s& c : cases)
  {
    // A null profile is the answer for sRGB, for linear BT.709 and for unknown sources alike. A
    // profile that is returned belongs to the caller, who closes it.
    cmsHPROFILE profile = c.source.MakeSourceProfile ();
    EXPECT_EQ (profile != nullptr, c.gamma != 0) << c.why;
    // NeedsConversion has to agree with MakeSourceProfile; otherwise a caller could set out to
    // convert without having a profile.
    EXPECT_EQ (c.source.NeedsConversion (), c.gamma != 0) << c.why;
    if (profile != nullptr)
    {
      EXPECT_NEAR (RedGamma (profile), c.gamma, 0.02) << c.why;
      cmsCloseProfile (profile);
    }
  }
}

TEST (PelaScRGB, EmbeddedProfilesSRGBWithinToleranceOthersKept)
{
  cmsHPROFILE srgb = cmsCreate_sRGBProfile ();
  // Code points 12 and 13 are the Display P3 primaries with the sRGB curve, so the two profiles
  // differ in their primaries only.
  cmsHPROFILE p3   = _ProfileFromCICP (12, 13);
  ASSERT_NE (p3, nullptr);
  EXPECT_TRUE (_IsSRGBProfile (srgb));
  EXPECT_FALSE (_IsSRGBProfile (p3));

  color_source_s a, b;
  const std::vector<uint8_t> srgbBytes = Saved (srgb), p3Bytes = Saved (p3);
  a.SetICCProfile (srgbBytes.data (), srgbBytes.size ());
  b.SetICCProfile (p3Bytes.data (), p3Bytes.size ());
  ASSERT_FALSE (a.icc_profile.empty ());
  ASSERT_FALSE (b.icc_profile.empty ());
  EXPECT_FALSE (a.NeedsConversion ()) << "an sRGB profile is not converted";
  EXPECT_TRUE (b.NeedsConversion ()) << "Display P3 is";

  // A cicp tag in the profile decides through the code points.
  b.icc_cicp_present = true;
  // b still holds the Display P3 bytes, but 1 and 13 name sRGB, and the code points outrank the
  // colorants.
  b.icc_cicp_primaries = 1;
  b.icc_cicp_transfer = 13;
  EXPECT_FALSE (b.NeedsConversion ());
  cmsCloseProfile (srgb);
  cmsCloseProfile (p3);
}

TEST (PelaScRGB, MatrixShaperFastPathMatchesLittleCMS)
{
  cmsHPROFILE p3 = _ProfileFromCICP (12, 13);
  ASSERT_NE (p3, nullptr);
  // Six levels per channel, 0 to 255 in steps of 51, give 216 pixels. Alpha is r ^ g, so it varies
  // and a mixed-up or constant alpha would show.
  std::vector<uint8_t> src;
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51)
        src.insert (src.end (), { uint8_t (r), uint8_t (g), uint8_t (b), uint8_t (r ^ g) });
  const size_t n = src.size () / 4;

  // The fast path writes half floats, 2 bytes per component, while the reference below is full
  // float with 4; the sizes passed are in bytes.
  std::vector<uint16_t> fast (n * 4);
  ASSERT_TRUE (_ConvertMatrixShaperToScRGB (p3, TYPE_RGBA_8, src.data (), src.size (),
                                            reinterpret_cast<uint8_t*> (fast.data ()), fast.size () * 2, n, 1));
  std::vector<float> reference (n * 4);
  ASSERT_TRUE (_ConvertToScRGB (p3, TYPE_RGBA_8, src.data (), src.size (), reinterpret_cast<uint8_t*> (reference.data ()),
                                reference.size () * 4, n, 1, TYPE_RGBA_FLT));
  for (size_t i = 0; i < n * 4; ++i)
  {
    // The relative part allows for half precision, which rounds by up to about 1/2000 of the
    // value. The fixed part covers values near zero.
    EXPECT_NEAR (DirectX::ConvertHalfToFloat (fast [i]), reference [i], 1e-3 + std::fabs (reference [i]) * 1e-3) << i;
  }

  // BGRA reads the first and third bytes swapped.
  const uint8_t rgba [4] = { 255, 0, 0, 255 }, bgra [4] = { 0, 0, 255, 255 };
  uint16_t a [4], b [4];
  ASSERT_TRUE (_ConvertMatrixShaperToScRGB (p3, TYPE_RGBA_8, rgba, 4, reinterpret_cast<uint8_t*> (a), 8, 1, 1));
  ASSERT_TRUE (_ConvertMatrixShaperToScRGB (p3, TYPE_BGRA_8, bgra, 4, reinterpret_cast<uint8_t*> (b), 8, 1, 1));
  // The same red in either byte order must give identical bits, not just close ones.
  EXPECT_EQ (std::memcmp (a, b, sizeof a), 0);
  EXPECT_GT (DirectX::ConvertHalfToFloat (a [0]), 1.1f) << "P3 red is redder than BT.709 red";
  // P3 red lies outside BT.709, so its green is negative in scRGB. A clamp to 0 would fail here.
  EXPECT_LT (DirectX::ConvertHalfToFloat (a [1]), 0.0f);
  cmsCloseProfile (p3);
}

TEST (PelaScRGB, LookupTableProfileGoesThroughLittleCMS)
{
  // An RGB display profile built as a pipeline (no colorant or curve tags).
  cmsHPROFILE lut = cmsCreateProfilePlaceholder (nullptr);
  cmsSetProfileVersion (lut, 4.3);
  cmsSetDeviceClass (lut, cmsSigDisplayClass);
  cmsSetColorSpace (lut, cmsSigRgbData);
  cmsSetPCS (lut, cmsSigXYZData);
  // Float pipelines carry XYZ divided by lcms2's largest encodable value (1 + 32767/32768).
  constexpr double kXYZ = 1.0 + 32767.0 / 32768.0;
  // The rows give X, Y and Z relative to D50. Their sums, 0.9643, 1.0 and 0.8251, are the D50
  // white, so full RGB maps to white.
  const cmsFloat64Number m [9] = { 0.4361 / kXYZ, 0.3851 / kXYZ, 0.1431 / kXYZ, 0.2225 / kXYZ, 0.7169 / kXYZ,
                                   0.0606 / kXYZ, 0.0139 / kXYZ, 0.0971 / kXYZ, 0.7141 / kXYZ };
  cmsPipeline* pipe = cmsPipelineAlloc (nullptr, 3, 3);
  cmsPipelineInsertStage (pipe, cmsAT_END, cmsStageAllocMatrix (nullptr, 3, 3, m, nullptr));
  ASSERT_TRUE (cmsWriteTag (lut, cmsSigAToB0Tag, pipe));
  cmsWriteTag (lut, cmsSigMediaWhitePointTag, cmsD50_XYZ ());
  // cmsWriteTag keeps its own copy of the pipeline, so this one still has to be freed.
  cmsPipelineFree (pipe);

  const uint8_t px [8] = { 255, 255, 255, 255, 0, 0, 0, 128 };
  uint16_t out [8] = { };
  // Without colorant and curve tags the fast path has to decline, and its false result tells the
  // caller to use the general conversion instead.
  EXPECT_FALSE (_ConvertMatrixShaperToScRGB (lut, TYPE_RGBA_8, px, 8, reinterpret_cast<uint8_t*> (out), 16, 2, 1));
  ASSERT_TRUE (_ConvertToScRGB (lut, TYPE_RGBA_8, px, 8, reinterpret_cast<uint8_t*> (out), 16, 2, 1, TYPE_RGBA_HALF_FLT));
  EXPECT_NEAR (DirectX::ConvertHalfToFloat (out [1]), 1.0f, 0.02f) << "white stays white";
  // Element 7 is the alpha of the second pixel: 128 / 255 is about 0.502, scaled but not run
  // through the profile.
  EXPECT_NEAR (DirectX::ConvertHalfToFloat (out [7]), 128.0f / 255.0f, 0.01f) << "alpha is copied";
  cmsCloseProfile (lut);

  EXPECT_FALSE (_ConvertToScRGB (nullptr, TYPE_RGBA_8, px, 8, reinterpret_cast<uint8_t*> (out), 16, 2, 1, TYPE_RGBA_HALF_FLT));
}

// The BT.709 curve gets no profile with primaries 1 but does with primaries 9: the pair decides,
// not the curve alone.
TEST (PelaScRGB, CodePointProfiles)
{
  struct case_s { uint8_t cp, tc; bool profile; const char* why; };
  const case_s cases [] = {
    { 1, 1, false, "BT.709 curve" }, { 1, 13, false, "sRGB" }, { 2, 2, false, "unspecified" }, { 1, 8, false, "linear" },
    { 1, 4, true, "gamma 2.2" }, { 1, 5, true, "gamma 2.8" }, { 1, 17, true, "gamma 2.6" },
    { 9, 1, true, "BT.2020" }, { 12, 13, true, "Display P3" }, { 3, 13, false, "unknown primaries" },
    { 9, 16, false, "PQ has no SDR curve" },
  };
  for (const case_s& c : cases)
  {
    cmsHPROFILE p = _ProfileFromCICP (c.cp, c.tc);
    // Null has two meanings here: nothing to convert, as with sRGB or linear BT.709, and code
    // points that cannot be turned into a profile, such as primaries 3 or PQ.
    EXPECT_EQ (p != nullptr, c.profile) << c.why;
    if (p != nullptr)
      cmsCloseProfile (p);
  }
}
