#pragma once
// The processor as the program may use it.

// The cores this process may run on, which a container or an affinity mask may hold below the
// machine's count; at least 1.
unsigned usableCoreCount();

// True when this build holds the AVX2 copies of the hot loops (encoder, scan) and the processor
// can run them; the copies give the same results as the baseline, only faster.
bool avx2CopiesRun();
