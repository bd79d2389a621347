// The S3TC decoder for machines with AVX2: the same source, compiled with -mavx2, in which its
// shuffles of bytes and choices by masks are single instructions.
#define S3TC_DECODE_COPY s3tc_decode_avx2
#include "gfx/s3tc.cpp"
