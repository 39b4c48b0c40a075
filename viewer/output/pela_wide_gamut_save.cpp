// The wide-gamut SDR save (see pela_wide_gamut_save.h).
#include "pela_wide_gamut_save.h"

#include "decode/pela_hdr_transfer.h"
#include "decode/pela_scrgb.h"

#include "pela_icc_embed.h"
#include "pela_image_save.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_replace_file.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>
#include <vector>

namespace
{
  // Converts a linear scRGB image to 8 bits in its source's own colours and writes it as PNG or
  // JPEG with that ICC profile inside. The colour source supplies the profile, Little CMS converts
  // ranges of rows into it, the SDR saver writes a temporary file, and the bytes are read back,
  // given the profile and moved over the target. A missing profile, a failed conversion or a
  // failed embedding ends in a plain sRGB save; a failure to write, read back or replace returns
  // an error instead.
  constexpr const wchar_t* kTempInfix = L".pela-tmp";

  std::wstring _Lower (std::wstring s)
  {
    for (wchar_t& c : s)
      c = wchar_t (std::towlower (c));
    return s;
  }

  // The fallback. The sRGB target format makes Convert apply the sRGB curve to the linear input,
  // and colours outside BT.709 are clipped because UNORM holds only 0 to 1.
  HRESULT _SaveAsSRGB (const DirectX::Image& image, const std::wstring& path)
  {
    DirectX::ScratchImage srgb;
    const HRESULT hr = DirectX::Convert (image, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DirectX::TEX_FILTER_DEFAULT, 0.5f, srgb);
    if (FAILED (hr))
      return hr;
    return PELA_Image_SaveToDisk_SDR (*srgb.GetImage (0, 0, 0), path.c_str (), false);
  }

  // The text the generated profile carries: the colour source's one line, without a
  // "cICP: " lead, and Adobe RGB by its usual name.
  std::string _ProfileDescription (const color_source_s& source)
  {
    std::string text = _DescribeColorSource (source);
    // rfind with position 0 tests the start only, and the 6 erased characters are exactly that
    // lead.
    if (text.rfind ("cICP: ", 0) == 0)
      text.erase (0, 6);
    else if (text.find ("Adobe RGB") != std::string::npos)
      text = "Adobe RGB (1998)";
    return text;
  }

  // Returns an empty vector on failure, which the caller takes as a reason to save as sRGB.
  std::vector<uint8_t> _SerialiseWithDescription (cmsHPROFILE profile, const std::string& text)
  {
    std::vector<uint8_t> bytes;
    cmsMLU* mlu = cmsMLUalloc (cmsGetProfileContextID (profile), 1);
    if (mlu == nullptr)
      return bytes;
    const bool described = cmsMLUsetASCII (mlu, "en", "US", text.c_str ()) &&
                           cmsWriteTag (profile, cmsSigProfileDescriptionTag, mlu);
    // cmsWriteTag stores its own copy, so the text can be freed whether or not the write worked.
    cmsMLUfree (mlu);
    cmsUInt32Number size = 0;
    // A null buffer makes Little CMS report the size needed; the second call fills the buffer.
    if (described && cmsSaveProfileToMem (profile, nullptr, &size) && size != 0)
    {
      bytes.resize (size);
      if (! cmsSaveProfileToMem (profile, bytes.data (), &size))
        bytes.clear ();
    }
    return bytes;
  }
}

std::wstring _WideGamutTempPath (const std::wstring& path)
{
  // The marker goes before the extension: "a.jpg" becomes "a.pela-tmp.jpg".
  const std::wstring ext = PELA_Image_PathExtension (path);
  return path.substr (0, path.size () - ext.size ()) + kTempInfix + ext;
}

HRESULT PELA_Image_SaveWideGamutSDR (const DirectX::Image& image, const std::wstring& path, const color_source_s& source)
{
  const std::wstring ext   = _Lower (PELA_Image_PathExtension (path));
  const bool         png   = ext == L".png";
  const bool         jpeg  = ext == L".jpg" || ext == L".jpeg";
  // Null both for other extensions and for a source that yields no profile; the log line tells the
  // two apart.
  cmsHPROFILE profile = png || jpeg ? static_cast<cmsHPROFILE> (source.MakeSourceProfile ()) : nullptr;
  if (profile == nullptr)
  {
    LOG_INFO << "Saving the wide gamut image as sRGB ("
             << (png || jpeg ? "its colors have no profile" : "the format cannot have an ICC profile") << ")";
    return _SaveAsSRGB (image, path);
  }
  // Closes the profile on every return below. The transform is deleted by hand before that.
  struct profile_s { cmsHPROFILE p; ~profile_s (void) { cmsCloseProfile (p); } } owner { profile };

  std::vector<uint8_t> embed;
  std::string          description;
  // The source's ICC bytes are embedded unchanged only when cICP is neither present nor decisive;
  // otherwise the generated profile is serialised, so that the file describes the colours used for
  // the conversion.
  if (source.icc_profile.empty () || source.icc_cicp_present || source.CICPDecides ())
  {
    description = _ProfileDescription (source);
    embed       = _SerialiseWithDescription (profile, description);
  }
  else
  {
    description = _DescribeColorSource (source);
    embed       = source.icc_profile;
  }

  cmsHTRANSFORM transform = nullptr;
  if (cmsHPROFILE linear = _CreateLinearBT709Profile ())
  {
    // COPY_ALPHA is needed because Little CMS otherwise leaves the output's alpha unwritten.
    // NOCACHE drops the last-pixel cache, as one transform serves all row ranges.
    transform = cmsCreateTransformTHR (cmsGetProfileContextID (profile), linear, TYPE_RGBA_HALF_FLT, profile, TYPE_RGBA_8,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    cmsCloseProfile (linear);
  }
  DirectX::ScratchImage eight;
  if (transform == nullptr || embed.empty () || image.format != DXGI_FORMAT_R16G16B16A16_FLOAT ||
      FAILED (eight.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, image.width, image.height, 1, 1)))
  {
    if (transform != nullptr)
      cmsDeleteTransform (transform);
    LOG_WARNING << "Could not convert the wide gamut image to its colors: saving it as sRGB";
    return _SaveAsSRGB (image, path);
  }
  const DirectX::Image& dst = *eight.GetImage (0, 0, 0);
  _ParallelRows (image.height, [&] (size_t first, size_t end)
  {
    // Converted row by row because either image's rowPitch may be larger than its pixels need.
    for (size_t y = first; y < end; ++y)
      cmsDoTransform (transform, image.pixels + y * image.rowPitch, dst.pixels + y * dst.rowPitch,
                      cmsUInt32Number (image.width));
  });
  cmsDeleteTransform (transform);

  // The 8-bit file beside the target, its extension kept so the saver picks the container.
  const std::wstring temp = _WideGamutTempPath (path);
  // Holds a reference, so temp must be declared first and outlive it. It also covers a save that
  // fails halfway.
  struct temp_s { const std::wstring& path; ~temp_s (void) { DeleteFileW (path.c_str ()); } } cleanup { temp };
  HRESULT hr = PELA_Image_SaveToDisk_SDR (dst, temp.c_str (), false);
  if (FAILED (hr))
    return hr;
  std::vector<uint8_t> file;
  // The saver's own output: UINT32_MAX bytes is far above any 8-bit image a texture holds.
  const bool read = NARO_Util_ReadFileBytes (temp, file, UINT32_MAX);
  // The bytes are in memory now, so the file goes early; the later delete by cleanup then finds
  // nothing.
  DeleteFileW (temp.c_str ());
  if (! read)
    return E_FAIL;
  // A profile exists only for PNG and JPEG, so whatever is not PNG here is JPEG.
  const bool embedded = png ? _PNG_EmbedICCProfile (file, embed) : _JPEG_EmbedICCProfile (file, embed);
  if (! embedded)
  {
    LOG_WARNING << "Could not embed the ICC profile: saving the wide gamut image as sRGB";
    return _SaveAsSRGB (image, path);
  }
  const naro_replace_s replaced = NARO_Util_ReplaceFileEx (
    path, std::string_view (reinterpret_cast<const char*> (file.data ()), file.size ()), false, true);
  if (replaced.result != NARO_Replace_Done)
  {
    LOG_ERROR << "Could not write the wide gamut image (step " << int (replaced.result) << ", error " << replaced.error
              << "): the file is unchanged";
    return E_FAIL;
  }
  LOG_INFO << "Saved the wide gamut image in its own colors (" << description << "), with an ICC profile of "
           << embed.size () << " bytes";
  return S_OK;
}
