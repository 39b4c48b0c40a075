// Conversion to scRGB (see pela_scrgb.h).
#include "pela_scrgb.h"

#include "pela_hdr_transfer.h"

#include "utility/ov_image/ov_image_half.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
  // 563/256 is 2.19921875, used as the decoding exponent when Exif data marks a picture as Adobe
  // RGB.
  constexpr double kAdobeGamma = 563.0 / 256.0;
  // Largest difference allowed in each of X, Y and Z when _IsSRGBProfile compares a colorant;
  // kCurveTolerance is the same for decoded light on a 0 to 1 scale.
  constexpr double kColorantTolerance = 0.003;
  constexpr double kCurveTolerance    = 0.005;
  constexpr double kSingularMatrix    = 1e-12;
  constexpr double kChrmTolerance     = 0.01;

  const cmsCIExyY       kD65   = { 0.3127, 0.329, 1.0 };
  const cmsCIExyYTRIPLE kBT709 = { { 0.64, 0.33, 1.0 }, { 0.3, 0.6, 1.0 }, { 0.15, 0.06, 1.0 } };

  // sRGB colorants in the D50 connection space.
  const cmsCIEXYZ kSRGBColorants [3] = { { 0.436075, 0.222504, 0.013932 },
                                         { 0.385065, 0.716879, 0.097104 },
                                         { 0.14308,  0.060617, 0.714173 } };

  // Makes a new profile at each call, which the caller must close. A failed cmsBuildGamma needs no
  // check here, since _CreateRGBProfile turns a null curve into a null profile.
  cmsHPROFILE _LinearBT709 (void)
  {
    return _CreateRGBProfile (kD65, kBT709, cmsBuildGamma (nullptr, 1.0));
  }

  double _SRGBDecode (double c)
  {
    return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
  }
}

cmsHPROFILE _CreateLinearBT709Profile (void)
{
  return _LinearBT709 ();
}

// ---- Code points ----------------------------------------------------------------------

bool _GetCICPChromaticities (uint8_t primaries, cmsCIExyY& white, cmsCIExyYTRIPLE& rgb)
{
  // White comes first in each row. Codes without a row, such as 2 (unspecified) and 10, make the
  // lookup fail and leave white and rgb as the caller set them.
  struct row_s { uint8_t code; double w [2], r [2], g [2], b [2]; };
  static constexpr row_s kRows [] = {
    { 1,  { 0.3127, 0.329 }, { 0.64, 0.33 },   { 0.3, 0.6 },     { 0.15, 0.06 } },
    { 4,  { 0.31, 0.316 },   { 0.67, 0.33 },   { 0.21, 0.71 },   { 0.14, 0.08 } },
    { 5,  { 0.3127, 0.329 }, { 0.64, 0.33 },   { 0.29, 0.6 },    { 0.15, 0.06 } },
    { 6,  { 0.3127, 0.329 }, { 0.63, 0.34 },   { 0.31, 0.595 },  { 0.155, 0.07 } },
    { 7,  { 0.3127, 0.329 }, { 0.63, 0.34 },   { 0.31, 0.595 },  { 0.155, 0.07 } },
    { 8,  { 0.31, 0.316 },   { 0.681, 0.319 }, { 0.243, 0.692 }, { 0.145, 0.049 } },
    { 9,  { 0.3127, 0.329 }, { 0.708, 0.292 }, { 0.17, 0.797 },  { 0.131, 0.046 } },
    { 11, { 0.314, 0.351 },  { 0.68, 0.32 },   { 0.265, 0.69 },  { 0.15, 0.06 } },
    { 12, { 0.3127, 0.329 }, { 0.68, 0.32 },   { 0.265, 0.69 },  { 0.15, 0.06 } },
    { 22, { 0.3127, 0.329 }, { 0.63, 0.34 },   { 0.295, 0.605 }, { 0.155, 0.077 } },
  };
  for (const row_s& row : kRows)
    if (row.code == primaries)
    {
      white = { row.w [0], row.w [1], 1.0 };
      rgb   = { { row.r [0], row.r [1], 1.0 }, { row.g [0], row.g [1], 1.0 }, { row.b [0], row.b [1], 1.0 } };
      return true;
    }
  return false;
}

cmsToneCurve* _BuildSRGBToneCurve (void)
{
  // lcms2 parametric type 4 takes g, a, b, c, d and gives (a x + b)^g from d upwards and c x below
  // it, so the divisions by 1.055 and 12.92 are folded into the parameters.
  const cmsFloat64Number params [5] = { 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045 };
  cmsToneCurve* parametric = cmsBuildParametricToneCurve (nullptr, 4, params);
  if (parametric == nullptr)
    return nullptr;
  // Entry i samples the curve at i / 4095, so the first and last entries fall exactly on 0 and 1.
  // The result is a tabulated curve that owes nothing to the parametric one, which is freed before
  // returning.
  std::vector<cmsFloat32Number> table (4096);
  for (size_t i = 0; i < table.size (); ++i)
    table [i] = cmsEvalToneCurveFloat (parametric, cmsFloat32Number (double (i) / 4095.0));
  cmsFreeToneCurve (parametric);
  return cmsBuildTabulatedToneCurveFloat (nullptr, cmsUInt32Number (table.size ()), table.data ());
}

cmsToneCurve* _GetCICPToneCurve (uint8_t transfer)
{
  switch (transfer)
  {
    // These codes share the BT.709 camera curve, inverted here to decode: x / 4.5 below 0.081, ((x
    // + 0.099) / 1.099)^(1 / 0.45) from there on.
    case 1: case 6: case 7: case 14: case 15:
    {
      const cmsFloat64Number params [5] = { 1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081 };
      return cmsBuildParametricToneCurve (nullptr, 4, params);
    }
    // Unspecified (2) is decoded as sRGB. Codes such as 16 (PQ) and 18 (HLG) reach the default and
    // give null, so no SDR profile is made for them.
    case 2: case 13: return _BuildSRGBToneCurve ();
    case 4:          return cmsBuildGamma (nullptr, 2.2);
    case 5:          return cmsBuildGamma (nullptr, 2.8);
    case 8:          return cmsBuildGamma (nullptr, 1.0);
    case 17:         return cmsBuildGamma (nullptr, 2.6);
    default:         return nullptr;
  }
}

cmsHPROFILE _CreateRGBProfile (const cmsCIExyY& white, const cmsCIExyYTRIPLE& rgb, cmsToneCurve* curve)
{
  // Accepting null lets callers pass the result of a curve builder straight in. The function owns
  // the curve from here on, so a caller must not free or reuse it.
  if (curve == nullptr)
    return nullptr;
  // One curve serves the three channels. The profile keeps its own copies, so the single
  // cmsFreeToneCurve below is right whether or not the profile could be created.
  cmsToneCurve* curves [3] = { curve, curve, curve };
  const cmsCIExyY w = { white.x, white.y, 1.0 };
  cmsHPROFILE profile = cmsCreateRGBProfile (&w, &rgb, curves);
  cmsFreeToneCurve (curve);
  return profile;
}

cmsHPROFILE _ProfileFromCICP (uint8_t primaries, uint8_t transfer)
{
  // Unspecified primaries (2) are treated like BT.709. For example, 1 with transfer 13 gives null
  // and the pixels stay as they are, while 1 with transfer 4 gives a BT.709 profile of gamma 2.2.
  if (primaries == 1 || primaries == 2)
  {
    // BT.709 primaries with the BT.709, sRGB, unspecified or linear curve count as sRGB.
    if (transfer != 4 && transfer != 5 && transfer != 17)
      return nullptr;
    return _CreateRGBProfile (kD65, kBT709, _GetCICPToneCurve (transfer));
  }
  cmsCIExyY white;
  cmsCIExyYTRIPLE rgb;
  if (! _GetCICPChromaticities (primaries, white, rgb))
    return nullptr;
  // Primaries 12 with transfer 13 become a P3 profile with the sRGB curve; primaries 9 with
  // transfer 16 stop here, as PQ has no curve in _GetCICPToneCurve.
  cmsToneCurve* curve = _GetCICPToneCurve (transfer);
  if (curve == nullptr)
    return nullptr;
  return _CreateRGBProfile (white, rgb, curve);
}

// Judges by the numbers in the profile, not by its name or description: the three colorants and
// the three curves must each lie close to those of sRGB. A missing tag counts as not sRGB.
bool _IsSRGBProfile (cmsHPROFILE profile)
{
  if (profile == nullptr || ! cmsIsMatrixShaper (profile))
    return false;
  const cmsTagSignature colorants [3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
  const cmsTagSignature curves [3]    = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
  for (int c = 0; c < 3; ++c)
  {
    // Tags returned by cmsReadTag belong to the profile, so neither pointer is freed.
    const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*> (cmsReadTag (profile, colorants [c]));
    const cmsToneCurve* curve = static_cast<const cmsToneCurve*> (cmsReadTag (profile, curves [c]));
    if (xyz == nullptr || curve == nullptr)
      return false;
    if (std::fabs (xyz->X - kSRGBColorants [c].X) > kColorantTolerance ||
        std::fabs (xyz->Y - kSRGBColorants [c].Y) > kColorantTolerance ||
        std::fabs (xyz->Z - kSRGBColorants [c].Z) > kColorantTolerance)
      return false;
    // Sixteen points from 1/16 to 1 are compared. A plain 2.2 gamma passes at 0.5 (0.2176 against
    // 0.2140) but fails at 0.5625 (0.2820 against 0.2765), so it is not taken for sRGB.
    for (int i = 1; i <= 16; ++i)
    {
      const double x = i / 16.0;
      if (std::fabs (double (cmsEvalToneCurveFloat (curve, cmsFloat32Number (x))) - _SRGBDecode (x)) > kCurveTolerance)
        return false;
    }
  }
  return true;
}

// ---- Source profiles ------------------------------------------------------------------

PELA_ColorProfile color_source_s::MakeSourceProfile (void) const
{
  // The sources are tried in a fixed order, and the first that applies is final. A null from the
  // code points means no conversion; the ICC, gAMA and Exif values are not consulted after it.
  if (cicp_present && (cicp_overrides_icc || icc_profile.empty ()))
    return _ProfileFromCICP (cicp_primaries, cicp_transfer);

  if (icc_profile.empty ())
  {
    if (srgb_present)
      return nullptr;
    if (gama == 0 && ! chrm_present)
    {
      // Exif decides only when the picture has no code points in force, ICC profile, sRGB mark,
      // gamma or chromaticities. It means Adobe RGB either by colour space 2 or by 0xFFFF
      // (uncalibrated) together with interoperability index R03.
      const bool adobe = exif_color_space == 2 ||
                         (exif_color_space == 0xFFFF && std::strncmp (exif_interop, "R03", 3) == 0);
      if (! adobe)
        return nullptr;
      const cmsCIExyYTRIPLE rgb = { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } };
      return _CreateRGBProfile (kD65, rgb, cmsBuildGamma (nullptr, kAdobeGamma));
    }
    // Defaults for whichever half is absent: a gamma alone keeps BT.709 primaries, and
    // chromaticities alone get the sRGB curve further down.
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE rgb = kBT709;
    bool near709 = true;
    if (chrm_present)
    {
      white = { chromaticities [0], chromaticities [1], 1.0 };
      rgb   = { { chromaticities [2], chromaticities [3], 1.0 },
                { chromaticities [4], chromaticities [5], 1.0 },
                { chromaticities [6], chromaticities [7], 1.0 } };
      // Same order as chromaticities: white, red, green, blue, as x and y pairs. One value more
      // than 0.01 away is enough to make the primaries count as different.
      const double ref [8] = { 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06 };
      for (int i = 0; i < 8; ++i)
        near709 = near709 && std::fabs (double (chromaticities [i]) - ref [i]) <= kChrmTolerance;
    }
    // gama holds the encoding exponent times 100000, so 45455 stands for 1/2.2 and the accepted
    // range covers decoding gammas of about 2.17 to 2.27. Linear data (100000) near BT.709 gives
    // no profile either. A value of 55556 goes on and gets a curve of gamma 1.8.
    if (near709 && (gama == 0 || (gama >= 44000 && gama <= 46000) || gama == 100000))
      return nullptr;
    cmsToneCurve* curve = gama != 0 ? cmsBuildGamma (nullptr, 100000.0 / double (gama)) : _BuildSRGBToneCurve ();
    return _CreateRGBProfile (white, rgb, curve);
  }

  // Code points carried inside the ICC profile take the place of its curves and colorants; the
  // profile itself is then not even opened.
  if (icc_cicp_present)
    return _ProfileFromCICP (icc_cicp_primaries, icc_cicp_transfer);

  cmsHPROFILE profile = cmsOpenProfileFromMem (icc_profile.data (), cmsUInt32Number (icc_profile.size ()));
  if (profile == nullptr)
    return nullptr;
  const cmsProfileClassSignature cls = cmsGetDeviceClass (profile);
  // Abstract, link and named-colour profiles do not describe the colours of an RGB picture. An
  // sRGB profile is turned down too, since null is how callers learn that nothing needs
  // converting. A profile that passes is handed over open, and the caller closes it.
  if (cmsGetColorSpace (profile) == cmsSigRgbData && cls != cmsSigAbstractClass && cls != cmsSigLinkClass &&
      cls != cmsSigNamedColorClass && ! _IsSRGBProfile (profile))
    return profile;
  cmsCloseProfile (profile);
  return nullptr;
}

// Differs from MakeSourceProfile in that sRGB-like pictures get a profile as well: where that
// method gives null, a BT.709 profile with a suitable curve is built. Null remains for linear data
// and for transfers without a curve.
PELA_ColorProfile color_source_s::MakeAVIFProfile (void) const
{
  if (cicp_present && cicp_transfer == 2 && gama != 0)
  {
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE rgb = kBT709;
    // Primaries without a row in the table, 2 among them, fall back to BT.709 with a D65 white.
    if (! _GetCICPChromaticities (cicp_primaries, white, rgb))
    {
      white = kD65;
      rgb   = kBT709;
    }
    return _CreateRGBProfile (white, rgb, cmsBuildGamma (nullptr, 100000.0 / double (gama)));
  }
  if (PELA_ColorProfile profile = MakeSourceProfile ())
    return profile;
  // With no code points to go by, the sRGB curve is assumed. When they do decide, transfer 1 gets
  // its real BT.709 curve here, although MakeSourceProfile counts it as sRGB.
  uint8_t transfer = 13;
  if (CICPDecides ())
    transfer = cicp_transfer;
  else if (icc_cicp_present)
    transfer = icc_cicp_transfer;
  if (transfer == 8)
    return nullptr;
  return _CreateRGBProfile (kD65, kBT709, _GetCICPToneCurve (transfer));
}

bool color_source_s::NeedsConversion (void) const
{
  // The whole profile is built, ICC parsing included, only to see whether there is one, so each
  // call costs as much as MakeSourceProfile.
  PELA_ColorProfile profile = MakeSourceProfile ();
  if (profile == nullptr)
    return false;
  cmsCloseProfile (profile);
  return true;
}

// ---- Pixels -----------------------------------------------------------------------------

namespace
{
  // Fills m with X, Y, Z as rows and red, green, blue as columns, so that m times a linear RGB
  // column vector gives XYZ.
  bool _ColorantMatrix (cmsHPROFILE profile, double m [3][3])
  {
    const cmsTagSignature tags [3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
    for (int c = 0; c < 3; ++c)
    {
      const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*> (cmsReadTag (profile, tags [c]));
      if (xyz == nullptr)
        return false;
      m [0][c] = xyz->X; m [1][c] = xyz->Y; m [2][c] = xyz->Z;
    }
    return true;
  }

  // Source RGB to linear BT.709: (BT.709 colorants)^-1 x (source colorants).
  bool _GetMatrixShaperToBT709 (cmsHPROFILE profile, float out [3][3])
  {
    if (cmsGetColorSpace (profile) != cmsSigRgbData || ! cmsIsMatrixShaper (profile))
      return false;
    double src [3][3];
    if (! _ColorantMatrix (profile, src))
      return false;
    // Only presence is tested here; _ConvertMatrixShaperToScRGB reads the curves again to build
    // its tables.
    for (cmsTagSignature t : { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag })
      if (cmsReadTag (profile, t) == nullptr)
        return false;
    // The target matrix is read from an lcms2 profile rather than from constants, so its colorants
    // are adapted to the same D50 connection space as those of the source and the two matrices can
    // be combined directly.
    cmsHPROFILE linear = _LinearBT709 ();
    if (linear == nullptr)
      return false;
    double b [3][3];
    const bool ok = _ColorantMatrix (linear, b);
    cmsCloseProfile (linear);
    if (! ok)
      return false;
    const double det = b [0][0] * (b [1][1] * b [2][2] - b [1][2] * b [2][1])
                     - b [0][1] * (b [1][0] * b [2][2] - b [1][2] * b [2][0])
                     + b [0][2] * (b [1][0] * b [2][1] - b [1][1] * b [2][0]);
    if (std::fabs (det) < kSingularMatrix)
      return false;
    // Inverse by cofactors: each entry is the signed 2x2 minor of the transposed position over the
    // determinant, which the test above keeps away from zero.
    double inv [3][3];
    inv [0][0] =  (b [1][1] * b [2][2] - b [1][2] * b [2][1]) / det;
    inv [0][1] = -(b [0][1] * b [2][2] - b [0][2] * b [2][1]) / det;
    inv [0][2] =  (b [0][1] * b [1][2] - b [0][2] * b [1][1]) / det;
    inv [1][0] = -(b [1][0] * b [2][2] - b [1][2] * b [2][0]) / det;
    inv [1][1] =  (b [0][0] * b [2][2] - b [0][2] * b [2][0]) / det;
    inv [1][2] = -(b [0][0] * b [1][2] - b [0][2] * b [1][0]) / det;
    inv [2][0] =  (b [1][0] * b [2][1] - b [1][1] * b [2][0]) / det;
    inv [2][1] = -(b [0][0] * b [2][1] - b [0][1] * b [2][0]) / det;
    inv [2][2] =  (b [0][0] * b [1][1] - b [0][1] * b [1][0]) / det;
    // When the source colorants add up to the D50 white, each row sums to about 1, so white stays
    // (1, 1, 1).
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        out [r][c] = float (inv [r][0] * src [0][c] + inv [r][1] * src [1][c] + inv [r][2] * src [2][c]);
    return true;
  }
}

bool _ConvertMatrixShaperToScRGB (cmsHPROFILE profile, cmsUInt32Number inLayout, const uint8_t* src, size_t srcPitch,
                                  uint8_t* dst, size_t dstPitch, size_t width, size_t height)
{
  const bool bgra = inLayout == TYPE_BGRA_8;
  const bool wide = inLayout == TYPE_RGBA_16;
  // Every false return comes before the first write to dst, which lets _ConvertToScRGB start over
  // with an lcms2 transform.
  if (! bgra && ! wide && inLayout != TYPE_RGBA_8)
    return false;
  float m [3][3];
  if (profile == nullptr || ! _GetMatrixShaperToBT709 (profile, m))
    return false;

  // One entry per possible code, so pixels index the tables directly without interpolation: 256
  // floats a channel, or 65,536 for 16-bit input (768 KiB for the three).
  const size_t N = wide ? 65536 : 256;
  std::vector<float> tables [3];
  const cmsTagSignature curves [3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
  for (int c = 0; c < 3; ++c)
  {
    const cmsToneCurve* curve = static_cast<const cmsToneCurve*> (cmsReadTag (profile, curves [c]));
    if (curve == nullptr)
      return false;
    tables [c].resize (N);
    for (size_t i = 0; i < N; ++i)
      tables [c][i] = cmsEvalToneCurveFloat (curve, cmsFloat32Number (double (i) / double (N - 1)));
  }
  // Alpha is only rescaled, not passed through a curve: 255, or 65535 in a wide picture, becomes
  // 1.0.
  const float alphaScale = 1.0f / float (N - 1);

  // The bands read the tables and matrix by reference and make no lcms2 calls. Both are locals, so
  // _ParallelRows must not return before the last band ends.
  _ParallelRows (height, [&] (size_t first, size_t end)
  {
    for (size_t y = first; y < end; ++y)
    {
      uint16_t* out = reinterpret_cast<uint16_t*> (dst + y * dstPitch);
      for (size_t x = 0; x < width; ++x, out += 4)
      {
        uint32_t r, g, b, a;
        if (wide)
        {
          const uint16_t* p = reinterpret_cast<const uint16_t*> (src + y * srcPitch) + x * 4;
          r = p [0]; g = p [1]; b = p [2]; a = p [3];
        }
        else
        {
          const uint8_t* p = src + y * srcPitch + x * 4;
          r = bgra ? p [2] : p [0]; g = p [1]; b = bgra ? p [0] : p [2]; a = p [3];
        }
        const float lr = tables [0][r], lg = tables [1][g], lb = tables [2][b];
        // Computes m0 r + m1 g + m2 b without clamping: a colour outside BT.709 gets a negative
        // component, which is how scRGB carries it.
        for (int k = 0; k < 3; ++k)
          out [k] = DirectX::ConvertFloatToHalf (std::fma (m [k][2], lb, std::fma (m [k][1], lg, m [k][0] * lr)));
        out [3] = DirectX::ConvertFloatToHalf (float (a) * alphaScale);
      }
    }
  });
  return true;
}

bool _ConvertToScRGB (cmsHPROFILE profile, cmsUInt32Number inLayout, const uint8_t* src, size_t srcPitch,
                      uint8_t* dst, size_t dstPitch, size_t width, size_t height, cmsUInt32Number outLayout)
{
  if (profile == nullptr)
    return false;
  // The fast path writes half floats whatever the caller wanted, so another output layout must
  // skip it.
  if (outLayout == TYPE_RGBA_HALF_FLT &&
      _ConvertMatrixShaperToScRGB (profile, inLayout, src, srcPitch, dst, dstPitch, width, height))
    return true;

  cmsContext context = cmsGetProfileContextID (profile);
  cmsHPROFILE linear = _LinearBT709 ();
  if (linear == nullptr)
    return false;
  cmsHPROFILE pair [2] = { profile, linear };
  // lcms2 leaves the alpha of the output unwritten unless told to copy it. The cache is state
  // inside the transform, which the row bands share, hence NOCACHE.
  cmsHTRANSFORM transform = cmsCreateMultiprofileTransformTHR (context, pair, 2, inLayout, outLayout,
                                                               INTENT_RELATIVE_COLORIMETRIC,
                                                               cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
  // The transform no longer needs the profiles once made. The source profile stays open, as it
  // belongs to the caller.
  cmsCloseProfile (linear);
  if (transform == nullptr)
    return false;
  _ParallelRows (height, [&] (size_t first, size_t end)
  {
    // Converted row by row because either pitch may be larger than the pixels of a row.
    for (size_t y = first; y < end; ++y)
      cmsDoTransform (transform, src + y * srcPitch, dst + y * dstPitch, cmsUInt32Number (width));
  });
  cmsDeleteTransform (transform);
  return true;
}

// ---- sRGB codes -------------------------------------------------------------------------

const uint16_t* _SRGBDecodeTable16 (void)
{
  // A function-local static is initialised by the first caller while others wait, so threads may
  // call this at the same time, and the pointer stays valid until the process exits.
  static const std::vector<uint16_t> table = []
  {
    std::vector<uint16_t> t (65536);
    for (size_t i = 0; i < t.size (); ++i)
    {
      const double c = double (i) / 65535.0;
      const double l = c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
      // Rounded to the nearest code: 32768 becomes 14028. Codes 0 to 6 all become 0, so the step
      // cannot be undone exactly.
      t [i] = uint16_t (std::lround (std::clamp (l, 0.0, 1.0) * 65535.0));
    }
    return t;
  } ();
  return table.data ();
}

// The format is not checked: texels must be four 16-bit codes. Since the work is done in place, a
// second call on the same image would decode it twice and darken it.
void _DecodeSRGB16 (const DirectX::Image& image)
{
  const uint16_t* table = _SRGBDecodeTable16 ();
  _ParallelRows (image.height, [&] (size_t first, size_t end)
  {
    for (size_t y = first; y < end; ++y)
    {
      uint16_t* p = reinterpret_cast<uint16_t*> (image.pixels + y * image.rowPitch);
      for (size_t x = 0; x < image.width; ++x, p += 4)
      {
        p [0] = table [p [0]];
        p [1] = table [p [1]];
        p [2] = table [p [2]];
      }
    }
  });
}
