#include "scan/table_check.h"

#include <algorithm>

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

// PSNR of a level at offsetBelow against the level above at offsetAbove, box-downsampled.
std::optional<LevelMatch> matchAt(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                                  std::int64_t offsetAbove, const LevelSlot& below, std::int64_t offsetBelow) {
  if (!inside(data, type, above, offsetAbove) || !inside(data, type, below, offsetBelow)) return std::nullopt;
  Image half = halveImage(readContainerLevel(data, type, above.width, above.height, offsetAbove));
  return matchWithHalf(half, readContainerLevel(data, type, below.width, below.height, offsetBelow));
}

// True when no offset of either level a byte, a unit or a row away matches clearly better.
bool listedIsBest(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                  const LevelSlot& below, double listedPsnr) {
  // dB; ties go to the listed offsets, and levels under 8x8, whose few pixels two encodings
  // blur, must be beaten clearly.
  const double kMargin = below.width < 8 || below.height < 8 ? 3.0 : 0.01;
  for (int which = 0; which < 2; ++which) {
    const LevelSlot& moved = which == 0 ? above : below;
    const std::int64_t steps[] = {1, static_cast<std::int64_t>(levelUnitBytes(type)),
                                  static_cast<std::int64_t>(levelRowBytes(type, moved.width))};
    for (std::int64_t step : steps) {
      for (std::int64_t sign : {-1, 1}) {
        std::int64_t a = above.offset, b = below.offset;
        (which == 0 ? a : b) += sign * step;
        std::optional<LevelMatch> match = matchAt(data, type, above, a, below, b);
        if (match && match->psnr > listedPsnr + kMargin) return false;
      }
    }
  }
  return true;
}

// A level under 8x8 has too few pixels for thresholds: it must match the level above better than
// at any other offset within this many bytes, or at least nearly as well.
constexpr std::int64_t kTinyLevelWindow = 4096;
constexpr double kTinyLevelMargin = 3.0;  // dB
// Above this two matches are both exact to the encoding's precision (flat levels reach 50 to 60
// dB at many offsets), and neither is better.
constexpr double kExactPsnr = 45.0;  // dB

bool tinyLevelIsBest(std::span<const std::uint8_t> data, std::int32_t type, const LevelSlot& above,
                     const LevelSlot& level, double listedPsnr) {
  if (!inside(data, type, above, above.offset)) return true;
  const Image half = halveImage(readContainerLevel(data, type, above.width, above.height, above.offset));
  for (std::int64_t d = -kTinyLevelWindow; d <= kTinyLevelWindow; ++d) {
    std::int64_t at = static_cast<std::int64_t>(level.offset) + d;
    if (d == 0 || !inside(data, type, level, at)) continue;
    LevelMatch match = matchWithHalf(half, readContainerLevel(data, type, level.width, level.height, at));
    if (std::min(match.psnr, kExactPsnr) > std::min(listedPsnr, kExactPsnr) + kTinyLevelMargin) return false;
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
        good = good && check.match && isListedMatchGood(*check.match, level.width, level.height);
        if (good) check.bestNearby = listedIsBest(data, type, above, level, check.match->psnr);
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
