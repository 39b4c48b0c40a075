// A small CMYK printer profile made with Little CMS, for the tests of CMYK documents and
// JPEGs: device CMYK (0 = no ink) to Lab through sRGB = ((1 - C)(1 - K))^2 per channel
// (squared, so that it differs from the plain formula).
#pragma once

#include "decode/pela_scrgb.h"

#include <cstdint>
#include <vector>

namespace pela_test
{
  inline int CMYKProfileSampler (const cmsUInt16Number in [], cmsUInt16Number out [], void* cargo)
  {
    cmsHTRANSFORM toLab = static_cast<cmsHTRANSFORM> (cargo);
    const double k = in [3] / 65535.0;
    double rgb [3];
    for (int c = 0; c < 3; ++c)
      { const double v = (1.0 - in [c] / 65535.0) * (1.0 - k); rgb [c] = v * v; }
    cmsCIELab lab;
    cmsDoTransform (toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded (out, &lab);
    return 1;
  }

  inline std::vector<uint8_t> CMYKProfile (void)
  {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile ();
    cmsHPROFILE lab  = cmsCreateLab4Profile (nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform (srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder (nullptr);
    cmsSetProfileVersion (profile, 4.3);
    cmsSetDeviceClass (profile, cmsSigOutputClass);
    cmsSetColorSpace (profile, cmsSigCmykData);
    cmsSetPCS (profile, cmsSigLabData);
    cmsPipeline* pipe = cmsPipelineAlloc (nullptr, 4, 3);
    cmsStage*    clut = cmsStageAllocCLut16bit (nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit (clut, CMYKProfileSampler, toLab, 0);
    // The stored form (lutAtoBType) wants curves around the table: identities.
    cmsPipelineInsertStage (pipe, cmsAT_END, cmsStageAllocToneCurves (nullptr, 4, nullptr));
    cmsPipelineInsertStage (pipe, cmsAT_END, clut);
    cmsPipelineInsertStage (pipe, cmsAT_END, cmsStageAllocToneCurves (nullptr, 3, nullptr));
    cmsWriteTag (profile, cmsSigAToB0Tag, pipe);
    cmsMLU* desc = cmsMLUalloc (nullptr, 1);
    cmsMLUsetASCII (desc, "en", "US", "Test CMYK");
    cmsWriteTag (profile, cmsSigProfileDescriptionTag, desc);
    cmsWriteTag (profile, cmsSigMediaWhitePointTag, cmsD50_XYZ ());
    cmsMLUfree (desc);
    cmsPipelineFree (pipe);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem (profile, nullptr, &size);
    std::vector<uint8_t> bytes (size);
    cmsSaveProfileToMem (profile, bytes.data (), &size);
    cmsCloseProfile (profile);
    cmsDeleteTransform (toLab);
    cmsCloseProfile (lab);
    cmsCloseProfile (srgb);
    return bytes;
  }
}
