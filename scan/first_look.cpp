// The first look of -scan's search for the level below, compiled once for each instruction set
// that the dispatch at the end picks from, each copy in its own namespace. Every sum is written
// out in a fixed order, so all copies give the same figures.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "scan/first_look.h"
#include "platform/cpu.h"

#ifndef FIRST_LOOK_COPY
#define FIRST_LOOK_COPY first_look_baseline
#define FIRST_LOOK_DISPATCH
#endif

namespace FIRST_LOOK_COPY {

// kCount samples from the i-th into the sums, added one after another, as one offset at a time
// would add them; the first ones start the sums from zero in registers, not from zeroed arrays.
template <bool kFirst, std::size_t kCount>
inline void addSamples(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, std::size_t i,
                       std::uint64_t length, float* __restrict sy, float* __restrict syy, float* __restrict sxy) {
  const float* g[kCount];
  float xs[kCount];
  for (std::size_t j = 0; j < kCount; ++j) g[j] = f + at[i + j], xs[j] = x[i + j];
  for (std::uint64_t k = 0; k < length; ++k) {
    float a = kFirst ? 0.0f : sy[k], b = kFirst ? 0.0f : syy[k], c = kFirst ? 0.0f : sxy[k];
    for (std::size_t j = 0; j < kCount; ++j) {
      const float y = g[j][k];
      a += y, b += y * y, c += xs[j] * y;
    }
    sy[k] = a, syy[k] = b, sxy[k] = c;
  }
}

// Eight samples go into each pass over the sums, then four: each pass loads and stores the sums.
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* __restrict sy, float* __restrict syy,
                      float* __restrict sxy, std::uint8_t* __restrict passed) {
  std::size_t i = 0;
  if (at.size() >= 8) {
    addSamples<true, 8>(f, at, x, 0, length, sy, syy, sxy);
    i = 8;
  } else if (at.size() >= 4) {
    addSamples<true, 4>(f, at, x, 0, length, sy, syy, sxy);
    i = 4;
  } else {
    std::fill(sy, sy + length, 0.0f);
    std::fill(syy, syy + length, 0.0f);
    std::fill(sxy, sxy + length, 0.0f);
  }
  for (; i + 8 <= at.size(); i += 8) addSamples<false, 8>(f, at, x, i, length, sy, syy, sxy);
  for (; i + 4 <= at.size(); i += 4) addSamples<false, 4>(f, at, x, i, length, sy, syy, sxy);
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
  for (std::size_t j = 0; j < m; j += kLanes) {
    // A short last step fills its lanes with copies of its last offset, whose sums are not kept.
    const std::size_t lanes = std::min(kLanes, m - j);
    std::uint64_t o[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) o[l] = offsets[j + std::min(l, lanes - 1)];
    Lanes a = {}, b = {}, c = {};
    if (lanes == kLanes && o[kLanes - 1] == o[0] + kLanes - 1) {
      // Eight neighbouring offsets, about a quarter of them: each sample's features are one load.
      const float* g0 = f + o[0];
      for (std::size_t i = 0; i < count; ++i) {
        Lanes y;
        std::memcpy(&y, g0 + at[i], sizeof y);
        const float xi = x[i];
        a += y, b += y * y, c += Lanes{xi, xi, xi, xi, xi, xi, xi, xi} * y;
      }
    } else {
      // The offsets held as indices from each sample's place, one address a sample rather than
      // one an offset: eight pointers would not stay in registers.
      const std::uint64_t o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3], o4 = o[4], o5 = o[5], o6 = o[6], o7 = o[7];
      for (std::size_t i = 0; i < count; ++i) {
        const float* g = f + at[i];
        const Lanes y = {g[o0], g[o1], g[o2], g[o3], g[o4], g[o5], g[o6], g[o7]};
        const float xi = x[i];
        a += y, b += y * y, c += Lanes{xi, xi, xi, xi, xi, xi, xi, xi} * y;
      }
    }
    for (std::size_t l = 0; l < lanes; ++l) sy[j + l] = a[l], syy[j + l] = b[l], sxy[j + l] = c[l];
  }
}

// Every offset's sums from the start of the stretch on, in 64 bits: for the offsets after the
// vector steps, and for values too large for them.
inline void wholeSumsOneByOne(const std::uint16_t* q, std::span<const std::uint64_t> at,
                              std::span<const std::int32_t> x, std::uint64_t from, std::uint64_t length,
                              std::int64_t* __restrict sy, std::int64_t* __restrict syy, std::int64_t* __restrict sxy) {
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::uint16_t* g = q + at[i];
    const std::int64_t xi = x[i];
    for (std::uint64_t k = from; k < length; ++k) {
      const std::int64_t v = g[k];
      sy[k] += v, syy[k] += v * v, sxy[k] += xi * v;
    }
  }
}

#if defined(__AVX2__) || defined(__SSE2__)
// Two samples at a time in 16-bit lanes, their values at each offset side by side, so that one
// multiply-add of pairs gives both samples' terms of an offset in a 32-bit lane: of the values
// (against ones), of their squares (against themselves) and of their products with x (against
// the two samples' x side by side). A register's worth of offsets a step.
#if defined(__AVX2__)
typedef __m256i Pairs;
inline Pairs loadPairs(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline Pairs zeroPairs() { return _mm256_setzero_si256(); }
inline Pairs splatPair(std::int32_t pair) { return _mm256_set1_epi32(pair); }
inline Pairs lowPairs(Pairs a, Pairs b) { return _mm256_unpacklo_epi16(a, b); }
inline Pairs highPairs(Pairs a, Pairs b) { return _mm256_unpackhi_epi16(a, b); }
inline Pairs multiplyAdd(Pairs a, Pairs b) { return _mm256_madd_epi16(a, b); }
inline Pairs add(Pairs a, Pairs b) { return _mm256_add_epi32(a, b); }
// The sums of the offsets in order: each 128-bit half pairs its own offsets, so the low pairs
// hold offsets 0-3 and 8-11 and the high ones 4-7 and 12-15.
inline void storeInOrder(Pairs low, Pairs high, std::int32_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(low, high, 0x31));
}
#else
typedef __m128i Pairs;
inline Pairs loadPairs(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline Pairs zeroPairs() { return _mm_setzero_si128(); }
inline Pairs splatPair(std::int32_t pair) { return _mm_set1_epi32(pair); }
inline Pairs lowPairs(Pairs a, Pairs b) { return _mm_unpacklo_epi16(a, b); }
inline Pairs highPairs(Pairs a, Pairs b) { return _mm_unpackhi_epi16(a, b); }
inline Pairs multiplyAdd(Pairs a, Pairs b) { return _mm_madd_epi16(a, b); }
inline Pairs add(Pairs a, Pairs b) { return _mm_add_epi32(a, b); }
inline void storeInOrder(Pairs low, Pairs high, std::int32_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), high);
}
#endif
constexpr std::uint64_t kPairOffsets = sizeof(Pairs) / sizeof(std::uint16_t);

// The samples in groups of pairs, each group's sums held in registers from zero and then added
// into the 64-bit sums: a group is as large as the largest values allow without overflow.
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* __restrict sy,
               std::int64_t* __restrict syy, std::int64_t* __restrict sxy) {
  std::fill(sy, sy + length, 0);
  std::fill(syy, syy + length, 0);
  std::fill(sxy, sxy + length, 0);
  // Every value and x must be a signed 16-bit number, and a pair's terms summed over a group
  // must stay below 2^31.
  constexpr std::int64_t kLimit = 2147483647, kLargest16 = 32767;
  const std::int64_t y = std::max<std::int64_t>(1, largestY), most = std::max<std::int64_t>(1, largestX);
  const std::int64_t pairTerm = 2 * std::max(y * y, y * most);
  const bool fits = y <= kLargest16 && most <= kLargest16 && pairTerm <= kLimit;
  const std::uint64_t inSteps = fits ? length / kPairOffsets * kPairOffsets : 0;
  if (inSteps > 0) {
    const std::size_t group = static_cast<std::size_t>(std::min<std::int64_t>(128, kLimit / pairTerm));
    const std::size_t pairs = (at.size() + 1) / 2;
    // Each pair's x side by side; an odd last sample is paired with zeros.
    std::vector<std::int32_t> xPairs(pairs);
    for (std::size_t p = 0; p < pairs; ++p) {
      const std::int32_t second = 2 * p + 1 < at.size() ? x[2 * p + 1] : 0;
      xPairs[p] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[2 * p]) & 0xFFFFu) |
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(second) << 16);
    }
    const Pairs ones = splatPair(0x00010001);
    std::int32_t out[3][kPairOffsets];
    for (std::uint64_t k = 0; k < inSteps; k += kPairOffsets) {
      for (std::size_t first = 0; first < pairs; first += group) {
        const std::size_t end = std::min(pairs, first + group);
        Pairs yLow = zeroPairs(), yHigh = yLow, yyLow = yLow, yyHigh = yLow, xyLow = yLow, xyHigh = yLow;
        for (std::size_t p = first; p < end; ++p) {
          const Pairs a = loadPairs(q + at[2 * p] + k);
          const Pairs b = 2 * p + 1 < at.size() ? loadPairs(q + at[2 * p + 1] + k) : zeroPairs();
          const Pairs low = lowPairs(a, b), high = highPairs(a, b), xs = splatPair(xPairs[p]);
          yLow = add(yLow, multiplyAdd(low, ones)), yHigh = add(yHigh, multiplyAdd(high, ones));
          yyLow = add(yyLow, multiplyAdd(low, low)), yyHigh = add(yyHigh, multiplyAdd(high, high));
          xyLow = add(xyLow, multiplyAdd(low, xs)), xyHigh = add(xyHigh, multiplyAdd(high, xs));
        }
        storeInOrder(yLow, yHigh, out[0]);
        storeInOrder(yyLow, yyHigh, out[1]);
        storeInOrder(xyLow, xyHigh, out[2]);
        for (std::uint64_t l = 0; l < kPairOffsets; ++l) sy[k + l] += out[0][l], syy[k + l] += out[1][l], sxy[k + l] += out[2][l];
      }
    }
  }
  wholeSumsOneByOne(q, at, x, inSteps, length, sy, syy, sxy);
}
#else
void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t, std::int32_t, std::uint64_t length, std::int64_t* __restrict sy,
               std::int64_t* __restrict syy, std::int64_t* __restrict sxy) {
  std::fill(sy, sy + length, 0);
  std::fill(syy, syy + length, 0);
  std::fill(sxy, sxy + length, 0);
  wholeSumsOneByOne(q, at, x, 0, length, sy, syy, sxy);
}
#endif

}  // namespace FIRST_LOOK_COPY

#ifdef FIRST_LOOK_DISPATCH
void firstLookStretch(const float* f, std::span<const std::uint64_t> at, std::span<const float> x, float xx,
                      float minimum, std::uint64_t length, float* sy, float* syy, float* sxy, std::uint8_t* passed) {
  if (avx2CopiesRun()) return first_look_avx2::firstLookStretch(f, at, x, xx, minimum, length, sy, syy, sxy, passed);
  first_look_baseline::firstLookStretch(f, at, x, xx, minimum, length, sy, syy, sxy, passed);
}

void correlationSums(const float* f, std::span<const std::uint64_t> offsets, std::span<const std::uint64_t> at,
                     std::span<const float> x, float* sy, float* syy, float* sxy) {
  if (avx2CopiesRun()) return first_look_avx2::correlationSums(f, offsets, at, x, sy, syy, sxy);
  first_look_baseline::correlationSums(f, offsets, at, x, sy, syy, sxy);
}

void wholeSums(const std::uint16_t* q, std::span<const std::uint64_t> at, std::span<const std::int32_t> x,
               std::int32_t largestX, std::int32_t largestY, std::uint64_t length, std::int64_t* sy, std::int64_t* syy, std::int64_t* sxy) {
  if (avx2CopiesRun()) return first_look_avx2::wholeSums(q, at, x, largestX, largestY, length, sy, syy, sxy);
  first_look_baseline::wholeSums(q, at, x, largestX, largestY, length, sy, syy, sxy);
}

#endif
