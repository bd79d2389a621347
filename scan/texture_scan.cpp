#include "scan/texture_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "formats/failure.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "gfx/texture_service.h"
#include "formats/whole_file.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"
#include "table/entry.h"
#include "scan/first_look.h"
#include "scan/scan_statistics.h"

using namespace scan_statistics;

namespace {

// The smallest side of a chain level that the downsample check can still judge.
constexpr std::uint32_t kSmallestCheckedSide = 8;

// Where the next level of a chain is looked for after the end of the one above, and how far
// when nothing fits there.
constexpr std::uint64_t kNearGap = 4096;
constexpr std::uint64_t kFarGap = 32768;

// The summed score of a level of count units from each of phases starts one byte apart from
// first, over a spread of at most 16 of its rows, enough to compare phases. Each row's scores are
// worked out once for all the starts.
std::vector<std::int64_t> sampledLevelScores(const Scorer& scorer, std::int64_t first, int phases, std::int64_t count) {
  const std::int64_t unit = scorer.shape.unit, unitsPerRow = scorer.rowLag / unit;
  const std::int64_t rows = count / std::max<std::int64_t>(1, unitsPerRow);
  std::vector<std::int64_t> sums(static_cast<std::size_t>(phases), 0);
  if (rows <= 0 || unitsPerRow <= 0) return sums;
  const std::int64_t sampled = std::min<std::int64_t>(rows, 16);
  for (std::int64_t r = 0; r < sampled; ++r) {
    const std::int64_t row = rows <= 16 ? r : rows * (2 * r + 1) / 32;
    const std::vector<std::int16_t> scores = scorer.unitScores(first + row * scorer.rowLag, 1, phases + (unitsPerRow - 1) * unit);
    for (int d = 0; d < phases; ++d) {
      std::int64_t sum = 0;
      for (std::int64_t k = 0; k < unitsPerRow; ++k) sum += scores[d + k * unit];
      sums[d] += sum;
    }
  }
  return sums;
}

// a / b rounded down, for b > 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Rows of a level read together when a band of it is compared with the level below: two block
// rows of S3TC, two pixel rows of raw data, so that the band halves into whole rows below.
std::uint32_t bandRowsOf(std::int32_t type) { return isRawType(type) ? 2 : 8; }

std::uint64_t bytesPerPixelRows(std::int32_t type, std::uint32_t width, std::uint32_t rows) {
  return levelRowBytes(type, width) * (isRawType(type) ? rows : rows / 4);
}

static_assert(std::endian::native == std::endian::little, "pixels are read as the machine holds them");

// The summed differences of the alpha of count pixels from rgba and of the pixels step on, each
// pixel read as one word.
std::int32_t alphaDistance(const std::uint8_t* rgba, std::size_t step, std::size_t count) {
  std::int32_t sum = 0;
  for (std::size_t x = 0; x < count; ++x) {
    std::uint32_t a, b;
    std::memcpy(&a, rgba + 4 * x, sizeof a);
    std::memcpy(&b, rgba + 4 * (x + step), sizeof b);
    sum += std::abs(static_cast<std::int32_t>(a >> 24) - static_cast<std::int32_t>(b >> 24));
  }
  return sum;
}

// How rough an image's colours are: the mean difference between neighbours over the mean
// difference from the image's mean colour. A phase that reads indices or alpha as colours gives
// rough or flat pictures; flat ones count as roughest.
double roughness(const Image& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (pixels < 2) return 1e9;
  // The spread in whole numbers, times the count of pixels: per channel the sum of |v * pixels -
  // sum| over the pixels, which is pixels * (2 * (sum of the values above the mean) - sum) - sum *
  // (2 * (count above the mean) - pixels). Two plain passes over the pixels, no table of values;
  // 32-bit sums hold any level of up to 2^24 pixels.
  const std::uint8_t* rgba = image.rgba.data();
  // Each pixel read as one word, its channels by shifts: loops over 32-bit lanes, which the
  // compiler makes vector code, rather than over every fourth byte.
  auto channel = [&](std::size_t i, int c) {
    std::uint32_t word;
    std::memcpy(&word, rgba + 4 * i, sizeof word);
    return (word >> (8 * c)) & 0xFFu;
  };
  std::array<std::int64_t, 3> sums{};
  {
    std::uint32_t red = 0, green = 0, blue = 0;
    for (std::size_t i = 0; i < pixels; ++i) red += channel(i, 0), green += channel(i, 1), blue += channel(i, 2);
    sums = {red, green, blue};
  }
  const std::int64_t n = static_cast<std::int64_t>(pixels);
  std::int64_t spreadTimesPixels = 0;
  for (int c = 0; c < 3; ++c) {
    // The values above the mean are those above its whole part.
    const std::uint32_t mean = static_cast<std::uint32_t>(sums[c] / n);
    std::uint32_t above = 0, aboveSum = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t v = channel(i, c);
      const std::uint32_t over = v > mean;
      above += over, aboveSum += over * v;
    }
    spreadTimesPixels += n * (2 * std::int64_t{aboveSum} - sums[c]) - sums[c] * (2 * std::int64_t{above} - n);
  }
  const double spread = static_cast<double>(spreadTimesPixels) / static_cast<double>(pixels);
  std::int64_t neighbours = 0;
  const std::size_t rowBytes = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + y * rowBytes;
    // Over all four bytes of each pixel in one plain loop, less alpha's share.
    std::int32_t along = 0, down = 0;
    for (std::size_t i = 0; i + 4 < rowBytes; ++i) along += std::abs(row[i] - row[i + 4]);
    along -= alphaDistance(row, 1, image.width - 1);
    if (y + 1 < image.height) {
      for (std::size_t i = 0; i < rowBytes; ++i) down += std::abs(row[i] - row[i + rowBytes]);
      down -= alphaDistance(row, image.width, image.width);
    }
    neighbours += along + down;
  }
  if (spread < 2.0 * pixels) return 1e9;
  return static_cast<double>(neighbours) / spread;
}

// DXT3 or DXT5 for a level whose colour halves are known: the alpha reading that is smoother.
// Opaque DXT3 blocks (all 0xFF) read the same either way: DXT3.
std::int32_t alphaTypeOf(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                         std::uint64_t offset) {
  std::uint32_t rows = std::min<std::uint32_t>(height, std::max<std::uint32_t>(4, 16384 / std::max(1u, width)) & ~3u);
  // The alpha alone, when the rows are whole blocks inside data: the colours take most of a
  // decode, and neither reading's are looked at.
  const std::uint64_t bytes = bytesPerPixelRows(kTypeDxt5, width, rows);
  const bool alphaAlone = width % 4 == 0 && rows % 4 == 0 && offset + bytes <= data.size();
  auto alphaOf = [&](std::int32_t type) {
    std::vector<std::uint8_t> alpha(std::size_t{width} * rows);
    if (!alphaAlone) {
      const Image image = readContainerLevelRows(data, type, width, offset, 0, rows);
      for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = image.rgba[4 * i + 3];
      return alpha;
    }
    const D3DFORMAT format = textureFormatOf(type);
    const std::uint32_t across = width / 4;
    std::uint8_t block[16];
    for (std::uint32_t by = 0; by < rows / 4; ++by) {
      for (std::uint32_t bx = 0; bx < across; ++bx) {
        decodeBlockAlpha(format, data.data() + offset + 16 * (std::uint64_t{by} * across + bx), block);
        for (std::uint32_t y = 0; y < 4; ++y) {
          std::copy_n(block + 4 * y, 4, &alpha[(std::size_t{by} * 4 + y) * width + 4 * bx]);
        }
      }
    }
    return alpha;
  };
  // Whole numbers, summed row by row over the alpha values.
  auto alphaRoughness = [&](std::int32_t type) {
    const std::vector<std::uint8_t> alpha = alphaOf(type);
    std::int64_t sum = 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::uint8_t* row = alpha.data() + std::size_t{y} * width;
      std::int32_t along = 0, down = 0;
      for (std::size_t i = 0; i + 1 < width; ++i) along += std::abs(row[i] - row[i + 1]);
      if (y + 1 < rows) {
        for (std::size_t i = 0; i < width; ++i) down += std::abs(row[i] - row[i + width]);
      }
      sum += along + down;
    }
    return sum;
  };
  return alphaRoughness(kTypeDxt5) < alphaRoughness(kTypeDxt3) ? kTypeDxt5 : kTypeDxt3;
}

// Coarse features for the search of a level at every offset: for S3TC, the brightness of each
// sampled block's endpoint midpoint; for raw data, of each sampled pixel.
struct Sampled {
  std::vector<std::uint32_t> units;  // unit indices in the level
  std::vector<double> predicted;     // the downsampled copy's brightness there
};

Sampled sampleLevel(const Image& half, std::int32_t type) {
  Sampled sampled;
  const bool raw = isRawType(type);
  const std::uint32_t across = raw ? half.width : (half.width + 3) / 4, down = raw ? half.height : (half.height + 3) / 4;
  const std::uint32_t total = across * down, wanted = raw ? 512 : 256;
  const std::uint32_t step = std::max<std::uint32_t>(1, total / wanted);
  for (std::uint32_t u = step / 2; u < total; u += step) {
    std::uint32_t ux = u % across, uy = u / across;
    double luma = 0;
    if (raw) {
      const std::uint8_t* p = half.pixel(ux, uy);
      luma = lumaOf(p[0], p[1], p[2]);
    } else {
      int count = 0;
      for (std::uint32_t y = uy * 4; y < std::min(half.height, uy * 4 + 4); ++y) {
        for (std::uint32_t x = ux * 4; x < std::min(half.width, ux * 4 + 4); ++x, ++count) {
          const std::uint8_t* p = half.pixel(x, y);
          luma += lumaOf(p[0], p[1], p[2]);
        }
      }
      luma /= std::max(1, count);
    }
    sampled.units.push_back(u);
    sampled.predicted.push_back(luma);
  }
  return sampled;
}

// The level below above (at its offset and end) that best matches it box-downsampled, searched at
// every offset from `from` up to `to`.
// A level in the container that a search starts from, decoded only when a search gets that far:
// most searches fail on samples of it.
struct LevelSource {
  std::span<const std::uint8_t> data;
  std::int32_t type;
  std::uint32_t width, height;
  std::uint64_t offset;
  std::optional<Image> halved;  // the level box-downsampled, all that the searches below use

  // Read a band of rows at a time, so that the whole level is never held decoded.
  const Image& half() {
    if (halved) return *halved;
    constexpr std::uint32_t kBandRows = 8;
    if (height % kBandRows != 0 || width < 2) {
      halved = halveImage(readContainerLevel(data, type, width, height, offset));
      return *halved;
    }
    halved = makeImage(width / 2, height / 2);
    for (std::uint32_t y = 0; y < height; y += kBandRows) {
      const Image band = halveImage(readContainerLevelRows(data, type, width, offset, y, kBandRows));
      std::copy(band.rgba.begin(), band.rgba.end(), halved->rgba.begin() + std::size_t{y / 2} * (width / 2) * 4);
    }
    return *halved;
  }
};

LevelSource sourceOf(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width, std::uint32_t height,
                     std::uint64_t offset) {
  return LevelSource{data, type, width, height, offset, std::nullopt};
}

// The side x side pixels of a source from (x0, y0), which lie inside it and on block bounds.
Image readPatch(const LevelSource& source, std::uint32_t x0, std::uint32_t y0, std::uint32_t side) {
  const std::span<const std::uint8_t> data = source.data;
  const bool raw = isRawType(source.type);
  const std::uint64_t unit = raw ? 4 : blockBytesOf(textureFormatOf(source.type));
  const std::uint32_t across = raw ? source.width : (source.width + 3) / 4, cell = raw ? 1 : 4;
  const std::uint32_t units = side / cell;
  Bytes patch(std::size_t{units} * units * unit, 0);
  for (std::uint32_t row = 0; row < units; ++row) {
    const std::uint64_t from = source.offset + (std::uint64_t{y0 / cell + row} * across + x0 / cell) * unit;
    for (std::uint64_t i = 0; i < units * unit && from + i < data.size(); ++i) patch[row * units * unit + i] = data[from + i];
  }
  return readContainerLevel(patch, source.type, side, side, 0);
}

// rawLumaOf of the raw pixel at each of count bytes from at, into out: its three channels read as
// three runs of bytes, which the compiler makes vector code.
template <typename Feature>
void rawLumasAtEveryByte(const std::uint8_t* at, RawChannels channels, std::uint64_t count, Feature* out) {
  const std::uint8_t* red = at + channels.red;
  const std::uint8_t* green = at + channels.green;
  const std::uint8_t* blue = at + channels.blue;
  for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<Feature>(lumaOf(red[i], green[i], blue[i]));
}

// The summed brightness of count RGBA pixels, each read as one word and its channels by shifts:
// a loop over 32-bit lanes, which the compiler makes vector code.
std::int64_t lumaSum(const std::uint8_t* rgba, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, rgba + 4 * i, sizeof word);
    sum += static_cast<std::uint32_t>(lumaOf(static_cast<int>(word & 0xFFu), static_cast<int>((word >> 8) & 0xFFu),
                                             static_cast<int>((word >> 16) & 0xFFu)));
  }
  return sum;
}

// The summed brightness of readPatch's pixels, read straight from the blocks or pixels when they
// lie inside data.
std::int64_t patchLuma(const LevelSource& source, std::uint32_t x0, std::uint32_t y0, std::uint32_t side) {
  const std::span<const std::uint8_t> data = source.data;
  const bool raw = isRawType(source.type);
  const std::uint64_t unit = raw ? 4 : blockBytesOf(textureFormatOf(source.type));
  const std::uint32_t across = raw ? source.width : (source.width + 3) / 4, cell = raw ? 1 : 4;
  const std::uint32_t units = side / cell;
  auto rowStart = [&](std::uint32_t row) {
    return source.offset + (std::uint64_t{y0 / cell + row} * across + x0 / cell) * unit;
  };
  std::int64_t sum = 0;
  if (rowStart(units - 1) + units * unit > data.size()) {
    const Image patch = readPatch(source, x0, y0, side);
    for (std::size_t i = 0; i < patch.rgba.size(); i += 4) sum += lumaOf(patch.rgba[i], patch.rgba[i + 1], patch.rgba[i + 2]);
    return sum;
  }
  const RawChannels channels = rawChannelsOf(source.type);
  // Brightness reads colours alone, which DXT3 and DXT5 blocks hold alike: DXT3's alpha takes
  // less to decode.
  const D3DFORMAT listed = raw ? D3DFMT_DXT1 : textureFormatOf(source.type);
  const D3DFORMAT format = listed == D3DFMT_DXT5 ? D3DFMT_DXT3 : listed;
  for (std::uint32_t row = 0; row < units; ++row) {
    const std::uint8_t* at = data.data() + rowStart(row);
    if (raw) {
      for (std::uint32_t u = 0; u < units; ++u, at += unit) sum += rawLumaOf(at, channels);
      continue;
    }
    // The row's blocks decoded side by side, then their pixels' brightness in one loop.
    std::uint8_t rgba[64 * 2];
    for (std::uint32_t u = 0; u < units; u += 2) {
      const std::uint32_t pair = std::min(2u, units - u);
      for (std::uint32_t b = 0; b < pair; ++b, at += unit) decodeBlock(format, at, rgba + 64 * b);
      sum += lumaSum(rgba, 16 * pair);
    }
  }
  return sum;
}

// The samples of the level below a source, their predicted brightness read from the few blocks or
// pixels of the source above each, as sampleLevel reads them from the downsampled copy.
Sampled sampleBelow(LevelSource& above) {
  if (above.halved) return sampleLevel(*above.halved, above.type);
  const std::int32_t type = above.type;
  const bool raw = isRawType(type);
  const std::uint32_t width = std::max(1u, above.width / 2), height = std::max(1u, above.height / 2);
  const std::uint32_t across = raw ? width : (width + 3) / 4, down = raw ? height : (height + 3) / 4;
  const std::uint32_t total = across * down, wanted = raw ? 512 : 256;
  const std::uint32_t step = std::max<std::uint32_t>(1, total / wanted);
  Sampled sampled;
  // The pixels of the source that the sampled unit covers: 2x2 for a pixel, 8x8 for a block.
  const std::uint32_t span = raw ? 2 : 8;
  for (std::uint32_t u = step / 2; u < total; u += step) {
    const std::uint32_t x0 = (u % across) * span, y0 = (u / across) * span;
    const std::uint32_t rows = std::min(span, above.height - std::min(above.height, y0));
    if (rows == 0 || x0 >= above.width) continue;
    double luma = 0;
    int count = 0;
    if (x0 + span <= above.width && rows == span) {
      // Only the pixels under the sample are read: its 2x2 pixels, or the 2x2 blocks that hold
      // them, decoded as a level of their own.
      luma = static_cast<double>(patchLuma(above, x0, y0, span));
      count = static_cast<int>(span * span);
    } else {
      const std::uint32_t firstRow = raw ? y0 : y0 & ~3u;
      Image band = readContainerLevelRows(above.data, type, above.width, above.offset, firstRow, raw ? rows : std::max(4u, rows));
      for (std::uint32_t y = 0; y < rows && y0 - firstRow + y < band.height; ++y) {
        for (std::uint32_t x = x0; x < std::min(above.width, x0 + span); ++x, ++count) {
          const std::uint8_t* p = band.pixel(x, y0 - firstRow + y);
          luma += lumaOf(p[0], p[1], p[2]);
        }
      }
    }
    sampled.units.push_back(u);
    sampled.predicted.push_back(luma / std::max(1, count));
  }
  return sampled;
}

// The indices of samples by their predicted brightness, the darkest first, ties in their order;
// left in their order when there are no more than fewest, of which spreadSamples takes all.
std::vector<std::size_t> brightnessOrder(const std::vector<double>& predicted, std::size_t fewest) {
  std::vector<std::size_t> order(predicted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() <= fewest) return order;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return predicted[a] < predicted[b]; });
  return order;
}

// The indices of wanted of the samples (all when there are no more), in order, picked at evenly
// spaced ranks of their predicted brightness (byBrightness, from brightnessOrder): a first look
// at a few samples spread along the level may see only its flat background, which correlates
// with nothing.
std::vector<std::size_t> spreadSamples(const std::vector<std::size_t>& byBrightness, std::size_t wanted) {
  std::vector<std::size_t> picked;
  if (byBrightness.size() <= wanted) {
    for (std::size_t i = 0; i < byBrightness.size(); ++i) picked.push_back(i);
    return picked;
  }
  for (std::size_t j = 0; j < wanted; ++j) picked.push_back(byBrightness[(2 * j + 1) * byBrightness.size() / (2 * wanted)]);
  std::sort(picked.begin(), picked.end());
  return picked;
}

// Thresholds of a first, rough search, made before the top level's start is known exactly.
constexpr double kRoughMinimumPsnr = 16.0, kRoughMinimumR2 = 0.4;

// The bands of a level below checked before the whole: their rows, how many, and how far below
// the whole's PSNR threshold theirs may lie.
constexpr std::uint32_t kCheckBandRows = 4, kCheckBands = 4;
constexpr double kCheckBandSlack = 3.0;

// Whether a level matches well enough, by the rough search's thresholds or the final ones. The
// rough search's top may be placed only to a row, which reads its picture moved along the rows:
// that spoils R² far more than the correlation of the coarse samples, which then stands in for it.
constexpr double kRoughMinimumCorrelation = 0.7;
bool goodEnough(const LevelMatch& match, double sampleCorrelation, bool rough) {
  if (match.flat) return false;
  if (rough) {
    return match.psnr >= kRoughMinimumPsnr &&
           (match.r2 >= kRoughMinimumR2 || sampleCorrelation >= kRoughMinimumCorrelation);
  }
  return isGoodMatch(match);
}

std::optional<ScanLevel> findLevelBelow(std::span<const std::uint8_t> data, std::int32_t type, LevelSource& above,
                                        std::vector<Window> windows, bool rough = false) {
  const std::uint32_t halfWidth = std::max(1u, above.width / 2), halfHeight = std::max(1u, above.height / 2);
  if (halfWidth < kSmallestCheckedSide || halfHeight < kSmallestCheckedSide) return std::nullopt;
  const std::uint64_t size = containerLevelBytes(type, halfWidth, halfHeight);
  if (size > data.size()) return std::nullopt;
  std::erase_if(windows, [&](Window& window) {
    window.to = std::min<std::uint64_t>(window.to, data.size() - size);
    return window.from > window.to;
  });
  if (windows.empty()) return std::nullopt;
  Sampled sampled = sampleBelow(above);
  if (sampled.units.size() < 4) return std::nullopt;
  // The few best offsets by the coarse features, then the full check at those.
  constexpr int kShortlist = 12;
  std::array<std::pair<double, std::uint64_t>, kShortlist> shortlist{};
  // A quick look at a few of the samples first, then at more: most offsets fail the first.
  const std::vector<std::size_t> byBrightness = brightnessOrder(sampled.predicted, 16);
  auto subset = [&](std::size_t wanted) {
    Sampled few;
    for (std::size_t i : spreadSamples(byBrightness, wanted)) {
      few.units.push_back(sampled.units[i]);
      few.predicted.push_back(sampled.predicted[i]);
    }
    return few;
  };
  // Over 8 samples at 0.3 a quarter of all offsets passed the first look; over 16 at 0.4 a
  // third as many do, for twice the cost of a look that runs as vector code.
  const Sampled firstFew = subset(16), few = subset(32);
  // The first look from each offset's features computed once: the brightness of the endpoints
  // of a block, or of a pixel, starting at every byte of the window. Held as floats, whole
  // numbers all, which the sums take as they are rather than converting at every use.
  const Shape& shape = shapeOf(kindOfType(type));
  const std::uint64_t reachBytes = std::uint64_t{sampled.units.back()} * shape.unit + shape.colourAt + 4;
  // Written whole for each window, so left uninitialised when made: a window's features are
  // many times the level's bytes, and zeroing them first cost a pass of its own.
  std::unique_ptr<float[]> features;
  std::unique_ptr<std::uint8_t[]> lumas;
  std::uint64_t featureRoom = 0;
  std::uint64_t from = 0;
  auto computeFeatures = [&](const Window& window) {
    from = window.from;
    const std::uint64_t size = window.to - window.from + 1 + reachBytes;
    // Two more places for the second endpoints of the last blocks.
    if (size + 2 > featureRoom) {
      featureRoom = size + 2;
      features.reset(new float[featureRoom]);
      lumas.reset(new std::uint8_t[featureRoom]);
    }
    const bool raw = isRawType(type);
    const RawChannels channels = rawChannelsOf(type);
    const std::uint64_t count = std::min<std::uint64_t>(size, data.size() >= from + 4 ? data.size() - from - 3 : 0);
    std::fill(features.get() + count, features.get() + size + 2, 0.0f);
    if (count == 0) return;
    if (raw) {
      rawLumasAtEveryByte(data.data() + from, channels, count, features.get());
      return;
    }
    // An endpoint's brightness is worked out once: the second endpoint of a block from one byte
    // is the first of the block from two bytes on.
    wordLumas(data.data() + from, lumas.get(), static_cast<std::int64_t>(count + 2));
    for (std::uint64_t i = 0; i < count; ++i) features[i] = static_cast<float>(lumas[i] + lumas[i + 2]);
  };
  // A set of samples as offsets into the features and centred predictions.
  struct Screen {
    std::vector<std::uint64_t> at;
    std::vector<float> x;
    float xx = 0;
  };
  auto screenOf = [&](const Sampled& set) {
    Screen screen;
    float mean = 0;
    for (double x : set.predicted) mean += static_cast<float>(x);
    mean /= std::max<std::size_t>(1, set.predicted.size());
    for (std::size_t i = 0; i < set.units.size(); ++i) {
      screen.at.push_back(std::uint64_t{set.units[i]} * shape.unit + shape.colourAt);
      screen.x.push_back(static_cast<float>(set.predicted[i]) - mean);
      screen.xx += screen.x.back() * screen.x.back();
    }
    return screen;
  };
  // The offsets of passed whose correlation reaches minimum, in order, with the correlations
  // when asked: the sums of correlationAt, in the same order for each offset.
  std::vector<float> batchY, batchYy, batchXy;
  std::vector<std::uint64_t> relative;
  std::vector<double> correlations;
  auto keepCorrelated = [&](const Screen& screen, float minimum, std::vector<std::uint64_t>& offsets,
                            std::vector<double>* kept) {
    const std::size_t m = offsets.size(), count = screen.x.size();
    batchY.resize(m), batchYy.resize(m), batchXy.resize(m), relative.resize(m);
    for (std::size_t j = 0; j < m; ++j) relative[j] = offsets[j] - from;
    correlationSums(features.get(), relative, screen.at, screen.x, batchY.data(), batchYy.data(), batchXy.data());
    const float* sy = batchY.data();
    const float* syy = batchYy.data();
    const float* sxy = batchXy.data();
    // Each offset written, kept by moving on only when it passed: no branch to mispredict. The
    // count and the bar's product are worked out once, as the same figures.
    const float n = static_cast<float>(count), bar = minimum * minimum * screen.xx;
    std::size_t out = 0;
    if (kept) {
      kept->resize(m);
      for (std::size_t j = 0; j < m; ++j) {
        const float vy = syy[j] - sy[j] * sy[j] / n;
        const bool pass = !(sxy[j] <= 0 || vy <= 0 || sxy[j] * sxy[j] < bar * vy);
        (*kept)[out] = sxy[j] / std::sqrt(static_cast<double>(screen.xx) * vy);
        offsets[out] = offsets[j];
        out += pass;
      }
      kept->resize(out);
    } else {
      for (std::size_t j = 0; j < m; ++j) {
        const float vy = syy[j] - sy[j] * sy[j] / n;
        const bool pass = !(sxy[j] <= 0 || vy <= 0 || sxy[j] * sxy[j] < bar * vy);
        offsets[out] = offsets[j];
        out += pass;
      }
    }
    offsets.resize(out);
  };
  const Screen firstLook = screenOf(firstFew), secondLook = screenOf(few), full = screenOf(sampled);
  const bool screened = firstFew.units.size() >= 6;
  // The first look runs over a stretch of offsets at once, one sample at a time, so that the sums
  // are plain loops over arrays; the offsets that pass go on one by one.
  constexpr std::uint64_t kStretch = 2048;
  std::vector<float> sy(kStretch), syy(kStretch), sxy(kStretch);
  std::vector<std::uint8_t> passedFlags(kStretch);
  std::vector<std::uint64_t> passed;
  // Every offset of a stretch is written here and the ones that passed kept: room made once, as
  // growing passed back to a stretch's length would zero it each time.
  std::vector<std::uint64_t> written(kStretch);
  for (const Window& window : windows) {
  computeFeatures(window);
  const std::uint64_t to = window.to;
  for (std::uint64_t start = from; start <= to; start += kStretch) {
    const std::uint64_t length = std::min<std::uint64_t>(kStretch, to - start + 1);
    if (screened) {
      firstLookStretch(features.get() + (start - from), firstLook.at, firstLook.x, firstLook.xx, 0.4f, length,
                       sy.data(), syy.data(), sxy.data(), passedFlags.data());
      // Each offset written, kept by moving on only when it passed: no branch to mispredict.
      // Eight offsets none of which passed, most of them, are passed over at once, by their eight
      // flags read as one word.
      std::size_t kept = 0;
      std::uint64_t k = 0;
      for (; k + 8 <= length; k += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, passedFlags.data() + k, sizeof eight);
        if (eight == 0) continue;
        for (std::uint64_t j = k; j < k + 8; ++j) {
          written[kept] = start + j;
          kept += passedFlags[j];
        }
      }
      for (; k < length; ++k) {
        written[kept] = start + k;
        kept += passedFlags[k];
      }
      passed.assign(written.begin(), written.begin() + kept);
    } else {
      passed.resize(length);
      for (std::uint64_t k = 0; k < length; ++k) passed[k] = start + k;
    }
    if (few.units.size() < sampled.units.size()) keepCorrelated(secondLook, 0.4f, passed, nullptr);
    keepCorrelated(full, 0.5f, passed, &correlations);
    for (std::size_t j = 0; j < passed.size(); ++j) {
      const std::uint64_t t = passed[j];
      const double r = correlations[j];
      if (r <= shortlist.back().first) continue;
      shortlist.back() = {r, t};
      std::sort(shortlist.begin(), shortlist.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
  }
  }
  std::optional<ScanLevel> best;
  if (shortlist.front().first < 0.5) return best;
  // A few bands of each offset's level against the same bands of the level above, halved: most
  // offsets are refused by them before whole levels are decoded.
  const std::uint32_t bands = halfHeight / kCheckBandRows;
  const std::uint32_t checkBands = std::min(bands, kCheckBands);
  std::vector<std::uint32_t> bandRows;
  Image halfBands = makeImage(halfWidth, checkBands * kCheckBandRows);
  for (std::uint32_t b = 0; b < checkBands; ++b) {
    const std::uint32_t row = bands * (2 * b + 1) / (2 * checkBands) * kCheckBandRows;
    bandRows.push_back(row);
    const Image rows = halveImage(readContainerLevelRows(data, type, above.width, above.offset, 2 * row, 2 * kCheckBandRows));
    std::copy(rows.rgba.begin(), rows.rgba.end(), halfBands.rgba.begin() + std::size_t{b} * rows.rgba.size());
  }
  const double bandMinimum = (rough ? kRoughMinimumPsnr : kMatchMinimumPsnr) - kCheckBandSlack;
  auto bandsPass = [&](std::uint64_t t) {
    if (checkBands == 0) return true;
    Image levelBands = makeImage(halfWidth, checkBands * kCheckBandRows);
    for (std::uint32_t b = 0; b < checkBands; ++b) {
      const Image rows = readContainerLevelRows(data, type, halfWidth, t, bandRows[b], kCheckBandRows);
      std::copy(rows.rgba.begin(), rows.rgba.end(), levelBands.rgba.begin() + std::size_t{b} * rows.rgba.size());
    }
    return matchWithHalf(halfBands, levelBands).psnr >= bandMinimum;
  };
  const Image* half = nullptr;
  for (const auto& [r, t] : shortlist) {
    if (r < 0.5) continue;
    if (!bandsPass(t)) continue;
    if (!half) half = &above.half();
    // Only a level that matches better than the best so far is kept: the match stops as soon
    // as it cannot.
    const double psnrBar = best ? best->match.psnr : (rough ? kRoughMinimumPsnr : kMatchMinimumPsnr) - 1e-9;
    const std::optional<LevelMatch> match = matchWithHalfAbove(data, type, *half, t, psnrBar);
    if (!match || !goodEnough(*match, r, rough)) continue;
    best = ScanLevel{half->width, half->height, t, *match};
  }
  return best;
}

std::optional<ScanLevel> findLevelBelow(std::span<const std::uint8_t> data, std::int32_t type, LevelSource& above,
                                        std::uint64_t from, std::uint64_t to, bool rough = false) {
  return findLevelBelow(data, type, above, std::vector<Window>{{from, to}}, rough);
}

// The search of the next level: near the end of the level above first, further when nothing fits
// and far is set (once a chain has a confirmed pair: further searches cost time).
std::optional<ScanLevel> searchLevelBelow(std::span<const std::uint8_t> data, std::int32_t type, LevelSource& above,
                                          std::uint64_t end, std::uint64_t slack, bool far) {
  std::uint64_t from = end > slack ? end - slack : 0;
  if (auto level = findLevelBelow(data, type, above, from, end + kNearGap)) return level;
  if (!far || std::uint64_t{above.width} * above.height < 64 * 64) return std::nullopt;
  return findLevelBelow(data, type, above, end + kNearGap + 1, end + kFarGap);
}

// The red, green and blue of an image's pixels, three bytes a pixel: what the searches for a top's
// exact start compare, as runs of bytes.
std::vector<std::uint8_t> rgbOf(const Image& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> rgb(3 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = image.rgba[4 * i + c];
  }
  return rgb;
}

// The sum of the squared differences of two runs of bytes, in whole numbers.
std::int64_t squaredDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
  std::int64_t sum = 0;
  // In stretches short enough for 32-bit sums, which the compiler makes vector code.
  for (std::size_t start = 0; start < bytes; start += 16384) {
    const std::size_t end = std::min(bytes, start + 16384);
    std::int32_t part = 0;
    for (std::size_t i = start; i < end; ++i) {
      const int d = a[i] - b[i];
      part += d * d;
    }
    sum += part;
  }
  return sum;
}

// The bands of a top level that the searches for its exact start compare with the level below
// (at most eight, spread over its height; two block rows or two pixel rows each), halved, for
// every start from offset + firstShift units to offset + lastShift units. They are decoded once:
// a start one unit on reads the same blocks or pixels, one place on.
struct ShiftedHalves {
  bool raw = false;
  std::uint32_t width = 0, across = 0;  // of the top level: pixels, and units a row
  std::int64_t firstShift = 0;
  std::vector<std::uint32_t> firstRows;  // of each band in the top level
  // Per band, two planes of RGB, so that each row of the band halved is one run of bytes: S3TC's
  // top or bottom pair of each block's 2x2 halves, block after block; raw data's 2x2 means from
  // the even or the odd pixels.
  std::vector<std::array<std::vector<std::uint8_t>, 2>> planes;

  // The RGB of row y of band s halved, the top moved by shift units, from its first pixel on.
  const std::uint8_t* row(std::size_t s, std::int64_t shift, std::uint32_t y) const {
    const std::int64_t k = shift - firstShift;
    if (raw) return &planes[s][k % 2][3 * (k / 2)];
    return &planes[s][y % 2][6 * (k + (y / 2) * across)];
  }
};

// The caller makes sure that the top level lies inside data at every shift.
ShiftedHalves shiftedHalves(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                            std::uint32_t height, std::int64_t offset, std::int64_t firstShift, std::int64_t lastShift) {
  ShiftedHalves halves;
  halves.raw = isRawType(type);
  halves.width = width;
  halves.across = halves.raw ? width : width / 4;
  halves.firstShift = firstShift;
  const std::uint32_t band = bandRowsOf(type), bands = height / band, samples = std::min<std::uint32_t>(bands, 8);
  const std::int64_t unit = halves.raw ? 4 : static_cast<std::int64_t>(blockBytesOf(textureFormatOf(type)));
  const std::int64_t range = lastShift - firstShift;
  for (std::uint32_t s = 0; s < samples; ++s) {
    const std::uint32_t first = (bands * (2 * s + 1) / (2 * samples)) * band;
    halves.firstRows.push_back(first);
    const std::int64_t start = offset + static_cast<std::int64_t>(bytesPerPixelRows(type, width, first)) + firstShift * unit;
    std::array<std::vector<std::uint8_t>, 2> planes;
    if (halves.raw) {
      // Each pixel's mean with the one after it and the two a row down, the even pixels' in one
      // plane and the odd ones' in the other.
      const std::uint32_t pixels = static_cast<std::uint32_t>(range + 2 * width);
      const Image rows = readContainerLevel(data, type, pixels, 1, static_cast<std::uint64_t>(start));
      for (std::uint32_t i = 0; i + width + 1 < pixels; ++i) {
        const std::uint8_t *a = &rows.rgba[4 * i], *b = a + 4, *c = &rows.rgba[4 * (i + width)], *d = c + 4;
        for (int k = 0; k < 3; ++k) planes[i % 2].push_back(boxMean(a[k], b[k], c[k], d[k]));
      }
    } else {
      // The blocks of two block rows and of every shift, decoded as one row of blocks; each
      // block's top pair of halves in one plane and its bottom pair in the other.
      const std::uint32_t blocks = static_cast<std::uint32_t>(range + 2 * halves.across);
      const Image row = readContainerLevel(data, type, 4 * blocks, 4, static_cast<std::uint64_t>(start));
      for (std::uint32_t j = 0; j < blocks; ++j) {
        for (std::uint32_t q = 0; q < 4; ++q) {
          const std::uint32_t x = 4 * j + 2 * (q % 2), y = 2 * (q / 2);
          const std::uint8_t *a = row.pixel(x, y), *b = row.pixel(x + 1, y), *c = row.pixel(x, y + 1), *d = row.pixel(x + 1, y + 1);
          for (int k = 0; k < 3; ++k) planes[q / 2].push_back(boxMean(a[k], b[k], c[k], d[k]));
        }
      }
    }
    halves.planes.push_back(std::move(planes));
  }
  return halves;
}

// A PSNR over bands and the squared differences it came from.
struct BandPsnr {
  double psnr;
  std::int64_t squared;
};

// Over the bands, squared differences past mostSquared give a PSNR no higher than that of
// mostSquared itself (within a rounding far below the margins that the searches compare PSNRs
// by): the sums stop there, giving nothing.
constexpr std::int64_t kAnySquared = INT64_MAX;

// The PSNR of squared differences summed over count channel values, with the squares it came from.
BandPsnr bandPsnrOf(std::int64_t squared, std::int64_t count) {
  return BandPsnr{
      squared <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / static_cast<double>(squared)),
      squared};
}

// PSNR of the top level moved by shift units, box-downsampled, against the level below, over
// the bands.
std::optional<BandPsnr> shiftedTopPsnr(const ShiftedHalves& halves, std::int64_t shift, const Image& below,
                                       const std::vector<std::uint8_t>& belowRgb, std::int64_t mostSquared) {
  const std::uint32_t halfRows = halves.raw ? 1 : 4, halfWidth = halves.width / 2;
  std::int64_t squared = 0, count = 0;
  for (std::size_t s = 0; s < halves.firstRows.size(); ++s) {
    const std::uint32_t first = halves.firstRows[s];
    for (std::uint32_t y = 0; y < halfRows && first / 2 + y < below.height; ++y) {
      const std::uint32_t pixels = std::min(halfWidth, below.width);
      squared += squaredDifference(halves.row(s, shift, y), &belowRgb[3 * std::size_t{first / 2 + y} * below.width],
                                   3 * std::size_t{pixels});
      count += 3 * std::int64_t{pixels};
      if (squared > mostSquared) return std::nullopt;
    }
  }
  if (count == 0) return BandPsnr{0, squared};
  return bandPsnrOf(squared, count);
}

// The type and exact start of a hypothesis: S3TC by the least rough decode among the phases that
// score nearly as well as the best; raw data by the byte that looks like alpha.
struct Placed {
  std::int32_t type;
  std::int64_t offset;
};

// The placements worth a chain search, the most likely first.
// The matched filter at unit steps: the start within two rows of the hypothesis's whose level
// holds the most score. The statistical stage placed it only to a row.
Hypothesis refineStart(std::span<const std::uint8_t> data, const Hypothesis& rough) {
  const Scorer scorer = scorerFor(data, rough.kind, rough.width);
  const std::int64_t unit = scorer.shape.unit, count = rough.bytes / unit;
  std::int64_t first = static_cast<std::int64_t>(rough.offset) - 2 * scorer.rowLag;
  while (first < 0) first += unit;
  const std::int64_t last = std::min<std::int64_t>(rough.offset + rough.bytes + 2 * scorer.rowLag, data.size());
  const std::vector<std::int16_t> scores = scorer.unitScores(first, unit, last > first ? (last - first + unit - 1) / unit : 0);
  const std::int64_t units = static_cast<std::int64_t>(scores.size());
  Hypothesis best = rough;
  if (count > units) return best;
  // The sum over count units from each start, moved one unit at a time.
  std::int64_t sum = 0;
  for (std::int64_t k = 0; k < count; ++k) sum += scores[k];
  std::int64_t bestSum = INT64_MIN;
  for (std::int64_t k = 0; k + count <= units; ++k) {
    if (k > 0) sum += scores[k + count - 1] - scores[k - 1];
    if (sum > bestSum) bestSum = sum, best.offset = static_cast<std::uint64_t>(first + k * unit);
  }
  return best;
}

std::vector<Placed> placeAt(std::span<const std::uint8_t> data, const Hypothesis& h);

// The placements of a hypothesis from its start refined by the matched filter, then from the
// start the statistical stage gave, when that is another: flat borders mislead the filter. There
// one phase alone: each placement costs a search for the level below over every offset, and the
// second phase of that start seldom finds a chain that the others miss. For S3TC it is the phase
// whole blocks from the refined start's smoothest: the blocks' alignment is the texture's,
// whichever start, and the phases' roughness need not be measured again.
std::vector<Placed> placeHypothesis(std::span<const std::uint8_t> data, const Hypothesis& rough) {
  const Hypothesis refined = refineStart(data, rough);
  std::vector<Placed> placed = placeAt(data, refined);
  const std::int64_t unit = shapeOf(rough.kind).unit;
  const std::int64_t moved = static_cast<std::int64_t>(refined.offset) - static_cast<std::int64_t>(rough.offset);
  if (std::abs(moved) <= unit) return placed;
  if (rough.kind == Kind::kRaw || placed.empty()) {
    const std::vector<Placed> more = placeAt(data, rough);
    if (!more.empty()) placed.push_back(more.front());
    return placed;
  }
  // The start within half a block of the given one that lies whole blocks from the smoothest.
  const std::int64_t near = static_cast<std::int64_t>(rough.offset) - unit / 2;
  const std::int64_t offset = near + ((placed.front().offset - near) % unit + unit) % unit;
  const std::int32_t type = rough.kind == Kind::kDxt1 ? kTypeDxt1 : kTypeDxt5;
  if (levelFits(data, type, rough.width, rough.height, offset)) {
    placed.push_back({rough.kind == Kind::kDxt35 ? alphaTypeOf(data, rough.width, rough.height, offset) : type,
                      offset});
  }
  return placed;
}

std::vector<Placed> placeAt(std::span<const std::uint8_t> data, const Hypothesis& h) {
  const Scorer scorer = scorerFor(data, h.kind, h.width);
  const int unit = scorer.shape.unit;
  if (h.kind == Kind::kRaw) {
    // The lane that is 0 or 255 most often is alpha: lane 3 of ARGB, lane 2 of RAGB.
    std::array<std::uint64_t, 4> extremes{};
    const std::uint64_t pixels = h.bytes / 4;
    const std::uint64_t step = std::max<std::uint64_t>(1, pixels / 8192);
    for (std::uint64_t i = 0; i < pixels; i += step) {
      for (int lane = 0; lane < 4; ++lane) {
        std::uint8_t b = data[h.offset + 4 * i + lane];
        extremes[lane] += b == 0 || b == 255;
      }
    }
    int alphaLane = static_cast<int>(std::max_element(extremes.begin(), extremes.end()) - extremes.begin());
    std::int64_t argb = static_cast<std::int64_t>(h.offset) + alphaLane - 3;
    if (argb < 0) argb += 4;
    return {Placed{kTypeArgb, argb}};
  }
  const std::int64_t count = h.bytes / unit;
  std::vector<std::pair<std::int64_t, std::int64_t>> phases;  // score, offset
  const std::int64_t firstPhase = static_cast<std::int64_t>(h.offset) - unit / 2;
  const std::vector<std::int64_t> scores = sampledLevelScores(scorer, firstPhase, unit, count);
  for (int d = 0; d < unit; ++d) {
    std::int64_t offset = firstPhase + d;
    std::int32_t type = h.kind == Kind::kDxt1 ? kTypeDxt1 : kTypeDxt5;
    if (!levelFits(data, type, h.width, h.height, offset)) continue;
    phases.push_back({scores[d], offset});
  }
  if (phases.empty()) return {};
  std::int32_t type = h.kind == Kind::kDxt1 ? kTypeDxt1 : kTypeDxt5;
  const std::uint32_t rows = std::min<std::uint32_t>(h.height, std::max<std::uint32_t>(8, 8192 / h.width) & ~3u);
  // Phases that score as pictures at all, the least rough first: first by a few rows (about a
  // thousand pixels, enough to pass over the phases that read indices or alpha as colours) from
  // the middle of the hypothesis, where its run of good rows has its picture, then the few least
  // rough of those by more rows from its start.
  const std::uint32_t fewRows = std::min<std::uint32_t>(rows, std::max<std::uint32_t>(4, 1024 / h.width) & ~3u);
  const std::uint32_t middleRow = (h.height / 2 - std::min(h.height / 2, fewRows / 2)) & ~3u;
  // Roughness reads colours alone, which DXT3 and DXT5 blocks hold alike: they are read as
  // DXT3, whose alpha takes less to decode.
  const std::int32_t colourType = type == kTypeDxt5 ? kTypeDxt3 : type;
  std::vector<std::pair<double, std::int64_t>> smooth;  // roughness, offset
  for (const auto& [score, offset] : phases) {
    if (score <= 0) continue;
    smooth.push_back({roughness(readContainerLevelRows(data, colourType, h.width, offset, middleRow, fewRows)), offset});
  }
  std::sort(smooth.begin(), smooth.end());
  constexpr std::size_t kPhasesLookedAtAgain = 4;
  if (smooth.size() > kPhasesLookedAtAgain) smooth.resize(kPhasesLookedAtAgain);
  for (auto& [rough, offset] : smooth) rough = roughness(readContainerLevelRows(data, colourType, h.width, offset, 0, rows));
  std::sort(smooth.begin(), smooth.end());
  constexpr std::size_t kPhasesTried = 2;
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < smooth.size() && i < kPhasesTried; ++i) {
    if (smooth[i].first >= 1e9) break;
    std::int64_t offset = smooth[i].second;
    placed.push_back({h.kind == Kind::kDxt35 ? alphaTypeOf(data, h.width, h.height, offset) : type, offset});
  }
  return placed;
}

// Coherence of the byte at p with the same lane one pixel and one row away, backwards or forwards.
int edgeDistance(std::span<const std::uint8_t> data, std::int64_t p, std::int64_t rowBytes, int direction) {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  std::int64_t a = p + 4 * direction, b = p + rowBytes * direction;
  if (p < 0 || p >= n || a < 0 || a >= n || b < 0 || b >= n) return 512;
  return std::abs(data[p] - data[a]) + std::abs(data[p] - data[b]);
}

// The matches of pairs of levels that the moves of one chain have made: moved chains share most
// of their pairs, and each pair is matched once, from blocks decoded once for all the moves.
// Likewise what was found below each last level that a moved chain had: a move that leaves the
// levels below its anchor where they were searches below the same last level again.
struct PairMatches {
  using Key = std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t>;
  std::map<Key, LevelMatch> known;
  DecodedBlocks decoded;
  using LevelKey = std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::uint64_t>;
  std::map<LevelKey, std::optional<ScanLevel>> below;

  // matchWithLevelAbove of level against above.
  const LevelMatch& of(std::span<const std::uint8_t> data, std::int32_t type, const ScanLevel& above,
                       const ScanLevel& level) {
    const Key key{type, above.width, above.height, above.offset, level.offset};
    auto found = known.find(key);
    if (found == known.end()) {
      found = known.emplace(key, matchWithLevelAbove(decoded, data, type, above.width, above.height, above.offset,
                                                     level.offset))
                  .first;
    }
    return found->second;
  }
};

bool rematchLevels(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches);

// ARGB at o and RAGB at o + 1 read the same bytes but the first and the last: the reading whose
// outer byte belongs with its neighbours wins, summed over the chain's levels.
void chooseRawReading(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  int argb = 0, ragb = 0;
  for (const ScanLevel& level : candidate.levels) {
    std::int64_t o = static_cast<std::int64_t>(level.offset), bytes = 4 * std::int64_t{level.width} * level.height;
    argb += edgeDistance(data, o, 4 * std::int64_t{level.width}, 1);
    ragb += edgeDistance(data, o + bytes, 4 * std::int64_t{level.width}, -1);
  }
  std::uint64_t top = candidate.levels[0].offset;
  if (ragb < argb) {
    candidate.type = kTypeRagb;
    for (ScanLevel& level : candidate.levels) level.offset += 1;
    candidate.alternative = formatLine("or ARGB at %llu", static_cast<unsigned long long>(top));
  } else {
    candidate.alternative = formatLine("or RAGB at %llu", static_cast<unsigned long long>(top + 1));
  }
  // The same start read the other way: alpha is the byte of each pixel that is 255 most often
  // (byte 3 of ARGB, byte 2 of RAGB), as opaque pixels are common and full colours rarer.
  std::uint64_t lastButOne = 0, last = 0;
  for (const ScanLevel& level : candidate.levels) {
    const std::uint64_t pixels = std::uint64_t{level.width} * level.height, step = std::max<std::uint64_t>(1, pixels / 4096);
    for (std::uint64_t i = 0; i < pixels; i += step) {
      lastButOne += data[level.offset + 4 * i + 2] == 255;
      last += data[level.offset + 4 * i + 3] == 255;
    }
  }
  const std::int32_t other = candidate.type == kTypeArgb ? kTypeRagb : kTypeArgb;
  if ((other == kTypeRagb ? lastButOne <= last : last <= lastButOne)) return;
  ScanCandidate switched = candidate;
  switched.type = other;
  if (!rematchLevels(data, switched, matches)) return;
  switched.alternative = formatLine("or %s at %llu", typeName(candidate.type), static_cast<unsigned long long>(candidate.levels[0].offset));
  candidate = std::move(switched);
}

// Whether band i of a top level at topOffset (i may lie before the level or past its end)
// matches band i of the level below at belowOffset, box-downsampled.
bool bandMatches(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width, std::int64_t topOffset,
                 std::int64_t belowOffset, std::int64_t band) {
  const std::uint32_t rows = bandRowsOf(type), belowWidth = std::max(1u, width / 2);
  std::int64_t top = topOffset + band * static_cast<std::int64_t>(bytesPerPixelRows(type, width, rows));
  std::int64_t below = belowOffset + band * static_cast<std::int64_t>(bytesPerPixelRows(type, belowWidth, rows / 2));
  if (!levelFits(data, type, width, rows, top) || !levelFits(data, type, belowWidth, rows / 2, below)) return false;
  Image half = halveImage(readContainerLevel(data, type, width, rows, top));
  Image level = readContainerLevel(data, type, belowWidth, rows / 2, below);
  return matchWithHalf(half, level).psnr >= kMatchMinimumPsnr;
}

// The bands of the level below that jointBandPsnr compares, one block row or one pixel row
// each, for every start from belowOffset + firstShift units to belowOffset + lastShift units.
struct ShiftedRows {
  std::int64_t firstShift = 0;
  std::uint32_t pixelsPerShift = 0;  // 4 for S3TC, 1 for raw data
  std::uint32_t width = 0;           // pixels a row of each band
  std::vector<std::vector<std::uint8_t>> rows;  // per band, as one row of blocks or pixels, RGB
};

ShiftedRows shiftedRows(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width, std::uint32_t height,
                        std::int64_t belowOffset, std::int64_t firstShift, std::int64_t lastShift) {
  ShiftedRows shifted;
  const bool raw = isRawType(type);
  shifted.firstShift = firstShift;
  shifted.pixelsPerShift = raw ? 1 : 4;
  const std::uint32_t band = bandRowsOf(type), bands = height / band, samples = std::min<std::uint32_t>(bands, 8);
  const std::uint32_t belowWidth = std::max(1u, width / 2);
  const std::int64_t unit = raw ? 4 : static_cast<std::int64_t>(blockBytesOf(textureFormatOf(type)));
  const std::int64_t lowBand = static_cast<std::int64_t>(bytesPerPixelRows(type, belowWidth, band / 2));
  const std::uint32_t extra = static_cast<std::uint32_t>(lastShift - firstShift) * shifted.pixelsPerShift;
  for (std::uint32_t s = 0; s < samples; ++s) {
    const std::int64_t index = bands * (2 * s + 1) / (2 * samples);
    const std::int64_t start = belowOffset + index * lowBand + firstShift * unit;
    shifted.width = belowWidth + extra;
    shifted.rows.push_back(rgbOf(readContainerLevel(data, type, shifted.width, band / 2, static_cast<std::uint64_t>(start))));
  }
  return shifted;
}

// PSNR of a top level moved by 2 * step units, box-downsampled, against the level below moved by
// step units, over the bands.
std::optional<BandPsnr> jointBandPsnr(const ShiftedHalves& halves, const ShiftedRows& below, std::int64_t step,
                                      std::int64_t mostSquared) {
  if (halves.firstRows.empty()) return BandPsnr{0, 0};
  const std::uint32_t halfRows = halves.raw ? 1 : 4, halfWidth = std::max(1u, halves.width / 2);
  const std::uint32_t dx = static_cast<std::uint32_t>(step - below.firstShift) * below.pixelsPerShift;
  std::int64_t squared = 0, count = 0;
  for (std::size_t s = 0; s < halves.firstRows.size(); ++s) {
    for (std::uint32_t y = 0; y < halfRows; ++y) {
      squared += squaredDifference(halves.row(s, 2 * step, y), &below.rows[s][3 * (std::size_t{y} * below.width + dx)],
                                   3 * std::size_t{halfWidth});
      count += 3 * std::int64_t{halfWidth};
      if (squared > mostSquared) return std::nullopt;
    }
  }
  return bandPsnrOf(squared, count);
}

struct Extent {
  std::uint32_t height;
  std::uint64_t topOffset;
  ScanLevel below;
};

// The top level's height from the bands that match the level below: a band of a picture and its
// mip level match however high the hypothesis was, so the first and the last band are moved
// until the bands just outside stop matching. The height kept is the largest power of two that
// fits, ending where the bands end (levels mostly follow each other closely).
std::optional<Extent> fitExtent(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                                std::uint32_t height, std::int64_t topOffset, const ScanLevel& below) {
  const std::uint32_t rows = bandRowsOf(type);
  if (width < 2 * kSmallestCheckedSide || height < 2 * rows) return std::nullopt;
  const std::int64_t topBand = bytesPerPixelRows(type, width, rows);
  const std::int64_t lowBand = bytesPerPixelRows(type, width / 2, rows / 2);
  const std::int64_t maximumBands = 1024 / rows;
  std::int64_t first = 0, last = height / rows;  // bands [first, last) relative to the offsets
  const std::int64_t t = static_cast<std::int64_t>(below.offset);
  auto matches = [&](std::int64_t band) { return bandMatches(data, type, width, topOffset, t, band); };
  while (last - first > 1 && !matches(first)) ++first;
  if (first == 0) {
    while (last - first < maximumBands && matches(first - 1)) --first;
  }
  while (last - first > 1 && !matches(last - 1)) --last;
  if (last == height / rows) {
    while (last - first < maximumBands && topOffset + (last + 1) * topBand <= t + (last + 1) * lowBand &&
           matches(last)) {
      ++last;
    }
  }
  std::uint32_t fitted = 1;
  while (2 * fitted <= static_cast<std::uint64_t>(last - first) * rows) fitted *= 2;
  if (fitted < kSmallestCheckedSide * 2 || fitted > width * kMaximumAspect || width > fitted * kMaximumAspect) {
    return std::nullopt;
  }
  std::int64_t start = last - fitted / rows;
  if (start == 0 && fitted == height) return std::nullopt;
  std::int64_t newTop = topOffset + start * topBand, newBelow = t + start * lowBand;
  if (!levelFits(data, type, width, fitted, newTop) ||
      static_cast<std::uint64_t>(newTop) + containerLevelBytes(type, width, fitted) > static_cast<std::uint64_t>(newBelow)) {
    return std::nullopt;
  }
  const std::uint32_t halfWidth = std::max(1u, width / 2), halfHeight = std::max(1u, fitted / 2);
  if (!levelFits(data, type, halfWidth, halfHeight, newBelow)) return std::nullopt;
  LevelMatch match = matchWithLevelAbove(data, type, width, fitted, static_cast<std::uint64_t>(newTop),
                                         static_cast<std::uint64_t>(newBelow));
  if (!isGoodMatch(match)) return std::nullopt;
  return Extent{fitted, static_cast<std::uint64_t>(newTop),
                ScanLevel{halfWidth, halfHeight, static_cast<std::uint64_t>(newBelow), match}};
}

// The level above a level (twice as wide and high) that ends at most nearGap bytes before it, or
// when none does at most farGap, and whose box-downsampled copy matches it, searched at every
// offset: for chains whose top level the statistical stage missed. The offsets of both are looked
// at in one pass, each search keeping the best of its own.
std::optional<ScanLevel> findLevelAbove(std::span<const std::uint8_t> data, std::int32_t type, const Image& level,
                                        std::uint64_t levelOffset, std::uint64_t nearGap, std::uint64_t farGap) {
  const std::uint32_t width = level.width * 2, height = level.height * 2;
  if (width > 1024 || height > 1024) return std::nullopt;
  const std::uint64_t size = containerLevelBytes(type, width, height);
  if (size + 1 > levelOffset) return std::nullopt;
  const std::uint64_t last = levelOffset - size, first = last > farGap ? last - farGap : 0;
  const std::uint64_t nearFirst = last > nearGap ? last - nearGap : 0;
  // Each sample of the level against the sum of the 2x2 units above it.
  const bool raw = isRawType(type);
  const Shape& shape = shapeOf(kindOfType(type));
  const std::uint32_t across = raw ? level.width : (level.width + 3) / 4;
  const std::uint32_t aboveAcross = 2 * across;
  Sampled sampled = sampleLevel(level, type);
  if (sampled.units.size() < 8) return std::nullopt;
  std::vector<std::array<std::uint32_t, 4>> units;
  for (std::uint32_t u : sampled.units) {
    std::uint32_t x = u % across, y = u / across;
    units.push_back({2 * y * aboveAcross + 2 * x, 2 * y * aboveAcross + 2 * x + 1, (2 * y + 1) * aboveAcross + 2 * x,
                     (2 * y + 1) * aboveAcross + 2 * x + 1});
  }
  // Each offset's feature once: the brightness of the endpoints of a block, or of a pixel,
  // starting at every byte from first.
  std::uint64_t farthest = 0;
  for (const auto& four : units) farthest = std::max<std::uint64_t>(farthest, four[3]);
  const std::uint64_t reachBytes = farthest * shape.unit + shape.colourAt + 4;
  std::vector<std::uint16_t> features(last - first + 1 + reachBytes, 0);
  {
    const std::uint64_t count = std::min<std::uint64_t>(
        features.size(), data.size() >= first + shape.colourAt + 4 ? data.size() - first - shape.colourAt - 3 : 0);
    if (raw) {
      rawLumasAtEveryByte(data.data() + first, rawChannelsOf(type), count, features.data());
    } else if (count > 0) {
      // Each endpoint's brightness worked out once, as the search below does.
      std::vector<std::uint8_t> lumas(count + 2);
      wordLumas(data.data() + first + shape.colourAt, lumas.data(), static_cast<std::int64_t>(count + 2));
      for (std::uint64_t i = 0; i < count; ++i) features[i] = static_cast<std::uint16_t>(lumas[i] + lumas[i + 2]);
    }
  }
  // The sum of the features of the 2x2 units from each byte on, which every sample reads: one
  // place a sample, not four.
  const std::uint64_t rowStep = std::uint64_t{aboveAcross} * shape.unit;
  std::uint64_t farthestFirst = 0;
  for (const auto& four : units) farthestFirst = std::max<std::uint64_t>(farthestFirst, four[0]);
  std::vector<std::uint16_t> quads(last - first + 1 + farthestFirst * shape.unit);
  {
    const std::uint16_t* __restrict f = features.data();
    std::uint16_t* __restrict q = quads.data();
    for (std::size_t p = 0; p < quads.size(); ++p) {
      q[p] = static_cast<std::uint16_t>(f[p] + f[p + shape.unit] + f[p + rowStep] + f[p + rowStep + shape.unit]);
    }
  }
  auto aboveSample = [&](std::uint64_t t, std::size_t i) {
    return double(quads[(t - first) + std::uint64_t{units[i][0]} * shape.unit]);
  };
  // The correlation of all the samples with the units above them at t. Predictions that are
  // whole sixteenths (the mean of a block's 16 pixels, or one pixel) make every sum exact in
  // doubles, in any order: the sums of the predictions are then taken once, and those with the
  // units' brightness in whole numbers, which give the same figures.
  double sx = 0, sxx = 0;
  std::vector<std::int32_t> sixteenths;
  bool wholeSixteenths = true;
  for (double x : sampled.predicted) {
    sx += x, sxx += x * x;
    const double scaled = 16 * x;
    wholeSixteenths = wholeSixteenths && scaled == std::floor(scaled) && std::abs(scaled) < 65536;
    sixteenths.push_back(wholeSixteenths ? static_cast<std::int32_t>(scaled) : 0);
  }
  auto correlationOf = [&](double sy, double syy, double sxy) {
    double n = static_cast<double>(units.size());
    double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, cxy = sxy - sx * sy / n;
    return vx > 0 && vy > 0 && cxy > 0 ? cxy / std::sqrt(vx * vy) : 0.0;
  };
  std::vector<std::uint64_t> sampleAt;  // of each sample in quads, from an offset's place
  for (const auto& four : units) sampleAt.push_back(std::uint64_t{four[0]} * shape.unit);
  auto correlation = [&](std::uint64_t t) {
    double sy = 0, syy = 0, sxy = 0;
    if (wholeSixteenths) {
      const std::uint16_t* q = quads.data() + (t - first);
      std::int64_t ySum = 0, yySum = 0, xySum = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        const std::int32_t y = q[sampleAt[i]];
        ySum += y, yySum += y * y, xySum += sixteenths[i] * y;
      }
      sy = static_cast<double>(ySum), syy = static_cast<double>(yySum), sxy = static_cast<double>(xySum) / 16;
    } else {
      for (std::size_t i = 0; i < units.size(); ++i) {
        double y = aboveSample(t, i);
        double x = sampled.predicted[i];
        sy += y, syy += y * y, sxy += x * y;
      }
    }
    return correlationOf(sy, syy, sxy);
  };
  // The correlations at offsets, four neighbouring offsets at a time when the sums are whole
  // numbers: each sample's four places share their cache line.
  auto correlations = [&](const std::vector<std::uint64_t>& at, std::vector<double>& out) {
    out.resize(at.size());
    std::size_t j = 0;
    for (; wholeSixteenths && j + 4 <= at.size(); j += 4) {
      const std::uint16_t* q0 = quads.data() + (at[j] - first);
      const std::uint16_t* q1 = quads.data() + (at[j + 1] - first);
      const std::uint16_t* q2 = quads.data() + (at[j + 2] - first);
      const std::uint16_t* q3 = quads.data() + (at[j + 3] - first);
      std::int64_t y0 = 0, y1 = 0, y2 = 0, y3 = 0, yy0 = 0, yy1 = 0, yy2 = 0, yy3 = 0, xy0 = 0, xy1 = 0, xy2 = 0, xy3 = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint64_t place = sampleAt[i];
        const std::int32_t a = q0[place], b = q1[place], c = q2[place], d = q3[place], x = sixteenths[i];
        y0 += a, yy0 += a * a, xy0 += x * a;
        y1 += b, yy1 += b * b, xy1 += x * b;
        y2 += c, yy2 += c * c, xy2 += x * c;
        y3 += d, yy3 += d * d, xy3 += x * d;
      }
      const auto of = [&](std::int64_t y, std::int64_t yy, std::int64_t xy) {
        return correlationOf(static_cast<double>(y), static_cast<double>(yy), static_cast<double>(xy) / 16);
      };
      out[j] = of(y0, yy0, xy0), out[j + 1] = of(y1, yy1, xy1), out[j + 2] = of(y2, yy2, xy2), out[j + 3] = of(y3, yy3, xy3);
    }
    for (; j < at.size(); ++j) out[j] = correlation(at[j]);
  };
  // The first look over eight samples runs over a stretch of offsets at once, in loops over
  // arrays that the compiler makes vector code.
  constexpr int kShortlist = 8;
  using Shortlist = std::array<std::pair<double, std::uint64_t>, kShortlist>;
  Shortlist nearList{}, farList{};
  auto keep = [](Shortlist& shortlist, double r, std::uint64_t t) {
    if (r <= shortlist.back().first) return;
    shortlist.back() = {r, t};
    std::sort(shortlist.begin(), shortlist.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
  };
  constexpr std::uint64_t kStretch = 2048;
  std::vector<std::int32_t> sy(kStretch), syy(kStretch);
  std::vector<float> sxy(kStretch);
  const std::vector<std::size_t> firstLook = spreadSamples(brightnessOrder(sampled.predicted, 8), 8);
  double meanX = 0;
  const std::size_t looked = firstLook.size();
  for (std::size_t i : firstLook) meanX += sampled.predicted[i];
  meanX /= std::max<std::size_t>(1, looked);
  double xx = 0;
  for (std::size_t i : firstLook) xx += (sampled.predicted[i] - meanX) * (sampled.predicted[i] - meanX);
  std::vector<std::uint64_t> passing;  // the offsets of a stretch that pass the first look
  std::vector<double> passingR;
  constexpr std::size_t kDenseShare = 8;
  std::vector<std::int64_t> wholeY(kStretch), wholeYy(kStretch), wholeXy(kStretch);
  std::int32_t largestX = 0, largestY = 0;
  if (wholeSixteenths) {
    for (std::int32_t x : sixteenths) largestX = std::max(largestX, std::abs(x));
    for (std::uint16_t q : quads) largestY = std::max<std::int32_t>(largestY, q);
  }
  for (std::uint64_t begin = first; begin <= last; begin += kStretch) {
    const std::uint64_t length = std::min<std::uint64_t>(kStretch, last - begin + 1);
    std::fill(sy.begin(), sy.end(), 0);
    std::fill(syy.begin(), syy.end(), 0);
    std::fill(sxy.begin(), sxy.end(), 0.0f);
    for (std::size_t i : firstLook) {
      const std::uint16_t* __restrict g = quads.data() + (begin - first) + std::uint64_t{units[i][0]} * shape.unit;
      const float x = static_cast<float>(sampled.predicted[i] - meanX);
      std::int32_t* __restrict a = sy.data();
      std::int32_t* __restrict b = syy.data();
      float* __restrict c = sxy.data();
      for (std::uint64_t k = 0; k < length; ++k) {
        const std::int32_t y = g[k];
        a[k] += y, b[k] += y * y, c[k] += x * static_cast<float>(y);
      }
    }
    passing.clear();
    for (std::uint64_t k = 0; k < length; ++k) {
      const double vy = syy[k] - double(sy[k]) * sy[k] / static_cast<double>(looked);
      if (sxy[k] <= 0 || vy <= 0 || xx <= 0 || sxy[k] < 0.2 * std::sqrt(xx * vy)) continue;
      passing.push_back(begin + k);
    }
    if (wholeSixteenths && kDenseShare * passing.size() >= length) {
      // Many offsets passed: the exact sums at every offset of the stretch, in vector code, cost
      // less than those at the passed ones alone, and give the same figures.
      wholeSums(quads.data() + (begin - first), sampleAt, sixteenths, largestX, largestY, length, wholeY.data(),
                wholeYy.data(), wholeXy.data());
      passingR.resize(passing.size());
      for (std::size_t j = 0; j < passing.size(); ++j) {
        const std::uint64_t k = passing[j] - begin;
        passingR[j] = correlationOf(static_cast<double>(wholeY[k]), static_cast<double>(wholeYy[k]),
                                    static_cast<double>(wholeXy[k]) / 16);
      }
    } else {
      correlations(passing, passingR);
    }
    for (std::size_t j = 0; j < passing.size(); ++j) {
      keep(farList, passingR[j], passing[j]);
      if (passing[j] >= nearFirst) keep(nearList, passingR[j], passing[j]);
    }
  }
  auto bestOf = [&](const Shortlist& shortlist) {
    std::optional<ScanLevel> best;
    for (const auto& [r, t] : shortlist) {
      if (r < 0.5) continue;
      Image above = readContainerLevel(data, type, width, height, t);
      LevelMatch match = matchWithHalf(halveImage(above), level);
      if (!isGoodMatch(match)) continue;
      if (!best || match.psnr > best->match.psnr) best = ScanLevel{width, height, t, match};
    }
    return best;
  };
  if (std::optional<ScanLevel> near = bestOf(nearList)) return near;
  return bestOf(farList);
}

// Levels above the chain's top, while they are found: searched only where the statistical stage
// saw rows of twice the top's width before it, as the search below is.
void extendUpwards(std::span<const std::uint8_t> data, const RunIndex& index, ScanCandidate& candidate) {
  while (candidate.levels.size() < kLevelSlotCount) {
    const ScanLevel& top = candidate.levels[0];
    const std::uint64_t aboveBytes = containerLevelBytes(candidate.type, 2 * top.width, 2 * top.height);
    if (aboveBytes + 1 > top.offset) return;
    const std::uint64_t last = top.offset - aboveBytes;
    const std::uint64_t first = last > kFarGap ? last - kFarGap : 0;
    if (runWindows(index, kindOfType(candidate.type), 2 * top.width, aboveBytes,
                   levelRowBytes(candidate.type, 2 * top.width), first, last)
            .empty()) {
      return;
    }
    Image image = readContainerLevel(data, candidate.type, top.width, top.height, top.offset);
    std::optional<ScanLevel> above = findLevelAbove(data, candidate.type, image, top.offset, kNearGap, kFarGap);
    if (!above) return;
    candidate.levels[0].match = above->match;
    candidate.levels.insert(candidate.levels.begin(), ScanLevel{above->width, above->height, above->offset, {}});
  }
}

// A level box-downsampled at each start from offset + firstShift units to offset + lastShift
// units, its blocks or pixels decoded and halved once: a start one unit on halves the same ones.
// Only for S3TC levels of whole 8x8 pixel squares and raw levels of even sides, which halve into
// whole units; the caller makes sure the level lies inside data at every start.
struct ShiftedLevelHalves {
  bool raw = false;
  std::uint32_t width = 0, height = 0, across = 0;  // of the level
  std::int64_t firstShift = 0;
  std::vector<std::uint8_t> halves;  // per block its 2x2 halves, or per pixel its 2x2 mean, RGBA

  // The level moved by shift units, halved, as halveImage makes it.
  Image at(std::int64_t shift) const {
    Image half = makeImage(width / 2, height / 2);
    const std::size_t k = static_cast<std::size_t>(shift - firstShift);
    for (std::uint32_t y = 0; y < half.height; ++y) {
      std::uint8_t* out = half.pixel(0, y);
      if (raw) {
        for (std::uint32_t x = 0; x < half.width; ++x) {
          std::copy_n(&halves[4 * (k + std::size_t{2 * y} * width + 2 * x)], 4, out + 4 * x);
        }
        continue;
      }
      // Blocks of the row, each its top or bottom pair of halves.
      const std::size_t firstBlock = k + std::size_t{y / 2} * across;
      for (std::uint32_t b = 0; b < across; ++b) std::copy_n(&halves[16 * (firstBlock + b) + 8 * (y % 2)], 8, out + 8 * b);
    }
    return half;
  }
};

std::optional<ShiftedLevelHalves> shiftedLevelHalves(std::span<const std::uint8_t> data, std::int32_t type,
                                                     std::uint32_t width, std::uint32_t height, std::int64_t offset,
                                                     std::int64_t firstShift, std::int64_t lastShift) {
  const bool raw = isRawType(type);
  if (raw ? (width < 2 || width % 2 != 0 || height % 2 != 0) : (width % 8 != 0 || height % 8 != 0)) return std::nullopt;
  ShiftedLevelHalves shifted;
  shifted.raw = raw;
  shifted.width = width, shifted.height = height, shifted.across = raw ? width : width / 4;
  shifted.firstShift = firstShift;
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  const std::uint64_t start = static_cast<std::uint64_t>(offset + firstShift * unit);
  const std::size_t shifts = static_cast<std::size_t>(lastShift - firstShift);
  auto mean = [](const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d, std::uint8_t* out) {
    for (int channel = 0; channel < 4; ++channel) {
      out[channel] = boxMean(a[channel], b[channel], c[channel], d[channel]);
    }
  };
  if (raw) {
    // The pixels of every start as one row; each one's mean with the next and the two below.
    const std::size_t pixels = shifts + std::size_t{width} * height;
    const Image row = readContainerLevel(data, type, static_cast<std::uint32_t>(pixels), 1, start);
    shifted.halves.assign(4 * pixels, 0);
    for (std::size_t p = 0; p + width + 1 < pixels; ++p) {
      const std::uint8_t* a = &row.rgba[4 * p];
      mean(a, a + 4, a + 4 * std::size_t{width}, a + 4 * std::size_t{width} + 4, &shifted.halves[4 * p]);
    }
    return shifted;
  }
  const std::size_t blocks = shifts + std::size_t{shifted.across} * (height / 4);
  const D3DFORMAT format = textureFormatOf(type);
  shifted.halves.resize(16 * blocks);
  std::uint8_t rgba[64];
  for (std::size_t j = 0; j < blocks; ++j) {
    decodeBlock(format, data.data() + start + j * static_cast<std::uint64_t>(unit), rgba);
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* a = rgba + 4 * (8 * (q / 2) + 2 * (q % 2));
      mean(a, a + 4, a + 16, a + 20, &shifted.halves[16 * j + 4 * q]);
    }
  }
  return shifted;
}

// Each level above one of 64x64 or more, from the lowest up, moved by up to a few units to where
// it matches the level below best: a pair shifted together matches nearly as well as the true one,
// and the level below was found at every offset.
void polishChain(std::span<const std::uint8_t> data, ScanCandidate& candidate) {
  const std::int32_t type = candidate.type;
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  constexpr std::int64_t kReach = 4;
  constexpr std::uint64_t kPolishAnchorPixels = 64 * 64;
  // Per level, its match against the level above where the polish measured it last.
  std::vector<std::optional<LevelMatch>> polished(candidate.levels.size());
  for (std::size_t k = candidate.levels.size() - 1; k-- > 0;) {
    ScanLevel& level = candidate.levels[k];
    const ScanLevel& below = candidate.levels[k + 1];
    // Small levels place the one above them no better than a unit or two.
    if (std::uint64_t{below.width} * below.height < kPolishAnchorPixels) continue;
    const std::uint64_t size = containerLevelBytes(type, level.width, level.height);
    const std::uint64_t floor = k > 0 ? candidate.levels[k - 1].offset +
                                            containerLevelBytes(type, candidate.levels[k - 1].width, candidate.levels[k - 1].height)
                                      : 0;
    double bestPsnr = -1;
    std::int64_t bestOffset = static_cast<std::int64_t>(level.offset);
    std::optional<LevelMatch> bestMatch;
    // The moves that keep the level between its neighbours, which are a run of them.
    std::int64_t firstMove = kReach + 1, lastMove = -kReach - 1;
    for (std::int64_t d = -kReach; d <= kReach; ++d) {
      std::int64_t at = static_cast<std::int64_t>(level.offset) + d * unit;
      if (at < static_cast<std::int64_t>(floor) || static_cast<std::uint64_t>(at) + size > below.offset) continue;
      firstMove = std::min(firstMove, d), lastMove = std::max(lastMove, d);
    }
    if (firstMove > lastMove) continue;
    // The level below decoded once for all the moves, and the level above halved once at every
    // move: matchWithHalf of whole levels gives the figures of matchWithLevelAbove.
    const Image belowImage =
        readContainerLevel(data, type, std::max(1u, level.width / 2), std::max(1u, level.height / 2), below.offset);
    const std::optional<ShiftedLevelHalves> halves =
        shiftedLevelHalves(data, type, level.width, level.height, static_cast<std::int64_t>(level.offset), firstMove, lastMove);
    for (std::int64_t d = firstMove; d <= lastMove; ++d) {
      const std::int64_t at = static_cast<std::int64_t>(level.offset) + d * unit;
      const LevelMatch match = matchWithHalf(
          halves ? halves->at(d)
                 : halveImage(readContainerLevel(data, type, level.width, level.height, static_cast<std::uint64_t>(at))),
          belowImage);
      if (match.psnr > bestPsnr + 0.01) bestPsnr = match.psnr, bestOffset = at, bestMatch = match;
    }
    level.offset = static_cast<std::uint64_t>(bestOffset);
    // The level below and the levels under it have stopped moving: the match at the move kept is
    // the pair's as it now stands.
    if (bestMatch) polished[k + 1] = *bestMatch;
  }
  // The matches as they now stand, of the pairs that were not polished.
  for (std::size_t k = 1; k < candidate.levels.size(); ++k) {
    const ScanLevel& above = candidate.levels[k - 1];
    ScanLevel& level = candidate.levels[k];
    level.match = polished[k] ? *polished[k]
                              : matchWithLevelAbove(data, type, above.width, above.height, above.offset, level.offset);
  }
}

// The levels below a chain's last, while they are found.
void extendDownwards(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  while (candidate.levels.size() < kLevelSlotCount) {
    const ScanLevel& last = candidate.levels.back();
    const PairMatches::LevelKey key{candidate.type, last.width, last.height, last.offset};
    auto found = matches.below.find(key);
    if (found == matches.below.end()) {
      LevelSource above = sourceOf(data, candidate.type, last.width, last.height, last.offset);
      const std::uint64_t end = last.offset + containerLevelBytes(candidate.type, last.width, last.height);
      found = matches.below.emplace(key, searchLevelBelow(data, candidate.type, above, end, 0, true)).first;
    }
    const std::optional<ScanLevel> below = found->second;
    if (!below) return;
    candidate.levels.push_back(*below);
  }
}

// Each level's match against the level above as the moved chain stands, until one is not good
// enough: whether every one is.
bool rematchLevels(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  for (std::size_t k = 1; k < candidate.levels.size(); ++k) {
    ScanLevel& level = candidate.levels[k];
    level.match = matches.of(data, candidate.type, candidate.levels[k - 1], level);
    if (!isGoodMatch(level.match)) return false;
  }
  return true;
}

// rematchLevels for the pairs of levels 0 and 1 to last - 1 and last only, the smallest first, as
// the chain's levels below last have not moved: whether every one is good enough.
bool rematchPairs(std::span<const std::uint8_t> data, ScanCandidate& candidate, std::size_t last, PairMatches& matches) {
  for (std::size_t k = last; k >= 1; --k) {
    ScanLevel& level = candidate.levels[k];
    level.match = matches.of(data, candidate.type, candidate.levels[k - 1], level);
    if (!isGoodMatch(level.match)) return false;
  }
  return true;
}

// A chain moved by a pyramid of shifts (one level by m units, the level above it by 2m, the one
// above that by 4m) still matches pair by pair but for the ends of its rows, and beside flat
// areas the searches cannot tell it from the true one. It shows by ending early, where the next
// level would have to move by half a unit, or by a last level that does not follow the shift.
// So the chain is tried moved back by such pyramids, anchored at its last level or the one above,
// then extended below; a longer chain, or one that matches better, replaces it. Gives whether
// one did: moved again, it may gain more.
bool reanchorChain(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  const std::int32_t type = candidate.type;
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  const std::size_t last = candidate.levels.size() - 1;
  auto psnrSum = [](const ScanCandidate& c) {
    double sum = 0;
    for (std::size_t k = 1; k < c.levels.size(); ++k) sum += c.levels[k].match.psnr;
    return sum;
  };
  std::optional<ScanCandidate> best;
  // Anchored at each level from the last up: a pyramid may end above the smallest levels.
  for (std::size_t anchor = last; anchor >= 1; --anchor) {
    // The levels below the anchor stay, or move by m units with it: small levels are placed
    // no better than a unit, and one placed a unit off moves those above it by a pyramid.
    struct Move {
      bool withTail;
      std::int64_t m;
    };
    for (const Move move : {Move{false, -2}, Move{false, -1}, Move{false, 1}, Move{false, 2}, Move{true, -1}, Move{true, 1}}) {
      const bool withTail = move.withTail;
      const std::int64_t m = move.m;
      if (withTail && anchor == last) continue;
      ScanCandidate moved = candidate;
      bool fitsAll = true;
      for (std::size_t k = 0; k < moved.levels.size(); ++k) {
        if (k > anchor && !withTail) break;
        const std::int64_t at = static_cast<std::int64_t>(moved.levels[k].offset) + (m << (k > anchor ? 0 : anchor - k)) * unit;
        fitsAll = fitsAll && levelFits(data, type, moved.levels[k].width, moved.levels[k].height, at);
        moved.levels[k].offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, at));
      }
      for (std::size_t k = 1; k < moved.levels.size() && fitsAll; ++k) {
        const ScanLevel& above = moved.levels[k - 1];
        fitsAll = above.offset + containerLevelBytes(type, above.width, above.height) <= moved.levels[k].offset;
      }
      if (!fitsAll) continue;
      // The pairs below the anchor's match as they did, unless they moved.
      if (!rematchPairs(data, moved, withTail ? last : std::min(anchor + 1, last), matches)) continue;
      extendDownwards(data, moved, matches);
      const ScanCandidate& rival = best ? *best : candidate;
      if (moved.levels.size() > rival.levels.size() ||
          (moved.levels.size() == rival.levels.size() && psnrSum(moved) > psnrSum(rival) + 0.01)) {
        best = std::move(moved);
      }
    }
  }
  if (!best) return false;
  candidate = std::move(*best);
  return true;
}

// reanchorChain while it moves the chain, a few times at most.
void reanchorRepeatedly(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  constexpr int kMostMoves = 4;
  for (int move = 0; move < kMostMoves && reanchorChain(data, candidate, matches); ++move) {
  }
}

// A chain read as the bottom or the top half of each level of a chain twice as high matches pair
// by pair as well as the whole one does (the other halves are flat, or just as alike), and only
// the gaps between its levels, each the size of a level or more, give it away. The chain is tried
// with each level twice as high, taking the bytes before it or after it, while its levels fit
// between each other and every pair still matches. Gives whether it was.
bool doubleHeights(std::span<const std::uint8_t> data, ScanCandidate& candidate, PairMatches& matches) {
  const std::int32_t type = candidate.type;
  bool doubled = false;
  for (int round = 0; round < 3; ++round) {
    std::optional<ScanCandidate> taller;
    for (bool before : {true, false}) {
      ScanCandidate moved = candidate;
      bool ok = true;
      for (ScanLevel& level : moved.levels) {
        const std::uint64_t bytes = containerLevelBytes(type, level.width, level.height);
        if (before && level.offset < bytes) ok = false;
        if (before && ok) level.offset -= bytes;
        level.height *= 2;
      }
      const ScanLevel& top = moved.levels[0];
      ok = ok && top.height <= 1024 && top.height <= top.width * kMaximumAspect;
      for (std::size_t k = 0; k < moved.levels.size() && ok; ++k) {
        const ScanLevel& level = moved.levels[k];
        ok = levelFits(data, type, level.width, level.height, static_cast<std::int64_t>(level.offset));
        if (k + 1 < moved.levels.size()) {
          ok = ok && level.offset + containerLevelBytes(type, level.width, level.height) <= moved.levels[k + 1].offset;
        }
      }
      if (ok && rematchLevels(data, moved, matches)) {
        taller = std::move(moved);
        break;
      }
    }
    if (!taller) return doubled;
    candidate = std::move(*taller);
    doubled = true;
  }
  return doubled;
}

// The squared differences of the alpha of a level below and of the level above box-downsampled
// (whose sides are whole 8x8 squares of pixels), and their count, as forEachHalvedBand's images
// give them: decoded block by block, the alpha alone.
struct AlphaMismatch {
  std::int64_t squared = 0, count = 0;
};

AlphaMismatch alphaMismatch(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t aboveWidth,
                            std::uint32_t aboveHeight, std::uint64_t aboveOffset, std::uint64_t offset) {
  const D3DFORMAT format = textureFormatOf(type);
  const std::uint64_t unit = blockBytesOf(format);
  const std::uint32_t aboveAcross = aboveWidth / 4, across = aboveWidth / 8, down = aboveHeight / 8;
  AlphaMismatch mismatch;
  std::uint8_t below[16], quad[4][16];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      decodeBlockAlpha(format, data.data() + offset + (std::uint64_t{by} * across + bx) * unit, below);
      for (std::uint32_t q = 0; q < 4; ++q) {
        const std::uint64_t block = std::uint64_t{2 * by + q / 2} * aboveAcross + 2 * bx + q % 2;
        decodeBlockAlpha(format, data.data() + aboveOffset + block * unit, quad[q]);
      }
      // Pixel (x, y) of the block below halves the 2x2 pixels from (2x, 2y) of the 8x8 above,
      // which lie in block (x / 2, y / 2) of the four.
      for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
          const std::uint8_t* a = quad[(y / 2) * 2 + x / 2] + 4 * (2 * y % 4) + 2 * x % 4;
          const int d = boxMean(a[0], a[1], a[4], a[5]) - below[4 * y + x];
          mismatch.squared += d * d;
        }
      }
    }
  }
  mismatch.count = std::int64_t{across} * down * 16;
  return mismatch;
}

// DXT3 or DXT5 for a chain of either: the reading whose alpha each level has as the level above
// box-downsampled. Alpha read the wrong way is garbage that no level repeats, however smooth it
// looks in one level. A tie is opaque DXT3 (all alpha bytes 0xFF), which DXT5 reads alike.
void chooseAlphaType(std::span<const std::uint8_t> data, ScanCandidate& candidate) {
  if (candidate.type != kTypeDxt3 && candidate.type != kTypeDxt5) return;
  constexpr std::size_t kPairs = 3;  // the largest levels say enough
  auto mismatch = [&](std::int32_t type) {
    double squared = 0, count = 0;
    for (std::size_t k = 1; k < candidate.levels.size() && k <= kPairs; ++k) {
      const ScanLevel& above = candidate.levels[k - 1];
      const ScanLevel& level = candidate.levels[k];
      if (above.width % 8 == 0 && above.height % 8 == 0) {
        // Whole 8x8 squares above: each block below and the 2x2 blocks above it, their alpha
        // alone. The squares are whole numbers, which the sum in doubles holds exactly in any
        // order.
        const AlphaMismatch part = alphaMismatch(data, type, above.width, above.height, above.offset, level.offset);
        squared += static_cast<double>(part.squared), count += static_cast<double>(part.count);
        continue;
      }
      forEachHalvedBand(data, type, above.width, above.height, above.offset, level.offset,
                        [&](const Image& half, const Image& below) {
                          if (half.rgba.size() != below.rgba.size()) return;
                          for (std::size_t i = 3; i < half.rgba.size(); i += 4) {
                            const double d = double(half.rgba[i]) - below.rgba[i];
                            squared += d * d;
                            count += 1;
                          }
                        });
    }
    return count > 0 ? squared / count : 0.0;
  };
  const std::int32_t chosen = mismatch(kTypeDxt3) <= mismatch(kTypeDxt5) ? kTypeDxt3 : kTypeDxt5;
  if (chosen == candidate.type) return;
  candidate.type = chosen;
  for (std::size_t k = 1; k < candidate.levels.size(); ++k) {
    const ScanLevel& above = candidate.levels[k - 1];
    ScanLevel& level = candidate.levels[k];
    level.match = matchWithLevelAbove(data, chosen, above.width, above.height, above.offset, level.offset);
  }
}

// How many times a hypothesis's bytes the picture it is a band of may hold: three, or as many as
// make it twice as high as wide, but no more than a picture can be high (the largest side, and
// kMaximumAspect times its width). Flat or busy rows split square and tall pictures into bands;
// reaching further makes every failed search longer, most of all the searches below the largest
// hypotheses, which cost the most.
std::uint64_t bandsInPicture(const Hypothesis& h) {
  const std::uint64_t tallest = std::min<std::uint64_t>(std::end(kSides)[-1], std::uint64_t{h.width} * kMaximumAspect);
  const std::uint64_t bands = std::max<std::uint64_t>(3, 2 * h.width / h.height);
  return std::max<std::uint64_t>(1, std::min(bands, tallest / h.height));
}

// The level below a placed hypothesis's top, the top's start moved to where its downsampled copy
// matches that level best and its height fitted, as candidate's first level: nothing when no
// level below is found. The images it decodes end with it, before the rest of the chain is built.
std::optional<ScanLevel> findFirstPair(std::span<const std::uint8_t> data, const RunIndex& index, const Hypothesis& h,
                                       const Placed& placed, ScanCandidate& candidate) {
  const std::int32_t type = placed.type;
  const std::uint64_t topBytes = containerLevelBytes(type, h.width, h.height);
  const int unit = shapeOf(h.kind).unit;
  const std::int64_t unitsPerRow = h.kind == Kind::kRaw ? h.width : h.width / 4;
  const std::int64_t reach = 2 * unitsPerRow;
  std::int64_t offset = placed.offset;
  // The hypothesis may hold only a band of the picture, as flat or busy rows end the statistical
  // stage's runs: of a picture up to bandsInPicture times as high, the band's copy below lies
  // up to the picture's bytes less the band's after its end, and the gap between the levels further.
  // The search is rough: the start may be off by part of a row, which blurs the match.
  const std::uint64_t bands = bandsInPicture(h);
  // Only where the statistical stage saw rows of half the width.
  const std::uint64_t firstBelow = offset + topBytes > std::uint64_t(reach * unit) ? offset + topBytes - reach * unit : 0;
  const std::vector<Window> windows =
      runWindows(index, h.kind, h.width / 2, containerLevelBytes(type, h.width / 2, std::max(1u, h.height / 2)),
                 levelRowBytes(type, h.width / 2), firstBelow, offset + bands * topBytes + kNearGap);
  LevelSource topSource = sourceOf(data, type, h.width, h.height, offset);
  std::optional<ScanLevel> below = findLevelBelow(data, type, topSource, windows, true);
  candidate.levels.push_back({h.width, h.height, static_cast<std::uint64_t>(offset), {}});
  if (!below) return below;
  double bestPsnr = -1;
  std::int64_t bestOffset = offset;
  {
    const Image belowImage = readContainerLevel(data, type, below->width, below->height, below->offset);
    const std::vector<std::uint8_t> belowRgb = rgbOf(belowImage);
    // The shifts whose top lies before the level below.
    const std::int64_t firstShift = std::max(-reach, floorDivide(-offset + unit - 1, unit));
    const std::int64_t lastShift =
        std::min(reach, floorDivide(static_cast<std::int64_t>(below->offset) - offset - static_cast<std::int64_t>(topBytes), unit));
    if (firstShift <= lastShift) {
      const ShiftedHalves halves = shiftedHalves(data, type, h.width, h.height, offset, firstShift, lastShift);
      // Only a shift with fewer squared differences than the best so far can pass it.
      std::int64_t bestSquared = kAnySquared;
      for (std::int64_t k = firstShift; k <= lastShift; ++k) {
        const std::optional<BandPsnr> psnr = shiftedTopPsnr(halves, k, belowImage, belowRgb, bestSquared);
        if (psnr && psnr->psnr > bestPsnr + 1e-9) {
          bestPsnr = psnr->psnr, bestOffset = offset + k * unit, bestSquared = psnr->squared;
        }
      }
    }
  }
  // Then the exact search, near where the rough one found the level below.
  // The top's halved copy is the rough search's when the start did not move.
  LevelSource shiftedSource = sourceOf(data, type, h.width, h.height, bestOffset);
  if (bestOffset == offset) shiftedSource.halved = std::move(topSource.halved);
  topSource.halved.reset();
  offset = bestOffset;
  shiftedSource.half();
  const std::uint64_t belowRow = bytesPerPixelRows(type, below->width, bandRowsOf(type) / 2);
  const std::uint64_t near = below->offset > 2 * belowRow ? below->offset - 2 * belowRow : 0;
  below = findLevelBelow(data, type, shiftedSource, std::max<std::uint64_t>(near, offset + topBytes),
                         below->offset + 2 * belowRow);
  // The steps below decode what they need.
  shiftedSource.halved.reset();
  if (!below) return below;
  // A pair shifted together (the top by two units, the level below by one) still matches but for
  // the ends of its rows: the pair is moved together to where it matches best.
  {
    const std::int64_t jointReach = std::max<std::int64_t>(1, unitsPerRow / 2);
    // The steps whose top starts inside the container and ends before the level below, which
    // lies inside it.
    const std::int64_t at = static_cast<std::int64_t>(below->offset), n = static_cast<std::int64_t>(data.size());
    const std::int64_t belowBytes = static_cast<std::int64_t>(containerLevelBytes(type, below->width, below->height));
    const std::int64_t firstStep = std::min<std::int64_t>(0, std::max({-jointReach, floorDivide(-offset + 2 * unit - 1, 2 * unit),
                                                                       floorDivide(-at + unit - 1, unit)}));
    const std::int64_t lastStep = std::max<std::int64_t>(
        0, std::min({jointReach, floorDivide(n - belowBytes - at, unit),
                     floorDivide(at - offset - static_cast<std::int64_t>(topBytes), unit)}));
    const ShiftedHalves halves = shiftedHalves(data, type, h.width, h.height, offset, 2 * firstStep, 2 * lastStep);
    const ShiftedRows rows = shiftedRows(data, type, h.width, h.height, at, firstStep, lastStep);
    const BandPsnr unmoved = *jointBandPsnr(halves, rows, 0, kAnySquared);
    double bestJoint = unmoved.psnr;
    std::int64_t bestStep = 0, bestSquared = unmoved.squared;
    for (std::int64_t j = firstStep; j <= lastStep; ++j) {
      if (j == 0) continue;
      const std::optional<BandPsnr> psnr = jointBandPsnr(halves, rows, j, bestSquared);
      if (psnr && psnr->psnr > bestJoint + 0.01) bestJoint = psnr->psnr, bestStep = j, bestSquared = psnr->squared;
    }
    if (bestStep != 0) {
      offset += 2 * bestStep * unit;
      std::uint64_t b = below->offset + bestStep * unit;
      below = ScanLevel{below->width, below->height, b,
                        matchWithLevelAbove(data, type, h.width, h.height, static_cast<std::uint64_t>(offset), b)};
    }
  }
  candidate.levels[0].offset = static_cast<std::uint64_t>(offset);
  if (std::optional<Extent> extent = fitExtent(data, type, h.width, h.height, offset, *below)) {
    candidate.levels[0].height = extent->height;
    candidate.levels[0].offset = extent->topOffset;
    below = extent->below;
  }
  return below;
}

// What the rest of a chain is built from: its type, the top's width, height and start, and the
// start of the level below it.
using PairKey = std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t>;

ScanCandidate finishChain(std::span<const std::uint8_t> data, const RunIndex& index, ScanCandidate candidate);

// The chain of a placed hypothesis: the level below found, the top's start moved to where its
// downsampled copy matches that level best, then each further level. Placements of one texture
// mostly end at the same first pair, and the rest of the chain follows from that pair alone: it
// is built once per pair.
ScanCandidate buildChain(std::span<const std::uint8_t> data, const RunIndex& index, const Hypothesis& h,
                         const Placed& placed, std::map<PairKey, ScanCandidate>& finished) {
  ScanCandidate candidate;
  candidate.type = placed.type;
  const std::optional<ScanLevel> below = findFirstPair(data, index, h, placed, candidate);
  if (!below) return candidate;
  const ScanLevel& top = candidate.levels[0];
  const PairKey key{candidate.type, top.width, top.height, top.offset, below->offset};
  auto built = finished.find(key);
  if (built == finished.end()) {
    candidate.levels.push_back(*below);
    built = finished.emplace(key, finishChain(data, index, std::move(candidate))).first;
  }
  return built->second;
}

// The rest of a chain from its first pair: the levels below and above, the levels moved to where
// they match best, the type told apart.
ScanCandidate finishChain(std::span<const std::uint8_t> data, const RunIndex& index, ScanCandidate candidate) {
  const std::int32_t type = candidate.type;
  PairMatches matches;
  extendDownwards(data, candidate, matches);
  if (candidate.levels.size() >= 2) {
    polishChain(data, candidate);
    // Moved back first, as a chain moved by a pyramid may not fit twice as high; then again, as
    // one twice as high may have been found moved as well.
    reanchorRepeatedly(data, candidate, matches);
    if (doubleHeights(data, candidate, matches)) reanchorRepeatedly(data, candidate, matches);
    // A level found above one moved by a pyramid continues the pyramid: the chain is moved back
    // again once it has its levels above.
    const std::size_t levels = candidate.levels.size();
    extendUpwards(data, index, candidate);
    if (candidate.levels.size() > levels) reanchorRepeatedly(data, candidate, matches);
  }
  if (isRawType(type)) chooseRawReading(data, candidate, matches);
  if (candidate.levels.size() >= 2) chooseAlphaType(data, candidate);
  return candidate;
}

// What a chain is built from: the top's type, size and start.
using ChainKey = std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::int64_t>;

// Whether the statistical stage saw rows of half the hypothesis's width where its next level
// may lie: a chain is built only then.
bool nextLevelSeen(const RunIndex& index, const Hypothesis& h) {
  const int unit = shapeOf(h.kind).unit;
  const std::uint64_t rowBytes = (h.kind == Kind::kRaw ? h.width : h.width / 4) * std::uint64_t(unit);
  const std::uint64_t below = h.bytes / 4, slack = 4 * rowBytes;
  const std::uint64_t from = h.offset + h.bytes > slack ? h.offset + h.bytes - slack : 0;
  return !runWindows(index, h.kind, h.width / 2, below, rowBytes / 2, from,
                     h.offset + bandsInPicture(h) * h.bytes + kNearGap + slack).empty();
}

// Filler scores a little above nothing over long stretches, and rows of many pixels sum the most
// of it: the rank, the summed score over the root of the units, puts wide hypotheses of filler
// high, and they cost the most to try. Over the benchmark's containers every hypothesis this wide
// whose units scored under the bar on average was filler; the true ones scored 9.4 and more.
constexpr std::uint32_t kWideSide = 512;
constexpr double kWideMeanScore = 8;

// Whether a hypothesis is too wide for its mean score to be a picture.
bool faintForItsWidth(const Hypothesis& h) {
  const std::uint64_t units = std::max<std::uint64_t>(1, h.bytes / shapeOf(h.kind).unit);
  return h.width >= kWideSide && static_cast<double>(h.score) < kWideMeanScore * static_cast<double>(units);
}

void rate(ScanCandidate& candidate) {
  const std::size_t levels = candidate.levels.size();
  // The top level has none above it: the levels below it are the ones the check confirms.
  candidate.confirmedLevels = static_cast<int>(levels) - 1;
  if (levels < 2) {
    candidate.confidence = 0;
    return;
  }
  double r2 = 0;
  for (std::size_t k = 1; k < levels; ++k) r2 += candidate.levels[k].match.r2;
  candidate.confidence = r2 / (levels - 1) * (1.0 - std::pow(0.5, static_cast<double>(levels - 1)));
}

// Whether a rated chain is one that the scan gives.
bool givable(const ScanCandidate& candidate, const ScanSettings& settings) {
  const ScanLevel& top = candidate.levels[0];
  return top.width >= settings.minimumTopSide && top.height >= settings.minimumTopSide &&
         candidate.confirmedLevels >= std::max(1, settings.minimumConfirmedLevels);
}

bool better(const ScanCandidate& a, const ScanCandidate& b) {
  if (a.confirmedLevels != b.confirmedLevels) return a.confirmedLevels > b.confirmedLevels;
  double pa = 0, pb = 0;
  for (const ScanLevel& level : a.levels) pa += level.match.psnr;
  for (const ScanLevel& level : b.levels) pb += level.match.psnr;
  return pa > pb;
}

struct Range {
  std::uint64_t begin, end;
};

bool overlaps(const std::vector<Range>& taken, std::uint64_t begin, std::uint64_t end) {
  for (const Range& range : taken) {
    if (begin < range.end && range.begin < end) return true;
  }
  return false;
}

std::uint64_t overlapOf(const Hypothesis& a, const Hypothesis& b) {
  std::uint64_t begin = std::max(a.offset, b.offset), end = std::min(a.offset + a.bytes, b.offset + b.bytes);
  return end > begin ? end - begin : 0;
}

}  // namespace

std::vector<ScanCandidate> scanContainer(std::span<const std::uint8_t> data, const ScanSettings& settings) {
  RunIndex index;
  std::vector<Hypothesis> hypotheses = findHypotheses(data, index);
  std::vector<bool> tried(hypotheses.size(), false);
  std::vector<Range> taken;
  std::vector<ScanCandidate> found;
  std::size_t budget = attemptBudget(data.size());
  std::vector<std::size_t> byOffset(hypotheses.size());
  for (std::size_t k = 0; k < byOffset.size(); ++k) byOffset[k] = k;
  std::sort(byOffset.begin(), byOffset.end(),
            [&](std::size_t a, std::size_t b) { return hypotheses[a].offset < hypotheses[b].offset; });
  std::uint64_t largest = 0;
  for (const Hypothesis& h : hypotheses) largest = std::max(largest, h.bytes);
  constexpr std::size_t kAlternatives = 4;
  std::map<ChainKey, ScanCandidate> chains;
  std::map<PairKey, ScanCandidate> finished;
  for (std::size_t i = 0; i < hypotheses.size() && budget > 0; ++i) {
    if (tried[i]) continue;
    const Hypothesis& lead = hypotheses[i];
    if (overlaps(taken, lead.offset, lead.offset + lead.bytes)) continue;
    // The lead and the hypotheses that mostly cover the same bytes: the chain picks among them.
    // One of each kind and width, the best; the others covering the same bytes (another height or
    // start) stay for later, as leads of their own unless a chain takes their bytes first.
    std::vector<std::size_t> group{i};
    // The hypotheses near the lead's bytes, by the index in offset order, then in rank order.
    std::vector<std::size_t> nearby;
    const std::uint64_t reachBack = lead.offset > largest ? lead.offset - largest : 0;
    auto first = std::lower_bound(byOffset.begin(), byOffset.end(), reachBack,
                                  [&](std::size_t k, std::uint64_t at) { return hypotheses[k].offset < at; });
    // Only those that share more than half of the smaller one's bytes with the lead, kept before
    // the sort: most near ones do not.
    for (auto it = first; it != byOffset.end() && hypotheses[*it].offset < lead.offset + lead.bytes; ++it) {
      if (*it <= i || tried[*it]) continue;
      const Hypothesis& other = hypotheses[*it];
      if (2 * overlapOf(lead, other) > std::min(lead.bytes, other.bytes)) nearby.push_back(*it);
    }
    std::sort(nearby.begin(), nearby.end());
    for (std::size_t j : nearby) {
      if (group.size() == kAlternatives) break;
      const Hypothesis& other = hypotheses[j];
      bool seen = false;
      for (std::size_t g : group) seen = seen || (hypotheses[g].kind == other.kind && hypotheses[g].width == other.width);
      if (!seen) group.push_back(j);
    }
    std::optional<ScanCandidate> best;
    for (std::size_t j : group) {
      tried[j] = true;
      if (budget == 0) break;
      if (!nextLevelSeen(index, hypotheses[j])) continue;
      // A chain whose top is narrower than those given is given only with a level found above
      // it, whose own hypothesis is tried for itself: most such hypotheses are pieces of filler.
      if (hypotheses[j].width < settings.minimumTopSide) continue;
      --budget;
      // Passed over, but counted against the budget: the attempts reach as far down the
      // hypotheses as they would, and the chains found are the same, less the costliest misses.
      if (faintForItsWidth(hypotheses[j])) continue;
      // Once a member of the group gives a chain, the others are passed over: over the
      // benchmark's containers none gave a better one, and each costs a placement and searches.
      // They count against the budget still, which so reaches as far down the hypotheses.
      if (best && givable(*best, settings)) continue;
      std::optional<ScanCandidate> chosen;
      for (const Placed& placed : placeHypothesis(data, hypotheses[j])) {
        // Hypotheses of the same bytes at other phases, or other starts, are often placed alike:
        // their chain is built once.
        const Hypothesis& h = hypotheses[j];
        const ChainKey key{placed.type, h.width, h.height, placed.offset};
        auto built = chains.find(key);
        // Once a placement of S3TC data gives a chain, another phase or start reads its bytes a few
        // bytes off or whole blocks on, and over the benchmark's containers gave the same chain or
        // a worse one: only a chain already built is compared. Raw data's placements differ in
        // which byte is alpha, which the first may read wrong though its chain holds.
        if (built == chains.end() && chosen && !isRawType(placed.type) && givable(*chosen, settings)) continue;
        if (built == chains.end()) {
          ScanCandidate chain = buildChain(data, index, h, placed, finished);
          rate(chain);
          built = chains.emplace(key, std::move(chain)).first;
        }
        ScanCandidate chain = built->second;
        if (!chosen || better(chain, *chosen)) chosen = std::move(chain);
      }
      if (!chosen) continue;
      ScanCandidate candidate = std::move(*chosen);
      bool clash = false;
      for (const ScanLevel& level : candidate.levels) {
        std::uint64_t bytes = containerLevelBytes(candidate.type, level.width, level.height);
        clash = clash || overlaps(taken, level.offset, level.offset + bytes);
      }
      if (clash) continue;
      if (!best || better(candidate, *best)) best = std::move(candidate);
    }
    if (!best || !givable(*best, settings)) continue;
    for (const ScanLevel& level : best->levels) {
      taken.push_back({level.offset, level.offset + containerLevelBytes(best->type, level.width, level.height)});
    }
    found.push_back(std::move(*best));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ScanCandidate& a, const ScanCandidate& b) { return a.confidence > b.confidence; });
  return found;
}

std::string candidateLine(const ScanCandidate& candidate, const std::string& fileName) {
  TextureEntry entry;
  resetEntry(entry);
  entry.fileName = fileName;
  entry.type = candidate.type;
  for (std::size_t k = 0; k < candidate.levels.size() && k < kLevelSlotCount; ++k) {
    const ScanLevel& level = candidate.levels[k];
    entry.levels[k] = {level.width, level.height, static_cast<std::uint32_t>(level.offset)};
  }
  countLevels(entry);
  std::string line = formatEntryLine(entry);
  line.pop_back();
  line += formatLine(" confidence %.2f; %d levels confirmed", candidate.confidence, candidate.confirmedLevels);
  if (!candidate.alternative.empty()) line += "; " + candidate.alternative;
  return line + "\n";
}

int scanCommand(const std::string& containerPath, std::ostream& out) {
  Bytes data;
  if (Failure failure = readWholeFile(containerPath, data)) {
    out << *failure;
    return 1;
  }
  for (const ScanCandidate& candidate : scanContainer(data)) out << candidateLine(candidate, fileNameOf(containerPath));
  return 0;
}
