// The sums of the matches of levels for machines with AVX2: the same source, compiled with
// -mavx2, in which they take two chunks of eight pixels a step.
#define LEVEL_MATCH_COPY level_match_avx2
#include "scan/level_match.cpp"
