#include "scan/table_check.h"

#include <algorithm>
#include <cmath>

#include "formats/failure.h"
#include "formats/texture_type.h"
#include "gfx/texture_service.h"
#include "formats/whole_file.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"
#include "scan/single_level.h"

namespace {

bool inside(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& slot, std::int64_t offset) {
  return levelFits(data, type, slot.width, slot.height, offset);
}

// PSNR of a DXT1 level against the level above, for one bit of alpha. A DXT1 texel shows when
// its source's alpha is at least half, and the source of the level below is the average of the
// sources above, not of the shown texels: over a 2x2 of which some texels show, the texel below
// may show or not. So a texel counts its colour against the mean of the shown texels above, and
// its coverage against theirs only beyond a quarter off half (two of four showing: either way;
// one or three: half the full error), as if alpha were a fourth colour. Alpha-weighted colours
// would count each of a sprite's edge texels as a whole colour wrong, which on levels of a few
// texels outweighs the picture, and black shown where nothing is as right.
double oneBitAlphaPsnr(const Image& above, const Image& level) {
  double squared = 0;
  for (std::uint32_t y = 0; y < level.height; ++y) {
    for (std::uint32_t x = 0; x < level.width; ++x) {
      // The same 2x2 that halveImage averages.
      const std::uint32_t xs[2] = {std::min(2 * x, above.width - 1), above.width == 1 ? 0 : std::min(2 * x + 1, above.width - 1)};
      const std::uint32_t ys[2] = {std::min(2 * y, above.height - 1), std::min(2 * y + 1, above.height - 1)};
      double shownSum[3] = {0, 0, 0};
      int coverage = 0;  // alpha summed over the four, 0 to 4 * 255
      for (std::uint32_t ya : ys) {
        for (std::uint32_t xa : xs) {
          const std::uint8_t* p = above.pixel(xa, ya);
          coverage += p[3];
          for (int c = 0; c < 3; ++c) shownSum[c] += p[c] * p[3];
        }
      }
      const std::uint8_t* q = level.pixel(x, y);
      const bool shows = q[3] >= 128;
      const double meanAlpha = coverage / 4.0;
      const double coverageError = std::max(0.0, std::abs(meanAlpha - (shows ? 255.0 : 0.0)) - 127.0) / 128.0;
      for (int c = 0; c < 3; ++c) {
        const double shownAbove = coverage > 0 ? shownSum[c] / coverage : 0.0;
        const double colourError = shows && coverage > 0 ? q[c] - shownAbove : 0.0;
        const double missed = coverageError * 255.0;
        squared += colourError * colourError + missed * missed;
      }
    }
  }
  const double mse = squared / (3.0 * level.width * level.height);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// How a level matches the level above box-downsampled; for DXT1, PSNR by its one bit of alpha.
LevelMatch matchLevels(std::int32_t type, const Image& above, const Image& level) {
  LevelMatch match = matchWithHalf(halveImage(above), level);
  if (!isRawType(type) && textureFormatOf(type) == D3DFMT_DXT1) match.psnr = oneBitAlphaPsnr(above, level);
  return match;
}

// The match of a level at offsetBelow against the level above at offsetAbove.
std::optional<LevelMatch> matchAt(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                                  std::int64_t offsetAbove, const LevelSlot& below, std::int64_t offsetBelow) {
  if (!inside(data, type, above, offsetAbove) || !inside(data, type, below, offsetBelow)) return std::nullopt;
  return matchLevels(type, readContainerLevel(data, type, above.width, above.height, offsetAbove),
                     readContainerLevel(data, type, below.width, below.height, offsetBelow));
}

// True for a DXT1 level none of whose texels show. Below a level above that is partly covered
// everywhere (a small sprite's last levels) such a reading matches as if exactly, yet says
// nothing: runs of 0xFF bytes, common filler, decode so.
bool showsNothing(std::int32_t type, const Image& level) {
  if (isRawType(type) || textureFormatOf(type) != D3DFMT_DXT1) return false;
  for (std::size_t i = 3; i < level.rgba.size(); i += 4) {
    if (level.rgba[i] >= 128) return false;
  }
  return true;
}

// How much better another reading must match to refuse the listed one where matches say little.
constexpr double kClearlyBetter = 3.0;  // dB
// Above this two matches are both exact to the encoding's precision (flat levels reach 50 to 60
// dB at many offsets), and neither is better.
constexpr double kExactPsnr = 45.0;  // dB
constexpr double kPerfectPsnr = 99.0;  // dB, what matchWithHalf gives identical pixels

// The readings near the listed ones are compared over bands of 4 rows of the level below (a row
// of S3TC blocks) and the 8 above them, spread down the levels: about this many pixels of the
// level below, the same rows for every reading, so that many readings cost little.
constexpr std::uint64_t kComparedPixels = 8192;
constexpr std::uint32_t kBandRows = 4;

// The first rows of the bands of the level below; all its rows, as one band, when it is small.
std::vector<std::uint32_t> bandRowsOf(const LevelSlot& below) {
  if (below.height < 2 * kBandRows || std::uint64_t{below.width} * below.height <= kComparedPixels) return {};
  const std::uint32_t blockRows = below.height / kBandRows;
  const std::uint32_t bands = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(kComparedPixels / (std::uint64_t{below.width} * kBandRows), 1, blockRows));
  std::vector<std::uint32_t> rows;
  for (std::uint32_t b = 0; b < bands; ++b) rows.push_back((blockRows - 1) * b / std::max(1u, bands - 1) * kBandRows);
  return rows;
}

// The match of a level at offsetBelow against the level above at offsetAbove over the bands.
std::optional<LevelMatch> bandedMatchAt(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                                        std::int64_t offsetAbove, const LevelSlot& below, std::int64_t offsetBelow,
                                        const std::vector<std::uint32_t>& bands) {
  if (bands.empty()) return matchAt(data, type, above, offsetAbove, below, offsetBelow);
  if (!inside(data, type, above, offsetAbove) || !inside(data, type, below, offsetBelow)) return std::nullopt;
  Image aboveBands = makeImage(above.width, 2 * kBandRows * static_cast<std::uint32_t>(bands.size()));
  Image belowBands = makeImage(below.width, kBandRows * static_cast<std::uint32_t>(bands.size()));
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Image a = readContainerLevelRows(data, type, above.width, static_cast<std::uint64_t>(offsetAbove),
                                           2 * bands[b], 2 * kBandRows);
    const Image l = readContainerLevelRows(data, type, below.width, static_cast<std::uint64_t>(offsetBelow), bands[b],
                                           kBandRows);
    std::copy(a.rgba.begin(), a.rgba.end(), aboveBands.rgba.begin() + static_cast<std::ptrdiff_t>(b * a.rgba.size()));
    std::copy(l.rgba.begin(), l.rgba.end(), belowBands.rgba.begin() + static_cast<std::ptrdiff_t>(b * l.rgba.size()));
  }
  return matchLevels(type, aboveBands, belowBands);
}

// True when no offset of either level a few bytes, one or two units or a row away matches
// clearly better. Every phase within a unit is tried: a reading half a DXT5 block or two bytes
// of a raw pixel off can still look like a picture.
bool listedIsBest(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                  const LevelSlot& below) {
  const std::vector<std::uint32_t> bands = bandRowsOf(below);
  const std::optional<LevelMatch> listed = bandedMatchAt(data, type, above, above.offset, below, below.offset, bands);
  if (!listed) return true;
  // dB; ties go to the listed offsets, and levels under 8x8, whose few pixels two encodings
  // blur, must be beaten clearly, as must flat S3TC ones, which decode alike at many phases. Raw
  // pixels are copied exactly: a reading that matches exactly beats one that nearly does.
  const bool encoded = !isRawType(type), tiny = below.width < 8 || below.height < 8;
  const double margin = tiny || (encoded && listed->flat) ? kClearlyBetter : 0.01;
  const double exact = encoded ? kExactPsnr : kPerfectPsnr;
  auto readsAsNothing = [&](std::int64_t offset) {
    return tiny && inside(data, type, below, offset) &&
           showsNothing(type, readContainerLevel(data, type, below.width, below.height, offset));
  };
  const bool listedShowsNothing = readsAsNothing(below.offset);
  const std::int64_t unit = static_cast<std::int64_t>(levelUnitBytes(type));
  for (int which = 0; which < 2; ++which) {
    const LevelSlot& moved = which == 0 ? above : below;
    std::vector<std::int64_t> steps;
    for (std::int64_t d = 1; d <= unit; ++d) steps.push_back(d);
    steps.push_back(2 * unit);
    steps.push_back(static_cast<std::int64_t>(levelRowBytes(type, moved.width)));
    for (std::int64_t step : steps) {
      for (std::int64_t sign : {-1, 1}) {
        std::int64_t a = above.offset, b = below.offset;
        (which == 0 ? a : b) += sign * step;
        if (which == 1 && !listedShowsNothing && readsAsNothing(b)) continue;
        std::optional<LevelMatch> match = bandedMatchAt(data, type, above, a, below, b, bands);
        if (match && std::min(match->psnr, exact) > std::min(listed->psnr, exact) + margin) return false;
      }
    }
  }
  return true;
}

// A level under 8x8 has too few pixels for thresholds: it must match the level above better than
// at any other offset within this many bytes, or at least nearly as well.
constexpr std::int64_t kTinyLevelWindow = 4096;

bool tinyLevelIsBest(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                     const LevelSlot& level, double listedPsnr) {
  if (!inside(data, type, above, above.offset)) return true;
  const Image aboveImage = readContainerLevel(data, type, above.width, above.height, above.offset);
  const bool listedShowsNothing = showsNothing(type, readContainerLevel(data, type, level.width, level.height, level.offset));
  for (std::int64_t d = -kTinyLevelWindow; d <= kTinyLevelWindow; ++d) {
    std::int64_t at = static_cast<std::int64_t>(level.offset) + d;
    if (d == 0 || !inside(data, type, level, at)) continue;
    const Image reading = readContainerLevel(data, type, level.width, level.height, at);
    if (!listedShowsNothing && showsNothing(type, reading)) continue;
    LevelMatch match = matchLevels(type, aboveImage, reading);
    if (std::min(match.psnr, kExactPsnr) > std::min(listedPsnr, kExactPsnr) + kClearlyBetter) return false;
  }
  return true;
}

}  // namespace

EntryCheck checkEntry(const TextureEntry& entry, std::span<const std::uint8_t> data) {
  EntryCheck result;
  const std::int32_t type = entry.type;
  std::vector<int> slots;
  for (int k = 0; k < kLevelSlotCount; ++k) {
    if (entry.levels[k].width != 0) slots.push_back(k);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    LevelCheck check;
    check.slot = slots[i];
    check.level = entry.levels[slots[i]];
    const LevelSlot& level = check.level;
    check.inside = inside(data, type, level, level.offset);
    std::uint64_t size = containerLevelBytes(type, level.width, level.height);
    for (std::size_t j = 0; j < slots.size(); ++j) {
      const LevelSlot& other = entry.levels[slots[j]];
      std::uint64_t otherSize = containerLevelBytes(type, other.width, other.height);
      if (j != i && level.offset < std::uint64_t{other.offset} + otherSize &&
          other.offset < std::uint64_t{level.offset} + size) {
        check.overlapFree = false;
      }
    }
    bool good = check.inside && check.overlapFree;
    if (i > 0) {
      const LevelSlot& above = entry.levels[slots[i - 1]];
      check.halfSize = level.width == std::max(1u, above.width / 2) && level.height == std::max(1u, above.height / 2);
      good = good && check.halfSize;
      if (check.halfSize) {
        check.match = matchAt(data, type, above, above.offset, level, level.offset);
        // A match exact to the encoding's precision needs no R²: a copy that hardly varies,
        // though not flat, leaves R² to the encoding's noise.
        good = good && check.match &&
               (isListedMatchGood(*check.match, level.width, level.height) || check.match->psnr >= kExactPsnr);
        if (good) check.bestNearby = listedIsBest(data, type, above, level);
        if (good && check.bestNearby && (level.width < 8 || level.height < 8)) {
          check.bestNearby = tinyLevelIsBest(data, type, above, level, check.match->psnr);
        }
        good = good && check.bestNearby;
      }
    }
    if (check.inside && slots.size() == 1 && isRawType(type) && level.width >= 16 && level.height >= 16) {
      check.rowCoherence = rowCoherence(readContainerLevel(data, type, level.width, level.height, level.offset));
    }
    // A level listed alone has nothing else to go by; the top level of a chain is judged by its
    // own bytes too, which catch shifts by a whole block that the level below, downsampled from
    // a few blocks, blurs.
    if (check.inside && (slots.size() == 1 || (i == 0 && level.width >= 16 && level.height >= 16))) {
      check.aloneFaults = singleLevelFaults(data, type, level.width, level.height, level.offset);
      good = good && check.aloneFaults->empty();
    }
    check.consistent = good;
    result.levels.push_back(check);
  }
  result.consistent = !result.levels.empty() &&
                      std::all_of(result.levels.begin(), result.levels.end(),
                                  [](const LevelCheck& check) { return check.consistent; });
  return result;
}

std::string levelCheckLine(const LevelCheck& check) {
  const LevelSlot& level = check.level;
  std::string line = formatLine("slot %d: %ux%u at %u: ", check.slot, level.width, level.height, level.offset);
  line += check.inside ? "inside the file" : "past the end of the file";
  line += check.overlapFree ? "; no overlap" : "; overlaps another level";
  if (!check.halfSize) line += "; not half the level above";
  if (check.match) {
    line += formatLine("; %.1f dB", check.match->psnr);
    line += check.match->flat ? " (flat)" : formatLine(", R2 %.2f", check.match->r2);
    line += " against the level above downsampled";
    if (!check.bestNearby) line += "; a nearby offset fits better";
  }
  if (check.rowCoherence) line += formatLine("; row coherence %.2f", *check.rowCoherence);
  if (check.aloneFaults) {
    if (check.aloneFaults->empty()) line += "; no other reading of its bytes is clearly smoother";
    for (const std::string& fault : *check.aloneFaults) line += "; " + fault;
  }
  line += check.consistent ? ": consistent\n" : ": NOT consistent\n";
  return line;
}

int checkCommand(const TextureTable& table, const std::string& containerPath, std::ostream& out) {
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) {
    out << formatLine("CFG file missing %s\n", containerPath.c_str());
    return -1;
  }
  Bytes data;
  if (Failure failure = readWholeFile(containerPath, data)) {
    out << *failure;
    return 1;
  }
  EntryCheck result = checkEntry(table.entries[*index], data);
  for (const LevelCheck& check : result.levels) out << levelCheckLine(check);
  out << (result.consistent ? "Verdict: every level is consistent\n" : "Verdict: NOT consistent, do not use this line\n");
  return result.consistent ? 0 : 1;
}
