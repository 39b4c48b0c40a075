// naro_cpu_features: the instruction sets a vector kernel may use on this processor.
//
// Each answer is the processor's (CPUID) and the system's (XGETBV: the registers the
// instructions use are saved on a thread switch), asked once per process.  The kernels
// built for those instruction sets are entered only when the answer is yes; the portable
// or SSE2 form stays for every other processor.
#pragma once

// F16C half-float conversions (with the AVX state the system saves).
bool NARO_Util_HaveF16C (void);
// AVX2 integer and float vectors of eight lanes (with the AVX state the system saves).
bool NARO_Util_HaveAVX2 (void);
