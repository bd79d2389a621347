#include "gfx/s3tc.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "gfx/s3tc_encoder.h"
#include "platform/cpu.h"
#include "tests/test_images.h"

namespace {

std::array<std::uint8_t, 3> expand565(std::uint16_t c) {
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
          static_cast<std::uint8_t>((b << 3) | (b >> 2))};
}

// A colour block: endpoints and the 2-bit index of each pixel.
void putColourBlock(std::uint8_t* block, std::uint16_t c0, std::uint16_t c1, const int indices[16]) {
  block[0] = c0 & 0xFF;
  block[1] = c0 >> 8;
  block[2] = c1 & 0xFF;
  block[3] = c1 >> 8;
  for (int row = 0; row < 4; ++row) {
    block[4 + row] = 0;
    for (int x = 0; x < 4; ++x) block[4 + row] |= static_cast<std::uint8_t>(indices[row * 4 + x] << (2 * x));
  }
}

// The palette of a colour block by hand: thirds when four colours, a half and black otherwise.
std::array<std::array<int, 4>, 4> palette(std::uint16_t c0, std::uint16_t c1, bool fourAlways) {
  auto a = expand565(c0), b = expand565(c1);
  std::array<std::array<int, 4>, 4> p{};
  for (int ch = 0; ch < 3; ++ch) {
    p[0][ch] = a[ch];
    p[1][ch] = b[ch];
    if (c0 > c1 || fourAlways) {
      p[2][ch] = (2 * a[ch] + b[ch]) / 3;
      p[3][ch] = (a[ch] + 2 * b[ch]) / 3;
    } else {
      p[2][ch] = (a[ch] + b[ch]) / 2;
      p[3][ch] = 0;
    }
  }
  p[0][3] = p[1][3] = p[2][3] = 255;
  p[3][3] = (c0 > c1 || fourAlways) ? 255 : 0;
  return p;
}

const int kIndices[16] = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2, 0, 3, 0, 3};

}  // namespace

TEST(S3tcDecode, ColourBlocks) {
  struct Case { const char* what; D3DFORMAT format; std::uint16_t c0, c1; };
  for (Case c : {Case{"four colours", D3DFMT_DXT1, 0xF800, 0x001F}, Case{"three colours", D3DFMT_DXT1, 0x001F, 0xF800},
                 Case{"equal endpoints", D3DFMT_DXT1, 0x1234, 0x1234}, Case{"greens", D3DFMT_DXT1, 0x07E0, 0x0400},
                 Case{"mixed", D3DFMT_DXT1, 0x8A51, 0x3CE7},
                 Case{"DXT3 colour is always four", D3DFMT_DXT3, 0x001F, 0xF800},
                 Case{"DXT5 colour is always four", D3DFMT_DXT5, 0x3CE7, 0x8A51}}) {
    std::uint8_t block[16] = {};
    bool dxt1 = c.format == D3DFMT_DXT1;
    putColourBlock(block + (dxt1 ? 0 : 8), c.c0, c.c1, kIndices);
    if (c.format == D3DFMT_DXT3) std::fill_n(block, 8, 0xFF);
    if (c.format == D3DFMT_DXT5) block[0] = block[1] = 255;  // every alpha index then gives 255
    std::uint8_t rgba[64];
    decodeBlock(c.format, block, rgba);
    auto p = palette(c.c0, c.c1, !dxt1);
    for (int i = 0; i < 16; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(rgba[i * 4 + ch], p[kIndices[i]][ch]) << c.what << " pixel " << i << " channel " << ch;
      }
    }
  }
}

TEST(S3tcDecode, AlphaBlocks) {
  std::uint8_t block[16] = {};
  putColourBlock(block + 8, 0xFFFF, 0xFFFF, kIndices);
  // DXT3: 4-bit alphas, the first pixel in the low nibble.
  for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>((2 * i) | ((2 * i + 1) << 4));
  std::uint8_t rgba[64];
  decodeBlock(D3DFMT_DXT3, block, rgba);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rgba[i * 4 + 3], i * 17) << "DXT3 pixel " << i;

  // DXT5: two endpoints and 3-bit indices; eight steps when a0 > a1, six and 0, 255 otherwise.
  struct Case { std::uint8_t a0, a1; };
  for (Case c : {Case{255, 0}, Case{200, 13}, Case{0, 255}, Case{40, 90}, Case{77, 77}}) {
    int codes[8] = {c.a0, c.a1};
    for (int i = 1; i <= 6; ++i) {
      codes[1 + i] = c.a0 > c.a1 ? ((7 - i) * c.a0 + i * c.a1) / 7 : i <= 4 ? ((5 - i) * c.a0 + i * c.a1) / 5
                                                                              : (i == 5 ? 0 : 255);
    }
    block[0] = c.a0;
    block[1] = c.a1;
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= std::uint64_t(i % 8) << (3 * i);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    decodeBlock(D3DFMT_DXT5, block, rgba);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rgba[i * 4 + 3], codes[i % 8]) << int(c.a0) << "," << int(c.a1) << " " << i;
  }
}

// A block's alpha alone is the alpha of its whole decode, over random blocks of each format, about
// half of them with the first endpoint not above the second.
TEST(S3tcDecode, AlphaAloneAsInTheWholeBlock) {
  std::mt19937 random(11);
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    for (int n = 0; n < 200; ++n) {
      std::uint8_t block[16], rgba[64], alpha[16];
      for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(random());
      decodeBlock(format, block, rgba);
      decodeBlockAlpha(format, block, alpha);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(alpha[i], rgba[4 * i + 3]) << "block " << n << ", pixel " << i;
    }
  }
}

// Random blocks, half of DXT1's with the first endpoint not above the second, every fifth with
// equal colour endpoints and, for DXT5, equal alpha endpoints, decode as libsquish decodes them,
// in a level whose edge blocks are partly outside and in a run of blocks, in every copy of the
// decoder that the machine runs.
TEST(S3tcDecode, SameAsLibsquish) {
  std::mt19937 random(5);
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    constexpr std::uint32_t kWidth = 38, kHeight = 21, kAcross = 10, kDown = 6;
    const std::size_t blockBytes = blockBytesOf(format);
    Bytes blocks(kAcross * kDown * blockBytes);
    for (std::uint8_t& byte : blocks) byte = static_cast<std::uint8_t>(random());
    for (std::size_t b = 0; b < kAcross * kDown; b += 2) {
      std::uint8_t* colour = &blocks[b * blockBytes + (format == D3DFMT_DXT1 ? 0 : 8)];
      std::swap_ranges(colour, colour + 2, colour + 2);
    }
    for (std::size_t b = 1; b < kAcross * kDown; b += 5) {
      std::uint8_t* block = &blocks[b * blockBytes];
      std::uint8_t* colour = block + (format == D3DFMT_DXT1 ? 0 : 8);
      std::copy_n(colour, 2, colour + 2);
      if (format == D3DFMT_DXT5) block[1] = block[0];
    }
    const int flags = format == D3DFMT_DXT1 ? squish::kDxt1 : format == D3DFMT_DXT3 ? squish::kDxt3 : squish::kDxt5;
    for (bool avx2 : {false, true}) {
      if (avx2 && !avx2CopiesRun()) continue;
      SCOPED_TRACE(avx2 ? "AVX2" : "baseline");
      Image level;
      std::vector<std::uint8_t> run(kAcross * kDown * 64);
      (avx2 ? s3tc_decode_avx2::decodeLevelInto : s3tc_decode_baseline::decodeLevelInto)(format, blocks, kWidth,
                                                                                           kHeight, level);
      (avx2 ? s3tc_decode_avx2::decodeBlockRun : s3tc_decode_baseline::decodeBlockRun)(format, blocks.data(),
                                                                                         kAcross * kDown, run.data());
      for (std::uint32_t b = 0; b < kAcross * kDown; ++b) {
        std::uint8_t expected[64], rgba[64];
        squish::Decompress(expected, &blocks[b * blockBytes], flags);
        (avx2 ? s3tc_decode_avx2::decodeBlock : s3tc_decode_baseline::decodeBlock)(format, &blocks[b * blockBytes], rgba);
        ASSERT_EQ(std::memcmp(rgba, expected, 64), 0) << format << " block " << b;
        ASSERT_EQ(std::memcmp(&run[64 * b], expected, 64), 0) << format << " block " << b << " of the run";
        const std::uint32_t bx = b % kAcross, by = b / kAcross;
        for (std::uint32_t i = 0; i < 16; ++i) {
          const std::uint32_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
          if (x >= kWidth || y >= kHeight) continue;
          ASSERT_EQ(std::memcmp(level.pixel(x, y), expected + 4 * i, 4), 0) << format << " pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST(S3tcEncode, OpaqueStaysOpaqueAndCutOutsAreExact) {
  Image photo = drawTestImage(TestPattern::kPhoto, 64, 64);
  Image cutOut = drawTestImage(TestPattern::kCutOut, 64, 64);
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    Image decoded = decodeLevel(format, encodeLevel(format, photo), 64, 64);
    EXPECT_TRUE(isOpaque(decoded)) << format;
  }
  Image decoded = decodeLevel(D3DFMT_DXT1, encodeLevel(D3DFMT_DXT1, cutOut), 64, 64);
  for (std::size_t i = 3; i < cutOut.rgba.size(); i += 4) {
    ASSERT_EQ(decoded.rgba[i], cutOut.rgba[i] < 128 ? 0 : 255) << "pixel " << i / 4;
  }
}

TEST(S3tcEncode, QualityOnTestImages) {
  struct Case { TestPattern pattern; D3DFORMAT format; double minRgb, minAlpha; };
  for (Case c : {Case{TestPattern::kPhoto, D3DFMT_DXT1, 30.5, 0}, Case{TestPattern::kPhoto, D3DFMT_DXT5, 30.5, 0},
                 Case{TestPattern::kGradient, D3DFMT_DXT1, 34.5, 0}, Case{TestPattern::kCutOut, D3DFMT_DXT3, 30, 36},
                 Case{TestPattern::kCutOut, D3DFMT_DXT5, 30, 37.5}}) {
    Image image = drawTestImage(c.pattern, 61, 35);  // partial blocks at both edges
    Image decoded = decodeLevel(c.format, encodeLevel(c.format, image), image.width, image.height);
    EXPECT_GT(psnr(image, decoded, false), c.minRgb) << int(c.pattern) << " " << c.format;
    if (c.minAlpha > 0) {
      EXPECT_GT(psnr(image, decoded, true), c.minAlpha) << int(c.pattern) << " " << c.format;
    }
  }
}

TEST(S3tcEncode, EdgeBlocksUseOnlyThePixelsThatExist) {
  // A 5x3 image of one colour that 5:6:5 holds exactly: the missing pixels of the edge blocks
  // must not pull the endpoints away from it.
  Image image = makeImage(5, 3);
  for (std::uint32_t i = 0; i < 15; ++i) {
    image.rgba[i * 4] = 0x84;  // red 16 of 31
    image.rgba[i * 4 + 1] = 0x41;  // green 16 of 63
    image.rgba[i * 4 + 2] = 0xFF;
    image.rgba[i * 4 + 3] = 255;
  }
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    Bytes blocks = encodeLevel(format, image);
    EXPECT_EQ(blocks.size(), 2 * blockBytesOf(format));
    EXPECT_EQ(decodeLevel(format, blocks, 5, 3).rgba, image.rgba) << format;
  }
}

TEST(S3tcEncode, SameBytesForAnyThreadCount) {
  Image image = drawTestImage(TestPattern::kPhoto, 256, 200);
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5}) {
    Bytes one = encodeLevel(format, image, 1);
    for (unsigned threads : {2u, 3u, 7u, 0u}) EXPECT_EQ(encodeLevel(format, image, threads), one) << threads;
  }
}

TEST(S3tcEncode, RepeatedBlocksGetTheBytesOfEachBlockEncodedAlone) {
  // Eight blocks tiled over an image cut by both edges, whose edge blocks repeat the pixels of
  // whole ones under other masks; each format in turn on one thread, then on several, over what
  // the others left. Each block alone runs on a thread of its own, which has encoded nothing.
  using Copy = void (*)(D3DFORMAT, const std::uint8_t*, unsigned, std::uint8_t*);
  std::vector<Copy> copies = {s3tc_baseline::encodeBlock};
  if (avx2CopiesRun()) copies.push_back(s3tc_avx2::encodeBlock);
  for (TestPattern pattern : {TestPattern::kPhoto, TestPattern::kCutOut}) {
    const Image tile = drawTestImage(pattern, 16, 8);
    Image image = makeImage(61, 35);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) std::memcpy(image.pixel(x, y), tile.pixel(x % 16, y % 8), 4);
    }
    const std::uint32_t across = (image.width + 3) / 4, down = (image.height + 3) / 4;
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
      const std::size_t bytes = blockBytesOf(format);
      for (Copy copy : copies) {
        Bytes alone(std::size_t{across} * down * bytes), inTurn(alone.size());
        for (std::uint32_t by = 0; by < down; ++by) {
          for (std::uint32_t bx = 0; bx < across; ++bx) {
            std::uint8_t rgba[64];
            const unsigned mask = gatherBlock(image, bx, by, rgba);
            std::uint8_t* block = alone.data() + (std::size_t{by} * across + bx) * bytes;
            std::thread([&] { copy(format, rgba, mask, block); }).join();
            copy(format, rgba, mask, inTurn.data() + (std::size_t{by} * across + bx) * bytes);
          }
        }
        EXPECT_EQ(inTurn, alone) << int(pattern) << " " << format;
        // encodeLevel runs the copy that this machine runs: the last one.
        if (copy != copies.back()) continue;
        for (unsigned threads : {1u, 2u, 3u, 7u}) EXPECT_EQ(encodeLevel(format, image, threads), alone) << threads;
      }
    }
  }
}

TEST(S3tcEncode, SingleColourBlocksAreAsCloseAs565Allows) {
  // The least error a one-colour block can have: the same entry for every texel, each channel's
  // endpoints free; a third (or an endpoint) in four-colour mode, a half in DXT1's three.
  auto expand5 = [](int v) { return (v << 3) | (v >> 2); };
  auto expand6 = [](int v) { return (v << 2) | (v >> 4); };
  auto best = [&](int v, bool six, bool third) {
    int top = six ? 63 : 31, least = 1 << 20;
    for (int a = 0; a <= top; ++a) {
      for (int b = 0; b <= top; ++b) {
        int ea = six ? expand6(a) : expand5(a), eb = six ? expand6(b) : expand5(b);
        int value = third ? (2 * ea + eb) / 3 : (ea + eb) / 2;
        least = std::min(least, (value - v) * (value - v));
      }
    }
    return least;
  };
  std::uint32_t state = 7;
  for (int sample = 0; sample < 300; ++sample) {
    state = state * 1664525u + 1013904223u;
    int r = state >> 24, g = (state >> 16) & 255, b = (state >> 8) & 255;
    std::uint8_t rgba[64];
    for (int i = 0; i < 16; ++i) rgba[i * 4] = r, rgba[i * 4 + 1] = g, rgba[i * 4 + 2] = b, rgba[i * 4 + 3] = 255;
    int third = best(r, false, true) + best(g, true, true) + best(b, false, true);
    int half = best(r, false, false) + best(g, true, false) + best(b, false, false);
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5}) {
      std::uint8_t block[16], decoded[64];
      encodeBlock(format, rgba, 0xFFFF, block);
      decodeBlock(format, block, decoded);
      int error = 0;
      for (int ch = 0; ch < 3; ++ch) error += (decoded[ch] - rgba[ch]) * (decoded[ch] - rgba[ch]);
      for (int i = 1; i < 16; ++i) ASSERT_EQ(std::memcmp(decoded, decoded + 4 * i, 4), 0) << "one colour";
      EXPECT_EQ(error, format == D3DFMT_DXT1 ? std::min(third, half) : third) << r << "," << g << "," << b;
      EXPECT_EQ(decoded[3], 255);
    }
  }
}

TEST(S3tcEncode, FewColourBlocksAreExactWhereThePaletteHoldsThem) {
  // Grey 127 is the half of black and white in DXT1's three-colour mode, and never a 5:6:5 value.
  std::uint8_t rgba[64];
  for (int i = 0; i < 16; ++i) {
    std::uint8_t v = i == 3 ? 255 : i == 12 ? 0 : 127;
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    rgba[i * 4 + 3] = 255;
  }
  std::uint8_t block[8], decoded[64];
  encodeBlock(D3DFMT_DXT1, rgba, 0xFFFF, block);
  decodeBlock(D3DFMT_DXT1, block, decoded);
  EXPECT_EQ(std::memcmp(decoded, rgba, 64), 0);
}

TEST(S3tcEncode, EveryInstructionSetGivesTheSameBytes) {
  if (!avx2CopiesRun()) GTEST_SKIP() << "this machine runs the baseline copy only";
  // Photos for many-colour blocks, cut-outs for transparent texels and few colours, gradients for
  // smooth ones; 61x35 for blocks cut by both edges.
  for (TestPattern pattern : {TestPattern::kPhoto, TestPattern::kCutOut, TestPattern::kGradient}) {
    Image image = drawTestImage(pattern, 61, 35);
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
      for (std::uint32_t by = 0; by * 4 < image.height; ++by) {
        for (std::uint32_t bx = 0; bx * 4 < image.width; ++bx) {
          std::uint8_t rgba[64];
          unsigned mask = gatherBlock(image, bx, by, rgba);
          std::uint8_t baseline[16], avx2[16];
          s3tc_baseline::encodeBlock(format, rgba, mask, baseline);
          s3tc_avx2::encodeBlock(format, rgba, mask, avx2);
          ASSERT_EQ(std::memcmp(baseline, avx2, blockBytesOf(format)), 0)
              << int(pattern) << " " << format << " block " << bx << "," << by;
        }
      }
    }
  }
}

namespace {

// The squared RGB error of one block through the encoder and the decoder, over the texels that
// count (mask) and, for DXT1, show.
int blockError(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask = 0xFFFF) {
  std::uint8_t block[16], decoded[64];
  encodeBlock(format, rgba, mask, block);
  decodeBlock(format, block, decoded);
  int error = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(mask >> i & 1) || (format == D3DFMT_DXT1 && rgba[4 * i + 3] < 128)) continue;
    for (int ch = 0; ch < 3; ++ch) {
      error += (decoded[4 * i + ch] - rgba[4 * i + ch]) * (decoded[4 * i + ch] - rgba[4 * i + ch]);
    }
  }
  return error;
}

struct Texel {
  std::uint8_t r, g, b, a = 255;
};

std::array<std::uint8_t, 64> blockOf(const std::array<Texel, 16>& texels) {
  std::array<std::uint8_t, 64> rgba{};
  for (int i = 0; i < 16; ++i) {
    rgba[4 * i] = texels[i].r, rgba[4 * i + 1] = texels[i].g, rgba[4 * i + 2] = texels[i].b;
    rgba[4 * i + 3] = texels[i].a;
  }
  return rgba;
}

}  // namespace

TEST(S3tcEncode, TheOrderOfTexelsDoesNotMatter) {
  // Two colours one apart in blue, which lie level along the axis, and two far ones: interleaved,
  // the block still has four distinct colours and must be fitted as well as with its texels
  // grouped (every split, and DXT1's three colours).
  struct Case { Texel near, far0, far1; };
  for (const Case& k : {Case{{174, 244, 196}, {242, 25, 165}, {42, 247, 95}},
                        Case{{149, 168, 246}, {214, 54, 219}, {2, 249, 227}},
                        Case{{118, 68, 231}, {246, 54, 191}, {27, 10, 184}}}) {
    std::array<Texel, 16> interleaved, grouped;
    for (int i = 0; i < 14; ++i) {
      interleaved[i] = grouped[i] = k.near;
      interleaved[i].b += i % 2;
      grouped[i].b += i >= 7;
    }
    interleaved[14] = grouped[14] = k.far0;
    interleaved[15] = grouped[15] = k.far1;
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5}) {
      EXPECT_EQ(blockError(format, blockOf(interleaved).data()), blockError(format, blockOf(grouped).data()))
          << int(k.near.r) << "," << int(k.near.g) << "," << int(k.near.b) << " " << format;
    }
  }
}

TEST(S3tcEncode, NearFlatAndClusteredBlocksComeClose) {
  // Near-flat blocks snapped to the nearest 5:6:5 codes land several steps off; blocks of a few
  // tight clusters (noise on banded gradients) lose a cluster when a split cuts it. Each bound is
  // a little above what the encoder reaches (libsquish's cluster fit: 326, 56, 41, 186, 281).
  // Blocks whose channels span much of the range: four far-apart clusters in DXT1, which its
  // three-colour mode fits best, with the half between two endpoints on the mid-grey cluster; a
  // plane of colours, which more of the kept splits, refined, fit better.
  std::uint32_t state = 5;
  auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % 5) - 2;
  };
  const Texel clusters[4] = {{40, 70, 120}, {90, 110, 150}, {140, 150, 180}, {190, 190, 210}};
  const Texel farApart[4] = {{232, 242, 238}, {124, 140, 168}, {6, 26, 90}, {20, 41, 100}};
  auto clustered = [&](int count, const Texel (&of)[4]) {
    std::array<Texel, 16> texels;
    for (int i = 0; i < 16; ++i) {
      const Texel& c = of[(i % 4) * count / 4];
      texels[i] = {static_cast<std::uint8_t>(c.r + noise()), static_cast<std::uint8_t>(c.g + noise()),
                   static_cast<std::uint8_t>(c.b + noise())};
    }
    return texels;
  };
  auto pattern = [](std::initializer_list<Texel> colours, int step) {
    std::array<Texel, 16> texels;
    for (int i = 0; i < 16; ++i) texels[i] = colours.begin()[(i * step) % colours.size()];
    return texels;
  };
  // A ramp from one colour to another across the texels in order, with the texels of holes
  // transparent (alpha 0), and with a ripple of one step over the channels where asked.
  auto ramp = [](Texel from, Texel to, unsigned holes, bool ripple = false) {
    std::array<Texel, 16> texels;
    for (int i = 0; i < 16; ++i) {
      auto at = [&](int a, int b, int c) {
        return static_cast<std::uint8_t>((a * (15 - i) + b * i) / 15 + (ripple ? (7 * i + 3 * c) % 2 : 0));
      };
      texels[i] = {at(from.r, to.r, 0), at(from.g, to.g, 1), at(from.b, to.b, 2),
                   static_cast<std::uint8_t>(holes >> i & 1 ? 0 : 255)};
    }
    return texels;
  };
  struct Case { const char* what; std::array<Texel, 16> texels; int dxt1Bound, dxt5Bound; };
  const Case cases[] = {
      {"two colours one apart in red", pattern({{133, 180, 227}, {132, 180, 227}, {132, 180, 227}}, 1), 6, 6},
      {"four colours within 3", pattern({{60, 121, 200}, {61, 122, 201}, {62, 123, 203}, {63, 124, 200}}, 7), 56, 56},
      {"greys within 2", pattern({{200, 200, 200}, {201, 199, 202}, {199, 201, 200}}, 1), 40, 40},
      {"three noisy clusters", clustered(3, clusters), 250, 250},
      {"four noisy clusters", clustered(4, clusters), 260, 260},
      {"four far-apart clusters", clustered(4, farApart), 1450, 9000},
      {"three far-apart clusters", clustered(3, farApart), 460, 7300},
      {"a plane of colours",
       {{{93, 195, 170}, {86, 210, 154}, {77, 229, 138}, {66, 248, 123}, {90, 204, 160}, {83, 221, 144},
         {74, 236, 129}, {64, 251, 113}, {84, 212, 152}, {77, 227, 135}, {70, 243, 119}, {57, 255, 105},
         {81, 219, 139}, {72, 233, 125}, {63, 251, 112}, {57, 255, 94}}},
       1290, 1290},
      // DXT1's three colours around transparent texels, on a block of a small range: the closer
      // search of every kept split finds what the best one's refit misses.
      {"a ramp with transparent texels", ramp({12, 123, 15}, {42, 157, 50}, 0x43C8), 440, 380},
      // A rippled ramp of a middle range, whose second-best kept split, refined, fits better.
      {"a rippled ramp", ramp({165, 14, 193}, {194, 25, 193}, 0, true), 320, 320},
      // Ramps of a middle range whose better endpoints lie a move of several channels at once away
      // (along the grey diagonal, or of both endpoints), which the nudge of one channel misses.
      {"a rippled blue ramp", ramp({71, 125, 217}, {85, 135, 225}, 0, true), 140, 190},
      {"a green ramp", ramp({77, 168, 49}, {83, 178, 45}, 0), 140, 145},
      // A red ramp whose better endpoints lie a move of one endpoint's blue against its red away.
      {"a red ramp", ramp({163, 56, 35}, {172, 56, 30}, 0), 50, 50},
      // A near-flat rippled ramp of more than four colours, which DXT1 fits best with one
      // three-colour entry for every texel.
      {"a near-flat rippled ramp", ramp({36, 31, 52}, {36, 33, 54}, 0, true), 30, 52},
      // A noisy ramp of a wide range, whose better endpoints lie drawn in by a code in every
      // channel, which the nudge of one channel at a time misses.
      {"a noisy wide ramp",
       {{{206, 222, 122}, {185, 215, 103}, {189, 216, 102}, {203, 219, 114}, {193, 210, 105}, {182, 209, 102},
         {179, 199, 95}, {184, 209, 101}, {218, 229, 132}, {230, 233, 142}, {190, 215, 102}, {206, 224, 119},
         {188, 211, 100}, {192, 217, 113}, {190, 215, 105}, {206, 221, 119}}},
       680, 880},
      // Four clusters far off the line through them, which every split along the principal axis
      // starts badly: DXT1 starts again from a pair of the colours themselves.
      {"four clusters off the axis",
       {{{200, 201, 74}, {206, 189, 205}, {203, 202, 75}, {212, 192, 201}, {209, 189, 202}, {146, 53, 188},
         {208, 191, 205}, {142, 56, 189}, {144, 56, 188}, {197, 203, 72}, {147, 57, 189}, {30, 187, 102},
         {197, 201, 70}, {33, 188, 100}, {27, 184, 97}, {144, 55, 184}}},
       96000, 108000},
  };
  for (const Case& c : cases) {
    EXPECT_LE(blockError(D3DFMT_DXT1, blockOf(c.texels).data()), c.dxt1Bound) << c.what << " DXT1";
    EXPECT_LE(blockError(D3DFMT_DXT5, blockOf(c.texels).data()), c.dxt5Bound) << c.what << " DXT5";
  }
}

TEST(S3tcEncode, SmoothAlphaGradientsComeClose) {
  // Alpha rising across the block with neither 0 nor 255: endpoints past the values' extremes put
  // the inner entries nearer them than the extremes themselves do.
  struct Case { int low, high, bound; };
  for (Case c : {Case{16, 70, 30}, Case{54, 94, 10}, Case{37, 106, 110}}) {
    std::uint8_t rgba[64], block[16], decoded[64];
    for (int i = 0; i < 16; ++i) {
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 128;
      rgba[4 * i + 3] = static_cast<std::uint8_t>(c.low + (c.high - c.low) * (i % 4 + i / 4) / 6);
    }
    encodeBlock(D3DFMT_DXT5, rgba, 0xFFFF, block);
    decodeBlock(D3DFMT_DXT5, block, decoded);
    int error = 0;
    for (int i = 0; i < 16; ++i) {
      error += (decoded[4 * i + 3] - rgba[4 * i + 3]) * (decoded[4 * i + 3] - rgba[4 * i + 3]);
    }
    EXPECT_LE(error, c.bound) << c.low << ".." << c.high;
  }
}
