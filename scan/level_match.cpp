// What -scan and -check measure on a container's bytes. The sums over chunks of pixels, the hot
// loop of every match, are compiled once for each instruction set that the dispatch picks from,
// each copy in its own namespace; the rest once, with the dispatch.

#include "scan/level_match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "formats/texture_type.h"
#include "gfx/texture_service.h"
#include "gfx/s3tc.h"
#include "gfx/mipmap.h"
#include "platform/cpu.h"
#include "table/entry.h"

#ifndef LEVEL_MATCH_COPY
#define LEVEL_MATCH_COPY level_match_baseline
#define LEVEL_MATCH_DISPATCH
#endif

// The vector code below loads and stores RGBA pixels as little-endian words, as the machine holds
// them.
static_assert(std::endian::native == std::endian::little, "pixels are loaded as the machine holds them");

namespace {

// Where a picture's channels lie in each pixel's four bytes: decoded pictures hold RGBA, raw
// levels read where they lie the container's order.
constexpr RawChannels kRgba{0, 1, 2, 3};
constexpr RawChannels kArgbChannels{2, 1, 0, 3}, kRagbChannels{3, 0, 1, 2};

}  // namespace

namespace LEVEL_MATCH_COPY {

namespace {

// The sums of MatchSums that its chunks of eight pixels add, started from zero.
struct ChunkSums : MatchTotals {
  // Chunks of eight pixels, their channels where c and otherC say: chunk k of half at
  // half + 32 * k against the one of another picture at other + otherStride * k. A channel to each vector of 16-bit lanes, so that every
  // product is one 16-bit multiply: none passes 255 * 255. Squares and products are added in
  // 32-bit lanes and brightness in 16-bit ones, neither of which can overflow over a run, then
  // into the 64-bit sums.
  template <RawChannels c, RawChannels otherC>
  void addChunks(const std::uint8_t* half, const std::uint8_t* other, std::size_t otherStride, std::size_t chunks) {
    // 255 a step in a 16-bit lane: at most 257 steps.
    constexpr std::size_t kRun = 256;
    for (std::size_t first = 0; first < chunks; first += kRun) {
      const std::size_t run = std::min(kRun, chunks - first);
      const std::uint8_t* p = half + 32 * first;
      const std::uint8_t* q = other + otherStride * first;
#if defined(__SSE2__)
      // Most runs show no transparent pixel in either picture, whose channels need no weighting.
      if (opaqueRun<c.alpha, otherC.alpha>(p, q, otherStride, run)) addRun<true, c, otherC>(p, q, otherStride, run);
      else addRun<false, c, otherC>(p, q, otherStride, run);
#else
      // The lanes hold the pixels in another order, the same for both pictures, which the sums
      // do not see.
      Words squaredSum{}, sxxSum{}, syySum{}, sxySum{};
      Lanes sxSum{}, sySum{};
      for (std::size_t k = 0; k < run; ++k, p += 32, q += otherStride) {
        const Channels x = weightedChannels<c>(p), y = weightedChannels<otherC>(q);
        const Lanes red = x.red - y.red, green = x.green - y.green, blue = x.blue - y.blue;
        squaredSum += pairSums(red * red) + pairSums(green * green) + pairSums(blue * blue);
        const Lanes lx = lumaLanes(x), ly = lumaLanes(y);
        sxSum += lx, sySum += ly;
        sxxSum += pairSums(lx * lx), syySum += pairSums(ly * ly), sxySum += pairSums(lx * ly);
      }
      const Words sxWords = pairSums(sxSum), syWords = pairSums(sySum);
      for (int lane = 0; lane < 4; ++lane) {
        squared += squaredSum[lane], sx += sxWords[lane], sy += syWords[lane];
        sxx += sxxSum[lane], syy += syySum[lane], sxy += sxySum[lane];
      }
#endif
    }
  }

#if defined(__SSE2__)
  // Eight pixels' channels (where c says), weighted by their alpha (unless opaque says that all
  // are opaque), and their brightness, in 16-bit lanes in the pixels' order.
  struct Eight {
    __m128i red, green, blue, luma;
  };
  template <bool opaque, RawChannels c>
  static Eight eightOf(const std::uint8_t* pixels) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    // Bytes 0 and 2, 1 and 3, of each pixel in a 16-bit lane: the bytes of the even and the odd
    // places packed.
    const __m128i evenBytes = _mm_packus_epi16(_mm_and_si128(first, lowByte), _mm_and_si128(second, lowByte));
    const __m128i oddBytes = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
    const __m128i bytes[4] = {_mm_and_si128(evenBytes, lowByte), _mm_and_si128(oddBytes, lowByte),
                              _mm_srli_epi16(evenBytes, 8), _mm_srli_epi16(oddBytes, 8)};
    Eight eight;
    eight.red = bytes[c.red];
    eight.green = bytes[c.green];
    eight.blue = bytes[c.blue];
    if constexpr (!opaque) {
      const __m128i alpha = bytes[c.alpha];
      eight.red = weightedLanes(eight.red, alpha);
      eight.green = weightedLanes(eight.green, alpha);
      eight.blue = weightedLanes(eight.blue, alpha);
    }
    // lumaOf: the weighted sum is at most 255 * 256 and fits 16 bits.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(eight.red, _mm_set1_epi16(kLumaRed)),
                                                    _mm_mullo_epi16(eight.green, _mm_set1_epi16(kLumaGreen))),
                                      _mm_mullo_epi16(eight.blue, _mm_set1_epi16(kLumaBlue)));
    eight.luma = _mm_srli_epi16(sum, 8);
    return eight;
  }

  // True when every pixel of chunks chunks (as addChunks reads them) of both pictures has alpha
  // 255, which lies in byte alphaA of a's pixels and alphaB of b's.
  template <int alphaA, int alphaB>
  static bool opaqueRun(const std::uint8_t* a, const std::uint8_t* b, std::size_t bStride, std::size_t chunks) {
    __m128i allA = _mm_set1_epi32(-1), allB = allA;
    for (std::size_t k = 0; k < chunks; ++k, a += 32, b += bStride) {
      const __m128i fromA = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)));
      const __m128i fromB = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
      if constexpr (alphaA == alphaB) {
        allA = _mm_and_si128(allA, _mm_and_si128(fromA, fromB));
      } else {
        allA = _mm_and_si128(allA, fromA), allB = _mm_and_si128(allB, fromB);
      }
    }
    // Every byte but the alpha ones set.
    const __m128i alphaOnes =
        _mm_and_si128(_mm_or_si128(allA, _mm_set1_epi32(static_cast<int>(~(0xFFu << (8 * alphaA))))),
                      _mm_or_si128(allB, _mm_set1_epi32(static_cast<int>(~(0xFFu << (8 * alphaB))))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(alphaOnes, _mm_set1_epi32(-1))) == 0xFFFF;
  }

  // A run of chunks (no more than 256) as addChunks reads them. Each square or product and its
  // neighbour's in one multiply-add of 16-bit lanes into a 32-bit one: differences of weighted
  // channels lie within -255..255 and brightness within 0..255, so the signed multiply takes
  // them as they are.
  template <bool opaque, RawChannels c, RawChannels otherC>
  void addRun(const std::uint8_t* half, const std::uint8_t* other, std::size_t otherStride, std::size_t chunks) {
#if defined(__AVX2__)
    // Two chunks a step, then an odd last one as below.
    addPairs<opaque, c, otherC>(half, other, otherStride, chunks / 2);
    half += 32 * (chunks & ~std::size_t{1}), other += otherStride * (chunks & ~std::size_t{1});
    chunks %= 2;
#endif
    __m128i squaredSum = _mm_setzero_si128(), sxxSum = squaredSum, syySum = squaredSum, sxySum = squaredSum;
    __m128i sxSum = squaredSum, sySum = squaredSum;
    for (std::size_t k = 0; k < chunks; ++k, half += 32, other += otherStride) {
      const Eight p = eightOf<opaque, c>(half), q = eightOf<opaque, otherC>(other);
      const __m128i red = _mm_sub_epi16(p.red, q.red), green = _mm_sub_epi16(p.green, q.green);
      const __m128i blue = _mm_sub_epi16(p.blue, q.blue);
      squaredSum = _mm_add_epi32(squaredSum, _mm_add_epi32(_mm_madd_epi16(red, red), _mm_madd_epi16(green, green)));
      squaredSum = _mm_add_epi32(squaredSum, _mm_madd_epi16(blue, blue));
      sxSum = _mm_add_epi16(sxSum, p.luma), sySum = _mm_add_epi16(sySum, q.luma);
      sxxSum = _mm_add_epi32(sxxSum, _mm_madd_epi16(p.luma, p.luma));
      syySum = _mm_add_epi32(syySum, _mm_madd_epi16(q.luma, q.luma));
      sxySum = _mm_add_epi32(sxySum, _mm_madd_epi16(p.luma, q.luma));
    }
    // The 16-bit brightness sums, unsigned, widened before they are added.
    const __m128i zero = _mm_setzero_si128();
    sxSum = _mm_add_epi32(_mm_unpacklo_epi16(sxSum, zero), _mm_unpackhi_epi16(sxSum, zero));
    sySum = _mm_add_epi32(_mm_unpacklo_epi16(sySum, zero), _mm_unpackhi_epi16(sySum, zero));
    squared += laneTotal(squaredSum), sx += laneTotal(sxSum), sy += laneTotal(sySum);
    sxx += laneTotal(sxxSum), syy += laneTotal(syySum), sxy += laneTotal(sxySum);
  }

  // weighted in each lane: the product is below 2^16, and its high half times 0x8081 shifted
  // down 7 more divides it by 255 exactly.
  static __m128i weightedLanes(__m128i value, __m128i alpha) {
    const __m128i product = _mm_mullo_epi16(value, alpha);
    return _mm_srli_epi16(_mm_mulhi_epu16(product, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
  }

  // The four 32-bit lanes added.
  static std::int64_t laneTotal(__m128i words) {
    std::int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), words);
    return std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  }
#endif

#if defined(__AVX2__)
  // eightOf of two chunks, the one at pixels in the low 128-bit halves and the one at pixels +
  // stride in the high ones: AVX2 packs each half on its own, so each half holds what eightOf
  // gives.
  struct Sixteen {
    __m256i red, green, blue, luma;
  };
  template <bool opaque, RawChannels c>
  static Sixteen sixteenOf(const std::uint8_t* pixels, std::size_t stride) {
    const auto load = [](const std::uint8_t* low, const std::uint8_t* high) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    };
    const __m256i first = load(pixels, pixels + stride), second = load(pixels + 16, pixels + stride + 16);
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    const __m256i evenBytes =
        _mm256_packus_epi16(_mm256_and_si256(first, lowByte), _mm256_and_si256(second, lowByte));
    const __m256i oddBytes = _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
    const __m256i bytes[4] = {_mm256_and_si256(evenBytes, lowByte), _mm256_and_si256(oddBytes, lowByte),
                              _mm256_srli_epi16(evenBytes, 8), _mm256_srli_epi16(oddBytes, 8)};
    Sixteen sixteen;
    sixteen.red = bytes[c.red];
    sixteen.green = bytes[c.green];
    sixteen.blue = bytes[c.blue];
    if constexpr (!opaque) {
      const __m256i alpha = bytes[c.alpha];
      sixteen.red = weightedLanes(sixteen.red, alpha);
      sixteen.green = weightedLanes(sixteen.green, alpha);
      sixteen.blue = weightedLanes(sixteen.blue, alpha);
    }
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(sixteen.red, _mm256_set1_epi16(kLumaRed)),
                                                          _mm256_mullo_epi16(sixteen.green, _mm256_set1_epi16(kLumaGreen))),
                                         _mm256_mullo_epi16(sixteen.blue, _mm256_set1_epi16(kLumaBlue)));
    sixteen.luma = _mm256_srli_epi16(sum, 8);
    return sixteen;
  }

  // addRun's sums over pairs of chunks, two a step: at most 128 steps, so no lane overflows.
  template <bool opaque, RawChannels c, RawChannels otherC>
  void addPairs(const std::uint8_t* half, const std::uint8_t* other, std::size_t otherStride, std::size_t pairs) {
    __m256i squaredSum = _mm256_setzero_si256(), sxxSum = squaredSum, syySum = squaredSum, sxySum = squaredSum;
    __m256i sxSum = squaredSum, sySum = squaredSum;
    for (std::size_t k = 0; k < pairs; ++k, half += 64, other += 2 * otherStride) {
      const Sixteen p = sixteenOf<opaque, c>(half, 32), q = sixteenOf<opaque, otherC>(other, otherStride);
      const __m256i red = _mm256_sub_epi16(p.red, q.red), green = _mm256_sub_epi16(p.green, q.green);
      const __m256i blue = _mm256_sub_epi16(p.blue, q.blue);
      squaredSum = _mm256_add_epi32(squaredSum,
                                    _mm256_add_epi32(_mm256_madd_epi16(red, red), _mm256_madd_epi16(green, green)));
      squaredSum = _mm256_add_epi32(squaredSum, _mm256_madd_epi16(blue, blue));
      sxSum = _mm256_add_epi16(sxSum, p.luma), sySum = _mm256_add_epi16(sySum, q.luma);
      sxxSum = _mm256_add_epi32(sxxSum, _mm256_madd_epi16(p.luma, p.luma));
      syySum = _mm256_add_epi32(syySum, _mm256_madd_epi16(q.luma, q.luma));
      sxySum = _mm256_add_epi32(sxySum, _mm256_madd_epi16(p.luma, q.luma));
    }
    const __m256i zero = _mm256_setzero_si256();
    sxSum = _mm256_add_epi32(_mm256_unpacklo_epi16(sxSum, zero), _mm256_unpackhi_epi16(sxSum, zero));
    sySum = _mm256_add_epi32(_mm256_unpacklo_epi16(sySum, zero), _mm256_unpackhi_epi16(sySum, zero));
    squared += laneTotal(squaredSum), sx += laneTotal(sxSum), sy += laneTotal(sySum);
    sxx += laneTotal(sxxSum), syy += laneTotal(syySum), sxy += laneTotal(sxySum);
  }

  static __m256i weightedLanes(__m256i value, __m256i alpha) {
    const __m256i product = _mm256_mullo_epi16(value, alpha);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(product, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
  }

  // The eight 32-bit lanes added, each half's four in 64 bits.
  static std::int64_t laneTotal(__m256i words) {
    return laneTotal(_mm256_castsi256_si128(words)) + laneTotal(_mm256_extracti128_si256(words, 1));
  }
#endif

  typedef std::uint16_t Lanes __attribute__((vector_size(16)));
  typedef std::uint32_t Words __attribute__((vector_size(16)));

  struct Channels {
    Lanes red, green, blue;
  };

  // Eight pixels (their channels where c says), each channel weighted by their alpha.
  template <RawChannels c>
  static Channels weightedChannels(const std::uint8_t* pixels) {
    Lanes first, second;
    std::memcpy(&first, pixels, sizeof first);
    std::memcpy(&second, pixels + sizeof first, sizeof second);
    // Bytes 0 and 2, 1 and 3, in turn in the lanes of each half.
    const Words evenBytes0 = (Words)(first & 0xFF), oddBytes0 = (Words)(first >> 8);
    const Words evenBytes1 = (Words)(second & 0xFF), oddBytes1 = (Words)(second >> 8);
    // One byte of pixels 0 and 4, 1 and 5, ...: the low lane of a word from the first half,
    // the high one from the second.
    const Lanes bytes[4] = {(Lanes)((evenBytes0 & 0xFFFFu) | (evenBytes1 << 16)),
                            (Lanes)((oddBytes0 & 0xFFFFu) | (oddBytes1 << 16)),
                            (Lanes)((evenBytes0 >> 16) | (evenBytes1 & 0xFFFF0000u)),
                            (Lanes)((oddBytes0 >> 16) | (oddBytes1 & 0xFFFF0000u))};
    const Lanes alpha = bytes[c.alpha];
    return {weightedLane(bytes[c.red], alpha), weightedLane(bytes[c.green], alpha), weightedLane(bytes[c.blue], alpha)};
  }

  // weighted in each lane: a division of lanes by a constant is a multiply and a shift.
  static Lanes weightedLane(Lanes value, Lanes alpha) { return value * alpha / 255; }

  // Each two neighbouring lanes added, in 32 bits.
  static Words pairSums(Lanes lanes) { return ((Words)lanes & 0xFFFFu) + ((Words)lanes >> 16); }

  // lumaOf in each lane: the weighted sum is at most 255 * 256 and fits 16 bits.
  static Lanes lumaLanes(const Channels& c) { return (c.red * kLumaRed + c.green * kLumaGreen + c.blue * kLumaBlue) >> 8; }
};

template <RawChannels c, RawChannels otherC>
void addChunksOf(const std::uint8_t* half, const std::uint8_t* other, std::size_t otherStride, std::size_t chunks,
                 MatchTotals& totals) {
  ChunkSums sums;
  sums.addChunks<c, otherC>(half, other, otherStride, chunks);
  totals.squared += sums.squared, totals.sx += sums.sx, totals.sy += sums.sy;
  totals.sxx += sums.sxx, totals.syy += sums.syy, totals.sxy += sums.sxy;
}

}  // namespace

void addMatchChunks(MatchChannels channels, const std::uint8_t* half, const std::uint8_t* other,
                    std::size_t otherStride, std::size_t chunks, MatchTotals& totals) {
  switch (channels) {
    case MatchChannels::kRgba: return addChunksOf<kRgba, kRgba>(half, other, otherStride, chunks, totals);
    case MatchChannels::kRgbaWithArgb: return addChunksOf<kRgba, kArgbChannels>(half, other, otherStride, chunks, totals);
    case MatchChannels::kRgbaWithRagb: return addChunksOf<kRgba, kRagbChannels>(half, other, otherStride, chunks, totals);
    case MatchChannels::kArgb: return addChunksOf<kArgbChannels, kArgbChannels>(half, other, otherStride, chunks, totals);
    case MatchChannels::kRagb: return addChunksOf<kRagbChannels, kRagbChannels>(half, other, otherStride, chunks, totals);
  }
}

}  // namespace LEVEL_MATCH_COPY

#ifdef LEVEL_MATCH_DISPATCH

void addMatchChunks(MatchChannels channels, const std::uint8_t* half, const std::uint8_t* other,
                    std::size_t otherStride, std::size_t chunks, MatchTotals& totals) {
  if (avx2CopiesRun()) return level_match_avx2::addMatchChunks(channels, half, other, otherStride, chunks, totals);
  level_match_baseline::addMatchChunks(channels, half, other, otherStride, chunks, totals);
}

std::uint64_t containerLevelBytes(std::int32_t type, std::uint32_t width, std::uint32_t height) {
  return isRawType(type) ? rawLevelByteSize(width, height) : levelByteSize(type, width, height);
}

std::uint64_t levelUnitBytes(std::int32_t type) {
  return isRawType(type) ? 4 : blockBytesOf(textureFormatOf(type));
}

std::uint64_t levelRowBytes(std::int32_t type, std::uint32_t width) {
  return isRawType(type) ? 4ull * width : (width + 3) / 4 * levelUnitBytes(type);
}

bool levelFits(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width, std::uint32_t height,
               std::int64_t offset) {
  const std::uint64_t size = containerLevelBytes(type, width, height);
  return offset >= 0 && size > 0 && static_cast<std::uint64_t>(offset) <= data.size() &&
         size <= data.size() - static_cast<std::uint64_t>(offset);
}

RawChannels rawChannelsOf(std::int32_t type) { return type == kTypeRagb ? kRagbChannels : kArgbChannels; }

namespace {

// readContainerLevel into image, every pixel written, its buffer kept when it is large enough.
void readContainerLevelInto(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                            std::uint32_t height, std::uint64_t offset, Image& image) {
  if (!isRawType(type)) {
    D3DFORMAT format = textureFormatOf(type);
    std::uint64_t size = s3tcLevelBytes(format, width, height);
    if (offset + size <= data.size()) return decodeLevelInto(format, data.subspan(offset, size), width, height, image);
    // A level whose last blocks would pass the end (a size that is no multiple of 4): decode a
    // copy padded with zeros.
    Bytes padded(size, 0);
    for (std::uint64_t i = 0; i < size && offset + i < data.size(); ++i) padded[i] = data[offset + i];
    return decodeLevelInto(format, padded, width, height, image);
  }
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  const std::uint8_t* in = data.data() + offset;
  std::uint8_t* out = image.rgba.data();
  const std::size_t pixels = std::size_t{width} * height;
  // Four pixels at a time as little-endian words: ARGB's red and blue change places, RAGB's red
  // comes down from the top byte.
  typedef std::uint32_t Words __attribute__((vector_size(16)));
  const bool ragb = type == kTypeRagb;
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4, in += 16, out += 16) {
    Words words;
    std::memcpy(&words, in, sizeof words);
    words = ragb ? (words >> 24) | (words << 8)
                 : (words & 0xFF00FF00u) | ((words >> 16) & 0xFFu) | ((words & 0xFFu) << 16);
    std::memcpy(out, &words, sizeof words);
  }
  const RawChannels c = rawChannelsOf(type);
  for (; i < pixels; ++i, in += 4, out += 4) {
    out[0] = in[c.red];
    out[1] = in[c.green];
    out[2] = in[c.blue];
    out[3] = in[c.alpha];
  }
}

// readContainerLevelRows into image.
void readContainerLevelRowsInto(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                                std::uint64_t offset, std::uint32_t firstRow, std::uint32_t rows, Image& image) {
  const std::uint64_t rowsBefore = isRawType(type) ? firstRow : firstRow / 4;
  readContainerLevelInto(data, type, width, rows, offset + levelRowBytes(type, width) * rowsBefore, image);
}

}  // namespace

Image readContainerLevel(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                         std::uint32_t height, std::uint64_t offset) {
  Image image;
  readContainerLevelInto(data, type, width, height, offset, image);
  return image;
}

Image readContainerLevelRows(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                             std::uint64_t offset, std::uint32_t firstRow, std::uint32_t rows) {
  Image image;
  readContainerLevelRowsInto(data, type, width, offset, firstRow, rows, image);
  return image;
}

namespace {

// The sums matchWithHalf takes over the pixels, added to a band at a time. Every term is a whole
// number and every sum stays far below 2^53, so whole-number sums give the figures that sums of
// doubles did, without a conversion per term.
struct MatchSums : MatchTotals {
  std::size_t pixels = 0;

  void add(const Image& half, const Image& level) { addRows(half.rgba.data(), level, std::size_t{half.width} * half.height); }

  // The pixels of level against as many RGBA pixels from half.
  void addRows(const std::uint8_t* half, const Image& level, std::size_t count) {
    addPixels<kRgba, kRgba>(half, level.rgba.data(), count);
  }

  // count pixels from half against as many from other, their channels where c and otherC say:
  // eight at a time, then the rest one by one.
  template <RawChannels c, RawChannels otherC>
  void addPixels(const std::uint8_t* half, const std::uint8_t* other, std::size_t count) {
    addChunks<c, otherC>(half, other, 32, count / 8);
    for (std::size_t i = count / 8 * 8; i < count; ++i) {
      // Colours weighted by their alpha: transparent texels' colours are the encoder's to
      // choose (DXT1 makes them black), and only what shows must match.
      const std::uint8_t* p = half + 4 * i;
      const std::uint8_t* q = other + 4 * i;
      const std::int32_t red = weighted(p[c.red], p[c.alpha]), green = weighted(p[c.green], p[c.alpha]);
      const std::int32_t blue = weighted(p[c.blue], p[c.alpha]);
      const std::int32_t otherRed = weighted(q[otherC.red], q[otherC.alpha]);
      const std::int32_t otherGreen = weighted(q[otherC.green], q[otherC.alpha]);
      const std::int32_t otherBlue = weighted(q[otherC.blue], q[otherC.alpha]);
      squared += (red - otherRed) * (red - otherRed) + (green - otherGreen) * (green - otherGreen) +
                 (blue - otherBlue) * (blue - otherBlue);
      const std::int64_t x = lumaOf(red, green, blue), y = lumaOf(otherRed, otherGreen, otherBlue);
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    pixels += count % 8;
  }

  // Chunks of eight pixels, their channels where c and otherC say: chunk k of half at
  // half + 32 * k against the one of another picture at other + otherStride * k.
  template <RawChannels c = kRgba, RawChannels otherC = kRgba>
  void addChunks(const std::uint8_t* half, const std::uint8_t* other, std::size_t otherStride, std::size_t chunks) {
    addMatchChunks(matchChannelsOf(c, otherC), half, other, otherStride, chunks, *this);
    pixels += 8 * chunks;
  }

  static constexpr bool same(RawChannels a, RawChannels b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
  }
  static constexpr MatchChannels matchChannelsOf(RawChannels c, RawChannels otherC) {
    if (same(c, kRgba)) {
      return same(otherC, kRgba) ? MatchChannels::kRgba
             : same(otherC, kArgbChannels) ? MatchChannels::kRgbaWithArgb : MatchChannels::kRgbaWithRagb;
    }
    return same(c, kArgbChannels) ? MatchChannels::kArgb : MatchChannels::kRagb;
  }

  // A channel times alpha over 255, rounded down, in 16-bit numbers: the product fits them, and
  // adding a 256th of it and one before dropping the low byte divides by 255 exactly.
  static std::int32_t weighted(std::uint8_t value, std::uint8_t alpha) {
    const std::uint16_t product = static_cast<std::uint16_t>(value * alpha);
    return static_cast<std::uint16_t>(product + 1 + (product >> 8)) >> 8;
  }

  LevelMatch finish() const {
    LevelMatch match;
    const double squaredSum = static_cast<double>(squared), n = static_cast<double>(pixels);
    double mse = squaredSum / (3.0 * n);
    match.psnr = mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    const double x = static_cast<double>(sx), y = static_cast<double>(sy);
    double vx = static_cast<double>(sxx) - x * x / n, vy = static_cast<double>(syy) - y * y / n;
    double cxy = static_cast<double>(sxy) - x * y / n;
    // A copy with almost no variation says nothing: flat filler matches flat filler.
    match.flat = vx / n < kFlatVariance;
    if (!match.flat && vy > 0) match.r2 = cxy > 0 ? cxy * cxy / (vx * vy) : 0.0;
    return match;
  }
};

}  // namespace

LevelMatch matchWithHalf(const Image& half, const Image& level) {
  if (half.width != level.width || half.height != level.height || half.rgba.empty()) return LevelMatch{};
  MatchSums sums;
  sums.add(half, level);
  return sums.finish();
}

std::optional<LevelMatch> matchWithHalfAbove(std::span<const std::uint8_t> data, std::int32_t type, const Image& half,
                                             std::uint64_t offset, double psnrBar) {
  const std::uint32_t width = half.width, height = half.height;
  // A band is a row of blocks, or 16 rows of pixels; a side that does not split into them is
  // read whole.
  const std::uint32_t rows = isRawType(type) ? std::min(16u, height) : 4;
  if (half.rgba.empty() || height % rows != 0) {
    LevelMatch match = matchWithHalf(half, readContainerLevel(data, type, width, height, offset));
    if (match.psnr <= psnrBar) return std::nullopt;
    return match;
  }
  // PSNR above the bar means squared differences below this over the whole level.
  const double pixels = static_cast<double>(width) * height;
  const double mostSquared = 3.0 * pixels * 255.0 * 255.0 * std::pow(10.0, -psnrBar / 10.0);
  MatchSums sums;
  Image band;
  for (std::uint32_t y = 0; y < height; y += rows) {
    const std::uint8_t* halfRows = half.rgba.data() + std::size_t{y} * width * 4;
    const std::size_t count = std::size_t{width} * rows;
    // Raw pixels are read where they lie, in the container's order.
    const std::uint8_t* raw = data.data() + offset + std::size_t{y} * width * 4;
    if (type == kTypeArgb) {
      sums.addPixels<kRgba, kArgbChannels>(halfRows, raw, count);
    } else if (type == kTypeRagb) {
      sums.addPixels<kRgba, kRagbChannels>(halfRows, raw, count);
    } else {
      readContainerLevelRowsInto(data, type, width, offset, y, rows, band);
      sums.addRows(halfRows, band, count);
    }
    if (static_cast<double>(sums.squared) >= mostSquared) return std::nullopt;
  }
  LevelMatch match = sums.finish();
  if (match.psnr <= psnrBar) return std::nullopt;
  return match;
}

namespace {

// The 2x2 box means of a decoded block's 16 RGBA pixels (row by row), as halveImage makes them:
// the top two to top and the bottom two to bottom. Each channel of two pixels of a row in 16-bit
// lanes, added to the two below, then each pixel's sum to its neighbour's.
inline void halveBlock(const std::uint8_t* rgba, std::uint8_t* top, std::uint8_t* bottom) {
  typedef std::uint8_t EightBytes __attribute__((vector_size(8)));
  typedef std::uint16_t EightLanes __attribute__((vector_size(16)));
  for (int pair = 0; pair < 2; ++pair) {
    EightBytes upperLeft, upperRight, lowerLeft, lowerRight;
    std::memcpy(&upperLeft, rgba + 32 * pair, 8);
    std::memcpy(&upperRight, rgba + 32 * pair + 8, 8);
    std::memcpy(&lowerLeft, rgba + 32 * pair + 16, 8);
    std::memcpy(&lowerRight, rgba + 32 * pair + 24, 8);
    const EightLanes left = __builtin_convertvector(upperLeft, EightLanes) + __builtin_convertvector(lowerLeft, EightLanes);
    const EightLanes right =
        __builtin_convertvector(upperRight, EightLanes) + __builtin_convertvector(lowerRight, EightLanes);
    const EightLanes sums = __builtin_shufflevector(left, right, 0, 1, 2, 3, 8, 9, 10, 11) +
                            __builtin_shufflevector(left, right, 4, 5, 6, 7, 12, 13, 14, 15);
    const EightBytes means = __builtin_convertvector((sums + 2) >> 2, EightBytes);
    std::memcpy(pair == 0 ? top : bottom, &means, 8);
  }
}

// forEachHalvedBand with any callable; each band is read into the same two images, and the level
// above's rows halved into a third.
template <typename Visit>
void visitHalvedBands(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                      std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset, Visit&& visit) {
  const std::uint32_t width = std::max(1u, aboveWidth / 2), height = std::max(1u, aboveHeight / 2);
  // Rows of the level below per band: one row of blocks, or of pixels. Bands halve into whole
  // rows only when both levels' sides are even and whole rows of blocks.
  const std::uint32_t rows = isRawType(type) ? 1 : 4;
  if (aboveWidth < 2 || aboveWidth % 2 != 0 || aboveHeight % (2 * rows) != 0 || height % rows != 0 ||
      (!isRawType(type) && width % 4 != 0)) {
    visit(halveImage(readContainerLevel(data, type, aboveWidth, aboveHeight, aboveOffset)),
          readContainerLevel(data, type, width, height, offset));
    return;
  }
  Image above, half, level;
  for (std::uint32_t y = 0; y < height; y += rows) {
    readContainerLevelRowsInto(data, type, aboveWidth, aboveOffset, 2 * y, 2 * rows, above);
    halveImageInto(above, half);
    readContainerLevelRowsInto(data, type, width, offset, y, rows, level);
    visit(static_cast<const Image&>(half), static_cast<const Image&>(level));
  }
}

}  // namespace

void forEachHalvedBand(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                       std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset,
                       const std::function<void(const Image& half, const Image& level)>& visit) {
  visitHalvedBands(data, type, aboveWidth, aboveHeight, aboveOffset, offset, visit);
}

namespace {

// matchWithLevelAbove of raw levels whose sides halve into whole rows: the bytes of the level
// above halved where they lie (a box mean takes each byte on its own, whichever channel it
// holds), a band of rows at a time, against the level's own bytes, both in the container's order
// of channels, without reading either into a picture first.
template <RawChannels channels>
LevelMatch rawMatchWithLevelAbove(std::span<const std::uint8_t> data, std::uint32_t aboveWidth,
                                  std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset) {
  const std::uint32_t width = aboveWidth / 2, height = aboveHeight / 2;
  const std::size_t aboveRowBytes = std::size_t{aboveWidth} * 4, rowBytes = std::size_t{width} * 4;
  // Bands of some thousands of pixels: few are left over from whole chunks of eight.
  const std::uint32_t bandRows = std::clamp(4096u / width, 1u, height);
  // Every byte is written before it is read.
  const auto half = std::make_unique_for_overwrite<std::uint8_t[]>(bandRows * rowBytes);
  const std::uint8_t* above = data.data() + aboveOffset;
  const std::uint8_t* level = data.data() + offset;
  MatchSums sums;
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - y);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row0 = above + 2 * std::size_t{y + r} * aboveRowBytes;
      halvePixelRows(row0, row0 + aboveRowBytes, &half[r * rowBytes], width);
    }
    sums.addPixels<channels, channels>(half.get(), level + y * rowBytes, std::size_t{rows} * width);
  }
  return sums.finish();
}

}  // namespace

LevelMatch matchWithLevelAbove(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                               std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset) {
  if (isRawType(type) && aboveWidth >= 2 && aboveWidth % 2 == 0 && aboveHeight >= 2 && aboveHeight % 2 == 0) {
    return type == kTypeRagb ? rawMatchWithLevelAbove<kRagbChannels>(data, aboveWidth, aboveHeight, aboveOffset, offset)
                             : rawMatchWithLevelAbove<kArgbChannels>(data, aboveWidth, aboveHeight, aboveOffset, offset);
  }
  MatchSums sums;
  bool sameSize = true;
  visitHalvedBands(data, type, aboveWidth, aboveHeight, aboveOffset, offset, [&](const Image& half, const Image& level) {
    sameSize = sameSize && half.width == level.width && half.height == level.height && !half.rgba.empty();
    if (sameSize) sums.add(half, level);
  });
  return sameSize ? sums.finish() : LevelMatch{};
}

// The blocks of a stretch of the container decoded once, for S3TC levels of one type read from
// it at starts whole blocks apart: each such reading is the same blocks from another one on.
// Each block's 16 pixels are kept as its four 2x2 squares in turn (top left, top right, bottom
// left, bottom right), each square's pixels row by row: the square's order of the box means of
// the level above, so that a level's two rows of squares in a row of blocks pair, eight pixels
// at a time, with the means of two blocks side by side above.
struct DecodedStretch {
  std::int32_t type = 0;
  std::uint64_t begin = 0;  // the offset of the first block
  std::size_t blocks = 0;
  std::unique_ptr<std::uint8_t[]> pixels;  // each block's 16 pixels, RGBA, by squares
  std::unique_ptr<std::uint8_t[]> halves;  // each block's 2x2 box means, RGBA, row by row, as halveImage makes them
};

namespace {

constexpr std::size_t kMostDecodedBytes = 32u << 20;

// The stretch that holds the level of levelBlocks blocks of the type at offset, and its first
// block's place: one decoded for it, reaching some blocks before and after, when none does. When
// a new one would pass the bound of memory, the others are dropped first (one in use stays
// alive with its user).
std::pair<std::shared_ptr<const DecodedStretch>, std::size_t> stretchHolding(DecodedBlocks& decoded,
                                                                             std::span<const std::uint8_t> data,
                                                                             std::int32_t type, std::uint64_t offset,
                                                                             std::size_t levelBlocks) {
  const std::uint64_t unit = levelUnitBytes(type);
  for (const std::shared_ptr<const DecodedStretch>& stretch : decoded.stretches) {
    if (stretch->type != type || offset < stretch->begin || (offset - stretch->begin) % unit != 0) continue;
    const std::size_t first = static_cast<std::size_t>((offset - stretch->begin) / unit);
    if (first + levelBlocks <= stretch->blocks) return {stretch, first};
  }
  // Moves of up to a few units for small levels, and of many for the largest, which lie at the
  // top of long chains.
  const std::uint64_t reach = std::max<std::uint64_t>(8, 2 * static_cast<std::uint64_t>(std::sqrt(double(levelBlocks))));
  const std::uint64_t before = std::min(reach, offset / unit);
  auto stretch = std::make_shared<DecodedStretch>();
  stretch->type = type;
  stretch->begin = offset - before * unit;
  stretch->blocks = static_cast<std::size_t>(std::min<std::uint64_t>((data.size() - stretch->begin) / unit,
                                                                      before + levelBlocks + reach));
  const std::size_t size = stretch->blocks * 80;
  if (decoded.bytes + size > kMostDecodedBytes) decoded.stretches.clear(), decoded.bytes = 0;
  // Every byte is written below.
  stretch->pixels = std::make_unique_for_overwrite<std::uint8_t[]>(stretch->blocks * 64);
  stretch->halves = std::make_unique_for_overwrite<std::uint8_t[]>(stretch->blocks * 16);
  // Each block decoded row by row in its place, then its pixels put in squares there.
  decodeBlockRun(textureFormatOf(type), data.data() + stretch->begin, stretch->blocks, stretch->pixels.get());
  for (std::size_t j = 0; j < stretch->blocks; ++j) {
    std::uint8_t rgba[64];
    std::uint8_t* squares = &stretch->pixels[64 * j];
    std::memcpy(rgba, squares, 64);
    halveBlock(rgba, &stretch->halves[16 * j], &stretch->halves[16 * j + 8]);
    for (int q = 0; q < 4; ++q) {
      // Square q's two rows of two pixels.
      const std::uint8_t* a = rgba + 4 * (8 * (q / 2) + 2 * (q % 2));
      std::memcpy(squares + 16 * q, a, 8);
      std::memcpy(squares + 16 * q + 8, a + 16, 8);
    }
  }
  decoded.bytes += size;
  decoded.stretches.push_back(stretch);
  return {stretch, static_cast<std::size_t>(before)};
}

}  // namespace

LevelMatch matchWithLevelAbove(DecodedBlocks& decoded, std::span<const std::uint8_t> data, std::int32_t type,
                               std::uint32_t aboveWidth, std::uint32_t aboveHeight, std::uint64_t aboveOffset,
                               std::uint64_t offset) {
  if (isRawType(type) || aboveWidth % 8 != 0 || aboveHeight % 8 != 0) {
    return matchWithLevelAbove(data, type, aboveWidth, aboveHeight, aboveOffset, offset);
  }
  const std::uint32_t width = aboveWidth / 2, height = aboveHeight / 2;
  const std::uint32_t aboveAcross = aboveWidth / 4, across = width / 4;
  const auto [above, aboveFirst] =
      stretchHolding(decoded, data, type, aboveOffset, std::size_t{aboveAcross} * (aboveHeight / 4));
  const auto [level, levelFirst] = stretchHolding(decoded, data, type, offset, std::size_t{across} * (height / 4));
  // A row of blocks of the level at a time, its top squares and then its bottom ones, each block's
  // pair against the means of the two blocks above them in a row of blocks above.
  MatchSums sums;
  for (std::uint32_t row = 0; row < height / 4; ++row) {
    for (std::uint32_t half = 0; half < 2; ++half) {
      const std::uint8_t* means = &above->halves[16 * (aboveFirst + std::size_t{2 * row + half} * aboveAcross)];
      const std::uint8_t* squares = &level->pixels[64 * (levelFirst + std::size_t{row} * across) + 32 * half];
      sums.addChunks(means, squares, 64, across);
    }
  }
  return sums.finish();
}

double rowCoherence(const Image& level) {
  if (level.height < 2 || level.width < 2) return 0;
  const std::uint32_t halfRow = level.width / 2;
  double down = 0, along = 0;
  for (std::uint32_t y = 0; y + 1 < level.height; ++y) {
    for (std::uint32_t x = 0; x + halfRow < level.width; ++x) {
      const std::uint8_t* p = level.pixel(x, y);
      const std::uint8_t* below = level.pixel(x, y + 1);
      const std::uint8_t* right = level.pixel(x + halfRow, y);
      for (int c = 0; c < 4; ++c) {
        down += std::abs(p[c] - below[c]);
        along += std::abs(p[c] - right[c]);
      }
    }
  }
  if (along <= 0) return down <= 0 ? 1.0 : 0.0;
  return 1.0 - down / along;
}

#endif
