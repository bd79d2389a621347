#pragma once
// The block encoder, compiled once for each instruction set it may run on: the baseline of the
// machine's kind and, on x86-64, AVX2. encodeBlock in s3tc.h runs the copy the machine can run;
// every copy gives the same bytes.

#include <cstdint>

#include "platform/d3d9.h"

namespace s3tc_baseline {
void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block);
}

namespace s3tc_avx2 {
void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block);
}
