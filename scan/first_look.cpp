// The first look of -scan's search for the level below, compiled once for each instruction set
// that the dispatch at the end picks from, each copy in its own namespace. Every sum is written
// out in a fixed order, so all copies give the same figures.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/first_look.h"

#ifndef FIRST_LOOK_COPY
#define FIRST_LOOK_COPY first_look_baseline
#define FIRST_LOOK_DISPATCH
#endif

namespace FIRST_LOOK_COPY {

// Four samples from the i-th into the sums, added one after another, as one offset at a time
// would add them; the first four start the sums from zero in registers, not from zeroed arrays.
template <bool kFirst>
inline void addFourSamples(const float* f, std::span<const std::uint64_t> at, std::span<const float> x,
                           std::size_t i, std::uint64_t length, float* __restrict sy, float* __restrict syy,
                           float* __restrict sxy) {
  const float* __restrict g0 = f + at[i];
  const float* __restrict g1 = f + at[i + 1];
  const float* __restrict g2 = f + at[i + 2];
  const float* __restrict g3 = f + at[i + 3];
  const float x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
  for (std::uint64_t k = 0; k < length; ++k) {
    const float y0 = g0[k], y1 = g1[k], y2 = g2[k], y3 = g3[k];
    float a = kFirst ? 0.0f : sy[k], b = kFirst ? 0.0f : syy[k], c = kFirst ? 0.0f : sxy[k];
    a += y0, b += y0 * y0, c += x0 * y0;
    a += y1, b += y1 * y1, c += x1 * y1;
    a += y2, b += y2 * y2, c += x2 * y2;
    a += y3, b += y3 * y3, c += x3 * y3;
    sy[k] = a, syy[k] = b, sxy[k] = c;
  }
}

// Four samples go into each pass over the sums.
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* __restrict sy, float* __restrict syy,
                      float* __restrict sxy, std::uint8_t* __restrict passed) {
  std::size_t i = 0;
  if (at.size() >= 4) {
    addFourSamples<true>(f, at, x, 0, length, sy, syy, sxy);
    i = 4;
  } else {
    std::fill(sy, sy + length, 0.0f);
    std::fill(syy, syy + length, 0.0f);
    std::fill(sxy, sxy + length, 0.0f);
  }
  for (; i + 4 <= at.size(); i += 4) addFourSamples<false>(f, at, x, i, length, sy, syy, sxy);
  for (; i < at.size(); ++i) {
    const float* __restrict g = f + at[i];
    const float xi = x[i];
    for (std::uint64_t k = 0; k < length; ++k) {
      const float y = g[k];
      sy[k] += y, syy[k] += y * y, sxy[k] += xi * y;
    }
  }
  // The variance times the count, so that the loop holds no division and becomes vector code.
  const float count = static_cast<float>(at.size()), bar = minimum * minimum * xx;
  for (std::uint64_t k = 0; k < length; ++k) {
    const float vyCount = syy[k] * count - sy[k] * sy[k];
    passed[k] = (sxy[k] > 0) & (vyCount > 0) & (sxy[k] * sxy[k] * count >= bar * vyCount);
  }
}

// Eight offsets a step, each in a lane of its own: the samples' features are read into the
// lanes, and each lane adds them as one offset at a time would.
typedef float Lanes __attribute__((vector_size(32)));

void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* __restrict sy, float* __restrict syy, float* __restrict sxy) {
  constexpr std::size_t kLanes = 8;
  const std::size_t m = offsets.size(), count = at.size();
  std::size_t j = 0;
  for (; j + kLanes <= m; j += kLanes) {
    const float *g0 = f + offsets[j], *g1 = f + offsets[j + 1], *g2 = f + offsets[j + 2], *g3 = f + offsets[j + 3];
    const float *g4 = f + offsets[j + 4], *g5 = f + offsets[j + 5], *g6 = f + offsets[j + 6], *g7 = f + offsets[j + 7];
    Lanes a = {}, b = {}, c = {};
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t o = at[i];
      const Lanes y = {g0[o], g1[o], g2[o], g3[o], g4[o], g5[o], g6[o], g7[o]};
      const float xi = x[i];
      a += y, b += y * y, c += Lanes{xi, xi, xi, xi, xi, xi, xi, xi} * y;
    }
    for (std::size_t l = 0; l < kLanes; ++l) sy[j + l] = a[l], syy[j + l] = b[l], sxy[j + l] = c[l];
  }
  for (; j < m; ++j) {
    const float* g = f + offsets[j];
    float a = 0, b = 0, c = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const float y = g[at[i]];
      a += y, b += y * y, c += x[i] * y;
    }
    sy[j] = a, syy[j] = b, sxy[j] = c;
  }
}

// The samples in groups, each summed in 32-bit lanes from zero and then added into the 64-bit
// sums: a group is as large as the largest values allow without overflow.
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* __restrict sy, std::int64_t* __restrict syy,
               std::int64_t* __restrict sxy) {
  std::fill(sy, sy + length, 0);
  std::fill(syy, syy + length, 0);
  std::fill(sxy, sxy + length, 0);
  // A group holds the most samples whose squares, and products with x, cannot pass 2^31 - 1
  // when summed.
  constexpr std::int64_t kLimit = 2147483647;
  const std::int64_t y = std::max<std::int64_t>(1, largestY);
  const std::int64_t biggest = std::max(y * y, y * std::max<std::int64_t>(1, largestX));
  if (biggest > kLimit) {
    // Values too large for one product in 32 bits: summed in 64.
    for (std::size_t i = 0; i < at.size(); ++i) {
      const std::uint16_t* g = q + at[i];
      const std::int64_t xi = x[i];
      for (std::uint64_t k = 0; k < length; ++k) {
        const std::int64_t v = g[k];
        sy[k] += v, syy[k] += v * v, sxy[k] += xi * v;
      }
    }
    return;
  }
  const std::size_t group = static_cast<std::size_t>(std::min<std::int64_t>(256, kLimit / biggest));
  std::vector<std::int32_t> room(3 * length);
  std::int32_t* __restrict a = room.data();
  std::int32_t* __restrict b = room.data() + length;
  std::int32_t* __restrict c = room.data() + 2 * length;
  for (std::size_t first = 0; first < at.size(); first += group) {
    const std::size_t end = std::min(at.size(), first + group);
    std::fill(room.begin(), room.end(), 0);
    for (std::size_t i = first; i < end; ++i) {
      const std::uint16_t* __restrict g = q + at[i];
      const std::int32_t xi = x[i];
      for (std::uint64_t k = 0; k < length; ++k) {
        const std::int32_t v = g[k];
        a[k] += v, b[k] += v * v, c[k] += xi * v;
      }
    }
    for (std::uint64_t k = 0; k < length; ++k) sy[k] += a[k], syy[k] += b[k], sxy[k] += c[k];
  }
}

}  // namespace FIRST_LOOK_COPY

#ifdef FIRST_LOOK_DISPATCH
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* sy, float* syy, float* sxy, std::uint8_t* passed) {
#ifdef ORVELTAX_AVX2_SCAN
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return first_look_avx2::firstLookStretch(f, at, x, xx, minimum, length, sy, syy, sxy, passed);
#endif
  first_look_baseline::firstLookStretch(f, at, x, xx, minimum, length, sy, syy, sxy, passed);
}

void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* sy, float* syy, float* sxy) {
#ifdef ORVELTAX_AVX2_SCAN
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return first_look_avx2::correlationSums(f, offsets, at, x, sy, syy, sxy);
#endif
  first_look_baseline::correlationSums(f, offsets, at, x, sy, syy, sxy);
}

void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy) {
#ifdef ORVELTAX_AVX2_SCAN
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return first_look_avx2::wholeSums(q, at, x, largestX, largestY, length, sy, syy, sxy);
#endif
  first_look_baseline::wholeSums(q, at, x, largestX, largestY, length, sy, syy, sxy);
}

#ifndef ORVELTAX_AVX2_SCAN
// A build without the AVX2 copy: its name runs the baseline, so that callers which first ask
// firstLookAvx2Usable still link.
void first_look_avx2::firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x,
                                       float xx, float minimum, std::uint64_t length, float* sy, float* syy, float* sxy,
                                       std::uint8_t* passed) {
  first_look_baseline::firstLookStretch(f, at, x, xx, minimum, length, sy, syy, sxy, passed);
}

void first_look_avx2::correlationSums(const float* f, std::span<const std::uint64_t> offsets,
                                      std::span<const std::uint64_t> at, std::span<const float> x, float* sy,
                                      float* syy, float* sxy) {
  first_look_baseline::correlationSums(f, offsets, at, x, sy, syy, sxy);
}

void first_look_avx2::wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at,
                                std::span<const std::int32_t> x, std::int32_t largestX, std::int32_t largestY, std::uint64_t length,
                                std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy) {
  first_look_baseline::wholeSums(q, at, x, largestX, largestY, length, sy, syy, sxy);
}
#endif

bool firstLookAvx2Usable() {
#ifdef ORVELTAX_AVX2_SCAN
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}
#endif
