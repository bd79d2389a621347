#include "platform/cpu.h"

bool avx2CopiesRun() {
#ifdef ORVELTAX_AVX2_COPIES
  // Asked once: the answer cannot change while the program runs.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}
