// The savers behind the clipboard copy's platform seam: the viewer's SDR and HDR savers
// (the ".png" name makes the HDR one an HDR PNG).
#include "pela_clipboard_copy.h"

#include "pela_image_save.h"

HRESULT PELA_Clipboard_SaveSDR (const DirectX::Image& image, const std::wstring& path)
{
  return PELA_Image_SaveToDisk_SDR (image, path.c_str ());
}

HRESULT PELA_Clipboard_SaveHDR (const DirectX::Image& image, const std::wstring& path)
{
  return PELA_Image_SaveToDisk_HDR (image, path.c_str ());
}
