#include "gfx/s3tc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "formats/dds.h"
#include "gfx/s3tc_encoder.h"
#include "platform/cpu.h"

#ifndef S3TC_DECODE_COPY
#define S3TC_DECODE_COPY s3tc_decode_baseline
#define S3TC_DECODE_DISPATCH
#endif

// The decoder is compiled once for each instruction set that the dispatch picks from, each copy
// in its own namespace; the encoder's entry points and the rest once, with the dispatch.
namespace S3TC_DECODE_COPY {

namespace {

std::uint32_t blocksAcross(std::uint32_t size) { return (size + 3) / 4; }

// Eight 16-bit lanes.
typedef std::uint16_t Lanes __attribute__((vector_size(16)));

// A DXT5 block's eight alpha values: its two endpoints, then six between them, or four between
// them and 0 and 255 when the first endpoint is not above the second; rounded down. All eight in
// 16-bit lanes at once, both sets, the one wanted chosen by a mask: which one a block takes is no
// pattern that a branch could learn from a scan's readings at every offset.
inline Lanes dxt5AlphaValues(const std::uint8_t* block) {
  const Lanes zero = {}, alpha0 = zero + block[0], alpha1 = zero + block[1];
  // No weighted sum passes 7 * 255, and a division of lanes by a constant is a multiply.
  const Lanes sevenths =
      (alpha0 * Lanes{7, 0, 6, 5, 4, 3, 2, 1} + alpha1 * Lanes{0, 7, 1, 2, 3, 4, 5, 6}) / 7;
  const Lanes fifths =
      (alpha0 * Lanes{5, 0, 4, 3, 2, 1, 0, 0} + alpha1 * Lanes{0, 5, 1, 2, 3, 4, 0, 0}) / 5 |
      Lanes{0, 0, 0, 0, 0, 0, 0, 255};
  const Lanes five = (Lanes)(alpha0 <= alpha1);
  return (sevenths & ~five) | (fifths & five);
}

// DXT3's 4-bit alpha, two pixels a byte, the first in the low nibble: each byte's two pixels'
// alpha, widened, in the top byte of an RGBA word.
struct Dxt3AlphaWords {
  std::uint32_t pair[256][2];
};
constexpr Dxt3AlphaWords makeDxt3AlphaWords() {
  Dxt3AlphaWords words{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    words.pair[byte][0] = (byte & 0x0F) * 17 << 24;
    words.pair[byte][1] = (byte >> 4) * 17 << 24;
  }
  return words;
}
constexpr Dxt3AlphaWords kDxt3AlphaWords = makeDxt3AlphaWords();

// Four RGBA words, one row of a block (red in each word's low byte, stored little-endian: the
// vectors are stored as they are in memory).
typedef std::uint32_t RowWords __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "RGBA words are stored as the machine holds them");

// Sixteen byte lanes.
typedef std::uint8_t ByteLanes __attribute__((vector_size(16)));

// A colour block's four colours as RGBA words, from its endpoints a and b: the two endpoints
// widened, then the two thirds between them rounded down, or, for DXT1 with a not above b, their
// mean rounded down and transparent black; DXT1's others opaque, DXT3's and DXT5's alpha 0. Both
// endpoints' channels in 16-bit lanes at once, and both of DXT1's sets, the one wanted chosen by
// a mask: which one a block takes is no pattern that a branch could learn from a scan's readings
// at every offset.
inline RowWords colourWords(int a, int b, bool dxt1) {
  // Both endpoints in every word, then a's in the low half's lanes and b's in the high half's.
  const Lanes pairs = (Lanes)(RowWords{} + (std::uint32_t(a) | std::uint32_t(b) << 16));
  const Lanes endpoints = __builtin_shufflevector(pairs, pairs, 0, 0, 0, 0, 5, 5, 5, 5);
  // Each channel moved to the top of its lane, then its top bits repeated below: widen5 and
  // widen6.
  const Lanes top = endpoints * Lanes{1, 32, 2048, 0, 1, 32, 2048, 0} &
                    Lanes{0xF800, 0xFC00, 0xF800, 0, 0xF800, 0xFC00, 0xF800, 0};
  const Lanes five = {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0};
  const Lanes wide = (top >> 8) | ((top >> 13) & five) | ((top >> 14) & ~five);
  // The other endpoint in each lane.
  const Lanes other = __builtin_shufflevector(wide, wide, 4, 5, 6, 7, 0, 1, 2, 3);
  Lanes between = (wide + wide + other) / 3;
  // The endpoints' alpha, and the others': DXT1's colours are opaque but for the black, DXT3
  // and DXT5 put their own alpha there.
  Lanes endpointAlpha = {}, betweenAlpha = {};
  if (dxt1) {
    const Lanes three = Lanes{} + static_cast<std::uint16_t>(-static_cast<int>(a <= b));
    const Lanes mean = ((wide + other) >> 1) & Lanes{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0};
    between = (between & ~three) | (mean & three);
    endpointAlpha = Lanes{0, 0, 0, 255, 0, 0, 0, 255};
    betweenAlpha = endpointAlpha & ~(three & Lanes{0, 0, 0, 0, 0, 0, 0, 0xFFFF});
  }
  // The low bytes of the lanes: first, second, third and fourth colour.
  return (RowWords)__builtin_shufflevector((ByteLanes)(wide | endpointAlpha), (ByteLanes)(between | betweenAlpha), 0, 2,
                                           4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// A block's 16 pixels, row y of four to out + y * stride: the colour block's four colours (the two
// thirds rounded down; DXT1 with the first endpoint not above the second: their mean rounded
// down and transparent black), then DXT3's 4-bit alpha widened, or DXT5's eight (or six and 0
// and 255) alpha values, interpolated and rounded down. These are the values libsquish decodes.
// DXT1's and DXT3's rows are two pairs of pixels each, their colours looked up by the pair's
// four index bits in the sixteen pairs of the block's colours, and DXT3's alpha words added, 8
// bytes at a time. DXT5's four colours are chosen by masks of their index bits, a row's four
// lanes at once, and its alpha bytes then written over the zeros that its colours left there:
// its lookups of alpha values would wait behind the pairs' stores.
template <D3DFORMAT format>
void decodeBlockRows(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  constexpr bool dxt1 = format == D3DFMT_DXT1;
  const std::uint8_t* colour = dxt1 ? block : block + 8;
  const int a = colour[0] | (colour[1] << 8), b = colour[2] | (colour[3] << 8);
  const RowWords words = colourWords(a, b, dxt1);
#if defined(__AVX2__)
  // Two rows a step: each pixel's colour picked by its index in one permute of 32-bit lanes from
  // the four colours, held twice, so that the bit of the next pixel that the permute also reads
  // picks the same colour; DXT3's alpha worked out in the lanes, and DXT5's picked the same way.
  {
    const __m256i colours = _mm256_broadcastsi128_si256((__m128i)words);
    const std::uint32_t indices = colour[4] | (colour[5] << 8) | (colour[6] << 16) | (std::uint32_t{colour[7]} << 24);
    std::uint64_t alphaBits = 0;
    if constexpr (!dxt1) {
      for (int i = 0; i < 8; ++i) alphaBits |= std::uint64_t{block[i]} << (8 * i);
    }
    __m256i alphaValues = _mm256_setzero_si256();
    if constexpr (format == D3DFMT_DXT5) alphaValues = _mm256_cvtepu16_epi32((__m128i)dxt5AlphaValues(block));
    for (int half = 0; half < 2; ++half) {
      const __m256i index = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(indices >> (16 * half))),
                                              _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
      __m256i rows = _mm256_permutevar8x32_epi32(colours, index);
      if constexpr (format == D3DFMT_DXT3) {
        // 4-bit alpha times 17, at the top of each word.
        const __m256i nibbles =
            _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(alphaBits >> (32 * half))),
                                               _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                             _mm256_set1_epi32(15));
        rows = _mm256_or_si256(rows, _mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(nibbles, 4), nibbles), 24));
      } else if constexpr (format == D3DFMT_DXT5) {
        // 3-bit indices after the two endpoints; the permute reads the low 3 bits of each lane.
        const __m256i alphaIndex =
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(alphaBits >> (16 + 24 * half))),
                              _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21));
        rows = _mm256_or_si256(rows, _mm256_slli_epi32(_mm256_permutevar8x32_epi32(alphaValues, alphaIndex), 24));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * half * stride), _mm256_castsi256_si128(rows));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * half + 1) * stride), _mm256_extracti128_si256(rows, 1));
    }
    return;
  }
#endif
  if constexpr (format != D3DFMT_DXT5) {
    // Pair n: the colours of indices n % 4 (left) and n / 4 (right), two pairs a vector.
    RowWords pairs[8];
    pairs[0] = __builtin_shufflevector(words, words, 0, 0, 1, 0);
    pairs[1] = __builtin_shufflevector(words, words, 2, 0, 3, 0);
    pairs[2] = __builtin_shufflevector(words, words, 0, 1, 1, 1);
    pairs[3] = __builtin_shufflevector(words, words, 2, 1, 3, 1);
    pairs[4] = __builtin_shufflevector(words, words, 0, 2, 1, 2);
    pairs[5] = __builtin_shufflevector(words, words, 2, 2, 3, 2);
    pairs[6] = __builtin_shufflevector(words, words, 0, 3, 1, 3);
    pairs[7] = __builtin_shufflevector(words, words, 2, 3, 3, 3);
    const std::uint8_t* pairBytes = reinterpret_cast<const std::uint8_t*>(pairs);
    for (int y = 0; y < 4; ++y) {
      const unsigned indices = colour[4 + y];
      for (int half = 0; half < 2; ++half) {
        std::uint64_t pixels;
        std::memcpy(&pixels, pairBytes + 8 * ((indices >> (4 * half)) & 15), 8);
        if constexpr (format == D3DFMT_DXT3) {
          std::uint64_t alpha;
          std::memcpy(&alpha, kDxt3AlphaWords.pair[block[2 * y + half]], 8);
          pixels |= alpha;
        }
        std::memcpy(out + y * stride + 8 * half, &pixels, 8);
      }
    }
    return;
  }
  const RowWords word0 = __builtin_shufflevector(words, words, 0, 0, 0, 0);
  const RowWords word1 = __builtin_shufflevector(words, words, 1, 1, 1, 1);
  const RowWords word2 = __builtin_shufflevector(words, words, 2, 2, 2, 2);
  const RowWords word3 = __builtin_shufflevector(words, words, 3, 3, 3, 3);
  const RowWords zero = {};
  const RowWords flip01 = word0 ^ word1, flip23 = word2 ^ word3;
  // Every pixel's 2-bit index, the first pixel's lowest, in each lane.
  const RowWords indices = zero + (std::uint32_t{colour[4]} | (std::uint32_t{colour[5]} << 8) |
                                   (std::uint32_t{colour[6]} << 16) | (std::uint32_t{colour[7]} << 24));
  // The alpha half's 64 bits, little-endian, and its eight values.
  std::uint64_t alphaBits = 0;
  for (int i = 0; i < 8; ++i) alphaBits |= std::uint64_t{block[i]} << (8 * i);
  std::uint16_t alphaValues[8];
  const Lanes lanes = dxt5AlphaValues(block);
  std::memcpy(alphaValues, &lanes, sizeof lanes);
  for (int y = 0; y < 4; ++y) {
    const RowWords lowBit = RowWords{1u, 4u, 16u, 64u} << (8 * y), highBit = lowBit << 1;
    const RowWords low = (RowWords)((indices & lowBit) == lowBit), high = (RowWords)((indices & highBit) == highBit);
    const RowWords pair01 = word0 ^ (flip01 & low), pair23 = word2 ^ (flip23 & low);
    const RowWords row = pair01 ^ ((pair01 ^ pair23) & high);
    std::uint8_t* rowOut = out + y * stride;
    std::memcpy(rowOut, &row, sizeof row);
    // 3-bit indices after the two endpoints, the first pixel's lowest, into the alpha bytes that
    // the colours left 0.
    const std::uint32_t bits = static_cast<std::uint32_t>(alphaBits >> (16 + 12 * y));
    for (int x = 0; x < 4; ++x) rowOut[4 * x + 3] = static_cast<std::uint8_t>(alphaValues[(bits >> (3 * x)) & 7]);
  }
}

template <D3DFORMAT format>
void decodeBlocks(std::span<const std::uint8_t> blocks, Image& image) {
  const std::uint32_t width = image.width, height = image.height;
  const std::size_t blockBytes = blockBytesOf(format), rowBytes = std::size_t{width} * 4;
  const std::uint32_t across = blocksAcross(width);
  std::uint8_t rgba[64];
  for (std::uint32_t by = 0; by < blocksAcross(height); ++by) {
    std::uint8_t* top = image.rgba.data() + std::size_t{by} * 4 * rowBytes;
    const bool wholeRows = by * 4 + 4 <= height;
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const std::uint8_t* block = blocks.data() + (std::size_t{by} * across + bx) * blockBytes;
      // Straight into the image's four rows: most blocks lie wholly inside it. The others go
      // through rgba.
      const bool inside = wholeRows && bx * 4 + 4 <= width;
      decodeBlockRows<format>(block, inside ? top + std::size_t{bx} * 16 : rgba, inside ? rowBytes : 16);
      if (inside) continue;
      for (std::uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
        for (std::uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
          std::copy_n(rgba + (y * 4 + x) * 4, 4, image.pixel(bx * 4 + x, by * 4 + y));
        }
      }
    }
  }
}

}  // namespace

void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]) {
  switch (format) {
    case D3DFMT_DXT3: return decodeBlockRows<D3DFMT_DXT3>(block, rgba, 16);
    case D3DFMT_DXT5: return decodeBlockRows<D3DFMT_DXT5>(block, rgba, 16);
    default: return decodeBlockRows<D3DFMT_DXT1>(block, rgba, 16);
  }
}

namespace {

template <D3DFORMAT format>
void decodeRun(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba) {
  for (std::size_t j = 0; j < count; ++j) decodeBlockRows<format>(blocks + j * blockBytesOf(format), rgba + 64 * j, 16);
}

}  // namespace

void decodeBlockRun(D3DFORMAT format, const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba) {
  switch (format) {
    case D3DFMT_DXT3: return decodeRun<D3DFMT_DXT3>(blocks, count, rgba);
    case D3DFMT_DXT5: return decodeRun<D3DFMT_DXT5>(blocks, count, rgba);
    default: return decodeRun<D3DFMT_DXT1>(blocks, count, rgba);
  }
}

void decodeLevelInto(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height,
                     Image& image) {
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  switch (format) {
    case D3DFMT_DXT3: decodeBlocks<D3DFMT_DXT3>(blocks, image); break;
    case D3DFMT_DXT5: decodeBlocks<D3DFMT_DXT5>(blocks, image); break;
    default: decodeBlocks<D3DFMT_DXT1>(blocks, image); break;
  }
}

}  // namespace S3TC_DECODE_COPY

#ifdef S3TC_DECODE_DISPATCH

using s3tc_decode_baseline::blocksAcross;
using s3tc_decode_baseline::dxt5AlphaValues;
using s3tc_decode_baseline::Lanes;

void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]) {
  if (avx2CopiesRun()) return s3tc_decode_avx2::decodeBlock(format, block, rgba);
  s3tc_decode_baseline::decodeBlock(format, block, rgba);
}

void decodeBlockRun(D3DFORMAT format, const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba) {
  if (avx2CopiesRun()) return s3tc_decode_avx2::decodeBlockRun(format, blocks, count, rgba);
  s3tc_decode_baseline::decodeBlockRun(format, blocks, count, rgba);
}

void decodeLevelInto(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height,
                     Image& image) {
  if (avx2CopiesRun()) return s3tc_decode_avx2::decodeLevelInto(format, blocks, width, height, image);
  s3tc_decode_baseline::decodeLevelInto(format, blocks, width, height, image);
}

unsigned gatherBlock(const Image& image, std::uint32_t bx, std::uint32_t by, std::uint8_t rgba[64]) {
  if (bx * 4 + 4 <= image.width && by * 4 + 4 <= image.height) {
    for (std::uint32_t y = 0; y < 4; ++y) std::memcpy(rgba + 16 * y, image.pixel(bx * 4, by * 4 + y), 16);
    return 0xFFFF;
  }
  unsigned mask = 0;
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      std::uint32_t px = bx * 4 + x, py = by * 4 + y;
      std::uint8_t* out = rgba + (y * 4 + x) * 4;
      if (px < image.width && py < image.height) {
        std::copy_n(image.pixel(px, py), 4, out);
        mask |= 1u << (y * 4 + x);
      } else {
        std::fill_n(out, 4, 0);
      }
    }
  }
  return mask;
}

void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  if (avx2CopiesRun()) return s3tc_avx2::encodeBlock(format, rgba, mask, block);
  s3tc_baseline::encodeBlock(format, rgba, mask, block);
}

std::uint64_t s3tcLevelBytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height) {
  return ddsLevelBytes(static_cast<std::uint32_t>(format), width, height);
}

void decodeBlockAlpha(D3DFORMAT format, const std::uint8_t* block, std::uint8_t alpha[16]) {
  if (format == D3DFMT_DXT1) {
    std::uint8_t rgba[64];
    decodeBlock(format, block, rgba);
    for (int i = 0; i < 16; ++i) alpha[i] = rgba[4 * i + 3];
    return;
  }
  if (format == D3DFMT_DXT3) {
    // Two pixels a byte, the first in the low nibble: each byte taken as it lies, which the
    // compiler makes vector code of, not first gathered into one word.
    for (int i = 0; i < 8; ++i) {
      alpha[2 * i] = static_cast<std::uint8_t>((block[i] & 0x0F) * 17);
      alpha[2 * i + 1] = static_cast<std::uint8_t>((block[i] >> 4) * 17);
    }
    return;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{block[i]} << (8 * i);
  const Lanes values = dxt5AlphaValues(block);
  // 3-bit indices after the two endpoints, the first pixel's lowest.
  for (int i = 0; i < 16; ++i) alpha[i] = static_cast<std::uint8_t>(values[(bits >> (16 + 3 * i)) & 7]);
}

Image decodeLevel(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height) {
  Image image;
  decodeLevelInto(format, blocks, width, height, image);
  return image;
}

std::vector<Bytes> encodeLevels(D3DFORMAT format, std::span<const Image> images, unsigned threads) {
  const std::size_t blockBytes = blockBytesOf(format);
  // The work is one row of blocks at a time, taken in turn from one counter by every thread: rows
  // differ a lot in cost (sky against foliage), so fixed shares would leave a thread waiting.
  struct Row {
    std::size_t image;
    std::uint32_t row;
  };
  std::vector<Row> rows;
  std::vector<Bytes> levels(images.size());
  std::uint64_t blockCount = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t across = blocksAcross(images[i].width), down = blocksAcross(images[i].height);
    levels[i].resize(std::size_t{across} * down * blockBytes);
    for (std::uint32_t by = 0; by < down; ++by) rows.push_back({i, by});
    blockCount += std::uint64_t{across} * down;
  }
  std::atomic<std::size_t> nextRow{0};
  auto encodeRows = [&] {
    std::uint8_t rgba[64];
    for (std::size_t r; (r = nextRow.fetch_add(1, std::memory_order_relaxed)) < rows.size();) {
      const Image& image = images[rows[r].image];
      const std::uint32_t across = blocksAcross(image.width), by = rows[r].row;
      std::uint8_t* out = levels[rows[r].image].data() + std::size_t{by} * across * blockBytes;
      for (std::uint32_t bx = 0; bx < across; ++bx) {
        unsigned mask = gatherBlock(image, bx, by, rgba);
        encodeBlock(format, rgba, mask, out + std::size_t{bx} * blockBytes);
      }
    }
  };
  if (threads == 0) threads = usableCoreCount();
  // Small textures are not worth a thread.
  threads = static_cast<unsigned>(std::min<std::uint64_t>({threads, std::max<std::uint64_t>(1, blockCount / 64), rows.size()}));
  if (threads <= 1) {
    encodeRows();
    return levels;
  }
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(encodeRows);
  for (std::thread& worker : workers) worker.join();
  return levels;
}

Bytes encodeLevel(D3DFORMAT format, const Image& image, unsigned threads) {
  return std::move(encodeLevels(format, std::span(&image, 1), threads).front());
}

#endif
