#include "scan/single_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "formats/failure.h"
#include "formats/texture_type.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "scan/level_match.h"

namespace {

// Placements are tried this far either side of the listed offset.
constexpr std::int64_t kPlacementWindow = 4096;  // bytes

// How much better another reading must be to refuse the listed one. Tuned on the scan benchmark.
constexpr double kPhaseClearly = 0.5;    // its roughness at most this share of the listed one's
constexpr double kTypeClearly = 0.7;
constexpr double kWidthClearly = 0.8;    // its mean difference one row down, the same
constexpr double kAlphaClearly = 1.5;    // its alpha byte this many times further from the colours
constexpr double kAlphaFloor = 25.5;     // and at least a tenth of the byte range (mean difference of byte values)
constexpr double kPlacementDeviations = 4.0;  // its gain above the listed one's, in deviations of noise
constexpr double kBreakDeviations = 4.0;  // its seams above the listed break's, in deviations of noise
constexpr double kBreakClearly = 1.5;  // seams across a row break costing this many times the listed
constexpr double kTypicalBreak = 0.8;  // and the listed break costing this share of a column inside
constexpr double kBreakAtMost = 5.0;   // and no more than this many times a column inside
constexpr double kBreakGainDeviations = 1.0;  // the level moved to start there gaining this, in deviations of noise
constexpr double kFillerGainShare = 0.05;  // filler gains at most this share of a picture's rows
constexpr std::int64_t kFewUnits = 4;  // moves by up to this many units are judged by the units' seams
constexpr double kJoinedShare = 0.75;   // units joining the picture: seams no costlier than this share of its own
constexpr double kApartShare = 0.95;    // units apart from it: seams costlier than this share, and twice the median
constexpr double kSeamShare = 0.35;  // a seam across the level's end gaining this share of those inside
constexpr double kSeamCostShare = 1.5;  // and costing at most this share of the costly ones
constexpr double kLowShare = 0.1;  // the share of the rows inside below "low", and above "high"
constexpr std::int64_t kRowsPast = 8;  // rows of units after the level judged together
constexpr double kPastShare = 0.25;  // they gain at least this share of the rows inside

// Enough of the level's pixels to compare readings by, in bands of 8 rows.
constexpr std::uint64_t kSampledPixels = 32768;

// Sum of the differences between neighbouring pixels, every channel counted, alpha too: a wrong
// phase or type reads index bits or alpha as colours (or colours as alpha), which look rough.
// spread gets the sum of the pixels' differences from their mean, over the same channels.
double roughness(const Image& image, int firstChannel, double& spread) {
  double sum = 0, mean[4] = {0, 0, 0, 0};
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = firstChannel; c < 4; ++c) mean[c] += image.rgba[4 * i + c];
  }
  for (double& m : mean) m /= std::max<std::size_t>(1, pixels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      for (int c = firstChannel; c < 4; ++c) {
        spread += std::abs(p[c] - mean[c]);
        if (x + 1 < image.width) sum += std::abs(p[c] - p[4 + c]);
        if (y + 1 < image.height) sum += std::abs(p[c] - image.pixel(x, y + 1)[c]);
      }
    }
  }
  return sum;
}

// How rough a reading of the level is, over bands of 8 rows spread down it, from firstChannel on
// (3: alpha alone): per pair of neighbours, and against the pixels' spread about their mean.
struct Roughness {
  double perPair = 1e300;    // infinite when the reading passes the file's end
  double perSpread = 1e300;  // a flatter reading is no smoother by this one
};

Roughness sampledRoughness(std::span<const std::uint8_t> data, std::int32_t type, std::uint32_t width,
                           std::uint32_t height, std::int64_t offset, int firstChannel = 0) {
  Roughness result;
  if (!levelFits(data, type, width, height, offset)) return result;
  const std::uint32_t bandRows = std::min<std::uint32_t>(8, height);
  const std::uint64_t rowBytes = levelRowBytes(type, width);
  const std::uint32_t bands =
      std::clamp<std::uint64_t>(kSampledPixels / (std::uint64_t{width} * bandRows), 1, height / bandRows);
  double sum = 0, pairs = 0, spread = 0;
  for (std::uint32_t b = 0; b < bands; ++b) {
    // Band starts on a multiple of 4 rows, where S3TC blocks start.
    const std::uint32_t row = (height - bandRows) * b / std::max(1u, bands - 1) / 4 * 4;
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + (isRawType(type) ? rowBytes * row : rowBytes * (row / 4));
    sum += roughness(readContainerLevel(data, type, width, bandRows, at), firstChannel, spread);
    pairs += 2.0 * width * bandRows - width - bandRows;
  }
  if (pairs > 0) result.perPair = sum / pairs;
  if (spread > 0) result.perSpread = sum / spread;
  return result;
}

// Clearly smoother: far less rough per pair of neighbours, and no rougher for its spread, so that
// a reading that merely flattens the picture (flat colours read as black) does not count.
bool clearlySmoother(const Roughness& other, const Roughness& listed, double clearly) {
  return other.perPair < clearly * listed.perPair && other.perSpread <= listed.perSpread;
}

// The level and what lies either side of it as one row of units (S3TC blocks or raw pixels),
// each decoded to its side x side pixels at the listed phase.
struct UnitRow {
  std::uint32_t side = 1;
  std::int64_t levelStart = 0;  // index of the level's first unit
  std::int64_t count = 0;
  std::vector<std::uint8_t> rgba;  // side * side pixels a unit, rows top first
  const std::uint8_t* pixel(std::int64_t unit, std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + ((static_cast<std::size_t>(unit) * side + y) * side + x) * 4;
  }
};

UnitRow readUnitRow(std::span<const std::uint8_t> data, std::int32_t type, std::uint64_t offset,
                    std::int64_t levelUnits, std::int64_t unitsAfter) {
  UnitRow row;
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  row.side = isRawType(type) ? 1 : 4;
  const std::int64_t before = std::min<std::int64_t>(kPlacementWindow / unit, static_cast<std::int64_t>(offset) / unit);
  const std::int64_t available = (static_cast<std::int64_t>(data.size()) - static_cast<std::int64_t>(offset)) / unit;
  const std::int64_t after = std::clamp<std::int64_t>(available - levelUnits, 0, unitsAfter);
  row.levelStart = before;
  row.count = before + std::min(levelUnits, available) + after;
  row.rgba.resize(static_cast<std::size_t>(row.count) * row.side * row.side * 4);
  const std::uint8_t* first = data.data() + offset - before * unit;
  if (isRawType(type)) {
    // The same channel order readContainerLevel uses.
    Image pixels = readContainerLevel(std::span<const std::uint8_t>(first, static_cast<std::size_t>(row.count * unit)),
                                      type, static_cast<std::uint32_t>(row.count), 1, 0);
    row.rgba = std::move(pixels.rgba);
    return row;
  }
  const D3DFORMAT format = textureFormatOf(type);
  for (std::int64_t j = 0; j < row.count; ++j) decodeBlock(format, first + j * unit, &row.rgba[j * 64]);
  return row;
}

// How unlike two edges of units are: the bottom row of a against the top row of b (down), or
// the right column of a against the left column of b.
inline int seamCost(const UnitRow& row, std::int64_t a, std::int64_t b, bool down) {
  int sum = 0;
  if (row.side == 1) {
    const std::uint8_t* p = &row.rgba[4 * static_cast<std::size_t>(a)];
    const std::uint8_t* q = &row.rgba[4 * static_cast<std::size_t>(b)];
    return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) + std::abs(p[3] - q[3]);
  }
  const std::uint32_t last = row.side - 1;
  for (std::uint32_t i = 0; i < row.side; ++i) {
    const std::uint8_t* p = down ? row.pixel(a, i, last) : row.pixel(a, last, i);
    const std::uint8_t* q = down ? row.pixel(b, i, 0) : row.pixel(b, 0, i);
    for (int c = 0; c < 4; ++c) sum += std::abs(p[c] - q[c]);
  }
  return sum;
}

// What the seams down gain over unrelated pairs: each seam's cost against that of the same edge
// paired with a unit half a row along. Pictures gain, filler of any kind (noise or flat)
// gains nothing on average, so the reading that holds the most picture gains most.
struct SeamGains {
  std::int64_t unitsPerRow = 0;
  std::vector<int> downGain;       // the seam of unit j with the unit below
  std::vector<std::int64_t> down;  // prefix sums of downGain
  std::vector<std::int64_t> cost;  // prefix sums of the seams' costs
};

SeamGains seamGains(const UnitRow& row, std::int64_t unitsPerRow) {
  SeamGains gains;
  gains.unitsPerRow = unitsPerRow;
  const std::int64_t n = row.count, half = unitsPerRow / 2;
  gains.down.assign(n + 1, 0);
  gains.cost.assign(n + 1, 0);
  gains.downGain.assign(n, 0);
  for (std::int64_t j = 0; j < n; ++j) {
    int cost = 0;
    if (j + unitsPerRow + half < n) {
      cost = seamCost(row, j, j + unitsPerRow, true);
      // Half a row along either way, the nearer alike: across the level's ends one of them may
      // fall into other data, which would make any seam there look like a gain.
      const int unrelated = std::min(seamCost(row, j, j + unitsPerRow + half, true),
                                     seamCost(row, j, j + unitsPerRow - half, true));
      gains.downGain[j] = unrelated - cost;
    }
    gains.down[j + 1] = gains.down[j] + gains.downGain[j];
    gains.cost[j + 1] = gains.cost[j] + cost;
  }
  return gains;
}

// Mean cost of the seams from each unit to the one lag units on, over the level's units.
double meanDownCost(const UnitRow& row, std::int64_t first, std::int64_t units, std::int64_t lag) {
  double sum = 0;
  std::int64_t seams = 0;
  // Every unit of small levels, a spread of them on large ones, the same for every lag.
  const std::int64_t step = std::max<std::int64_t>(1, units / static_cast<std::int64_t>(kSampledPixels));
  for (std::int64_t j = row.levelStart + first; j < row.levelStart + first + units && j + lag < row.count;
       j += step, ++seams) {
    sum += seamCost(row, j, j + lag, true);
  }
  return seams > 0 ? sum / seams : -1;
}

// Raw levels: the distance of each byte of the pixels from the nearest other one. Colours go
// together; alpha, the one that stands apart, is flat where they vary or varies where they are
// flat.
std::array<double, 4> byteDistances(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t pixels) {
  double d[4][4] = {};
  const std::uint64_t step = std::max<std::uint64_t>(1, pixels / kSampledPixels);
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < pixels; i += step, ++count) {
    const std::uint8_t* p = data.data() + offset + 4 * i;
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) d[a][b] += std::abs(p[a] - p[b]);
    }
  }
  std::array<double, 4> nearest;
  for (int a = 0; a < 4; ++a) {
    nearest[a] = 1e300;
    for (int b = 0; b < 4; ++b) {
      if (a != b) nearest[a] = std::min(nearest[a], d[std::min(a, b)][std::max(a, b)] / std::max<std::uint64_t>(1, count));
    }
  }
  return nearest;
}

// True when every block of a DXT3 or DXT5 level has the same alpha half: alpha that never
// changes (opaque, or clear with the picture kept in the colours). A few bytes off, those bytes
// read as flat colours between the picture's, and as DXT1 as a flat block between every two of
// the colours': smoother than the picture, though wrong. A wrong phase would put colour bytes,
// which vary, into the alpha halves, so such a level's phase and type are as listed.
bool alphaHalvesAlike(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint32_t width,
                      std::uint32_t height) {
  const std::uint64_t blocks = std::uint64_t{(width + 3) / 4} * ((height + 3) / 4);
  const std::uint8_t* first = data.data() + offset;
  for (std::uint64_t k = 1; k < blocks; ++k) {
    if (!std::equal(first, first + 8, first + 16 * k)) return false;
  }
  return true;
}

const char* typeWord(std::int32_t type) {
  switch (type) {
    case kTypeDxt1: return "DXT1";
    case kTypeDxt3: return "DXT3";
    default: return "DXT5";
  }
}

}  // namespace

std::vector<std::string> singleLevelFaults(std::span<const std::uint8_t> data, std::int32_t type,
                                           std::uint32_t width, std::uint32_t height, std::uint64_t offset) {
  std::vector<std::string> faults;
  if (!levelFits(data, type, width, height, static_cast<std::int64_t>(offset))) return faults;
  const std::int64_t at = static_cast<std::int64_t>(offset);
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  const bool raw = isRawType(type);

  // Phase.
  if (raw) {
    const std::array<double, 4> distance = byteDistances(data, offset, std::uint64_t{width} * height);
    // ARGB pixels keep alpha in their fourth byte, RAGB ones in their third.
    const int listedAlpha = type == kTypeArgb ? 3 : 2;
    const int best = static_cast<int>(std::max_element(distance.begin(), distance.end()) - distance.begin());
    if (best != listedAlpha && distance[best] > kAlphaFloor &&
        distance[best] > kAlphaClearly * distance[listedAlpha]) {
      faults.push_back(formatLine("byte %d of each pixel looks more like alpha (%.1f from the others against %.1f)",
                                  best, distance[best], distance[listedAlpha]));
    }
  } else if (width >= 4 && height >= 4 &&
             (textureFormatOf(type) == D3DFMT_DXT1 || !alphaHalvesAlike(data, offset, width, height))) {
    const Roughness listed = sampledRoughness(data, type, width, height, at);
    for (std::int64_t d = 1; d < unit && faults.empty(); ++d) {
      // Half a DXT3 or DXT5 block on reads alpha halves as colours, which opaque or smooth alpha
      // makes a flat picture, and colours as alpha, which smooth colours make smooth alpha:
      // alpha alone tells that phase, as long as the whole reading is no rougher.
      const bool alphaAlone = d == 8 && textureFormatOf(type) != D3DFMT_DXT1;
      const Roughness listedHere = alphaAlone ? sampledRoughness(data, type, width, height, at, 3) : listed;
      for (std::int64_t sign : {-1, 1}) {
        const Roughness other = sampledRoughness(data, type, width, height, at + sign * d, alphaAlone ? 3 : 0);
        if (clearlySmoother(other, listedHere, kPhaseClearly) &&
            (!alphaAlone || sampledRoughness(data, type, width, height, at + sign * d).perPair <= listed.perPair)) {
          faults.push_back(formatLine("%+lld bytes on the blocks decode smoother (%.1f against %.1f)",
                                      static_cast<long long>(sign * d), other.perPair, listedHere.perPair));
          break;
        }
      }
    }
    // Type: DXT1 and DXT3/DXT5 over the same bytes.
    const bool listedDxt1 = textureFormatOf(type) == D3DFMT_DXT1;
    for (std::int32_t other : {kTypeDxt1, kTypeDxt3, kTypeDxt5}) {
      if (textureFormatOf(other) == textureFormatOf(type)) continue;
      const bool otherDxt1 = other == kTypeDxt1;
      // The same bytes: a DXT1 block holds half the pixels' bytes of a DXT3 or DXT5 one.
      std::uint32_t h = listedDxt1 == otherDxt1 ? height : listedDxt1 ? height / 2 : height * 2;
      if (h < 4) continue;
      const Roughness otherRough = sampledRoughness(data, other, width, h, at);
      if (clearlySmoother(otherRough, listed, kTypeClearly)) {
        faults.push_back(formatLine("read as %s the bytes decode smoother (%.1f against %.1f)", typeWord(other),
                                    otherRough.perPair, listed.perPair));
        break;
      }
    }
  }

  // Width, height and placement, from the seams between units.
  const std::uint32_t side = raw ? 1 : 4;
  const std::int64_t unitsPerRow = (width + side - 1) / side, rows = (height + side - 1) / side;
  const std::int64_t levelUnits = unitsPerRow * rows;
  if (unitsPerRow < 4 || rows < 4) return faults;
  const UnitRow row = readUnitRow(data, type, offset, levelUnits, kPlacementWindow / unit + 3 * unitsPerRow);

  // Over the whole level, and over its first half alone: at twice the true width, the level's
  // second half is what follows it, which lines up no better one way than the other.
  const double listedDown = meanDownCost(row, 0, levelUnits - unitsPerRow, unitsPerRow);
  const double listedUpper = meanDownCost(row, 0, levelUnits / 2, unitsPerRow);
  for (std::int64_t lag : {unitsPerRow / 2, unitsPerRow * 2}) {
    const double otherDown = meanDownCost(row, 0, levelUnits - unitsPerRow, lag);
    const double otherUpper = meanDownCost(row, 0, levelUnits / 2, lag);
    const bool wider = lag > unitsPerRow;
    if (otherDown >= 0 && (otherDown < kWidthClearly * listedDown ||
                           (!wider && otherUpper < kWidthClearly * listedUpper && otherDown < listedDown))) {
      faults.push_back(formatLine("rows line up better %u pixels wide (%.1f against %.1f)",
                                  static_cast<unsigned>(lag * side), otherDown, listedDown));
      break;
    }
  }

  const SeamGains gains = seamGains(row, unitsPerRow);
  const std::int64_t start = row.levelStart;
  // Height, from rows of seams: the one across the level's end (and its start) must not be like
  // those inside, and the lower half of the level must not be unlike the upper with a broken seam
  // between. "Like" is within the spread of the rows inside: a picture's rows vary, and a picture
  // that merely looks alike (its next mip level, say) costs more across than most of them.
  auto rowSum = [&](const std::vector<std::int64_t>& sums, std::int64_t first) {
    return static_cast<double>(sums[first + unitsPerRow] - sums[first]);
  };
  struct RowSpread {
    double lowGain = 0, middleGain = 0, highGain = 0, middleCost = 0, highCost = 0;
  };
  auto spreadOf = [&](std::int64_t firstRow, std::int64_t count) {
    std::vector<double> gainsOf, costsOf;
    for (std::int64_t r = firstRow; r < firstRow + count; ++r) {
      gainsOf.push_back(rowSum(gains.down, start + r * unitsPerRow));
      costsOf.push_back(rowSum(gains.cost, start + r * unitsPerRow));
    }
    std::sort(gainsOf.begin(), gainsOf.end());
    std::sort(costsOf.begin(), costsOf.end());
    auto at = [](const std::vector<double>& v, double share) { return v[static_cast<std::size_t>(share * (v.size() - 1))]; };
    return RowSpread{at(gainsOf, kLowShare), at(gainsOf, 0.5), at(gainsOf, 0.75), at(costsOf, 0.5),
                     at(costsOf, 1 - kLowShare)};
  };
  const RowSpread inside = spreadOf(0, rows - 1);
  // The picture's rows are the upper quarter by gain: a level listed off by many rows holds
  // filler too.
  auto continues = [&](std::int64_t seamRow) {
    const double gain = rowSum(gains.down, seamRow);
    return inside.highGain > 0 && gain > std::max(inside.lowGain, kSeamShare * inside.highGain) &&
           rowSum(gains.cost, seamRow) <= kSeamCostShare * inside.highCost;
  };
  const std::int64_t end = start + levelUnits - unitsPerRow;  // the last row's first unit
  // The seam rows from the level's last row on that the bytes after it hold.
  const std::int64_t rowsPast = (row.count - end - 2 * unitsPerRow - unitsPerRow / 2) / unitsPerRow + 1;
  if (rowsPast >= 1 && continues(end)) {
    faults.push_back(formatLine("the picture goes on past the level's end (seam gain %.0f, %.0f inside)",
                                rowSum(gains.down, end), inside.highGain));
  } else if (rowsPast >= kRowsPast && rows >= kRowsPast) {
    // Over several rows past the end, so that one seam across a feature of the picture (an edge
    // along its middle) does not hide that it goes on: the seam across the end no costlier than
    // those inside (another picture just after is no continuation), and the rows after still a
    // picture, if a plainer one (the lower part of many a picture is).
    const RowSpread past = spreadOf(rows - 1, kRowsPast);
    if (inside.middleGain > 0 && rowSum(gains.cost, end) <= kSeamCostShare * inside.highCost &&
        past.middleGain > kPastShare * inside.middleGain &&
        past.middleCost <= kSeamCostShare * inside.highCost) {
      faults.push_back(formatLine("the picture goes on past the level's end (gain %.0f a row after it, %.0f inside)",
                                  past.middleGain, inside.middleGain));
    }
  }
  if (start >= unitsPerRow && continues(start - unitsPerRow)) {
    faults.push_back(formatLine("the picture starts before the level (seam gain %.0f, %.0f inside)",
                                rowSum(gains.down, start - unitsPerRow), inside.highGain));
  }
  const std::int64_t halfRows = rows / 2;
  if (halfRows >= 4) {
    const RowSpread upper = spreadOf(0, halfRows - 1), lower = spreadOf(halfRows, rows - halfRows - 1);
    const std::int64_t middle = start + (halfRows - 1) * unitsPerRow;
    // The lower half filler, not flat: no better a picture, and costing more, than the upper.
    if (upper.middleGain > 0 && lower.middleGain < std::min(upper.lowGain, kFillerGainShare * upper.middleGain) &&
        lower.middleCost > upper.highCost &&
        rowSum(gains.down, middle) < upper.lowGain && rowSum(gains.cost, middle) > upper.highCost) {
      faults.push_back(formatLine("the picture ends halfway down (gain %.0f a row above, %.0f below)",
                                  upper.middleGain, lower.middleGain));
    }
  }

  // What the seams down of the level gain, and of the level moved by k units: the move changes
  // them at its two ends alone.
  const std::int64_t seams = levelUnits - unitsPerRow;
  const std::int64_t listedGain = gains.down[start + seams] - gains.down[start];
  auto movedGain = [&](std::int64_t k) {
    const std::int64_t s = start + k;
    if (s < 0 || s + levelUnits > row.count) return 0.0;
    return static_cast<double>(gains.down[s + seams] - gains.down[s] - listedGain);
  };
  // The noise of the seams of k units in a run, from runs of k seams across the level: near
  // seams go together, so this is wider than k single seams' noise.
  auto runNoise = [&](std::int64_t k) {
    constexpr std::int64_t kSampledRuns = 256;
    const std::int64_t span = seams - k;
    double sum = 0, squares = 0;
    std::int64_t runs = 0;
    for (std::int64_t i = 0; i < kSampledRuns && span > 0; ++i, ++runs) {
      const std::int64_t s = start + span * i / kSampledRuns;
      const double run = static_cast<double>(gains.down[s + k] - gains.down[s]);
      sum += run, squares += run * run;
    }
    return runs > 1 ? std::sqrt(std::max(0.0, squares / runs - (sum / runs) * (sum / runs))) : 0.0;
  };

  // Placement within a row, by where rows break: from a row's end to the next row's start is no
  // neighbour (a block row down, for S3TC, even where the picture's sides tile), so the seams
  // across the listed break cost more than those at any other column of units. A column whose
  // seams cost clearly more, beyond their noise, is where the rows really break.
  {
    auto columnSeams = [&](std::int64_t column, double& mean, double& variance) {
      double sum = 0, squares = 0;
      std::int64_t count = 0;
      for (std::int64_t r = column == 0 ? 1 : 0; r < rows; ++r, ++count) {
        const std::int64_t b = start + r * unitsPerRow + column;
        const double cost = seamCost(row, b - 1, b, false);
        sum += cost, squares += cost * cost;
      }
      mean = sum / count;
      variance = std::max(0.0, squares / count - mean * mean) / count;
    };
    double listedMean, listedVariance;
    columnSeams(0, listedMean, listedVariance);
    std::int64_t breakColumn = 0;
    double breakMean = listedMean, breakVariance = listedVariance;
    std::vector<double> means{listedMean};
    for (std::int64_t c = 1; c < unitsPerRow; ++c) {
      double m, v;
      columnSeams(c, m, v);
      means.push_back(m);
      if (m > breakMean) breakColumn = c, breakMean = m, breakVariance = v;
    }
    std::nth_element(means.begin(), means.begin() + means.size() / 2, means.end());
    const double typical = means[means.size() / 2];
    // A listed break that costs less than the columns inside sits between flat sides (a sprite's
    // clear border, say), which would read as well cut anywhere: it tells nothing.
    // And one far above all the others is a feature of a sparse picture (its one vertical edge),
    // not where rows break.
    // And a picture whose sides tile has no costly break of its own, so that a vertical edge in
    // it looks like one: the level moved to start at that column must hold more picture too,
    // taking in units that join it and giving up ones that do not.
    auto movedGains = [&](std::int64_t k) {
      return movedGain(k) > kBreakGainDeviations * std::sqrt(2.0) * runNoise(std::abs(k));
    };
    if (breakColumn != 0 && listedMean >= kTypicalBreak * typical && breakMean > kBreakClearly * listedMean &&
        breakMean <= kBreakAtMost * typical &&
        breakMean - listedMean > kBreakDeviations * std::sqrt(breakVariance + listedVariance) &&
        (movedGains(breakColumn) || movedGains(breakColumn - unitsPerRow))) {
      faults.push_back(formatLine("rows break %lld units on, not at the level's start (seams %.0f against %.0f, %.0f inside)",
                                  static_cast<long long>(breakColumn), breakMean, listedMean, typical));
    }
  }

  // Placement by a few units: the units the move takes in must join the picture as its own do,
  // and those it gives up must not (the level's first units, or its last, are filler). Costs of
  // the seams tell this where gains, a block or a pixel at a time, are too noisy.
  {
    auto unitCost = [&](std::int64_t j, bool joinsOnward) {
      // The seams of unit j with its right and lower neighbours, or its left and upper ones.
      return joinsOnward ? seamCost(row, j, j + 1, false) + seamCost(row, j, j + unitsPerRow, true)
                         : seamCost(row, j - 1, j, false) + seamCost(row, j - unitsPerRow, j, true);
    };
    std::vector<int> costs;
    const std::int64_t step = std::max<std::int64_t>(1, levelUnits / static_cast<std::int64_t>(kSampledPixels));
    for (std::int64_t j = start; j + unitsPerRow + 1 < start + levelUnits; j += step) costs.push_back(unitCost(j, true));
    std::sort(costs.begin(), costs.end());
    auto share = [&](double q) { return static_cast<double>(costs[static_cast<std::size_t>(q * (costs.size() - 1))]); };
    const double joined = share(kJoinedShare), apart = std::max(share(kApartShare), 2.0 * share(0.5));
    for (std::int64_t k = 1; k <= std::min<std::int64_t>(kFewUnits, unitsPerRow - 1) && apart > 0; ++k) {
      for (std::int64_t sign : {-1, 1}) {
        // Moved back, the level takes in the k units before it and gives up its last k; moved
        // on, it takes in the k after it and gives up its first k.
        const std::int64_t in = sign < 0 ? start - k : start + levelUnits, out = sign < 0 ? start + levelUnits - k : start;
        if (in - unitsPerRow < 0 || in + k + unitsPerRow + 1 > row.count) continue;
        double taken = 0, given = 0;
        for (std::int64_t i = 0; i < k; ++i) {
          taken += unitCost(in + i, sign < 0);
          given += unitCost(out + i, sign > 0);
        }
        taken /= k, given /= k;
        if (taken <= joined && given >= apart) {
          faults.push_back(formatLine("the level %+lld bytes on joins the picture better (seams %.0f against %.0f)",
                                      static_cast<long long>(sign * k * unit), taken, given));
          k = kFewUnits;
          break;
        }
      }
    }
  }

  // Placement within a row: the level moved by fewer units than a row holds. Only the seams down
  // count, since they are the same at every alignment of the rows (pictures whose sides tile, or
  // are flat, read as well cut anywhere across): they change at the two ends alone, so the move
  // must gain clearly more than the noise of that many seams.
  for (std::int64_t k = 1 - unitsPerRow; k < unitsPerRow; ++k) {
    const std::int64_t s = start + k;
    if (k == 0 || s < 0 || s + levelUnits > row.count) continue;
    const double gain = movedGain(k);
    if (gain <= 0) continue;
    // The move trades a run at one end for one at the other.
    const double noise = std::sqrt(2.0) * runNoise(std::abs(k));
    if (gain > kPlacementDeviations * noise) {
      faults.push_back(formatLine("the level %+lld bytes on holds more picture (%.0f more, noise %.0f)",
                                  static_cast<long long>(k * unit), gain, noise));
      break;
    }
  }
  return faults;
}
