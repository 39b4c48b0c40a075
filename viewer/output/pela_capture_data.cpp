// The capture request record (see pela_capture_data.h).
#include "pela_capture_data.h"

PELA_CaptureData::PELA_CaptureData (float left, float top, float right, float bottom, std::wstring name, uint32_t flags)
  : region { left, top, right, bottom }, customName (std::move (name)), saveToDisk (flags)
{
}
