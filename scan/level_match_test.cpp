#include "scan/level_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/texture_type.h"
#include "gfx/mipmap.h"
#include "platform/cpu.h"
#include "scan/drawn_container.h"
#include "tests/test_images.h"

namespace {

// Two levels each: the level below is what matchWithHalfAbove reads a band at a time.
const std::vector<DrawnTexture> kTextures = {
    {kTypeDxt1, 128, 128, 2}, {kTypeDxt5, 128, 64, 2}, {kTypeArgb, 64, 64, 2}, {kTypeRagb, 64, 16, 2},
};

}  // namespace

TEST(LevelMatch, MatchWithHalfAboveGivesTheWholeMatchOrNothingBelowTheBar) {
  const DrawnContainer drawn = drawContainer(kTextures);
  for (const TextureEntry& entry : drawn.entries) {
    const LevelSlot& top = entry.levels[0];
    const LevelSlot& below = entry.levels[1];
    const Image half = halveImage(readContainerLevel(drawn.data, entry.type, top.width, top.height, top.offset));
    // At the true offset and one byte on, which matches badly.
    for (std::uint64_t offset : {std::uint64_t{below.offset}, std::uint64_t{below.offset} + 1}) {
      const LevelMatch whole =
          matchWithHalf(half, readContainerLevel(drawn.data, entry.type, below.width, below.height, offset));
      for (double bar : {whole.psnr - 0.5, whole.psnr + 0.5, kMatchMinimumPsnr}) {
        const std::optional<LevelMatch> match = matchWithHalfAbove(drawn.data, entry.type, half, offset, bar);
        SCOPED_TRACE(formatEntryLine(entry) + " at " + std::to_string(offset) + " bar " + std::to_string(bar));
        if (whole.psnr <= bar) {
          EXPECT_FALSE(match.has_value());
          continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->psnr, whole.psnr);
        EXPECT_EQ(match->r2, whole.r2);
        EXPECT_EQ(match->flat, whole.flat);
      }
    }
  }
}

namespace {

// matchWithHalf's figures worked out here one pixel at a time, with the division by 255 written
// out.
LevelMatch matchByHand(const Image& half, const Image& level) {
  std::int64_t squared = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < half.rgba.size(); i += 4) {
    const std::uint8_t* p = &half.rgba[i];
    const std::uint8_t* q = &level.rgba[i];
    int x[3], y[3];
    for (int c = 0; c < 3; ++c) x[c] = p[c] * p[3] / 255, y[c] = q[c] * q[3] / 255;
    for (int c = 0; c < 3; ++c) squared += (x[c] - y[c]) * (x[c] - y[c]);
    const std::int64_t lx = lumaOf(x[0], x[1], x[2]), ly = lumaOf(y[0], y[1], y[2]);
    sx += lx, sy += ly, sxx += lx * lx, syy += ly * ly, sxy += lx * ly;
  }
  const double n = static_cast<double>(half.rgba.size() / 4), mse = static_cast<double>(squared) / (3.0 * n);
  const double vx = sxx - double(sx) * sx / n, vy = syy - double(sy) * sy / n, cxy = sxy - double(sx) * sy / n;
  LevelMatch match;
  match.psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
  match.r2 = cxy > 0 ? cxy * cxy / (vx * vy) : 0.0;
  return match;
}

}  // namespace

// The sums over every channel value under every alpha, over many runs of pixels, over a picture
// whose pixels do not come in fours, and over opaque pictures, against the same figures worked
// out by hand.
TEST(LevelMatch, MatchWithHalfWeighsEveryValueByEveryAlpha) {
  Image half = makeImage(256, 256), level = makeImage(256, 256);
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t v = 0; v < 256; ++v) {
      const std::uint8_t p[4] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2), std::uint8_t(a)};
      const std::uint8_t q[4] = {std::uint8_t((v + 7) % 256), std::uint8_t(v), std::uint8_t(200),
                                 std::uint8_t(255 - a)};
      std::copy(p, p + 4, half.pixel(v, a));
      std::copy(q, q + 4, level.pixel(v, a));
    }
  }
  Image oddHalf = makeImage(13, 7), oddLevel = makeImage(13, 7);
  for (std::uint32_t y = 0; y < 7; ++y) {
    std::copy_n(half.pixel(40, 30 * y), 13 * 4, oddHalf.pixel(0, y));
    std::copy_n(level.pixel(40, 30 * y), 13 * 4, oddLevel.pixel(0, y));
  }
  // All opaque, which the sums take without weighting; then one pixel of a later run not so, in
  // either picture.
  Image opaqueHalf = half, opaqueLevel = level;
  for (std::size_t i = 3; i < half.rgba.size(); i += 4) opaqueHalf.rgba[i] = opaqueLevel.rgba[i] = 255;
  Image oneClearHalf = opaqueHalf, oneClearLevel = opaqueLevel;
  oneClearHalf.rgba[4 * 5000 + 3] = 0;
  oneClearLevel.rgba[4 * 9001 + 3] = 128;
  for (const auto& [a, b] : {std::pair{&half, &level}, std::pair{&oddHalf, &oddLevel},
                             std::pair{&opaqueHalf, &opaqueLevel}, std::pair{&oneClearHalf, &opaqueLevel},
                             std::pair{&opaqueHalf, &oneClearLevel}}) {
    const LevelMatch expected = matchByHand(*a, *b), match = matchWithHalf(*a, *b);
    EXPECT_DOUBLE_EQ(match.psnr, expected.psnr) << a->width << "x" << a->height;
    EXPECT_DOUBLE_EQ(match.r2, expected.r2) << a->width << "x" << a->height;
  }
}

// Raw pixels put in RGBA order: ARGB's stored blue, green, red, alpha; RAGB's green, blue, alpha,
// red; over more pixels than one step of vector code takes.
TEST(LevelMatch, RawLevelsReadInRgbaOrder) {
  struct Case { std::int32_t type; int red, green, blue, alpha; };
  for (Case c : {Case{kTypeArgb, 2, 1, 0, 3}, Case{kTypeRagb, 3, 0, 1, 2}}) {
    std::vector<std::uint8_t> data(4 + 4 * 7 * 3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const Image image = readContainerLevel(data, c.type, 7, 3, 4);
    ASSERT_EQ(image.rgba.size(), 4u * 7 * 3);
    for (std::size_t i = 0; i < 7 * 3; ++i) {
      const std::uint8_t* in = &data[4 + 4 * i];
      const std::uint8_t expected[4] = {in[c.red], in[c.green], in[c.blue], in[c.alpha]};
      EXPECT_EQ(std::vector<std::uint8_t>(expected, expected + 4),
                std::vector<std::uint8_t>(&image.rgba[4 * i], &image.rgba[4 * i + 4]))
          << c.type << " pixel " << i;
    }
  }
}

// Raw levels matched from their bytes where they lie, in the container's order of channels, give
// the figures of the pictures read from them: levels whose pixels are no whole chunks of eight or
// fill several bands, opaque or not.
TEST(LevelMatch, RawMatchesFromTheBytesAreThePicturesOwn) {
  std::mt19937 random(3);
  for (std::int32_t type : {kTypeArgb, kTypeRagb}) {
    for (const auto& [width, height] : {std::pair{26u, 10u}, std::pair{1200u, 20u}}) {
      for (bool opaque : {false, true}) {
        Image above = drawTestImage(TestPattern::kPhoto, width, height, 7);
        for (std::size_t i = 3; i < above.rgba.size() && !opaque; i += 4) above.rgba[i] = static_cast<std::uint8_t>(random());
        // The level below is the half with some noise, alpha and all unless opaque.
        Image level = halveImage(above);
        for (std::size_t i = 0; i < level.rgba.size(); ++i) {
          if (opaque && i % 4 == 3) continue;
          level.rgba[i] = static_cast<std::uint8_t>(std::clamp(level.rgba[i] + int(random() % 17) - 8, 0, 255));
        }
        Bytes data = storedLevelBytes(type, above);
        const std::uint64_t at = data.size() + 3;
        data.resize(at);
        const Bytes below = storedLevelBytes(type, level);
        data.insert(data.end(), below.begin(), below.end());
        const Image half = halveImage(readContainerLevel(data, type, width, height, 0));
        const LevelMatch whole = matchWithHalf(half, readContainerLevel(data, type, width / 2, height / 2, at));
        const LevelMatch matched = matchWithLevelAbove(data, type, width, height, 0, at);
        const std::optional<LevelMatch> banded = matchWithHalfAbove(data, type, half, at, 0.0);
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(width) + "x" + std::to_string(height) +
                     (opaque ? " opaque" : ""));
        ASSERT_TRUE(banded.has_value());
        for (const LevelMatch& match : {matched, *banded}) {
          EXPECT_EQ(match.psnr, whole.psnr);
          EXPECT_EQ(match.r2, whole.r2);
          EXPECT_EQ(match.flat, whole.flat);
        }
      }
    }
  }
}

// The matches from decoded stretches are matchWithLevelAbove's: the true pair of each drawn
// chain, the pair moved by whole blocks (one stretch read again from other starts), by bytes
// that are no whole block (new stretches), a level below moved alone, and levels whose sides are
// no whole 8x8 squares (read the plain way), in one set of stretches throughout.
TEST(LevelMatch, MatchesFromDecodedStretchesAreTheLevelsOwn) {
  const DrawnContainer drawn =
      drawContainer({{kTypeDxt1, 64, 32, 3}, {kTypeDxt5, 32, 64, 3}, {kTypeDxt3, 32, 8, 2}, {kTypeArgb, 32, 32, 2}});
  DecodedBlocks decoded;
  for (const TextureEntry& entry : drawn.entries) {
    const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(entry.type));
    for (std::int32_t k = 0; k + 1 < entry.levelCount; ++k) {
      const LevelSlot& above = entry.levels[k];
      const LevelSlot& below = entry.levels[k + 1];
      const std::pair<std::int64_t, std::int64_t> moves[] = {{0, 0}, {2 * unit, unit}, {-4 * unit, -2 * unit},
                                                            {3, 1}, {0, unit}, {-7, 5}};
      for (const auto& [aboveMove, belowMove] : moves) {
        const std::int64_t aboveAt = static_cast<std::int64_t>(above.offset) + aboveMove;
        const std::int64_t at = static_cast<std::int64_t>(below.offset) + belowMove;
        if (!levelFits(drawn.data, entry.type, above.width, above.height, aboveAt) ||
            !levelFits(drawn.data, entry.type, below.width, below.height, at)) {
          continue;
        }
        SCOPED_TRACE(formatEntryLine(entry) + " level " + std::to_string(k) + " moved " + std::to_string(aboveMove) +
                     ", " + std::to_string(belowMove));
        const LevelMatch plain = matchWithLevelAbove(drawn.data, entry.type, above.width, above.height, aboveAt, at);
        const LevelMatch stretched =
            matchWithLevelAbove(decoded, drawn.data, entry.type, above.width, above.height, aboveAt, at);
        EXPECT_EQ(stretched.psnr, plain.psnr);
        EXPECT_EQ(stretched.r2, plain.r2);
        EXPECT_EQ(stretched.flat, plain.flat);
      }
    }
  }
  EXPECT_FALSE(decoded.stretches.empty());
}

// The copies give the same sums over every order of channels, over counts of chunks that are odd,
// even and past a run, with pixels opaque and not, side by side and a stride apart.
TEST(LevelMatch, MatchChunkCopiesAgree) {
  if (!avx2CopiesRun()) GTEST_SKIP() << "this machine runs the baseline copy only";
  std::mt19937 random(5);
  std::vector<std::uint8_t> half(32 * 600), other(64 * 600);
  for (bool opaque : {false, true}) {
    for (std::uint8_t& byte : half) byte = static_cast<std::uint8_t>(random());
    for (std::uint8_t& byte : other) byte = static_cast<std::uint8_t>(random());
    // Alpha lies in byte 3 or 2 of a pixel, whichever the order.
    for (std::size_t i = 2; opaque && i < other.size(); i += 4) {
      if (i < half.size()) half[i] = half[i + 1] = 255;
      other[i] = other[i + 1] = 255;
    }
    for (MatchChannels channels : {MatchChannels::kRgba, MatchChannels::kRgbaWithArgb, MatchChannels::kRgbaWithRagb,
                                   MatchChannels::kArgb, MatchChannels::kRagb}) {
      for (std::size_t stride : {32u, 64u}) {
        for (std::size_t chunks : {0u, 1u, 2u, 3u, 255u, 256u, 257u, 513u, 600u}) {
          MatchTotals baseline, avx2;
          level_match_baseline::addMatchChunks(channels, half.data(), other.data(), stride, chunks, baseline);
          level_match_avx2::addMatchChunks(channels, half.data(), other.data(), stride, chunks, avx2);
          SCOPED_TRACE(std::to_string(static_cast<int>(channels)) + " stride " + std::to_string(stride) + ", " +
                       std::to_string(chunks) + " chunks" + (opaque ? ", opaque" : ""));
          EXPECT_EQ(avx2.squared, baseline.squared);
          EXPECT_EQ(avx2.sx, baseline.sx);
          EXPECT_EQ(avx2.sy, baseline.sy);
          EXPECT_EQ(avx2.sxx, baseline.sxx);
          EXPECT_EQ(avx2.syy, baseline.syy);
          EXPECT_EQ(avx2.sxy, baseline.sxy);
        }
      }
    }
  }
}
