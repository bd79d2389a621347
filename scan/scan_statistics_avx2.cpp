// The statistical stage for machines with AVX2: the same source, compiled with -mavx2, in which its
// loops run 32 bytes or 16 scores at a time.
#define SCAN_STATISTICS_COPY statistics_avx2
#define SCAN_STATISTICS_VECTOR_BYTES 32
#include "scan/scan_statistics.cpp"
