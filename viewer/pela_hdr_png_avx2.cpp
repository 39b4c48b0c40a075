// The HDR PNG writer's AVX2 conversion (see pela_hdr_png_sse2.h): eight lanes, the same
// operations as the SSE2 form lane by lane, so the same samples.  Built with AVX2 and
// without FMA, entered only where PELA_ToneMap_HaveAVX2 says so.  Every helper here is
// static: nothing compiled in this file is shared with the rest of the program.
#include "pela_hdr_png_sse2.h"

#include <immintrin.h>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_avx2.inl"
#include "pela_hdr_png_kernel.inl"
}

#undef PELA_KERNEL_INLINE

void PELA_HDR_PNGRowAVX2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out)
{
  _PNGRow (p, in, width, out);
}
