// The S3TC block encoder. Colour blocks: the distinct colours are sorted once along their
// principal axis, and splits of that order into the palette's runs are rated eight at a time from
// prefix sums, each by the error of its least-squares endpoints snapped to the 5:6:5 grid: every
// split for blocks of few colours, the splits near the one of the axis's extremes for the others.
// The best few are scored exactly, with the palette the decoder builds, then refined: endpoints
// rounded to 5:6:5 channel by channel for the indices held, and the indices for the endpoints;
// then the endpoints are nudged by a code at a time while the exact error drops.
// Blocks of one colour come from tables. DXT1 also tries its three-colour mode for blocks of
// few distinct colours that four colours do not fit exactly, and for blocks with transparent
// texels.
//
// The code is compiled once for each instruction set that the dispatch in s3tc.cpp picks from,
// each copy in its own namespace; every operation is written out in a fixed order, so all copies
// give the same bytes.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "gfx/s3tc_encoder.h"

#ifndef S3TC_ENCODER_COPY
#define S3TC_ENCODER_COPY s3tc_baseline
#endif

namespace S3TC_ENCODER_COPY {
namespace {

int expand5(int v) { return (v << 3) | (v >> 2); }
int expand6(int v) { return (v << 2) | (v >> 4); }
// A 5:6:5 colour's channels, red, green, blue: each one's largest code, and where it lies.
constexpr int kTops[3] = {31, 63, 31};
constexpr int kShifts[3] = {11, 5, 0};

// x / 3 for the small sums of the palette, without a division.
inline int divide3(int x) { return (x * 43691) >> 17; }

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::uint16_t pack565(int r5, int g6, int b5) { return static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5); }

// Nearest 5- and 6-bit codes of every 8-bit value, and the best endpoint pairs for a block of one
// colour: for each 8-bit value, the pair whose palette entry 2 (two thirds of the first endpoint,
// truncated as the decoder does; or the half, in three-colour mode) comes closest.
struct Tables {
  std::array<std::uint8_t, 256> nearest5{}, nearest6{};
  struct Pair {
    std::uint8_t first = 0, second = 0, error = 255;
  };
  std::array<Pair, 256> third5{}, third6{}, half5{}, half6{};

  Tables() {
    for (int v = 0; v < 256; ++v) {
      nearest5[v] = static_cast<std::uint8_t>(nearestCode(v, 31, expand5));
      nearest6[v] = static_cast<std::uint8_t>(nearestCode(v, 63, expand6));
    }
    bestPairs(31, expand5, true, third5);
    bestPairs(63, expand6, true, third6);
    bestPairs(31, expand5, false, half5);
    bestPairs(63, expand6, false, half6);
  }
  static int nearestCode(int v, int top, int (*expand)(int)) {
    int best = 0;
    for (int q = 1; q <= top; ++q) {
      if (std::abs(expand(q) - v) < std::abs(expand(best) - v)) best = q;
    }
    return best;
  }
  // Every pair of codes lands on one value; each 8-bit value takes the pair of the nearest value
  // reached, the closest pair where several land on it.
  static void bestPairs(int top, int (*expand)(int), bool third, std::array<Pair, 256>& out) {
    std::array<Pair, 256> exact{};
    for (int a = 0; a <= top; ++a) {
      for (int b = 0; b <= top; ++b) {
        int value = third ? (2 * expand(a) + expand(b)) / 3 : (expand(a) + expand(b)) / 2;
        Pair& slot = exact[value];
        if (slot.error != 0 || std::abs(a - b) < std::abs(slot.first - slot.second)) {
          slot = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), 0};
        }
      }
    }
    for (int v = 0; v < 256; ++v) {
      for (int distance = 0; distance < 256; ++distance) {
        if (v - distance >= 0 && exact[v - distance].error == 0) {
          out[v] = exact[v - distance], out[v].error = static_cast<std::uint8_t>(distance);
          break;
        }
        if (v + distance < 256 && exact[v + distance].error == 0) {
          out[v] = exact[v + distance], out[v].error = static_cast<std::uint8_t>(distance);
          break;
        }
      }
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

// std::bit_cast of a vector type is one function shared by both copies (a typedef is no type of
// its own), so where it is not inlined, the copy built without AVX2 could run the one built with
// it. The builtin makes no function at all.
template <typename To, typename From>
inline To bitsAs(const From& value) {
  return __builtin_bit_cast(To, value);
}

// Eight lanes of floats or ints: the sixteen texels of a block are two such groups. The compiler
// maps them onto the machine's vector instructions, two halves where its vectors are narrower.
// Every sum is written out in a fixed order, so the result is the same whatever the width.
typedef float Floats __attribute__((vector_size(32)));
typedef int Ints __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The sum ((v0 + v1) + (v2 + v3)) + ((v4 + v5) + (v6 + v7)), by neighbours, then pairs of them,
// then halves, as vector additions.
inline float sumLanes(Floats v) {
#ifdef __clang__
  v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
#else
  v += __builtin_shuffle(v, Ints{1, 0, 3, 2, 5, 4, 7, 6});
  v += __builtin_shuffle(v, Ints{2, 3, 0, 1, 6, 7, 4, 5});
#endif
  return v[0] + v[4];
}
// Four lanes: half of a group of eight, and the pairs of codes of one channel.
typedef int Quad __attribute__((vector_size(16)));
typedef float QuadFloats __attribute__((vector_size(16)));
// Eight lanes joined from two halves. Where vectors are narrower, GCC builds eight lanes of
// scalars (and the lanes of a scalar mixed into vector arithmetic) in memory, lane by lane, and
// the wide loads then wait for the narrow stores; halves of four join in registers. (With AVX, a
// copy through memory would make the wide load wait instead: there a shuffle joins them.)
template <typename Lanes, typename Half>
inline Lanes joinHalves(Half low, Half high) {
#ifdef __AVX__
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#else
  const Half halves[2] = {low, high};
  Lanes whole;
  std::memcpy(&whole, halves, sizeof whole);
  return whole;
#endif
}
// A scalar in every lane.
template <typename Lanes, typename Half, typename Scalar>
inline Lanes splatLanes(Scalar v) {
#ifdef __AVX__
  return Lanes{v, v, v, v, v, v, v, v};
#else
  return joinHalves<Lanes>(Half{v, v, v, v}, Half{v, v, v, v});
#endif
}
inline Floats splat(float v) { return splatLanes<Floats, QuadFloats>(v); }
inline Ints splat(int v) { return splatLanes<Ints, Quad>(v); }
constexpr Ints kLaneNumbers = {0, 1, 2, 3, 4, 5, 6, 7};
// A bit for each lane that is true (all ones), lane 0 lowest.
inline unsigned laneBits(Ints m) {
#if defined(__AVX__)
  return static_cast<unsigned>(__builtin_ia32_movmskps256(bitsAs<Floats>(m)));
#elif defined(__SSE__)
  typedef float Half __attribute__((vector_size(16)));
  Half halves[2];
  std::memcpy(halves, &m, sizeof halves);
  return static_cast<unsigned>(__builtin_ia32_movmskps(halves[0]) | __builtin_ia32_movmskps(halves[1]) << 4);
#else
  unsigned bits = 0;
  for (int lane = 0; lane < kLanes; ++lane) bits |= (m[lane] & 1u) << lane;
  return bits;
#endif
}

// Comparisons and selections, lane by lane: a true lane is all ones. Where vectors are narrower
// than eight lanes, GCC does eight-lane comparisons and vector ?: one lane at a time, through
// memory; there comparisons are made half by half, four lanes at once, and selections are
// written as bit masks, which split into halves cleanly.
#ifdef __AVX2__
inline Ints less(Floats a, Floats b) { return a < b; }
inline Ints less(Ints a, Ints b) { return a < b; }
inline Ints equal(Ints a, Ints b) { return a == b; }
template <typename Lanes>
inline Lanes select(Ints m, Lanes a, Lanes b) {
  return m ? a : b;
}
#else
// Four-lane comparisons are single instructions: each half is compared on its own.
template <typename Half, typename Lanes, typename Compare>
inline Ints compareHalves(Lanes a, Lanes b, Compare compare) {
  Half x[2], y[2];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return joinHalves<Ints>(compare(x[0], y[0]), compare(x[1], y[1]));
}
inline Ints less(Floats a, Floats b) {
  return compareHalves<QuadFloats>(a, b, [](QuadFloats x, QuadFloats y) { return x < y; });
}
inline Ints less(Ints a, Ints b) {
  return compareHalves<Quad>(a, b, [](Quad x, Quad y) { return x < y; });
}
inline Ints equal(Ints a, Ints b) {
  return compareHalves<Quad>(a, b, [](Quad x, Quad y) { return x == y; });
}
template <typename Lanes>
inline Lanes select(Ints m, Lanes a, Lanes b) {
  const Ints x = bitsAs<Ints>(a), y = bitsAs<Ints>(b);
  return bitsAs<Lanes>(y ^ (m & (x ^ y)));
}
#endif
inline Ints less(Floats a, float b) { return less(a, splat(b)); }
inline Ints less(float a, Floats b) { return less(splat(a), b); }
inline Ints less(Ints a, int b) { return less(a, splat(b)); }
inline Ints less(int a, Ints b) { return less(splat(a), b); }
// v clamped to [low, high] lane by lane, as maxps and minps do it in single instructions (the
// same lanes as the comparisons and selections above, for finite floats).
inline Floats clampLanes(Floats v, float low, float high) {
#if defined(__AVX__)
  return __builtin_ia32_minps256(splat(high), __builtin_ia32_maxps256(splat(low), v));
#elif defined(__SSE__)
  typedef float Half __attribute__((vector_size(16)));
  Half halves[2];
  std::memcpy(halves, &v, sizeof v);
  for (Half& h : halves) {
    h = __builtin_ia32_minps(Half{high, high, high, high}, __builtin_ia32_maxps(Half{low, low, low, low}, h));
  }
  std::memcpy(&v, halves, sizeof v);
  return v;
#else
  v = select(less(v, low), splat(low), v);
  return select(less(high, v), splat(high), v);
#endif
}
// a where it is larger than b, else b, lane by lane: select(less(b, a), a, b) in a single
// instruction, maxps, which gives the same lanes for operands that are not NaN.
inline Floats larger(Floats a, Floats b) {
#if defined(__AVX__)
  return __builtin_ia32_maxps256(a, b);
#elif defined(__SSE__)
  QuadFloats x[2], y[2];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return joinHalves<Floats>(__builtin_ia32_maxps(x[0], y[0]), __builtin_ia32_maxps(x[1], y[1]));
#else
  return select(less(b, a), a, b);
#endif
}

// Comparisons and selections of four lanes, which every x86-64 machine has as single
// instructions.
inline Quad less4(Quad a, Quad b) { return a < b; }
inline Quad less4(QuadFloats a, QuadFloats b) { return a < b; }
inline Quad equal4(QuadFloats a, QuadFloats b) { return a == b; }
template <typename Lanes>
inline Lanes select4(Quad m, Lanes a, Lanes b) {
  return m ? a : b;
}
// A bit for each true lane, lane 0 lowest.
inline unsigned laneBits4(Quad m) {
#ifdef __SSE__
  return static_cast<unsigned>(__builtin_ia32_movmskps(bitsAs<QuadFloats>(m)));
#else
  unsigned bits = 0;
  for (int lane = 0; lane < 4; ++lane) bits |= (m[lane] & 1u) << lane;
  return bits;
#endif
}
#ifdef __clang__
#define QUAD_SHUFFLE(v, a, b, c, d) __builtin_shufflevector(v, v, a, b, c, d)
#else
#define QUAD_SHUFFLE(v, a, b, c, d) __builtin_shuffle(v, Quad{a, b, c, d})
#endif

// The lane of eight that beats every other, by halves and then pairs of lanes: beats(a, b) says
// for each of four lanes whether a's beats b's.
template <typename QuadLanes, typename Lanes, typename Beats>
inline auto winningLane(Lanes v, Beats beats) {
  QuadLanes halves[2];
  std::memcpy(halves, &v, sizeof halves);
  QuadLanes m = select4(beats(halves[1], halves[0]), halves[1], halves[0]);
  QuadLanes swapped = QUAD_SHUFFLE(m, 2, 3, 0, 1);
  m = select4(beats(swapped, m), swapped, m);
  swapped = QUAD_SHUFFLE(m, 1, 0, 3, 2);
  m = select4(beats(swapped, m), swapped, m);
  return m[0];
}
inline float maxLanes(Floats v) {
  return winningLane<QuadFloats>(v, [](QuadFloats a, QuadFloats b) { return less4(b, a); });
}
// The smaller of a and b lane by lane: one instruction with AVX2 (SSE2 has no 32-bit minimum).
inline Ints smaller(Ints a, Ints b) {
#ifdef __AVX2__
  return a < b ? a : b;
#else
  return select(less(a, b), a, b);
#endif
}
inline int minLanes(Ints v) {
#ifdef __AVX2__
  Quad halves[2];
  std::memcpy(halves, &v, sizeof halves);
  auto least = [](Quad a, Quad b) { return a < b ? a : b; };
  const Quad m = least(halves[0], halves[1]), n = least(m, QUAD_SHUFFLE(m, 2, 3, 0, 1));
  return least(n, QUAD_SHUFFLE(n, 1, 0, 3, 2))[0];
#else
  return winningLane<Quad>(v, [](Quad a, Quad b) { return less4(a, b); });
#endif
}

// x / 3 lane by lane, as divide3 does it, for lanes from 0 to 765. SSE2 multiplies 32-bit lanes
// in several instructions: there it is the high half of x * 43691 in 16-bit lanes (the upper 16
// bits of each lane are 0 and stay so), halved.
inline Quad divide3(Quad x) {
#if defined(__SSE2__) && !defined(__AVX2__)
  typedef short Shorts8 __attribute__((vector_size(16)));
  constexpr short k = static_cast<short>(43691);
  return bitsAs<Quad>(__builtin_ia32_pmulhuw128(bitsAs<Shorts8>(x), Shorts8{k, k, k, k, k, k, k, k})) >> 1;
#else
  return (x * 43691) >> 17;
#endif
}
inline Ints divide3(Ints x) {
#if defined(__SSE2__) && !defined(__AVX2__)
  Quad halves[2];
  std::memcpy(halves, &x, sizeof halves);
  return joinHalves<Ints>(divide3(halves[0]), divide3(halves[1]));
#else
  return (x * 43691) >> 17;
#endif
}

// Lanes of 5- or 6-bit codes (top 31 or 63) expanded to 8 bits as the decoder does.
template <typename Lanes>
Lanes expandCodes(Lanes q, int top) {
  return top == 63 ? (q << 2) | (q >> 4) : (q << 3) | (q >> 2);
}

// True in the lanes of a group of eight texels whose bit in mask is set.
inline Ints inMask(unsigned mask, int group) {
  constexpr Ints kLaneBits = {1, 2, 4, 8, 16, 32, 64, 128};
  return ~equal(splat(static_cast<int>((mask >> (group * kLanes)) & 0xFF)) & kLaneBits, splat(0));
}

// The texels that a colour block must match, in two groups of eight lanes: red, green, blue and
// a weight of 1, or 0 for texels outside the image and transparent ones.
struct ColourSet {
  Floats r[2], g[2], b[2], w[2];
  int texels = 0;
  bool oneColour = true;  // every texel that counts has the same colour
  Rgb first;              // the colour of the first texel that counts
  unsigned transparent = 0;  // a bit for each texel that DXT1 must make transparent
  // Each texel that counts as one number, for exact sums: red, green and blue in 16-bit fields
  // and a count of 1 above them; 0 for the others.
  std::uint64_t packed[16];
  float squares = 0;  // the sum of the squared channels of the texels that count
  Ints rgb[2];  // each texel's colour as red | green << 8 | blue << 16
  int range = 0;  // the largest range of a channel over the texels that count, once measured
};

// The largest range of a channel over the texels that count.
int channelRange(const ColourSet& set) {
  const Floats* channels[3] = {set.r, set.g, set.b};
  int range = 0;
  for (int c = 0; c < 3; ++c) {
    Floats high = splat(-1.0f), low = splat(256.0f);
    for (int group = 0; group < 2; ++group) {
      const Ints counts = less(0.0f, set.w[group]);
      high = select(counts & less(high, channels[c][group]), channels[c][group], high);
      low = select(counts & less(channels[c][group], low), channels[c][group], low);
    }
    float top = high[0], bottom = low[0];
    for (int lane = 1; lane < kLanes; ++lane) top = std::max(top, high[lane]), bottom = std::min(bottom, low[lane]);
    range = std::max(range, static_cast<int>(top - bottom));
  }
  return range;
}

// Each texel's four bytes as one number, red lowest: sixteen words, and the same in two groups of
// eight lanes.
void texelWords(const std::uint8_t rgba[64], std::uint32_t words[16], Ints texels[2]) {
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes are those numbers already: loaded straight, where the wide loads of numbers
    // built and stored in narrower pieces would wait for the stores.
    std::memcpy(words, rgba, 16 * sizeof words[0]);
    std::memcpy(texels, rgba, 2 * sizeof texels[0]);
  } else {
    for (int i = 0; i < 16; ++i) {
      words[i] = rgba[4 * i] | rgba[4 * i + 1] << 8 | rgba[4 * i + 2] << 16 |
                 static_cast<std::uint32_t>(rgba[4 * i + 3]) << 24;
    }
    std::memcpy(texels, words, 2 * sizeof texels[0]);
  }
}

ColourSet gatherColours(const std::uint8_t rgba[64], unsigned mask, bool dxt1) {
  // Each texel's four bytes as one number, red lowest, then split into channels lane by lane.
  std::uint32_t words[16];
  Ints texels[2], channels[4][2];
  texelWords(rgba, words, texels);
  for (int group = 0; group < 2; ++group) {
    for (int c = 0; c < 4; ++c) channels[c][group] = (texels[group] >> (8 * c)) & 0xFF;
  }
  ColourSet set;
  unsigned counted = 0;
  for (int group = 0; group < 2; ++group) {
    const Ints inImage = inMask(mask, group);
    const Ints transparent = dxt1 ? inImage & less(channels[3][group], 128) : splat(0);
    const Ints counts = inImage & ~transparent;
    set.r[group] = __builtin_convertvector(channels[0][group], Floats);
    set.g[group] = __builtin_convertvector(channels[1][group], Floats);
    set.b[group] = __builtin_convertvector(channels[2][group], Floats);
    set.w[group] = select(counts, splat(1.0f), splat(0.0f));
    set.rgb[group] = texels[group] & 0xFFFFFF;
    counted |= laneBits(counts) << (group * kLanes);
    set.transparent |= laneBits(transparent) << (group * kLanes);
  }
  set.texels = __builtin_popcount(counted);
  if (set.texels == 0) return set;
  set.squares = sumLanes(set.w[0] * (set.r[0] * set.r[0] + set.g[0] * set.g[0] + set.b[0] * set.b[0]) +
                         set.w[1] * (set.r[1] * set.r[1] + set.g[1] * set.g[1] + set.b[1] * set.b[1]));
  const int first = __builtin_ctz(counted);
  const int firstColour = static_cast<int>(words[first] & 0xFFFFFF);
  set.first = {firstColour & 0xFF, (firstColour >> 8) & 0xFF, firstColour >> 16};
  const unsigned differs = laneBits(~equal(set.rgb[0], splat(firstColour))) |
                           laneBits(~equal(set.rgb[1], splat(firstColour))) << kLanes;
  set.oneColour = (differs & counted) == 0;
  // One colour takes the tables, which need no sums.
  if (set.oneColour) return set;
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t w = words[i];
    set.packed[i] =
        (counted >> i) & 1 ? (w & 0xFF) | (w & 0xFF00) << 8 | (w & 0xFF0000) << 16 | std::uint64_t{1} << 48 : 0;
  }
  return set;
}

// A candidate colour block: endpoints, mode, each texel's palette index, and its exact error.
// The indices are set by the first score.
struct Candidate {
  std::uint16_t c0 = 0, c1 = 0;
  bool fourColour = true;
  Ints indices[2];
  float error = 1e30f;
};

// Scores endpoints in a mode with the palette the decoder builds: every texel takes its nearest
// entry (three-colour mode never takes entry 3, which is transparent). Keeps the candidate when
// it beats best. A texel's squared distance to an entry p is |x|^2 - (2x.p - |p|^2), and |x|^2 is
// the same for every entry, so the nearest entry is the one of largest 2x.p - |p|^2: all whole
// numbers, exact in floats, and fewer operations. The indices are found only for endpoints that
// win, which most do not.
// Compiled for each mode, in which the loops over entries have fixed lengths.
inline void scoreIn(const ColourSet& set, std::uint16_t c0, std::uint16_t c1, bool fourColour, Candidate& best) {
  const Quad ends = {c0, c1, c0, c1};
  const Quad r = expandCodes((ends >> 11) & 31, 31), g = expandCodes((ends >> 5) & 63, 63),
             b = expandCodes(ends & 31, 31);
  // Entries 0 and 1 are the endpoints; 2 and 3 the thirds, or the half and an unused one.
  auto inner = [&](Quad v) {
    const Quad swapped = {v[1], v[0], v[1], v[0]};
    return fourColour ? divide3(2 * v + swapped) : (v + swapped) >> 1;
  };
  const Quad pr = {r[0], r[1], inner(r)[0], inner(r)[1]}, pg = {g[0], g[1], inner(g)[0], inner(g)[1]},
             pb = {b[0], b[1], inner(b)[0], inner(b)[1]};
  const QuadFloats fr = __builtin_convertvector(pr, QuadFloats), fg = __builtin_convertvector(pg, QuadFloats),
                   fb = __builtin_convertvector(pb, QuadFloats);
  // Whole numbers below 2^24, exact in floats, where SSE2 has no 32-bit multiplication.
  const QuadFloats lengths = fr * fr + fg * fg + fb * fb;
  const int entries = fourColour ? 4 : 3;
  Floats closeness[2][4], nearest[2];
  Floats total = splat(0.0f);
  for (int group = 0; group < 2; ++group) {
    const Floats r2 = set.r[group] + set.r[group], g2 = set.g[group] + set.g[group], b2 = set.b[group] + set.b[group];
    for (int e = 0; e < entries; ++e) {
      closeness[group][e] = r2 * splat(fr[e]) + g2 * splat(fg[e]) + b2 * splat(fb[e]) - splat(lengths[e]);
    }
    nearest[group] = closeness[group][0];
    for (int e = 1; e < entries; ++e) {
      nearest[group] = larger(closeness[group][e], nearest[group]);
    }
    total += nearest[group] * set.w[group];
  }
  float error = set.squares - sumLanes(total);
  if (error >= best.error) return;
  for (int group = 0; group < 2; ++group) {
    // The first entry that is nearest, as the decoder's order would pick.
    Ints entry = splat(entries - 1);
    for (int e = entries - 2; e >= 0; --e) {
      entry = select(equal(bitsAs<Ints>(closeness[group][e]), bitsAs<Ints>(nearest[group])), splat(e), entry);
    }
    best.indices[group] = entry;
  }
  best.c0 = c0;
  best.c1 = c1;
  best.fourColour = fourColour;
  best.error = error;
}

template <bool kFourColour>
__attribute__((noinline)) void scoreIn(const ColourSet& set, std::uint16_t c0, std::uint16_t c1, Candidate& best) {
  scoreIn(set, c0, c1, kFourColour, best);
}

void score(const ColourSet& set, std::uint16_t c0, std::uint16_t c1, bool fourColour, Candidate& best) {
  if (fourColour) {
    scoreIn<true>(set, c0, c1, best);
  } else {
    scoreIn<false>(set, c0, c1, best);
  }
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Weight of endpoint 0 in each palette entry.
constexpr float kFourWeights[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
constexpr float kThreeWeights[4] = {1.0f, 0.0f, 0.5f, 0.0f};

// With every texel's index held, the error splits by channel. For each channel the least-squares
// endpoints are found, then the codes on either side of each are tried with the decoder's own
// rounding of the inner entries; the best codes of the three channels make the endpoints.
template <bool kFourColour>
bool roundEndpointsIn(const ColourSet& set, const Candidate& held, std::uint16_t& c0, std::uint16_t& c1) {
  const float* weights = kFourColour ? kFourWeights : kThreeWeights;
  constexpr int entries = kFourColour ? 4 : 3;
  int indices[16];
  std::memcpy(indices, held.indices, sizeof indices);
  // Each texel's packed sums added to its entry's lane, without the chain of stores and loads
  // that adding to totals[index] in memory makes.
  typedef std::uint64_t Totals __attribute__((vector_size(32)));
  // The lane of each entry, looked up rather than compared for (the baseline of x86-64 has no
  // 64-bit comparison).
  static constexpr std::uint64_t kAll = ~std::uint64_t{0};
  static constexpr Totals kEntryLanes[4] = {{kAll, 0, 0, 0}, {0, kAll, 0, 0}, {0, 0, kAll, 0}, {0, 0, 0, kAll}};
  // Two chains of additions, the even texels' and the odd ones', which overlap.
  Totals lanes[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t packed = set.packed[i];
    lanes[i & 1] += kEntryLanes[indices[i]] & Totals{packed, packed, packed, packed};
  }
  const Totals totals = lanes[0] + lanes[1];
  // The fields of the four entries' totals, four lanes at a time.
  auto field = [&](int shift) {
    return __builtin_convertvector(__builtin_convertvector((totals >> shift) & 0xFFFF, Quad), QuadFloats);
  };
  float count[4], sums[3][4];
  const QuadFloats fields[4] = {field(48), field(0), field(16), field(32)};
  std::memcpy(count, &fields[0], sizeof count);
  std::memcpy(sums, &fields[1], sizeof sums);
  float aa = 0, bb = 0, ab = 0;
  for (int k = 0; k < entries; ++k) {
    float a = weights[k], b = 1 - a;
    aa += count[k] * a * a, bb += count[k] * b * b, ab += count[k] * a * b;
  }
  float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-4f) return false;
  const float inverse = 1.0f / det;
  // The least-squares endpoints of the three channels side by side, in lanes 0 to 2 (lane 3
  // repeats blue), and the codes just below them.
  QuadFloats ax = {0, 0, 0, 0}, bx = {0, 0, 0, 0};
  for (int k = 0; k < entries; ++k) {
    const QuadFloats channelSums = {sums[0][k], sums[1][k], sums[2][k], sums[2][k]};
    ax += weights[k] * channelSums, bx += (1 - weights[k]) * channelSums;
  }
  constexpr QuadFloats kGrids = {31.0f / 255.0f, 63.0f / 255.0f, 31.0f / 255.0f, 31.0f / 255.0f};
  constexpr Quad kHighestLow = {30, 62, 30, 30};
  const QuadFloats a = (bb * ax - ab * bx) * inverse, b = (aa * bx - ab * ax) * inverse;
  auto low = [&](QuadFloats v) {
    const Quad q = __builtin_convertvector(v * kGrids, Quad);
    const Quad atLeast0 = select4(less4(q, Quad{0, 0, 0, 0}), Quad{0, 0, 0, 0}, q);
    return select4(less4(kHighestLow, atLeast0), kHighestLow, atLeast0);
  };
  const Quad lowsA = low(a), lowsB = low(b);
  // The four pairs of codes around the least-squares values of each channel, side by side: red
  // and green in the lanes of the first group, blue in both halves of the second.
  const Ints lowA[2] = {joinHalves<Ints>(QUAD_SHUFFLE(lowsA, 0, 0, 0, 0), QUAD_SHUFFLE(lowsA, 1, 1, 1, 1)),
                        splat(lowsA[2])};
  const Ints lowB[2] = {joinHalves<Ints>(QUAD_SHUFFLE(lowsB, 0, 0, 0, 0), QUAD_SHUFFLE(lowsB, 1, 1, 1, 1)),
                        splat(lowsB[2])};
  constexpr Ints kStepA = {0, 0, 1, 1, 0, 0, 1, 1}, kStepB = {0, 1, 0, 1, 0, 1, 0, 1};
  constexpr Ints kSixBits[2] = {{0, 0, 0, 0, -1, -1, -1, -1}, {0, 0, 0, 0, 0, 0, 0, 0}};
  int codes0 = 0, codes1 = 0;
  for (int group = 0; group < 2; ++group) {
    auto expand = [&](Ints q) { return select(kSixBits[group], (q << 2) | (q >> 4), (q << 3) | (q >> 2)); };
    const Ints ea = expand(lowA[group] + kStepA), eb = expand(lowB[group] + kStepB);
    const Ints e2 = kFourColour ? divide3(2 * ea + eb) : (ea + eb) >> 1;
    const Ints e3 = kFourColour ? divide3(ea + 2 * eb) : splat(0);
    const Floats p0 = __builtin_convertvector(ea, Floats), p1 = __builtin_convertvector(eb, Floats);
    const Floats p2 = __builtin_convertvector(e2, Floats), p3 = __builtin_convertvector(e3, Floats);
    // Each lane's channel sums, doubled.
    Floats doubled[4];
    for (int k = 0; k < 4; ++k) {
      const float first = 2 * sums[group == 0 ? 0 : 2][k], second = 2 * sums[group == 0 ? 1 : 2][k];
      doubled[k] =
          joinHalves<Floats>(QuadFloats{first, first, first, first}, QuadFloats{second, second, second, second});
    }
    // Sum over entries of count*p^2 - 2*p*sum: the channel's error less a constant.
    const Floats error = p0 * (splat(count[0]) * p0 - doubled[0]) + p1 * (splat(count[1]) * p1 - doubled[1]) +
                         p2 * (splat(count[2]) * p2 - doubled[2]) + p3 * (splat(count[3]) * p3 - doubled[3]);
    // The first lane of the least error in each half, which is a channel.
    QuadFloats halves[2];
    std::memcpy(halves, &error, sizeof halves);
    for (int half = 0; half < 2 - group; ++half) {
      const int c = 2 * group + half;
      QuadFloats least = halves[half];
      QuadFloats swapped = QUAD_SHUFFLE(least, 2, 3, 0, 1);
      least = select4(less4(swapped, least), swapped, least);
      swapped = QUAD_SHUFFLE(least, 1, 0, 3, 2);
      least = select4(less4(swapped, least), swapped, least);
      const int bestLane = __builtin_ctz(laneBits4(equal4(halves[half], least)));
      codes0 |= (lowsA[c] + (bestLane >> 1)) << kShifts[c];
      codes1 |= (lowsB[c] + (bestLane & 1)) << kShifts[c];
    }
  }
  c0 = static_cast<std::uint16_t>(codes0);
  c1 = static_cast<std::uint16_t>(codes1);
  return true;
}

bool roundEndpointsOptimally(const ColourSet& set, const Candidate& held, std::uint16_t& c0, std::uint16_t& c1) {
  return held.fourColour ? roundEndpointsIn<true>(set, held, c0, c1) : roundEndpointsIn<false>(set, held, c0, c1);
}

// Refits the endpoints to the indices held, and the indices to those endpoints; kept if better.
// (A second round gained 0.003 dB on real textures for a tenth of the time.)
void refine(const ColourSet& set, Candidate& best) {
  std::uint16_t c0, c1;
  if (best.error > 0 && roundEndpointsOptimally(set, best, c0, c1) && (c0 != best.c0 || c1 != best.c1)) {
    score(set, c0, c1, best.fourColour, best);
  }
}

// One channel of the palette of two codes, as the decoder builds it: the endpoints, then the
// thirds (or the half, twice, in three-colour mode).
inline QuadFloats paletteChannel(int a, int b, int top, bool fourColour) {
  const Quad e = expandCodes(Quad{a, b, a, b}, top), swapped = {e[1], e[0], e[1], e[0]};
  const Quad inner = fourColour ? divide3(2 * e + swapped) : (e + swapped) >> 1;
  return __builtin_convertvector(Quad{e[0], e[1], inner[0], inner[1]}, QuadFloats);
}

// Moves each channel of each endpoint by one code, keeping the best move, while the exact error
// drops: the texels' indices change with the endpoints, which the refit to held indices misses.
// Each move is scored as score() does it, but a texel's closeness to an entry is a sum over the
// channels, so only the moved channel's part is worked out again (whole numbers: the same sums).
// Compiled for one mode, as scoreIn, with AVX2; for either without it, which ran faster there.
inline void nudgeEndpointsIn(const ColourSet& set, bool fourColour, Candidate& best) {
  constexpr int kRounds = 4;  // at most; most blocks stop after one or two
  const int entries = fourColour ? 4 : 3;
  const Floats* channels[3] = {set.r, set.g, set.b};
  Floats doubled[3][2];
  for (int c = 0; c < 3; ++c) {
    for (int group = 0; group < 2; ++group) doubled[c][group] = channels[c][group] + channels[c][group];
  }
  // A channel's part of the closeness 2x.p - |p|^2 of every texel to each entry.
  auto part = [&](int c, int group, float p) { return doubled[c][group] * splat(p) - splat(p * p); };
  for (int round = 0; round < kRounds && best.error > 0; ++round) {
    const std::uint16_t c0 = best.c0, c1 = best.c1;
    int codes[2][3];
    QuadFloats palette[3];
    for (int c = 0; c < 3; ++c) {
      codes[0][c] = (c0 >> kShifts[c]) & kTops[c], codes[1][c] = (c1 >> kShifts[c]) & kTops[c];
      palette[c] = paletteChannel(codes[0][c], codes[1][c], kTops[c], fourColour);
    }
    Floats parts[3][4][2], closeness[4][2];
    for (int e = 0; e < entries; ++e) {
      for (int group = 0; group < 2; ++group) {
        for (int c = 0; c < 3; ++c) parts[c][e][group] = part(c, group, palette[c][e]);
        closeness[e][group] = parts[0][e][group] + parts[1][e][group] + parts[2][e][group];
      }
    }
    for (int end = 0; end < 2; ++end) {
      for (int c = 0; c < 3; ++c) {
        for (int step = -1; step <= 1; step += 2) {
          const int code = codes[end][c] + step;
          if (code < 0 || code > kTops[c]) continue;
          const QuadFloats moved = paletteChannel(end == 0 ? code : codes[0][c], end == 1 ? code : codes[1][c],
                                                  kTops[c], fourColour);
          Floats near[4][2], nearest[2];
          Floats total = splat(0.0f);
          for (int group = 0; group < 2; ++group) {
            for (int e = 0; e < entries; ++e) {
              near[e][group] = closeness[e][group] - parts[c][e][group] + part(c, group, moved[e]);
            }
            nearest[group] = near[0][group];
            for (int e = 1; e < entries; ++e) {
              nearest[group] = larger(near[e][group], nearest[group]);
            }
            total += nearest[group] * set.w[group];
          }
          const float error = set.squares - sumLanes(total);
          if (error >= best.error) continue;
          for (int group = 0; group < 2; ++group) {
            Ints entry = splat(entries - 1);
            for (int e = entries - 2; e >= 0; --e) {
              entry = select(equal(bitsAs<Ints>(near[e][group]), bitsAs<Ints>(nearest[group])), splat(e),
                             entry);
            }
            best.indices[group] = entry;
          }
          std::uint16_t ends[2] = {c0, c1};
          ends[end] = static_cast<std::uint16_t>((ends[end] & ~(kTops[c] << kShifts[c])) | (code << kShifts[c]));
          best.c0 = ends[0], best.c1 = ends[1], best.error = error;
        }
      }
    }
    if (best.c0 == c0 && best.c1 == c1) break;
  }
}

template <bool kFourColour>
__attribute__((noinline)) void nudgeEndpointsIn(const ColourSet& set, Candidate& best) {
  nudgeEndpointsIn(set, kFourColour, best);
}

void nudgeEndpoints(const ColourSet& set, Candidate& best) {
#ifdef __AVX2__
  if (best.fourColour) {
    nudgeEndpointsIn<true>(set, best);
  } else {
    nudgeEndpointsIn<false>(set, best);
  }
#else
  nudgeEndpointsIn(set, best.fourColour, best);
#endif
}

// Moves of both endpoints' channels together for wide blocks, after the nudge of one channel at a
// time, each scored exactly, the best kept while the error drops (for at most kRounds). These
// eight were the most often best of every such move by a code on real textures: mostly drawing
// the endpoints in by a code in all three channels, or in green (endpoint 0 lies at the high end
// of the principal axis), which wins back what snapping spread endpoints to the grid misses.
// A move of the endpoints: each channel's step, in codes, for the first and for the second.
struct EndpointMove {
  std::int8_t first[3], second[3];
};
constexpr EndpointMove kWideMoves[] = {
    {{0, 0, 0}, {1, 1, 1}},  {{-1, -1, -1}, {0, 0, 0}}, {{-1, -1, -1}, {0, -1, 0}}, {{0, -1, 0}, {0, 1, 0}},
    {{0, 0, 0}, {-1, -1, -1}}, {{0, -1, 0}, {-1, -1, -1}}, {{0, 1, 0}, {1, 1, 1}},   {{1, 1, 1}, {0, 0, 0}},
};

void moveWideEndpoints(const ColourSet& set, Candidate& best) {
  constexpr int kRounds = 4;  // at most; most blocks stop after one
  for (int round = 0; round < kRounds && best.error > 0; ++round) {
    const std::uint16_t c0 = best.c0, c1 = best.c1;
    for (const EndpointMove& move : kWideMoves) {
      int ends[2] = {0, 0};
      bool onGrid = true;
      for (int c = 0; c < 3; ++c) {
        const int first = ((c0 >> kShifts[c]) & kTops[c]) + move.first[c];
        const int second = ((c1 >> kShifts[c]) & kTops[c]) + move.second[c];
        onGrid = onGrid && first >= 0 && first <= kTops[c] && second >= 0 && second <= kTops[c];
        ends[0] |= (first & kTops[c]) << kShifts[c], ends[1] |= (second & kTops[c]) << kShifts[c];
      }
      if (!onGrid) continue;
      score(set, static_cast<std::uint16_t>(ends[0]), static_cast<std::uint16_t>(ends[1]), best.fourColour, best);
    }
    if (best.c0 == c0 && best.c1 == c1) break;
  }
}

// The moves of nudgeAlongMoves: one channel of one endpoint by a code, both endpoints of one
// channel in opposite directions, and one endpoint in red and green or in all three channels by a
// code, or along the grey diagonal (two codes in green), which the channel-by-channel nudge never
// reaches. The first 24 were the most often best of 36 such moves on real textures; the next
// eight, mostly one endpoint's blue against its red or green, the most often best of every move
// by a code after them; the last eight move both endpoints, in all three channels or in green, as
// moveWideEndpoints does, which blocks of every range gain from. They are scored in that order,
// eight together.
constexpr int kMovesEach = 8;
constexpr EndpointMove kEndpointMoves[] = {
    {{1, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {{-1, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, -1}},
    {{0, 0, 0}, {-1, 0, 0}}, {{0, -1, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 0}}, {{0, 1, 0}, {0, -1, 0}},
    {{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 0}}, {{0, 0, -1}, {0, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}}, {{0, 0, 0}, {-1, -1, -1}}, {{0, 0, 0}, {0, -1, 0}}, {{0, 0, 0}, {-1, -1, 0}},
    {{0, 0, 1}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 1}}, {{-1, -1, 0}, {0, 0, 0}}, {{0, 0, 0}, {1, 1, 0}},
    {{0, -1, 0}, {0, 0, 0}}, {{1, 2, 1}, {0, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {-1, -2, -1}},
    {{1, 0, -1}, {0, 0, 0}}, {{0, 0, 0}, {0, -1, -1}}, {{0, 0, 1}, {0, 0, -1}}, {{0, 0, 0}, {-1, 1, 0}},
    {{1, -1, -1}, {0, 0, 0}}, {{0, 0, 0}, {-1, 0, -1}}, {{0, 0, 0}, {-1, 1, -1}}, {{0, 0, -1}, {0, 0, 1}},
    {{0, 0, 0}, {1, 1, 1}},  {{-1, -1, -1}, {0, 0, 0}}, {{-1, -1, -1}, {0, -1, 0}}, {{0, -1, 0}, {-1, -1, -1}},
    {{0, 1, 0}, {1, 1, 1}},  {{1, 1, 1}, {0, 1, 0}}, {{1, 1, 1}, {-1, -1, -1}}, {{-1, -1, -1}, {1, 1, 1}},
};
constexpr int kMoveCount = static_cast<int>(std::size(kEndpointMoves));
static_assert(kMoveCount % kMovesEach == 0);

// Sixteen lanes of 16-bit whole numbers, a block's texels side by side: nudgeAlongMoves scores a
// move over the whole block in a few instructions. A texel's squared distance to an entry is
// below 65536 in each channel; the sum of the channels saturates at 65535, and the nearest
// entry's is taken at most 32767, so that pairs of lanes add up as signed numbers. A block's
// total is exact below 32767, and at least that otherwise: for an error below it, a move that
// scores less is truly better.
typedef unsigned short Shorts __attribute__((vector_size(32)));
inline Shorts splatShort(int v) {
  const unsigned short s = static_cast<unsigned short>(v);
  return Shorts{s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s};
}
typedef short WideShorts __attribute__((vector_size(32)));
#if !defined(__AVX2__) && defined(__SSE2__)
// A 128-bit instruction on each 16-byte half of two vectors, the halves joined again.
typedef short HalfShorts __attribute__((vector_size(16)));
template <typename Result, typename Op>
inline Result onHalves(Shorts a, Shorts b, Op op) {
  HalfShorts x[2], y[2];
  std::memcpy(x, &a, sizeof a);
  std::memcpy(y, &b, sizeof b);
  const decltype(op(x[0], y[0])) halves[2] = {op(x[0], y[0]), op(x[1], y[1])};
  Result whole;
  std::memcpy(&whole, halves, sizeof whole);
  return whole;
}
#endif
inline Shorts addSaturated(Shorts a, Shorts b) {
#if defined(__AVX2__)
  return bitsAs<Shorts>(__builtin_ia32_paddusw256(bitsAs<WideShorts>(a), bitsAs<WideShorts>(b)));
#elif defined(__SSE2__)
  return onHalves<Shorts>(a, b, [](HalfShorts x, HalfShorts y) { return __builtin_ia32_paddusw128(x, y); });
#else
  const Shorts sum = a + b;
  return sum | bitsAs<Shorts>(sum < a);
#endif
}
inline Shorts minShorts(Shorts a, Shorts b) {
#if !defined(__AVX2__) && defined(__SSE2__)
  // SSE2 has no unsigned 16-bit minimum: a less what a exceeds b by, at least 0, the subtraction
  // in unsigned lanes, where it cannot overflow.
  return a - onHalves<Shorts>(a, b, [](HalfShorts x, HalfShorts y) { return __builtin_ia32_psubusw128(x, y); });
#else
  return a < b ? a : b;  // one instruction with AVX2
#endif
}
// x / 3 lane by lane, as divide3 does it, for lanes from 0 to 765: the upper 16 bits of x * 43691,
// halved.
inline Shorts divide3(Shorts x) {
#if defined(__AVX2__)
  return bitsAs<Shorts>(__builtin_ia32_pmulhuw256(bitsAs<WideShorts>(x), bitsAs<WideShorts>(splatShort(43691)))) >> 1;
#elif defined(__SSE2__)
  return onHalves<Shorts>(x, splatShort(43691),
                          [](HalfShorts a, HalfShorts b) { return __builtin_ia32_pmulhuw128(a, b); }) >> 1;
#else
  Shorts third;
  for (int l = 0; l < 16; ++l) third[l] = static_cast<unsigned short>((x[l] * 43691) >> 17);
  return third;
#endif
}
// Each pair of neighbouring lanes, times their weights, summed into a 32-bit lane (lanes below
// 32768).
inline Ints weightedPairSums(Shorts v, Shorts weights) {
#if defined(__AVX2__)
  return __builtin_ia32_pmaddwd256(bitsAs<WideShorts>(v), bitsAs<WideShorts>(weights));
#elif defined(__SSE2__)
  return onHalves<Ints>(v, weights, [](HalfShorts x, HalfShorts y) { return __builtin_ia32_pmaddwd128(x, y); });
#else
  const Ints a = bitsAs<Ints>(v), w = bitsAs<Ints>(weights);
  return (a & 0xFFFF) * (w & 0xFFFF) + ((a >> 16) & 0xFFFF) * ((w >> 16) & 0xFFFF);
#endif
}
#ifdef __clang__
#define SHUFFLE2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE2(a, b, ...) __builtin_shuffle(a, b, Ints{__VA_ARGS__})
#endif

// The sums of eight vectors' lanes, the sum of vector k in lane k: pairs of lanes, then halves.
// Where vectors are narrower, each vector's halves are added first (whole numbers, so the order
// does not change the sums), then four vectors at a time by interleaving their lanes: the
// shuffles of eight lanes across two vectors took several instructions each there.
inline Ints sumEachOfEight(const Ints (&v)[8]) {
#ifndef __AVX__
#ifdef __clang__
#define QUAD_SHUFFLE2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QUAD_SHUFFLE2(a, b, ...) __builtin_shuffle(a, b, Quad{__VA_ARGS__})
#endif
  Quad sums[8];
  for (int k = 0; k < 8; ++k) {
    Quad halves[2];
    std::memcpy(halves, &v[k], sizeof halves);
    sums[k] = halves[0] + halves[1];
  }
  auto four = [](const Quad* s) {
    const Quad a = QUAD_SHUFFLE2(s[0], s[1], 0, 4, 1, 5) + QUAD_SHUFFLE2(s[0], s[1], 2, 6, 3, 7);
    const Quad b = QUAD_SHUFFLE2(s[2], s[3], 0, 4, 1, 5) + QUAD_SHUFFLE2(s[2], s[3], 2, 6, 3, 7);
    return QUAD_SHUFFLE2(a, b, 0, 1, 4, 5) + QUAD_SHUFFLE2(a, b, 2, 3, 6, 7);
  };
#undef QUAD_SHUFFLE2
  return joinHalves<Ints>(four(sums), four(sums + 4));
#else
  Ints pairs[4], quads[2];
  for (int j = 0; j < 4; ++j) {
    pairs[j] = SHUFFLE2(v[2 * j], v[2 * j + 1], 0, 8, 1, 9, 4, 12, 5, 13) +
               SHUFFLE2(v[2 * j], v[2 * j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int j = 0; j < 2; ++j) {
    quads[j] = SHUFFLE2(pairs[2 * j], pairs[2 * j + 1], 0, 1, 8, 9, 4, 5, 12, 13) +
               SHUFFLE2(pairs[2 * j], pairs[2 * j + 1], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  return SHUFFLE2(quads[0], quads[1], 0, 1, 2, 3, 8, 9, 10, 11) +
         SHUFFLE2(quads[0], quads[1], 4, 5, 6, 7, 12, 13, 14, 15);
#endif
}

// The four palette entries of one channel for two codes, as the decoder builds them (in
// three-colour mode, entry 3 repeats the half; it is never taken).
inline void paletteValues(int a, int b, int top, bool fourColour, int out[4]) {
  const int ea = top == 63 ? expand6(a) : expand5(a), eb = top == 63 ? expand6(b) : expand5(b);
  out[0] = ea, out[1] = eb;
  out[2] = fourColour ? divide3(2 * ea + eb) : (ea + eb) >> 1;
  out[3] = fourColour ? divide3(ea + 2 * eb) : out[2];
}

// The moves in chunks of kMovesEach, each channel's steps as lanes; for each move a bit for each
// channel it leaves, the same for each endpoint alone, and for each channel it moves, which of
// that channel's pairs of steps (the first endpoint's and the second's) it takes.
constexpr int kMostStep = 2;
struct MoveChunks {
  static constexpr int kChunks = kMoveCount / kMovesEach;
  static constexpr int kMostPairs = 2 * kLanes;
  int first[kChunks][3][kMovesEach] = {}, second[kChunks][3][kMovesEach] = {};
  int keptChannels[kChunks][kMovesEach] = {};
  int keptFirst[kChunks][kMovesEach] = {}, keptSecond[kChunks][kMovesEach] = {};
  int pairOf[kChunks][kMovesEach][3] = {};
  // A bit for each move (in the order of kEndpointMoves) that takes each step on each endpoint, by
  // channel.
  std::uint64_t withStep[3][2][2 * kMostStep + 1] = {};
  // Each channel's pairs of steps that some move takes, and a bit for each step (from
  // -kMostStep) that some move takes on each endpoint.
  int pairs[3] = {};
  int pairFirst[3][kMostPairs] = {}, pairSecond[3][kMostPairs] = {};
  unsigned firstSteps[3] = {}, secondSteps[3] = {};
};
constexpr MoveChunks moveChunks() {
  MoveChunks chunks;
  for (int at = 0; at < kMoveCount; ++at) {
    const int chunk = at / kMovesEach, lane = at % kMovesEach;
    const EndpointMove& move = kEndpointMoves[at];
    int keptMask = 0;
    for (int c = 0; c < 3; ++c) {
      chunks.first[chunk][c][lane] = move.first[c];
      chunks.second[chunk][c][lane] = move.second[c];
      chunks.keptFirst[chunk][lane] |= (move.first[c] == 0) << c;
      chunks.keptSecond[chunk][lane] |= (move.second[c] == 0) << c;
      if (move.first[c] == 0 && move.second[c] == 0) {
        keptMask |= 1 << c;
        continue;
      }
      int place = 0;
      while (place < chunks.pairs[c] &&
             (chunks.pairFirst[c][place] != move.first[c] || chunks.pairSecond[c][place] != move.second[c])) {
        ++place;
      }
      if (place == chunks.pairs[c]) {
        chunks.pairFirst[c][place] = move.first[c], chunks.pairSecond[c][place] = move.second[c];
        ++chunks.pairs[c];
      }
      chunks.pairOf[chunk][lane][c] = place;
      chunks.firstSteps[c] |= 1u << (move.first[c] + kMostStep);
      chunks.secondSteps[c] |= 1u << (move.second[c] + kMostStep);
    }
    chunks.keptChannels[chunk][lane] = keptMask;
    for (int c = 0; c < 3; ++c) {
      chunks.withStep[c][0][move.first[c] + kMostStep] |= std::uint64_t{1} << at;
      chunks.withStep[c][1][move.second[c] + kMostStep] |= std::uint64_t{1} << at;
    }
  }
  return chunks;
}
static_assert(kMoveCount <= 64, "a bit for each move in MoveChunks::withStep");
constexpr MoveChunks kMoveChunks = moveChunks();
constexpr bool movesFit() {
  for (const EndpointMove& move : kEndpointMoves) {
    for (int c = 0; c < 3; ++c) {
      const int steps[2] = {move.first[c], move.second[c]};
      for (int step : steps) {
        if (step < -kMostStep || step > kMostStep) return false;
      }
    }
  }
  return kMoveChunks.pairs[0] <= MoveChunks::kMostPairs && kMoveChunks.pairs[1] <= MoveChunks::kMostPairs &&
         kMoveChunks.pairs[2] <= MoveChunks::kMostPairs;
}
static_assert(movesFit());

// Moves the endpoints by each move of kEndpointMoves, kMovesEach scored together, keeping the
// best move while the error drops (for at most kRounds), as nudgeEndpoints does, over moves of
// several channels too, for blocks whose error lies below 32767 (see Shorts). A moved channel's
// distances to the entries are worked out once for each pair of steps, which several moves share.
// The move kept is scored by score(), which finds its indices. Only the first moveCount moves
// are tried (a whole number of chunks).
__attribute__((noinline)) void nudgeAlongMoves(const ColourSet& set, Candidate& best, int moveCount = kMoveCount) {
  constexpr int kRounds = 8;  // at most; most blocks stop after one
  const bool fourColour = best.fourColour;
  // Texel l of the first group and texel 8 + l of the second share a 32-bit lane; the order of
  // the texels does not change a sum over them.
  auto lanesOf = [](Ints first, Ints second) { return bitsAs<Shorts>((first & 0xFFFF) | second << 16); };
  Shorts x[3];
  for (int c = 0; c < 3; ++c) x[c] = lanesOf((set.rgb[0] >> (8 * c)) & 0xFF, (set.rgb[1] >> (8 * c)) & 0xFF);
  const Shorts counts = lanesOf(less(0.0f, set.w[0]) & 1, less(0.0f, set.w[1]) & 1);
  auto distances = [&](int c, int value) {
    const Shorts d = x[c] - splatShort(value);
    return d * d;
  };
  for (int round = 0; round < kRounds && best.error > 0 && best.error < 32767.0f; ++round) {
    int codes[2][3];
    Shorts parts[3][4];
    // Each channel's distances for its pairs of steps: the endpoints by their own step, the inner
    // entries by the pair.
    Shorts firstParts[3][2 * kMostStep + 1], secondParts[3][2 * kMostStep + 1];
    Shorts innerParts[3][MoveChunks::kMostPairs][2];
    for (int c = 0; c < 3; ++c) {
      codes[0][c] = (best.c0 >> kShifts[c]) & kTops[c], codes[1][c] = (best.c1 >> kShifts[c]) & kTops[c];
      int values[4];
      paletteValues(codes[0][c], codes[1][c], kTops[c], fourColour, values);
      for (int e = 0; e < 4; ++e) parts[c][e] = distances(c, values[e]);
      for (int step = -kMostStep; step <= kMostStep; ++step) {
        auto expanded = [&](int code) {
          code = std::clamp(code, 0, kTops[c]);
          return kTops[c] == 63 ? expand6(code) : expand5(code);
        };
        if (kMoveChunks.firstSteps[c] >> (step + kMostStep) & 1) {
          firstParts[c][step + kMostStep] = step ? distances(c, expanded(codes[0][c] + step)) : parts[c][0];
        }
        if (kMoveChunks.secondSteps[c] >> (step + kMostStep) & 1) {
          secondParts[c][step + kMostStep] = step ? distances(c, expanded(codes[1][c] + step)) : parts[c][1];
        }
      }
      // The inner entries of the pairs, eight pairs a time.
      for (int first = 0; first < kMoveChunks.pairs[c]; first += kLanes) {
        Ints steps[2];
        std::memcpy(&steps[0], kMoveChunks.pairFirst[c] + first, sizeof steps[0]);
        std::memcpy(&steps[1], kMoveChunks.pairSecond[c] + first, sizeof steps[1]);
        Ints ends[2];
        for (int end = 0; end < 2; ++end) {
          Ints q = splat(codes[end][c]) + steps[end];
          q = select(less(q, 0), splat(0), q);
          q = select(less(kTops[c], q), splat(kTops[c]), q);
          ends[end] = expandCodes(q, kTops[c]);
        }
        const Ints inner0 = fourColour ? divide3(2 * ends[0] + ends[1]) : (ends[0] + ends[1]) >> 1;
        const Ints inner1 = fourColour ? divide3(ends[0] + 2 * ends[1]) : inner0;
        for (int p = first; p < std::min(first + kLanes, kMoveChunks.pairs[c]); ++p) {
          innerParts[c][p][0] = distances(c, inner0[p - first]);
          innerParts[c][p][1] = fourColour ? distances(c, inner1[p - first]) : innerParts[c][p][0];
        }
      }
    }
    // The sums of the channels that a move leaves, by a bit for each channel that it keeps: each
    // mask's from that of the mask without its lowest channel (sums that saturate at 65535 come out
    // the same in any order).
    Shorts kept[8][4];
    for (int e = 0; e < 4; ++e) kept[0][e] = splatShort(0);
    for (int mask = 1; mask < 8; ++mask) {
      const int c = std::countr_zero(static_cast<unsigned>(mask));
      for (int e = 0; e < 4; ++e) {
        kept[mask][e] = mask == 1 << c ? parts[c][e] : addSaturated(kept[mask & (mask - 1)][e], parts[c][e]);
      }
    }
    // The moves that keep every code on the grid: only codes within kMostStep of its ends can leave.
    std::uint64_t onGrid = ~std::uint64_t{0};
    for (int c = 0; c < 3; ++c) {
      for (int end = 0; end < 2; ++end) {
        const int code = codes[end][c];
        if (code >= kMostStep && code <= kTops[c] - kMostStep) continue;
        for (int step = -kMostStep; step <= kMostStep; ++step) {
          if (code + step < 0 || code + step > kTops[c]) onGrid &= ~kMoveChunks.withStep[c][end][step + kMostStep];
        }
      }
    }
    // Each lane's least total over the chunks, and the first chunk that has it.
    Ints least = splat(INT32_MAX), leastChunk = splat(0);
#pragma GCC unroll 8
    for (int chunk = 0; chunk < moveCount / kMovesEach; ++chunk) {
      Ints totals[kMovesEach];
#pragma GCC unroll 8
      for (int m = 0; m < kMovesEach; ++m) {
        // The endpoints change only in the channels that their own steps move.
        const int keptMask = kMoveChunks.keptChannels[chunk][m];
        const int keptFirst = kMoveChunks.keptFirst[chunk][m], keptSecond = kMoveChunks.keptSecond[chunk][m];
        Shorts sums[4] = {kept[keptFirst][0], kept[keptSecond][1], kept[keptMask][2], kept[keptMask][3]};
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
          if (keptMask >> c & 1) continue;
          const int p = kMoveChunks.pairOf[chunk][m][c];
          if (!(keptFirst >> c & 1)) {
            sums[0] = addSaturated(sums[0], firstParts[c][kMoveChunks.first[chunk][c][m] + kMostStep]);
          }
          if (!(keptSecond >> c & 1)) {
            sums[1] = addSaturated(sums[1], secondParts[c][kMoveChunks.second[chunk][c][m] + kMostStep]);
          }
          sums[2] = addSaturated(sums[2], innerParts[c][p][0]);
          sums[3] = addSaturated(sums[3], innerParts[c][p][1]);
        }
        Shorts nearest = minShorts(minShorts(sums[0], sums[1]), sums[2]);
        if (fourColour) nearest = minShorts(nearest, sums[3]);
        totals[m] = weightedPairSums(minShorts(nearest, splatShort(32767)), counts);
      }
      // Moves that leave the grid are not usable.
      const Ints ok = inMask(static_cast<unsigned>(onGrid >> (chunk * kMovesEach)), 0);
      const Ints sums = select(ok, sumEachOfEight(totals), splat(INT32_MAX));
      const Ints lower = less(sums, least);
      least = select(lower, sums, least);
      leastChunk = select(lower, splat(chunk), leastChunk);
    }
    // The first move of the least total, if it beats the endpoints held.
    const int total = minLanes(least);
    if (total >= static_cast<int>(best.error)) break;
    const Ints moves = leastChunk * kMovesEach + kLaneNumbers;
    const int move = minLanes(select(equal(least, splat(total)), moves, splat(INT32_MAX)));
    const int chunk = move / kMovesEach, m = move % kMovesEach;
    int c0 = 0, c1 = 0;
    for (int c = 0; c < 3; ++c) {
      c0 |= (codes[0][c] + kMoveChunks.first[chunk][c][m]) << kShifts[c];
      c1 |= (codes[1][c] + kMoveChunks.second[chunk][c][m]) << kShifts[c];
    }
    score(set, static_cast<std::uint16_t>(c0), static_cast<std::uint16_t>(c1), fourColour, best);
  }
}

// The principal axis of the texels' colours, by power iteration on their covariance.
Vec3 principalAxis(const ColourSet& set) {
  Floats sr = splat(0.0f), sg = sr, sb = sr;
  for (int group = 0; group < 2; ++group) {
    sr += set.w[group] * set.r[group], sg += set.w[group] * set.g[group], sb += set.w[group] * set.b[group];
  }
  float total = static_cast<float>(set.texels);
  Vec3 mean = {sumLanes(sr) / total, sumLanes(sg) / total, sumLanes(sb) / total};
  Floats xx = splat(0.0f), xy = xx, xz = xx, yy = xx, yz = xx, zz = xx;
  for (int group = 0; group < 2; ++group) {
    Floats dx = set.r[group] - mean.x, dy = set.g[group] - mean.y, dz = set.b[group] - mean.z, w = set.w[group];
    xx += w * dx * dx, xy += w * dx * dy, xz += w * dx * dz, yy += w * dy * dy, yz += w * dy * dz, zz += w * dz * dz;
  }
  float cxx = sumLanes(xx), cxy = sumLanes(xy), cxz = sumLanes(xz), cyy = sumLanes(yy), cyz = sumLanes(yz),
        czz = sumLanes(zz);
  // Start from the covariance's largest row, which is never orthogonal to the axis.
  Vec3 axis = cxx >= cyy && cxx >= czz ? Vec3{cxx, cxy, cxz} : cyy >= czz ? Vec3{cxy, cyy, cyz} : Vec3{cxz, cyz, czz};
  for (int i = 0; i < 4; ++i) {
    Vec3 next{cxx * axis.x + cxy * axis.y + cxz * axis.z, cxy * axis.x + cyy * axis.y + cyz * axis.z,
              cxz * axis.x + cyz * axis.y + czz * axis.z};
    float length = std::max({std::fabs(next.x), std::fabs(next.y), std::fabs(next.z)});
    if (length < 1e-12f) break;
    const float scale = 1.0f / length;
    axis = {next.x * scale, next.y * scale, next.z * scale};
  }
  float norm = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (norm < 1e-12f) return {0.57735f, 0.57735f, 0.57735f};
  return {axis.x / norm, axis.y / norm, axis.z / norm};
}

// The distinct colours that count, sorted along the axis from its high end, with their weights
// and prefix sums: the splits of this order into runs are what the cluster fit rates.
struct SortedColours {
  int n = 0;
  float key[17] = {};     // position along the axis, falling; 0 past the colours
  int texelOf[16];        // a texel of each colour
  // The places past the last colour hold the totals, so that eight lanes load from any place up
  // to it, and the three loads of eight that sumsAt permutes read only set values.
  float w[32], sr[32], sg[32], sb[32];
  float squares;  // the sum of the texels' squared channels, which the ratings leave out
};

SortedColours sortColours(const ColourSet& set, const Vec3& axis) {
  // Each texel's rank among those that count: how many lie higher along the axis, or level with
  // it and earlier. Positions are compared in 1/64 steps; level ones by the first texel of their
  // colour, so that equal colours stay together even with another level colour among them, and
  // then by the texel's own number. Texels that do not count sink below every other.
  Ints firstOfColour[2] = {splat(0), splat(0)};
  int colours[16];
  std::memcpy(colours, set.rgb, sizeof colours);
  for (int j = 15; j >= 0; --j) {
    const Ints colour = splat(colours[j]);
    for (int group = 0; group < 2; ++group) {
      firstOfColour[group] = select(equal(set.rgb[group], colour), splat(j), firstOfColour[group]);
    }
  }
  Floats keys[2];
  Ints order[2];
  for (int group = 0; group < 2; ++group) {
    keys[group] = set.r[group] * axis.x + set.g[group] * axis.y + set.b[group] * axis.z;
    const Ints tieBreak = (15 - firstOfColour[group]) * 16 + 15 - (kLaneNumbers + group * kLanes);
    order[group] = select(less(0.0f, set.w[group]), __builtin_convertvector(keys[group] * 64.0f, Ints) * 256 + tieBreak,
                          tieBreak - (1 << 28));
  }
  Ints rank[2] = {splat(0), splat(0)};
  for (int j = 0; j < 16; ++j) {
    const Ints oj = splat(order[j / kLanes][j % kLanes]);
    rank[0] -= less(order[0], oj);  // a true lane is -1
    rank[1] -= less(order[1], oj);
  }
  int byRank[16];
  for (int i = 0; i < 16; ++i) byRank[rank[i / kLanes][i % kLanes]] = i;
  // Runs of one colour merge. The prefix sums are whole numbers, exact in floats (the weights are
  // the places themselves); the places past the last colour take the totals first, so no loop's
  // length depends on the colours.
  SortedColours sorted;
  constexpr int kPlaces = sizeof sorted.w / sizeof sorted.w[0];
  float keyOf[16], channelOf[3][16];
  std::memcpy(keyOf, keys, sizeof keyOf);
  std::memcpy(channelOf[0], set.r, sizeof channelOf[0]);
  std::memcpy(channelOf[1], set.g, sizeof channelOf[1]);
  std::memcpy(channelOf[2], set.b, sizeof channelOf[2]);
  float* sums[4] = {sorted.w, sorted.sr, sorted.sg, sorted.sb};
  {
    // The channels of the texels that count, summed lane by lane.
    Ints channelSums[3] = {splat(0), splat(0), splat(0)};
    for (int group = 0; group < 2; ++group) {
      const Ints counts = less(0.0f, set.w[group]);
      for (int c = 0; c < 3; ++c) channelSums[c] += (set.rgb[group] >> (8 * c)) & 0xFF & counts;
    }
    int totals[4] = {set.texels, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (int lane = 0; lane < kLanes; ++lane) totals[1 + c] += channelSums[c][lane];
    }
    for (int c = 0; c < 4; ++c) {
      const Floats total = splat(static_cast<float>(totals[c]));
      for (int p = 0; p < kPlaces; p += kLanes) std::memcpy(sums[c] + p, &total, sizeof total);
    }
  }
  int n = 0, previous = -1;
  float place = 0, r = 0, g = 0, b = 0;
  for (int at = 0; at < set.texels; ++at) {
    // Written every time at the next free place, which only a new colour takes.
    const int i = byRank[at], colour = colours[i];
    sorted.key[n] = keyOf[i];
    sorted.texelOf[n] = i;
    sorted.w[n] = place, sorted.sr[n] = r, sorted.sg[n] = g, sorted.sb[n] = b;
    n += colour != previous;
    previous = colour;
    place += 1, r += channelOf[0][i], g += channelOf[1][i], b += channelOf[2][i];
  }
  // The total sits at place n, written before the loop or left there by it.
  sorted.w[n] = place, sorted.sr[n] = r, sorted.sg[n] = g, sorted.sb[n] = b;
  sorted.squares = set.squares;
  sorted.n = n;
  return sorted;
}

// The nearest 5:6:5 code of a texel's colour.
std::uint16_t pack565At(const ColourSet& set, int i) {
  const Tables& t = tables();
  return pack565(t.nearest5[static_cast<int>(set.r[i / kLanes][i % kLanes])],
                 t.nearest6[static_cast<int>(set.g[i / kLanes][i % kLanes])],
                 t.nearest5[static_cast<int>(set.b[i / kLanes][i % kLanes])]);
}

// A split of the sorted colours into the palette's runs: [0,i) takes endpoint 0, [i,j) the entry
// nearest it, [j,k) the next, [k,n) endpoint 1. Three-colour splits have j == k.
struct Split {
  int i, j, k;
};

// The split that the axis's extremes, pulled in by a sixteenth, give by nearest position.
Split axisSplit(const SortedColours& sorted, bool fourColour) {
  float high = sorted.key[0], low = sorted.key[sorted.n - 1];
  float inset = (high - low) / 16.0f;
  high -= inset, low += inset;
  float span = high - low;
  Split s{};
  float bounds[3] = {high - span / 6, high - span / 2, high - 5 * span / 6};
  if (!fourColour) bounds[0] = high - span / 4, bounds[1] = bounds[2] = high - 3 * span / 4;
  for (int p = 0; p < sorted.n; ++p) {
    s.i += sorted.key[p] > bounds[0];
    s.j += sorted.key[p] > bounds[1];
    s.k += sorted.key[p] > bounds[2];
  }
  return s;
}

// The prefix sums at the three ends of eight splits, lane by lane.
struct SplitLanes {
  Floats wi, ri, gi, bi, wj, rj, gj, bj, wk, rk, gk, bk;
};

// Eight splits rated: the error of each one's least-squares endpoints once snapped to the 5:6:5
// grid (1e30 where a lane is not usable), and those endpoints.
struct RatedLanes {
  Floats error;
  Ints c0, c1;
};

// Inlined into every caller, which the compiler would not do by itself for so many.
__attribute__((always_inline)) inline RatedLanes rateSplitLanes(const SortedColours& sorted, bool fourColour,
                                                                 const SplitLanes& s, Ints usable) {
  // Weight of endpoint 0 in the two inner runs.
  const float inner0 = fourColour ? 2.0f / 3.0f : 0.5f, inner1 = fourColour ? 1.0f / 3.0f : 0.5f;
  const int n = sorted.n;
  const Floats n1 = s.wj - s.wi, n2 = s.wk - s.wj;
  // Every scalar is splat explicitly (see joinHalves).
  const Floats aa = s.wi + splat(inner0 * inner0) * n1 + splat(inner1 * inner1) * n2;
  const Floats bb = (splat(sorted.w[n]) - s.wk) + splat((1 - inner0) * (1 - inner0)) * n1 +
                    splat((1 - inner1) * (1 - inner1)) * n2;
  const Floats ab = splat(inner0 * (1 - inner0)) * n1 + splat(inner1 * (1 - inner1)) * n2;
  const Floats det = aa * bb - ab * ab;
  usable &= less(1e-4f, det);
  const Floats inv = select(usable, splat(1.0f) / det, splat(0.0f));
  const Floats ab2 = ab + ab;
  Floats error = splat(0.0f);
  RatedLanes rated{splat(0.0f), splat(0), splat(0)};
  // Channel by channel: the endpoints, snapped to the grid and expanded as the decoder does.
  auto channel = [&](Floats si, Floats sj, Floats sk, float sn, int top, int shift) {
    // Every texel weighs on the two endpoints by 1 in all: bx is the rest of the channel's sum.
    const Floats ax = si + splat(inner0) * (sj - si) + splat(inner1) * (sk - sj);
    const Floats bx = splat(sn) - ax;
    const float grid = static_cast<float>(top) / 255.0f;
    auto snap = [&](Floats v, Ints& codes) {
      v = clampLanes(v, 0.0f, 255.0f);
      Ints q = __builtin_convertvector(v * splat(grid) + splat(0.5f), Ints);
      codes |= q << shift;
      return __builtin_convertvector(expandCodes(q, top), Floats);
    };
    const Floats e0 = snap((bb * ax - ab * bx) * inv, rated.c0), e1 = snap((aa * bx - ab * ax) * inv, rated.c1);
    // The squared error of the split with these endpoints, less the colours' own squares:
    // aa e0^2 + bb e1^2 + 2 ab e0 e1 - 2 e0 ax - 2 e1 bx, with the products shared.
    error += e0 * (aa * e0 + ab2 * e1 - (ax + ax)) + e1 * (bb * e1 - (bx + bx));
  };
  channel(s.ri, s.rj, s.rk, sorted.sr[n], 31, 11);
  channel(s.gi, s.gj, s.gk, sorted.sg[n], 63, 5);
  channel(s.bi, s.bj, s.bk, sorted.sb[n], 31, 0);
  error += splat(sorted.squares);
  rated.error = select(usable, select(less(error, 0.0f), splat(0.0f), error), splat(1e30f));
  return rated;
}

// The prefix sums at eight places, lane by lane (places up to 16, the most colours; up to 7 where
// few is set). The vectors are loaded straight into registers: copied through an array on the
// stack, their halves stalled the permutes' loads.
inline Floats sumsAt(const float* sums, Ints places, bool few) {
#ifdef __AVX2__
  Floats low;
  std::memcpy(&low, sums, sizeof low);
  low = __builtin_ia32_permvarsf256(low, places);
  if (few) return low;
  // Place 16 is past the last colour or the last itself: it holds the total, as the places past
  // the colours do.
  Floats middle;
  std::memcpy(&middle, sums + kLanes, sizeof middle);
  middle = __builtin_ia32_permvarsf256(middle, places);
  return select(less(places, 8), low, select(less(places, 16), middle, splat(sums[16])));
#else
  (void)few;
  int at[kLanes];
  std::memcpy(at, &places, sizeof at);
  return joinHalves<Floats>(QuadFloats{sums[at[0]], sums[at[1]], sums[at[2]], sums[at[3]]},
                            QuadFloats{sums[at[4]], sums[at[5]], sums[at[6]], sums[at[7]]});
#endif
}

// The prefix sums at the ends of eight splits, [0,i), [i,j), [j,k), [k,n) lane by lane.
inline SplitLanes splitLanesAt(const SortedColours& sorted, Ints i, Ints j, Ints k, bool few = false) {
  return {sumsAt(sorted.w, i, few), sumsAt(sorted.sr, i, few), sumsAt(sorted.sg, i, few), sumsAt(sorted.sb, i, few),
          sumsAt(sorted.w, j, few), sumsAt(sorted.sr, j, few), sumsAt(sorted.sg, j, few), sumsAt(sorted.sb, j, few),
          sumsAt(sorted.w, k, few), sumsAt(sorted.sr, k, few), sumsAt(sorted.sg, k, few), sumsAt(sorted.sb, k, few)};
}

// Chunks of eight splits rated at once, at most: every split of kEverySplitColours colours, or
// the near splits, those on the inner entries and those at gaps.
constexpr int kMostChunks = 8;

// The best few rated splits with different endpoints: their rating and endpoints. Most blocks
// keep kScored, which are scored exactly; wide blocks keep kKept for a closer search.
struct KeptSplits {
  static constexpr int kScored = 3;
  static constexpr int kKept = 8;
  int count = 0;
  float error[kKept];
  std::uint16_t c0[kKept], c1[kKept];
};

// The ratings are not negative, so their bits order them as integers do; the low bits make way
// for the lane's number, and one minimum then gives both the best rating and its lane.
KeptSplits keepBest(const RatedLanes* rated, int chunks, int wanted = KeptSplits::kScored) {
  constexpr int kPlaceBits = 7;
  constexpr int kPlaces = (1 << kPlaceBits) - 1;
  Ints keys[kMostChunks];
  for (int c = 0; c < chunks; ++c) {
    keys[c] = (bitsAs<Ints>(rated[c].error) & ~kPlaces) | (kLaneNumbers + c * kLanes);
  }
  // Both endpoints of each lane in one number, to drop the lanes of a kept pair at once.
  Ints pairs[kMostChunks];
  for (int c = 0; c < chunks; ++c) pairs[c] = rated[c].c0 << 16 | rated[c].c1;
  const float none = 1e30f;
  const int noneKey = bitsAs<int>(none) & ~kPlaces;
  KeptSplits kept;
  for (int round = 0; round < wanted; ++round) {
    Ints least = splat(INT32_MAX);
    for (int c = 0; c < chunks; ++c) least = smaller(keys[c], least);
    const int key = minLanes(least);
    if (key >= noneKey) break;
    const int chunk = (key & kPlaces) / kLanes, lane = key % kLanes;
    const int pair = pairs[chunk][lane];
    kept.error[kept.count] = bitsAs<float>(key & ~kPlaces);
    kept.c0[kept.count] = static_cast<std::uint16_t>(pair >> 16);
    kept.c1[kept.count++] = static_cast<std::uint16_t>(pair);
    for (int c = 0; c < chunks; ++c) keys[c] = select(equal(pairs[c], splat(pair)), splat(INT32_MAX), keys[c]);
  }
  return kept;
}

// Scores the kept splits' endpoints exactly.
void scoreKept(const ColourSet& set, bool fourColour, const KeptSplits& kept, Candidate& best) {
  for (int at = 0; at < std::min(kept.count, KeptSplits::kScored); ++at) {
    score(set, kept.c0[at], kept.c1[at], fourColour, best);
  }
}

// Blocks of up to this many distinct colours rate every split (see fitColours).
constexpr int kEverySplitColours = 4;

// Every split of n colours in order, i <= j <= k (k == j in three colours), in chunks of eight;
// the lanes past the last split rate place 0, and are not counted.
struct EverySplit {
  int count = 0;
  int i[kMostChunks * kLanes] = {}, j[kMostChunks * kLanes] = {}, k[kMostChunks * kLanes] = {};
};
constexpr EverySplit everySplitOf(int n, bool fourColour) {
  EverySplit every;
  for (int i = 0; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      for (int k = j; k <= (fourColour ? n : j); ++k) {
        every.i[every.count] = i, every.j[every.count] = j, every.k[every.count] = k;
        ++every.count;
      }
    }
  }
  return every;
}
template <bool kFourColour, int... N>
constexpr std::array<EverySplit, sizeof...(N)> everySplits(std::integer_sequence<int, N...>) {
  return {everySplitOf(N, kFourColour)...};
}
constexpr auto kEveryThreeSplit = everySplits<false>(std::make_integer_sequence<int, kEverySplitColours + 1>());
constexpr auto kEveryFourSplit = everySplits<true>(std::make_integer_sequence<int, kEverySplitColours + 1>());

// Rates every split of the sorted colours (few colours only: their places lie in the first eight).
static_assert(kEverySplitColours < kLanes);
KeptSplits rateEverySplit(const SortedColours& sorted, bool fourColour) {
  const EverySplit& every = (fourColour ? kEveryFourSplit : kEveryThreeSplit)[sorted.n];
  RatedLanes rated[kMostChunks];
  int chunks = 0;
  for (int first = 0; first < every.count; first += kLanes) {
    Ints i, j, k;
    std::memcpy(&i, every.i + first, sizeof i);
    std::memcpy(&j, every.j + first, sizeof j);
    std::memcpy(&k, every.k + first, sizeof k);
    rated[chunks++] = rateSplitLanes(sorted, fourColour, splitLanesAt(sorted, i, j, k, true),
                                     less(kLaneNumbers, every.count - first));
  }
  return keepBest(rated, chunks);
}

// Rates the four-colour splits that put every texel on the two inner entries, one split for each
// place of j from 1 to 16: in blocks of a small range, endpoints beyond the colours, snapped to
// the grid, often land the inner entries on them where endpoints within the colours miss. (Other
// pairs of neighbouring entries, and three colours, were seldom better on real textures.) The
// prefix sums are loaded straight as lanes. Returns the chunks written.
int rateInnerSplits(const SortedColours& sorted, RatedLanes* rated) {
  const int n = sorted.n;
  const Floats zero = splat(0.0f);
  int chunks = 0;
  for (int chunk = 0; chunk * kLanes + 1 < n; ++chunk) {
    auto load = [&](const float* sums) {
      Floats v;
      std::memcpy(&v, sums + 1 + chunk * kLanes, sizeof v);
      return v;
    };
    SplitLanes s{zero, zero, zero, zero, load(sorted.w), load(sorted.sr), load(sorted.sg), load(sorted.sb),
                 splat(sorted.w[n]), splat(sorted.sr[n]), splat(sorted.sg[n]), splat(sorted.sb[n])};
    rated[chunks++] = rateSplitLanes(sorted, true, s, less(kLaneNumbers + (1 + chunk * kLanes), n));
  }
  return chunks;
}

// Rates the splits at the widest gaps between neighbouring colours along the axis, for blocks of
// a few tight clusters (noise on banded gradients): the near splits, placed by position alone,
// can cut a cluster in two where its colours are many. Returns the chunks written.
int rateGapSplits(const SortedColours& sorted, bool fourColour, RatedLanes* rated) {
  const int n = sorted.n;
  // The places of the three widest gaps, widest first and the earliest of equal ones first (a
  // place p splits before colour p). Lane l holds the gap at place l + 1, and the lanes past the
  // last gap one below every gap: keys fall, but for steps below the sort's 1/64.
  Floats gaps[2];
  for (int group = 0; group < 2; ++group) {
    Floats before, after;
    std::memcpy(&before, sorted.key + group * kLanes, sizeof before);
    std::memcpy(&after, sorted.key + 1 + group * kLanes, sizeof after);
    gaps[group] = select(less(kLaneNumbers + group * kLanes, n - 1), before - after, splat(-2.0f));
  }
  int widest[3] = {1, 1, 1};
  for (int round = 0; round < 3; ++round) {
    const float top = maxLanes(select(less(gaps[0], gaps[1]), gaps[1], gaps[0]));
    if (top < -1.0f) break;
    const Ints level = splat(bitsAs<int>(top));
    const unsigned lanes = laneBits(equal(bitsAs<Ints>(gaps[0]), level)) |
                           laneBits(equal(bitsAs<Ints>(gaps[1]), level)) << kLanes;
    const int lane = __builtin_ctz(lanes);
    widest[round] = lane + 1;
    for (int group = 0; group < 2; ++group) {
      gaps[group] = select(equal(kLaneNumbers + group * kLanes, splat(lane)), splat(-2.0f), gaps[group]);
    }
  }
  const int g = widest[0];
  const int p2 = std::min(widest[0], widest[1]), q2 = std::max(widest[0], widest[1]);
  const int three[3] = {std::min(p2, widest[2]), std::clamp(widest[2], p2, q2), std::max(q2, widest[2])};
  // Four colours: four clusters; three with the middle one on either inner entry, or with the
  // ends on an endpoint and an inner entry; two on the endpoints, the inner entries or an
  // endpoint and its neighbour. Three colours: three clusters, and two in each pairing.
  // Lane by lane: {three[0], three[1], three[2]}, {p2, p2, q2}, {p2, q2, q2}, {g, g, g}, {0, p2, q2},
  // {p2, q2, n}, {0, g, n}, {g, n, n}; three colours {p2, q2, q2}, {g, g, g}, {0, g, g}, {g, n, n}.
  auto lanes = [](Quad low, Quad high) { return joinHalves<Ints>(low, high); };
  const Ints i = fourColour ? lanes(Quad{three[0], p2, p2, g}, Quad{0, p2, 0, g})
                            : lanes(Quad{p2, g, 0, g}, Quad{p2, p2, p2, p2});
  const Ints j = fourColour ? lanes(Quad{three[1], p2, q2, g}, Quad{p2, q2, g, n})
                            : lanes(Quad{q2, g, g, n}, Quad{q2, q2, q2, q2});
  const Ints k = fourColour ? lanes(Quad{three[2], q2, q2, g}, Quad{q2, n, n, n})
                            : lanes(Quad{q2, g, g, n}, Quad{q2, q2, q2, q2});
  rated[0] = rateSplitLanes(sorted, fourColour, splitLanesAt(sorted, i, j, k),
                            fourColour ? splat(-1) : less(kLaneNumbers, 4));
  return 1;
}

// The splits near centre's, as the place of each end lane by lane (0 to 4: two before centre's
// end to two after it). Four colours take 16 of the 27 moves of i, j and k by at most one, then
// 8 moves by two that were often best on real textures; three colours 8 of the 9 moves of i and j
// by at most one (k goes with j). Those left out were the least often best: mostly an inner run
// growing at both ends.
using Pattern = int[kLanes];
constexpr Pattern kFourI0 = {1, 1, 1, 1, 1, 2, 2, 2}, kFourI1 = {2, 2, 2, 2, 3, 3, 3, 3};
constexpr Pattern kFourJ0 = {1, 1, 2, 2, 2, 1, 1, 2}, kFourJ1 = {2, 2, 3, 3, 2, 2, 3, 3};
constexpr Pattern kFourK0 = {1, 2, 1, 2, 3, 1, 2, 1}, kFourK1 = {2, 3, 2, 3, 2, 3, 2, 3};
constexpr Pattern kThreeI = {1, 1, 2, 2, 2, 3, 3, 3}, kThreeJ = {1, 2, 1, 2, 3, 1, 2, 3};
constexpr Pattern kFourI2 = {2, 0, 2, 0, 0, 2, 0, 0};
constexpr Pattern kFourJ2 = {2, 2, 3, 1, 0, 4, 2, 0};
constexpr Pattern kFourK2 = {4, 2, 4, 2, 2, 4, 4, 0};

// The lanes of v in the order of a fixed pattern: GCC takes the pattern as a vector, clang as
// constant arguments. Where vectors are narrower, each half of the result is a shuffle of v's two
// halves, which GCC does in registers (eight lanes at once it did in memory, lane by lane).
template <const Pattern& P>
inline Floats pick(Floats v) {
#if defined(__AVX__)
#ifdef __clang__
  return __builtin_shufflevector(v, v, P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7]);
#else
  return __builtin_shuffle(v, Ints{P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7]});
#endif
#else
  QuadFloats halves[2];
  std::memcpy(halves, &v, sizeof halves);
#ifdef __clang__
  return joinHalves<Floats>(__builtin_shufflevector(halves[0], halves[1], P[0], P[1], P[2], P[3]),
                            __builtin_shufflevector(halves[0], halves[1], P[4], P[5], P[6], P[7]));
#else
  return joinHalves<Floats>(__builtin_shuffle(halves[0], halves[1], Quad{P[0], P[1], P[2], P[3]}),
                            __builtin_shuffle(halves[0], halves[1], Quad{P[4], P[5], P[6], P[7]}));
#endif
#endif
}
template <const Pattern& P>
inline Ints lanesOf() {
  return Ints{P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7]};
}

// The prefix sums at an end's places one before, at and one after it, in lanes 0 to 2, for the
// weights and the three channels.
struct EndSums {
  Floats w, r, g, b;
};

// Eight near splits rated, with the places of their ends given by patterns.
template <const Pattern& I, const Pattern& J, const Pattern& K>
RatedLanes rateNearChunk(const SortedColours& sorted, bool fourColour, Split centre, const EndSums ends[3]) {
  SplitLanes s{pick<I>(ends[0].w), pick<I>(ends[0].r), pick<I>(ends[0].g), pick<I>(ends[0].b),
               pick<J>(ends[1].w), pick<J>(ends[1].r), pick<J>(ends[1].g), pick<J>(ends[1].b),
               pick<K>(ends[2].w), pick<K>(ends[2].r), pick<K>(ends[2].g), pick<K>(ends[2].b)};
  const Ints i = splat(centre.i - 2) + lanesOf<I>(), j = splat(centre.j - 2) + lanesOf<J>(),
             k = splat(centre.k - 2) + lanesOf<K>();
  return rateSplitLanes(sorted, fourColour, s, ~(less(i, 0) | less(j, i) | less(k, j) | less(sorted.n, k)));
}

// Rates the splits near centre: the prefix sums at each end's five places are spread over the
// lanes by shuffles. Returns the chunks written.
int rateSplitsNear(const SortedColours& sorted, bool fourColour, Split centre, RatedLanes* rated) {
  const int n = sorted.n;
  // Sums at an end's places (from memory where they all lie in it; clamped below, where such
  // splits are unusable).
  auto around = [&](const float* sums, int end) {
    Floats v;
    if (end >= 2) {
      std::memcpy(&v, sums + end - 2, sizeof v);
    } else {
      auto at = [&](int place) { return sums[std::clamp(end - 2 + place, 0, n)]; };
      v = joinHalves<Floats>(QuadFloats{at(0), at(1), at(2), at(3)}, QuadFloats{at(4), 0, 0, 0});
    }
    return v;
  };
  EndSums ends[3];
  const int at[3] = {centre.i, centre.j, centre.k};
  for (int end = 0; end < 3; ++end) {
    ends[end] = {around(sorted.w, at[end]), around(sorted.sr, at[end]), around(sorted.sg, at[end]),
                 around(sorted.sb, at[end])};
  }
  if (!fourColour) {
    rated[0] = rateNearChunk<kThreeI, kThreeJ, kThreeJ>(sorted, false, centre, ends);
    return 1;
  }
  rated[0] = rateNearChunk<kFourI0, kFourJ0, kFourK0>(sorted, true, centre, ends);
  rated[1] = rateNearChunk<kFourI1, kFourJ1, kFourK1>(sorted, true, centre, ends);
  rated[2] = rateNearChunk<kFourI2, kFourJ2, kFourK2>(sorted, true, centre, ends);
  return 3;
}

// Effort by block, tuned on real textures: blocks of up to kEverySplitColours distinct colours
// try every split, and DXT1 tries three colours for those blocks (it is seldom better for more: a
// half between two endpoints fits few colours well, and the time it took on blocks of up to 12
// colours wins more as the refits of middle-range blocks below), for blocks whose channels span
// kThreeColourRange or more (a few far-apart clusters, where the half may land on the middle
// one), and for every block with transparent texels; near-flat blocks of more colours try one
// three-colour entry for every texel (nearFlatFit).
// Four-colour blocks whose channels all span at most kInnerRange also rate the splits on the two
// inner entries. In DXT1, four-colour fits of blocks whose channels span 48 or more hold most of
// the error that a closer search wins back, for a small share of the blocks: they refine more
// kept splits and then nudge the endpoints; those whose channels span from 9 to 47 refine, beside
// the best of their few kept splits, the others that score within 5% of it; and all those below
// 48 take the nudge of several channels at once, in 16-bit lanes (nudgeAlongMoves). Three-colour
// fits with transparent texels, which are few, take the closer search whatever their range,
// refining every kept split (other three-colour fits gain too little from it). DXT3 and DXT5
// colour blocks never try three colours, which leaves the time for that search on every block,
// refining every kept split.
constexpr int kThreeColourRange = 96;
constexpr int kInnerRange = 32;
// Which blocks take the closer search, and which of their kept splits it refines: those that
// score within a factor of the best one. Blocks of a smaller range, from another, refine those of
// their few kept splits that score within another factor.
// DXT1's wide blocks then also take the moves of moveWideEndpoints where their error is above a
// share of the texels' spread about their mean (below it they seldom gained), and then the nudge
// of several channels, which finds more from where those moves leave the endpoints; those whose
// error stays above a larger share then try a fit that starts from a pair of their colours.
struct CloserSearch {
  int fromRange;
  float refinedWithin;
  int fewFromRange;
  float fewRefinedWithin;
  bool wideMoves;
};
constexpr CloserSearch kDxt1Search = {48, 1.2f, 9, 1.05f, true};
constexpr CloserSearch kEveryBlockSearch = {0, 1e30f, 256, 0.0f, false};
constexpr CloserSearch kNoCloserSearch = {256, 0.0f, 256, 0.0f, false};  // no channel spans 256
constexpr float kWideMovesShare = 0.06f;  // at 0.04, 0.00005 dB more cost 1% more time
// Above this share of their spread, wide blocks also try a start from a pair of their colours
// (startFromColourPairs): 0.08 gained 0.0018 dB on real textures, 0.07 0.0020 for 2% more
// instructions.
constexpr float kPairStartShare = 0.07f;
static_assert((kEverySplitColours + 1) * (kEverySplitColours + 2) * (kEverySplitColours + 3) / 6 <=
              kMostChunks * kLanes);
static_assert(3 + 2 + 1 <= kMostChunks, "near, inner and gap splits");

// Blocks whose fit stays far from their colours' spread about its mean: a few clusters off the
// principal axis, where the splits along it start the refits badly. A pair of the colours
// themselves, on the grid, one from the high end along the axis and one from the low end, as the
// endpoints of four colours often starts a better fit. The pairs are rated sixteen side by side
// in 16-bit lanes, on colours and palettes halved so that a texel's squared distance fits (a
// rating only: the best pair is scored exactly); it is refitted and nudged, and kept where it
// ends better. Pairs that start more than a tenth worse than best seldom end better. Five colours
// from one end and six from the other lost nothing against every pair on real textures, and fill
// two chunks of lanes.
constexpr int kPairEnds[2] = {5, 6};
constexpr float kPairStartsWithin = 1.1f;

// Out of line: inlined into fitColours, it cost every block there a share of a percent more.
__attribute__((noinline)) void startFromColourPairs(const ColourSet& set, const SortedColours& sorted,
                                                     Candidate& best) {
  constexpr int kShortLanes = 16;
  constexpr int kMostPairs = kPairEnds[0] * kPairEnds[1];
  static_assert(kMostPairs <= 2 * kShortLanes);
  const int n = sorted.n;
  const int highs = std::min((n + 2) / 3, kPairEnds[0]), lows = std::min((n + 2) / 3, kPairEnds[1]);
  std::uint16_t codes[16];
  for (int i = 0; i < highs; ++i) codes[i] = pack565At(set, sorted.texelOf[i]);
  for (int i = n - lows; i < n; ++i) codes[i] = pack565At(set, sorted.texelOf[i]);
  // The pairs' codes, the last chunk filled out with the last pair.
  std::uint16_t firsts[2 * kShortLanes], seconds[2 * kShortLanes];
  int pairs = 0;
  for (int a = 0; a < highs; ++a) {
    for (int b = n - lows; b < n; ++b) firsts[pairs] = codes[a], seconds[pairs++] = codes[b];
  }
  for (int k = pairs; k % kShortLanes; ++k) firsts[k] = firsts[pairs - 1], seconds[k] = seconds[pairs - 1];
  int halved[16][3], texels = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(set.packed[i] >> 48)) continue;
    for (int c = 0; c < 3; ++c) halved[texels][c] = static_cast<int>((set.packed[i] >> (16 * c)) & 0xFF) >> 1;
    ++texels;
  }
  int leastTotal = INT32_MAX, bestPair = 0;
  for (int first = 0; first < pairs; first += kShortLanes) {
    Shorts ends[2];
    std::memcpy(&ends[0], firsts + first, sizeof ends[0]);
    std::memcpy(&ends[1], seconds + first, sizeof ends[1]);
    Shorts palette[3][4];
    for (int c = 0; c < 3; ++c) {
      const Shorts a = expandCodes((ends[0] >> kShifts[c]) & splatShort(kTops[c]), kTops[c]);
      const Shorts b = expandCodes((ends[1] >> kShifts[c]) & splatShort(kTops[c]), kTops[c]);
      palette[c][0] = a >> 1, palette[c][1] = b >> 1;
      palette[c][2] = divide3(2 * a + b) >> 1, palette[c][3] = divide3(a + 2 * b) >> 1;
    }
    Shorts total = splatShort(0);
    for (int t = 0; t < texels; ++t) {
      Shorts nearest = splatShort(65535);
      for (int e = 0; e < 4; ++e) {
        const Shorts dr = splatShort(halved[t][0]) - palette[0][e], dg = splatShort(halved[t][1]) - palette[1][e],
                     db = splatShort(halved[t][2]) - palette[2][e];
        nearest = minShorts(nearest, dr * dr + dg * dg + db * db);
      }
      total = addSaturated(total, nearest);
    }
    for (int l = 0; l < kShortLanes && first + l < pairs; ++l) {
      if (total[l] < leastTotal) leastTotal = total[l], bestPair = first + l;
    }
  }
  Candidate start;
  score(set, firsts[bestPair], seconds[bestPair], true, start);
  if (start.error > kPairStartsWithin * best.error) return;
  for (int round = 0; round < 2; ++round) {
    const float before = start.error;
    refine(set, start);
    if (start.error == before) break;
  }
  nudgeAlongMoves(set, start);
  if (start.error < best.error) best = start;
}

// The best candidate in one mode, with the closer search where search says. Where the best
// rating of the near splits is worse than an error already reached (beat), the exact work is
// skipped and the error left at its maximum.
Candidate fitColours(const ColourSet& set, const SortedColours& sorted, bool fourColour, const CloserSearch& search,
                     float beat = 1e30f) {
  Candidate best;
  const bool wide = set.range >= search.fromRange;
  KeptSplits kept;
  if (sorted.n <= kEverySplitColours) {
    kept = rateEverySplit(sorted, fourColour);
  } else {
    RatedLanes rated[kMostChunks];
    const Split c = axisSplit(sorted, fourColour);
    int chunks = rateSplitsNear(sorted, fourColour, c, rated);
    if (fourColour && set.range <= kInnerRange) chunks += rateInnerSplits(sorted, rated + chunks);
    // Three colours gain from the gap splits only where transparent texels force them.
    if (fourColour || set.transparent) chunks += rateGapSplits(sorted, fourColour, rated + chunks);
    kept = keepBest(rated, chunks, wide ? KeptSplits::kKept : KeptSplits::kScored);
    if (kept.count > 0 && kept.error[0] > beat) return best;
  }
  // Wide blocks score every kept split on its own, as do middle-range ones their few; the best of
  // the first few starts the fit, as in other blocks.
  const bool middle = !wide && set.range >= search.fewFromRange;
  Candidate each[KeptSplits::kKept];
  if (wide || middle) {
    for (int at = 0; at < kept.count; ++at) {
      score(set, kept.c0[at], kept.c1[at], fourColour, each[at]);
      if (at < KeptSplits::kScored && each[at].error < best.error) best = each[at];
    }
  } else {
    scoreKept(set, fourColour, kept, best);
  }
  if (best.error == 1e30f) {
    // No split was usable: the two extreme colours as they are.
    score(set, pack565At(set, sorted.texelOf[0]), pack565At(set, sorted.texelOf[sorted.n - 1]), fourColour, best);
  }
  // A refit depends on the indices alone, so kept splits whose indices were refitted already
  // are not refitted again.
  Ints refitted[KeptSplits::kKept + 1][2];
  int refits = 0;
  auto firstRefit = [&](const Candidate& c) {
    for (int at = 0; at < refits; ++at) {
      if (laneBits(equal(refitted[at][0], c.indices[0]) & equal(refitted[at][1], c.indices[1])) == 0xFF) return false;
    }
    refitted[refits][0] = c.indices[0], refitted[refits][1] = c.indices[1];
    ++refits;
    return true;
  };
  if (wide || middle) firstRefit(best);
  refine(set, best);
  if (wide || middle) {
    // Refining only the best split's endpoints misses better ones that another kept split leads
    // to; those that start close enough are refined too.
    const float within = wide ? search.refinedWithin : search.fewRefinedWithin;
    float least = best.error;
    for (int at = 0; at < kept.count; ++at) least = std::min(least, each[at].error);
    for (int at = 0; at < kept.count; ++at) {
      if (each[at].error <= within * least && firstRefit(each[at])) refine(set, each[at]);
      if (each[at].error < best.error) best = each[at];
    }
    if (wide) nudgeEndpoints(set, best);
    if (wide && search.wideMoves) {
      const int n = sorted.n;
      const float spread = sorted.squares - (sorted.sr[n] * sorted.sr[n] + sorted.sg[n] * sorted.sg[n] +
                                             sorted.sb[n] * sorted.sb[n]) / sorted.w[n];
      if (best.error > kWideMovesShare * spread) {
        moveWideEndpoints(set, best);
        nudgeAlongMoves(set, best);
      }
      if (fourColour && best.error >= kPairStartShare * spread) startFromColourPairs(set, sorted, best);
    }
  }
  return best;
}

// One colour for every texel, from the tables.
void singleColourFit(const ColourSet& set, bool fourColour, Candidate& best) {
  const Tables& t = tables();
  const Rgb& c = set.first;
  const auto& r = fourColour ? t.third5[c.r] : t.half5[c.r];
  const auto& g = fourColour ? t.third6[c.g] : t.half6[c.g];
  const auto& b = fourColour ? t.third5[c.b] : t.half5[c.b];
  score(set, pack565(r.first, g.first, b.first), pack565(r.second, g.second, b.second), fourColour, best);
}

// Blocks whose colours all lie within a few steps of each other in every channel: least-squares
// endpoints snapped to the grid land several steps off, while one palette entry for every texel,
// each channel's pair of codes taken from the one-colour tables for the value that fits that
// channel best, comes within a step.
constexpr int kNearFlatRange = 8;

void nearFlatFit(const ColourSet& set, bool fourColour, Candidate& best) {
  if (set.range > kNearFlatRange) return;
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  std::uint64_t total = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(set.packed[i] >> 48)) continue;
    total += set.packed[i];
    for (int c = 0; c < 3; ++c) {
      const int v = static_cast<int>((set.packed[i] >> (16 * c)) & 0xFFFF);
      low[c] = std::min(low[c], v), high[c] = std::max(high[c], v), squares[c] += v * v;
    }
  }
  const Tables& t = tables();
  const int n = static_cast<int>(total >> 48);
  int codes0 = 0, codes1 = 0;
  for (int c = 0; c < 3; ++c) {
    const bool six = c == 1;
    const auto& table = fourColour ? (six ? t.third6 : t.third5) : (six ? t.half6 : t.half5);
    const int sum = static_cast<int>((total >> (16 * c)) & 0xFFFF);
    int bestError = INT32_MAX;
    Tables::Pair chosen;
    for (int v = low[c]; v <= high[c]; ++v) {
      const Tables::Pair& pair = table[v];
      const int a = six ? expand6(pair.first) : expand5(pair.first);
      const int b = six ? expand6(pair.second) : expand5(pair.second);
      const int value = fourColour ? divide3(2 * a + b) : (a + b) >> 1;
      const int error = n * value * value - 2 * value * sum + squares[c];
      if (error < bestError) bestError = error, chosen = pair;
    }
    const int shift = c == 0 ? 11 : c == 1 ? 5 : 0;
    codes0 |= chosen.first << shift;
    codes1 |= chosen.second << shift;
  }
  score(set, static_cast<std::uint16_t>(codes0), static_cast<std::uint16_t>(codes1), fourColour, best);
}

void writeColourBlock(const ColourSet& set, Candidate chosen, bool dxt1, std::uint8_t* block) {
  // The indices change as a whole group of lanes: flipped (0<->1, 2<->3) where the endpoints
  // swap, or only 0<->1 in three colours, where 2 stays the half and 3 transparent.
  Ints flip = splat(0), keep = splat(-1);
  const bool threeFlip = !chosen.fourColour && chosen.c0 > chosen.c1;
  if (chosen.fourColour && chosen.c0 < chosen.c1) {
    std::swap(chosen.c0, chosen.c1);
    flip = splat(1);
  } else if (chosen.fourColour && chosen.c0 == chosen.c1 && dxt1) {
    // Equal endpoints decode as three colours in DXT1; every entry but 3 is then the one colour.
    keep = splat(0);
  } else if (threeFlip) {
    std::swap(chosen.c0, chosen.c1);
  }
  Ints indices[2];
  for (int group = 0; group < 2; ++group) {
    Ints index = select(less(0.0f, set.w[group]), chosen.indices[group], splat(0));
    index = select(inMask(set.transparent, group), splat(3), index);
    if (threeFlip) flip = (index >> 1) ^ 1;
    indices[group] = (index ^ flip) & keep;
  }
  // Each lane holds texel l at bit 0 and texel 8 + l at bit 16; shifted to their 2-bit fields.
  constexpr Ints kFieldShifts = {0, 2, 4, 6, 8, 10, 12, 14};
  const Ints fields = (indices[0] | indices[1] << 16) << kFieldShifts;
  std::uint32_t bits = 0;
  for (int lane = 0; lane < kLanes; ++lane) bits |= static_cast<std::uint32_t>(fields[lane]);
  block[0] = static_cast<std::uint8_t>(chosen.c0);
  block[1] = static_cast<std::uint8_t>(chosen.c0 >> 8);
  block[2] = static_cast<std::uint8_t>(chosen.c1);
  block[3] = static_cast<std::uint8_t>(chosen.c1 >> 8);
  for (int row = 0; row < 4; ++row) block[4 + row] = static_cast<std::uint8_t>(bits >> (8 * row));
}

void encodeColourBlock(const std::uint8_t rgba[64], unsigned mask, bool dxt1, std::uint8_t* block) {
  ColourSet set = gatherColours(rgba, mask, dxt1);
  if (set.texels == 0) {
    // Every texel transparent: three-colour mode, all entry 3.
    std::memset(block, 0, 4);
    std::memset(block + 4, 0xFF, 4);
    return;
  }
  Candidate chosen;
  if (set.oneColour) {
    if (!set.transparent) singleColourFit(set, true, chosen);
    if (dxt1 && chosen.error > 0) singleColourFit(set, false, chosen);
  } else {
    set.range = channelRange(set);
    SortedColours sorted = sortColours(set, principalAxis(set));
    if (!set.transparent) {
      chosen = fitColours(set, sorted, true, dxt1 ? kDxt1Search : kEveryBlockSearch);
      nearFlatFit(set, true, chosen);
      // The blocks that the closer search does not nudge: in DXT1, those of a small or middle
      // range (DXT3 and DXT5 nudge every block).
      if (dxt1 && set.range < kDxt1Search.fromRange) {
        // Near-flat blocks gained too little from the last eight moves for their time.
        nudgeAlongMoves(set, chosen, set.range > kNearFlatRange ? kMoveCount : kMoveCount - kMovesEach);
      }
    }
    // Three colours are a must with transparent texels, and a chance for other blocks of few
    // colours, or of far-apart ones, that are not exact yet: a half between two endpoints may hit
    // what no third can.
    if (dxt1 && (set.transparent ||
                 (chosen.error > 0 && (sorted.n <= kEverySplitColours || set.range >= kThreeColourRange)))) {
      Candidate three =
          fitColours(set, sorted, false, set.transparent ? kEveryBlockSearch : kNoCloserSearch, chosen.error);
      nearFlatFit(set, false, three);
      if (three.error < chosen.error) chosen = three;
    } else if (dxt1 && chosen.error > 0 && set.range <= kNearFlatRange) {
      // Near-flat blocks of more colours: one entry for every texel, which the half may bring
      // nearer than any third, costs little; the full three-colour fit gained them almost nothing
      // more.
      Candidate three;
      nearFlatFit(set, false, three);
      if (three.error < chosen.error) chosen = three;
    }
  }
  writeColourBlock(set, chosen, dxt1, block);
}

// DXT5 alpha: two endpoints and 3-bit indices. With a0 > a1 the entries step evenly from a0 to
// a1; otherwise four steps between them, then 0 and 255.
void alphaPalette(int a0, int a1, int palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) palette[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) palette[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

// The error of two endpoints over the texels in the image, each taking its nearest entry; the
// indices of texels outside it are 0.
int scoreAlpha(const Ints alphas[2], const Ints inImage[2], int a0, int a1, Ints indices[2]) {
  int palette[8];
  alphaPalette(a0, a1, palette);
  Ints total = splat(0);
  for (int group = 0; group < 2; ++group) {
    Ints d = alphas[group] - splat(palette[0]);
    Ints nearest = d * d, entry = splat(0);
    for (int e = 1; e < 8; ++e) {
      d = alphas[group] - splat(palette[e]);
      const Ints distance = d * d, closer = less(distance, nearest);
      entry = select(closer, splat(e), entry);
      nearest = select(closer, distance, nearest);
    }
    total += inImage[group] & nearest;
    indices[group] = inImage[group] & entry;
  }
  int error = 0;
  for (int lane = 0; lane < kLanes; ++lane) error += total[lane];
  return error;
}

void encodeDxt5Alpha(const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  int low = 255, high = 0, innerLow = 255, innerHigh = 0;
  for (int i = 0; i < 16; ++i) {
    const int value = rgba[4 * i + 3];
    if (!(mask & (1u << i))) continue;
    low = std::min(low, value);
    high = std::max(high, value);
    if (value != 0 && value != 255) {
      innerLow = std::min(innerLow, value);
      innerHigh = std::max(innerHigh, value);
    }
  }
  // The alphas as lanes, shifted out of the texels' words rather than stored one by one.
  std::uint32_t words[16];
  Ints alphas[2], inImage[2];
  texelWords(rgba, words, alphas);
  for (int group = 0; group < 2; ++group) {
    alphas[group] = (alphas[group] >> 24) & 0xFF;
    inImage[group] = inMask(mask, group);
  }
  int bestA0 = low, bestA1 = low, bestError = INT32_MAX;
  Ints indices[2], bestIndices[2] = {splat(0), splat(0)};
  auto tryPair = [&](int a0, int a1) {
    int error = scoreAlpha(alphas, inImage, a0, a1, indices);
    if (error < bestError) {
      bestError = error, bestA0 = a0, bestA1 = a1;
      bestIndices[0] = indices[0], bestIndices[1] = indices[1];
    }
  };
  if (low == high) {
    tryPair(low, low);
  } else {
    // Eight steps between the extremes, pulled in by a little where that helps.
    for (int in0 = 0; in0 <= 2; ++in0) {
      for (int in1 = 0; in1 <= 2; ++in1) {
        if (high - in0 > low + in1) tryPair(high - in0, low + in1);
      }
    }
    // Six steps between the inner values, with 0 and 255 exact.
    if (innerLow <= innerHigh) tryPair(innerLow, innerHigh);
    // Eight steps reaching past the extremes by up to six, for smooth runs of values: the inner
    // entries then fall nearer the values than with the extremes as endpoints.
    for (int out0 = 0; out0 <= 6 && bestError > 0; out0 += 2) {
      for (int out1 = 0; out1 <= 6; out1 += 2) {
        const int a0 = std::min(255, high + out0), a1 = std::max(0, low - out1);
        if (out0 + out1 > 0 && a0 > a1 && (a0 != high || a1 != low)) tryPair(a0, a1);
      }
    }
  }
  block[0] = static_cast<std::uint8_t>(bestA0);
  block[1] = static_cast<std::uint8_t>(bestA1);
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint64_t(bestIndices[i / kLanes][i % kLanes]) << (3 * i);
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// DXT3 alpha: 4 bits a texel, the nearest of the sixteen steps.
void encodeDxt3Alpha(const std::uint8_t rgba[64], std::uint8_t* block) {
  for (int i = 0; i < 8; ++i) {
    int low = (rgba[8 * i + 3] + 8) / 17, high = (rgba[8 * i + 7] + 8) / 17;
    block[i] = static_cast<std::uint8_t>(low | (high << 4));
  }
}

// Textures repeat blocks (tiles, patterns, flat areas), mostly far apart: each thread keeps the
// bytes of the blocks it encoded last, in slots by a hash of their pixels. A block's bytes depend
// on its pixels, mask and format alone, so the copy of a repeat is what encoding it again gives,
// on any thread after any other blocks. (1024 slots saved 95% of the time that 4096 did.) Each
// slot's hash lies apart from its block, in a table small enough to stay in the nearest cache,
// which most blocks, not repeats, look at alone.
struct CachedBlock {
  std::uint8_t rgba[64];
  std::uint32_t mask;
  std::uint32_t kind;  // 1, 3 or 5 for DXT1, DXT3, DXT5
  std::uint8_t block[16];
};
constexpr int kCachedBlockBits = 10;
struct BlockCache {
  std::uint64_t hashes[1 << kCachedBlockBits];  // odd, or 0 in a slot never filled
  CachedBlock blocks[1 << kCachedBlockBits];
};
thread_local BlockCache blockCache;

// A hash of a block, odd, its top bits the slot. The pixels are read in the quarters that the
// gathering of blocks stores, which the loads can then take straight from the stores.
std::uint64_t blockHash(const std::uint8_t rgba[64], unsigned mask, std::uint32_t kind) {
  typedef std::uint32_t Words __attribute__((vector_size(16)));
  typedef std::uint64_t Pair __attribute__((vector_size(16)));
  Words rows[4];
  std::memcpy(rows, rgba, sizeof rows);
  // Each row's words turned by their own number of bits, so that rows which change places change
  // the hash.
  auto turned = [](Words v, int bits) { return v << bits | v >> (32 - bits); };
  const Pair mixed = bitsAs<Pair>(rows[0] ^ turned(rows[1], 7) ^ turned(rows[2], 13) ^ turned(rows[3], 22));
  return (mixed[0] * 0x9E3779B97F4A7C15 ^ mixed[1] * 0xC2B2AE3D27D4EB4F ^
          (std::uint64_t{mask} << 8 | kind) * 0x165667B19E3779F9) | 1;
}

}  // namespace

void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  const std::uint32_t kind = format == D3DFMT_DXT3 ? 3 : format == D3DFMT_DXT5 ? 5 : 1;
  const std::size_t bytes = kind == 1 ? 8 : 16;
  const std::uint64_t hash = blockHash(rgba, mask, kind);
  const std::size_t at = hash >> (64 - kCachedBlockBits);
  CachedBlock& slot = blockCache.blocks[at];
  if (blockCache.hashes[at] == hash && slot.kind == kind && slot.mask == mask &&
      std::memcmp(slot.rgba, rgba, sizeof slot.rgba) == 0) {
    std::memcpy(block, slot.block, bytes);
    return;
  }
  switch (kind) {
    case 3:
      encodeDxt3Alpha(rgba, block);
      encodeColourBlock(rgba, mask, false, block + 8);
      break;
    case 5:
      encodeDxt5Alpha(rgba, mask, block);
      encodeColourBlock(rgba, mask, false, block + 8);
      break;
    default: encodeColourBlock(rgba, mask, true, block); break;
  }
  blockCache.hashes[at] = hash;
  std::memcpy(slot.rgba, rgba, sizeof slot.rgba);
  slot.mask = mask;
  slot.kind = kind;
  std::memcpy(slot.block, block, bytes);
}

}  // namespace S3TC_ENCODER_COPY
