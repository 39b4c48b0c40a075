// The tone mapper's SSE2 mapping kernel (see pela_tonemap_sse2.h): four lanes.  Every
// helper here is static: nothing compiled in this file is shared with the rest of the
// program.
#include "pela_tonemap_sse2.h"

#include <emmintrin.h>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_sse2.inl"
#include "pela_tonemap_kernel.inl"
}

#undef PELA_KERNEL_INLINE

void PELA_ToneMap_RowSSE2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _Row (p, in, width, dst);
}

void PELA_ToneMap_SDRRowSSE2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _SDRRow (p, in, width, dst);
}
