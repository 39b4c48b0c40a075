// The codec libraries are not shipped yet: nothing is loaded, every writer declines.
#include "pela_codecs.h"

bool isAVIFCodecAvailable (void) { return false; }
bool isJXLDecoderAvailable (void) { return false; }

HRESULT PELA_AVIF_SaveSDR (const DirectX::Image&, const wchar_t*) { return E_NOTIMPL; }
HRESULT PELA_AVIF_SaveHDR (const DirectX::Image&, const wchar_t*, bool) { return E_NOTIMPL; }
HRESULT PELA_JXL_SaveHDR (const DirectX::Image&, const wchar_t*, bool) { return E_NOTIMPL; }
