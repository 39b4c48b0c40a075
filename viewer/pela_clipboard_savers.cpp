// The savers behind the clipboard copy's platform seam.
#include "pela_clipboard_copy.h"

#include <utility/ov_log/ov_log.h>

// The SDR and HDR savers are not part of the viewer yet: the copy reports the save as
// failed rather than pretend a file exists.
HRESULT PELA_Clipboard_SaveSDR (const DirectX::Image&, const std::wstring& path)
{
  LOG_WARNING << "[Clipboard] Saving SDR images is not available yet; not saved: " << path;
  return E_NOTIMPL;
}

HRESULT PELA_Clipboard_SaveHDR (const DirectX::Image&, const std::wstring& path)
{
  LOG_WARNING << "[Clipboard] Saving HDR images is not available yet; not saved: " << path;
  return E_NOTIMPL;
}
