// The block encoder for machines with AVX2: the same source, compiled with -mavx2, in which its
// eight-lane vectors are single instructions.
#define S3TC_ENCODER_COPY s3tc_avx2
#include "gfx/s3tc_encoder.cpp"
