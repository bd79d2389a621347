#pragma once
// What -scan and -check measure on a container's bytes: a level read as an image, how well a level
// matches the 2x2 box-downsampled copy of the level above it, and how much a level's rows look
// alike. Both commands judge a level by these numbers, so they agree on what a good level is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gfx/image.h"

// The bytes a level of the type takes in the container (4 a pixel for ARGB and RAGB).
std::uint64_t containerLevelBytes(std::int32_t type, std::uint32_t width, std::uint32_t height);

// The bytes of one unit of a level: an S3TC block, or a raw pixel's 4.
std::uint64_t levelUnitBytes(std::int32_t type);

// The bytes of one row of units: 4 rows of pixels for S3TC, one for raw pixels.
std::uint64_t levelRowBytes(std::int32_t type, std::uint32_t width);

// True when a level of that size lies wholly inside data from offset, which may be negative (a
// reading moved before the start).
bool levelFits(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width, std::uint32_t height,
               std::int64_t offset);

// The level at offset read as an RGBA image: S3TC decoded, ARGB and RAGB pixels put in order. The
// caller makes sure the level lies inside data.
Image readContainerLevel(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                         std::uint32_t height, std::uint64_t offset);

// Rows firstRow .. firstRow + rows - 1 of the level at offset (firstRow a multiple of 4 for
// S3TC), as an image; the caller makes sure they lie inside data.
Image readContainerLevelRows(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                             std::uint64_t offset, std::uint32_t firstRow, std::uint32_t rows);

// How a level compares with the box-downsampled level above it: PSNR in dB over red, green and
// blue weighted by alpha, and R² of their brightness (0 when the downsampled copy is flat, so flat filler never
// counts as a match). The level must be the downsampled size.
struct LevelMatch {
  double psnr = 0;
  double r2 = 0;
  bool flat = true;  // the downsampled copy hardly varies, so R² says nothing
};
// Below this variance of brightness a copy counts as flat.
constexpr double kFlatVariance = 16.0;
LevelMatch matchWithHalf(const Image& half, const Image& level);

// matchWithHalf of half against the level of its size at offset, read a band of rows at a time,
// or nothing as soon as the squared differences so far keep its PSNR from exceeding psnrBar: the
// same figures when it can. The caller makes sure the level lies inside data.
std::optional<LevelMatch> matchWithHalfAbove(std::span<const std::uint8_t> data, std::int32_t type, const Image& half,
                                             std::uint64_t offset, double psnrBar);

// The level of half the size at offset and the level above at aboveOffset box-downsampled, read
// a band of rows at a time (whole, when their sides do not split into such bands): visit(half,
// level) for each band from the top. The caller makes sure both levels lie inside data.
void forEachHalvedBand(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                       std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset,
                       const std::function<void(const Image& half, const Image& level)>& visit);

// matchWithHalf of the level of half the size at offset against the level above at aboveOffset,
// box-downsampled: the same figures, read a band of rows at a time rather than from whole
// decoded levels. The caller makes sure both levels lie inside data.
LevelMatch matchWithLevelAbove(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                               std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset);

// Stretches of a container's S3TC blocks, decoded once for the matches of levels read from them
// at starts whole blocks apart (as the moves of a chain read its levels), held within a bound of
// memory.
struct DecodedStretch;
struct DecodedBlocks {
  std::vector<std::shared_ptr<const DecodedStretch>> stretches;
  std::size_t bytes = 0;
};

// matchWithLevelAbove, the same figures, from stretches of decoded blocks that it keeps in
// decoded: for S3TC levels above whose sides are whole 8x8 squares; others are read as
// matchWithLevelAbove reads them.
LevelMatch matchWithLevelAbove(DecodedBlocks& decoded, std::span<const std::uint8_t> data, std::int32_t type,
                               std::uint32_t aboveWidth, std::uint32_t aboveHeight, std::uint64_t aboveOffset,
                               std::uint64_t offset);

// The thresholds a level must meet against the level above it. Detailed pictures lose more to
// the encoding of each level: R² carries most of the judgement.
constexpr double kMatchMinimumR2 = 0.6;
constexpr double kMatchMinimumPsnr = 18.0;
inline bool isGoodMatch(const LevelMatch& match) {
  return !match.flat && match.r2 >= kMatchMinimumR2 && match.psnr >= kMatchMinimumPsnr;
}

// The same for a level that a table lists: a flat picture, and one of fewer than 32x32 pixels, by
// its PSNR alone, a level under 8x8 not by these numbers at all (two encodings over a few pixels
// say little), only by matching better at its listed offset than nearby.
constexpr double kListedMinimumPsnr = 14.0;
inline bool isListedMatchGood(const LevelMatch& match, std::uint32_t width, std::uint32_t height) {
  if (width < 8 || height < 8) return true;
  // R² over fewer than 32x32 pixels is too noisy to refuse a level by.
  const bool fewPixels = std::uint64_t{width} * height < 32 * 32;
  return match.psnr >= kListedMinimumPsnr && (match.flat || fewPixels || match.r2 >= kMatchMinimumR2);
}

// How much more alike a raw level's pixels are one row down than half a row along, as
// 1 - (mean difference one row down) / (mean difference half a row along): near 0 for filler
// that looks the same at every distance, well above 0 for a picture of the right width, 1 for a
// flat level.
double rowCoherence(const Image& level);

// The sums of a match taken over chunks of eight pixels, in whole numbers: the squared
// differences of the channels weighted by alpha, and of the brightness of each side x and y, its
// square and their product.
struct MatchTotals {
  std::int64_t squared = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

// The orders of channels of the two sides of a match: decoded RGBA pictures, an RGBA picture
// against raw ARGB or RAGB pixels, and raw pixels of one type against each other.
enum class MatchChannels { kRgba, kRgbaWithArgb, kRgbaWithRagb, kArgb, kRagb };

// chunks chunks of eight pixels into totals, chunk k from half + 32 * k against the one at
// other + otherStride * k. Compiled once for each instruction set it may run on: the baseline
// of the machine's kind and, on x86-64, AVX2; every copy gives the same sums.
namespace level_match_baseline {
void addMatchChunks(MatchChannels channels, const std::uint8_t* half, const std::uint8_t* other,
                    std::size_t otherStride, std::size_t chunks, MatchTotals& totals);
}
namespace level_match_avx2 {
void addMatchChunks(MatchChannels channels, const std::uint8_t* half, const std::uint8_t* other,
                    std::size_t otherStride, std::size_t chunks, MatchTotals& totals);
}
// addMatchChunks of the copy that the machine can run.
void addMatchChunks(MatchChannels channels, const std::uint8_t* half, const std::uint8_t* other,
                    std::size_t otherStride, std::size_t chunks, MatchTotals& totals);

// Brightness of an RGB pixel on a 0..255 scale, in integers. The weighted sum of channels of
// 0..255 is at most 255 * 256, so it is taken in 16 bits: loops of it become vector code.
// The weights, which the vector copies of it use as well.
constexpr int kLumaRed = 77, kLumaGreen = 150, kLumaBlue = 29;
inline int lumaOf(int red, int green, int blue) {
  return static_cast<std::uint16_t>(red * kLumaRed + green * kLumaGreen + blue * kLumaBlue) >> 8;
}

// The byte of a raw pixel that holds each channel: ARGB pixels are stored blue, green, red,
// alpha; RAGB ones green, blue, alpha, red (rawChannelsOf takes the texture type).
struct RawChannels {
  int red, green, blue, alpha;
};
RawChannels rawChannelsOf(std::int32_t type);

// Brightness of the raw pixel at pixel.
inline int rawLumaOf(const std::uint8_t* pixel, RawChannels c) {
  return lumaOf(pixel[c.red], pixel[c.green], pixel[c.blue]);
}
