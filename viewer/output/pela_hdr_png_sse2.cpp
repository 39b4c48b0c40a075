// The HDR PNG writer's SSE2 conversion (see pela_hdr_png_sse2.h): four lanes.  Every
// helper here is static: nothing compiled in this file is shared with the rest of the
// program.
#include "pela_hdr_png_sse2.h"

#include <emmintrin.h>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_sse2.inl"
#include "pela_hdr_png_kernel.inl"
}

#undef PELA_KERNEL_INLINE

void PELA_HDR_PNGRowSSE2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out)
{
  _PNGRow (p, in, width, out);
}
