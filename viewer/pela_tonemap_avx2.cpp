// The tone mapper's AVX2 mapping kernel (see pela_tonemap_sse2.h): eight lanes, the same
// operations as the SSE2 form lane by lane, so the same bytes.  The file is compiled with
// AVX2 enabled (no FMA: nothing here may be fused) and entered only when the processor and
// the system have AVX2 (PELA_ToneMap_HaveAVX2).  Every helper here is static: nothing
// compiled in this file is shared with the rest of the program.
#include "pela_tonemap_sse2.h"

#include <immintrin.h>

#define PELA_KERNEL_INLINE inline __attribute__ ((always_inline))

namespace
{
#include "pela_vector_avx2.inl"
#include "pela_tonemap_kernel.inl"
}

#undef PELA_KERNEL_INLINE

void PELA_ToneMap_RowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _Row (p, in, width, dst);
}

void PELA_ToneMap_SDRRowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst)
{
  _SDRRow (p, in, width, dst);
}
