#pragma once
// The first look of -scan's search for the level below, over a stretch of length offsets from f
// (features, one a byte): per offset, the sums of the samples' features (at their places at), of
// their squares and of their products with the centred predictions x, then passed set to 1 where
// the correlation reaches minimum and 0 elsewhere (xx: the predictions' summed squares). The sums
// run as plain loops over the offsets that the compiler turns into vector instructions.
//
// Compiled once for each instruction set it may run on: the baseline of the machine's kind and,
// on x86-64, AVX2; every copy gives the same sums.

#include <cstdint>
#include <span>

namespace first_look_baseline {
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* sy, float* syy, float* sxy, std::uint8_t* passed);
void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* sy, float* syy, float* sxy);
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy);
}

namespace first_look_avx2 {
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* sy, float* syy, float* sxy, std::uint8_t* passed);
void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* sy, float* syy, float* sxy);
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy);
}

// firstLookStretch of the copy that the machine can run.
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* sy, float* syy, float* sxy, std::uint8_t* passed);

// The later looks, at offsets scattered over the features: per offset f + offsets[j], the same
// three sums over the samples, each added in the samples' order, eight offsets a step in lanes.
void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* sy, float* syy, float* sxy);

// The search above's sums, exact, at every offset of a stretch of length from q: per offset k,
// of the samples' values q[at[i] + k], of their squares and of their products with x[i], where
// no value read passes largestY and no |x[i]| passes largestX. Where both fit 16 bits, two samples
// a multiply-add in 16-bit lanes, summed in 32 bits and added into the 64-bit sums before they
// could overflow; else one at a time in 64 bits.
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy);
