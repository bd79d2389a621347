// The first look for machines with AVX2: the same source, compiled with -mavx2, in which its
// loops run eight floats at a time.
#define FIRST_LOOK_COPY first_look_avx2
#include "scan/first_look.cpp"
