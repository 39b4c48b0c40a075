// naro_cpu_features: see the header.
#include "utility/ov_utility/naro_cpu_features.h"

#include <cpuid.h>
#include <cstdint>

namespace
{
  // Both stay false on each early return of _Ask, so a failed check means no vector support.
  struct features_s
  {
    bool f16c = false, avx2 = false;
  };

  features_s _Ask (void)
  {
    features_s out;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (! __get_cpuid (1, &a, &b, &c, &d))
      return out;
    const bool f16c = (c & (1u << 29)) != 0, avx = (c & (1u << 28)) != 0, osxsave = (c & (1u << 27)) != 0;
    if (! (avx && osxsave))
      return out;
    uint32_t lo = 0, hi = 0;
    // XGETBV faults when OSXSAVE is clear, so the check above must come first. ECX 0 selects XCR0,
    // whose low word is tested next.
    __asm__ volatile ("xgetbv" : "=a" (lo), "=d" (hi) : "c" (0));
    if ((lo & 0x6u) != 0x6u)  // SSE and AVX state
      return out;
    out.f16c = f16c;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d))
      out.avx2 = (b & (1u << 5)) != 0;
    return out;
  }

  const features_s& _Features (void)
  {
    // A function-local static, so _Ask runs once even when several threads ask first.
    static const features_s features = _Ask ();
    return features;
  }
}

bool NARO_Util_HaveF16C (void)
{
  return _Features ().f16c;
}

bool NARO_Util_HaveAVX2 (void)
{
  return _Features ().avx2;
}
