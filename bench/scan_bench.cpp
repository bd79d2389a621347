// The -scan and -check benchmark. Builds synthetic containers with known truth: real textures
// (S3TC by the project's encoder, or raw ARGB and RAGB pixels, each with a mip chain) between
// slices of real binary files, levels 0 to 300 bytes apart and sometimes kilobytes, offsets
// unaligned. Then prints for -scan the precision and recall of levels, top levels and chains and
// the MB/s on one core, and for -check how many true entries pass, how many entries with one
// field perturbed are refused, and how long a 1024x1024 level takes.
//
//   orveltax_scan_bench [--containers N] [--seed S] [--check-only] [--verbose] [--keep DIR] --filler FILE... --textures IMAGE...
//
// --keep writes each container to DIR (made when missing) as bench-N.igb with its true table lines in bench-N.txt,
// for a look at a miss with -scan and -check, or to time the program itself on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/texture_type.h"
#include "gfx/texture_service.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"
#include "scan/table_check.h"
#include "scan/texture_scan.h"
#include "table/entry.h"

namespace {

struct Truth {
  std::int32_t type;
  std::vector<ScanLevel> levels;
};

struct Container {
  Bytes data;
  std::vector<Truth> textures;
};

// The largest power of two not above value.
std::uint32_t floorPowerOfTwo(std::uint32_t value) {
  std::uint32_t p = 1;
  while (p * 2 <= value) p *= 2;
  return p;
}

// The image cut to power-of-two sides from 64 to 1024, no side more than 8 times the other.
std::optional<Image> cropToPowerOfTwo(const Image& image) {
  std::uint32_t w = std::min<std::uint32_t>(1024, floorPowerOfTwo(image.width));
  std::uint32_t h = std::min<std::uint32_t>(1024, floorPowerOfTwo(image.height));
  if (w < 64 || h < 64) return std::nullopt;
  while (w > 8 * h) w /= 2;
  while (h > 8 * w) h /= 2;
  // From the middle, where pictures have their content.
  Image out = makeImage(w, h);
  std::uint32_t left = (image.width - w) / 2, top = (image.height - h) / 2;
  for (std::uint32_t y = 0; y < h; ++y) std::copy_n(image.pixel(left, top + y), 4 * w, out.pixel(0, y));
  return out;
}

Bytes levelBytes(std::int32_t type, const Image& image) {
  if (!isRawType(type)) return encodeLevel(textureFormatOf(type), image);
  Bytes bytes(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint8_t* p = &image.rgba[i];
    if (type == kTypeArgb) {
      bytes[i] = p[2], bytes[i + 1] = p[1], bytes[i + 2] = p[0], bytes[i + 3] = p[3];
    } else {
      bytes[i] = p[1], bytes[i + 1] = p[2], bytes[i + 2] = p[3], bytes[i + 3] = p[0];
    }
  }
  return bytes;
}

struct Sources {
  std::vector<Bytes> filler;
  std::vector<Image> textures;
};

void appendFiller(const Sources& sources, std::mt19937& random, std::size_t length, Bytes& out) {
  while (length > 0) {
    const Bytes& file = sources.filler[random() % sources.filler.size()];
    std::size_t piece = std::min<std::size_t>({length, 256 + random() % 8192, file.size()});
    std::size_t from = random() % (file.size() - piece + 1);
    out.insert(out.end(), file.begin() + from, file.begin() + from + piece);
    length -= piece;
  }
}

Container makeContainer(const Sources& sources, std::mt19937& random) {
  Container container;
  appendFiller(sources, random, 1024 + random() % 65536, container.data);
  const int count = 4 + random() % 6;
  for (int t = 0; t < count; ++t) {
    const Image& source = sources.textures[random() % sources.textures.size()];
    static const std::int32_t kTypes[] = {kTypeDxt1, kTypeDxt1, kTypeDxt1, kTypeDxt1, kTypeDxt5,
                                          kTypeDxt5, kTypeDxt5, kTypeDxt3, kTypeArgb, kTypeRagb};
    Truth truth{kTypes[random() % 10], {}};
    // Most textures have a full chain down to 4 pixels, some a few levels, some one.
    std::uint32_t roll = random() % 10, levels = fullMipChainLength(source.width, source.height);
    std::uint32_t smallest = std::min(source.width, source.height);
    std::uint32_t down = 1;
    while (smallest / 2 >= 4 && down < levels) smallest /= 2, ++down;
    if (roll == 0) down = 1;
    else if (roll <= 2) down = std::min<std::uint32_t>(down, 3);
    std::vector<Image> chain = buildMipChain(source, down);
    for (const Image& level : chain) {
      std::uint32_t gapRoll = random() % 20;
      std::size_t gap = gapRoll < 17 ? random() % 301 : gapRoll < 19 ? 300 + random() % 3700 : 4096 + random() % 12288;
      if (!truth.levels.empty()) appendFiller(sources, random, gap, container.data);
      truth.levels.push_back({level.width, level.height, container.data.size(), {}});
      Bytes bytes = levelBytes(truth.type, level);
      container.data.insert(container.data.end(), bytes.begin(), bytes.end());
    }
    container.textures.push_back(truth);
    appendFiller(sources, random, 1024 + random() % 65536, container.data);
  }
  return container;
}

TextureEntry entryOf(const Truth& truth, const std::string& fileName = "bench.igb") {
  TextureEntry entry;
  resetEntry(entry);
  entry.fileName = fileName;
  entry.type = truth.type;
  for (std::size_t k = 0; k < truth.levels.size() && k < kLevelSlotCount; ++k) {
    const ScanLevel& level = truth.levels[k];
    entry.levels[k] = {level.width, level.height, static_cast<std::uint32_t>(level.offset)};
  }
  countLevels(entry);
  return entry;
}

// Writes the container and its truth as a table beside it; false when either cannot be written.
bool keepContainer(const Container& container, const std::string& folder, int number) {
  std::string name = "bench-" + std::to_string(number) + ".igb";
  std::string table;
  for (const Truth& truth : container.textures) table += formatEntryLine(entryOf(truth, name));
  std::string tablePath = folder + "/bench-" + std::to_string(number) + ".txt";
  return !writeWholeFileSafely(folder + "/" + name, container.data) &&
         !writeWholeFileSafely(tablePath, std::span(reinterpret_cast<const std::uint8_t*>(table.data()), table.size()));
}

bool sameLevel(const ScanLevel& a, const ScanLevel& b) {
  return a.width == b.width && a.height == b.height && a.offset == b.offset;
}

// The levels a chain has with both sides at least 16.
std::vector<ScanLevel> usableLevels(const std::vector<ScanLevel>& levels) {
  std::vector<ScanLevel> out;
  for (const ScanLevel& level : levels) {
    if (level.width >= 16 && level.height >= 16) out.push_back(level);
  }
  return out;
}

constexpr std::uint32_t kSmallestFoundSide = 8;  // the scan judges no smaller level

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

// -check's figures: how many entries it refused of how many, by kind of entry and perturbation.
struct Tally {
  int refused = 0, all = 0;
  void add(bool wasRefused) { refused += wasRefused, ++all; }
};

struct CheckFigures {
  // [0] entries of one level, [1] of two or more, [2] the top levels of the latter listed alone.
  Tally trueEntries[3];
  std::map<std::string, Tally> perturbed[3];
};

const char* const kEntryGroups[3] = {"single-level entries", "entries of two or more levels",
                                     "top levels of those listed alone"};

// The entry with one field wrong, each with its kind: offsets 1 to 4096 bytes off (two drawn
// from shift), width or height halved or doubled, DXT1 for DXT5.
std::vector<std::pair<std::string, TextureEntry>> perturbationsOf(const TextureEntry& entry, std::mt19937& random) {
  std::uniform_int_distribution<int> shift(1, 4096);
  std::vector<std::pair<std::string, TextureEntry>> wrong;
  for (int d : {1, 2, 3, 4, 8, 16, shift(random), shift(random)}) {
    for (int sign : {-1, 1}) {
      TextureEntry e = entry;
      e.levels[0].offset += sign * d;
      wrong.push_back({d <= 16 ? "top offset 1..16" : "top offset far", e});
      if (entry.levelCount > 1) {
        TextureEntry lower = entry;
        lower.levels[1 + random() % (entry.levelCount - 1)].offset += sign * d;
        wrong.push_back({d <= 16 ? "lower offset 1..16" : "lower offset far", lower});
      }
    }
  }
  for (int field = 0; field < 4; ++field) {
    TextureEntry e = entry;
    std::uint32_t& value = field < 2 ? e.levels[0].width : e.levels[0].height;
    value = field % 2 == 0 ? value / 2 : value * 2;
    static const char* const kKinds[] = {"width halved", "width doubled", "height halved", "height doubled"};
    wrong.push_back({kKinds[field], e});
  }
  if (entry.type == kTypeDxt5) {
    TextureEntry e = entry;
    e.type = kTypeDxt1;
    wrong.push_back({"DXT1 for DXT5", e});
  }
  return wrong;
}

void printRefusal(const char* what, int group, const TextureEntry& entry, const EntryCheck& check) {
  std::printf("  %s (%s) %s", what, kEntryGroups[group], formatEntryLine(entry).c_str());
  for (const LevelCheck& level : check.levels) {
    if (!level.consistent) std::printf("    %s", levelCheckLine(level).c_str());
  }
}

// With verbose, each perturbed entry that passed is printed too.
void checkGroup(int group, const TextureEntry& entry, const Bytes& data, std::mt19937& random, bool verbose,
                CheckFigures& figures) {
  EntryCheck trueCheck = checkEntry(entry, data);
  figures.trueEntries[group].add(!trueCheck.consistent);
  if (!trueCheck.consistent) printRefusal("refused true", group, entry, trueCheck);
  for (const auto& [kind, e] : perturbationsOf(entry, random)) {
    EntryCheck check = checkEntry(e, data);
    figures.perturbed[group][kind].add(!check.consistent);
    if (verbose && check.consistent) {
      std::printf("  passed %s (%s, top %+lld bytes) %s", kind.c_str(), kEntryGroups[group],
                  static_cast<long long>(e.levels[0].offset) - entry.levels[0].offset, formatEntryLine(e).c_str());
    }
  }
}

// -check on the container's true entries, each with one field perturbed, and the top levels of
// multi-level ones listed alone (more single levels to judge the rules for them by).
void checkContainer(const Container& container, std::mt19937& random, std::mt19937& checkRandom, bool verbose,
                    CheckFigures& figures) {
  for (const Truth& truth : container.textures) {
    TextureEntry entry = entryOf(truth);
    checkGroup(entry.levelCount == 1 ? 0 : 1, entry, container.data, random, verbose, figures);
  }
  for (const Truth& truth : container.textures) {
    if (truth.levels.size() < 2) continue;
    TextureEntry entry = entryOf(truth);
    for (int k = 1; k < kLevelSlotCount; ++k) entry.levels[k] = {};
    countLevels(entry);
    checkGroup(2, entry, container.data, checkRandom, verbose, figures);
  }
}

void printCheckFigures(const CheckFigures& figures) {
  Tally trueAll, perturbedAll;
  for (int group = 0; group < 2; ++group) {
    trueAll.refused += figures.trueEntries[group].refused, trueAll.all += figures.trueEntries[group].all;
    for (const auto& [kind, tally] : figures.perturbed[group]) {
      perturbedAll.refused += tally.refused, perturbedAll.all += tally.all;
    }
  }
  std::printf("-check: true entries refused %d of %d\n", trueAll.refused, trueAll.all);
  std::printf("  entries with one field perturbed: refused %d of %d (%.2f%%)\n", perturbedAll.refused,
              perturbedAll.all, percent(perturbedAll.refused, perturbedAll.all));
  for (int group = 0; group < 3; ++group) {
    Tally sum;
    for (const auto& [kind, tally] : figures.perturbed[group]) sum.refused += tally.refused, sum.all += tally.all;
    std::printf("  %s: true refused %d of %d; perturbed refused %d of %d (%.2f%%)\n", kEntryGroups[group],
                figures.trueEntries[group].refused, figures.trueEntries[group].all, sum.refused, sum.all,
                percent(sum.refused, sum.all));
    for (const auto& [kind, tally] : figures.perturbed[group]) {
      std::printf("    %-20s refused %d of %d\n", kind.c_str(), tally.refused, tally.all);
    }
  }
}
// -check's time on a 1024x1024 level of each type, listed alone and with the 512x512 level below
// it, the fastest of a few runs: the first 1024x1024 texture between filler.
void printCheckTimes(const Sources& sources) {
  const auto source = std::find_if(sources.textures.begin(), sources.textures.end(),
                                   [](const Image& image) { return image.width == 1024 && image.height == 1024; });
  if (source == sources.textures.end()) return;
  std::mt19937 random(1);
  std::printf("-check, one 1024x1024 level, one core:");
  for (std::int32_t type : {kTypeDxt1, kTypeDxt5, kTypeArgb}) {
    Container container;
    Truth truth{type, {}};
    for (const Image& level : buildMipChain(*source, 2)) {
      appendFiller(sources, random, 4096, container.data);
      truth.levels.push_back({level.width, level.height, container.data.size(), {}});
      Bytes bytes = levelBytes(type, level);
      container.data.insert(container.data.end(), bytes.begin(), bytes.end());
    }
    appendFiller(sources, random, 4096, container.data);
    const TextureEntry pair = entryOf(truth);
    TextureEntry alone = pair;
    alone.levels[1] = {};
    countLevels(alone);
    double fastest[2] = {1e300, 1e300};
    for (int run = 0; run < 5; ++run) {
      for (int k = 0; k < 2; ++k) {
        const auto start = std::chrono::steady_clock::now();
        checkEntry(k == 0 ? alone : pair, container.data);
        fastest[k] = std::min(fastest[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
    std::printf(" %s %.0f ms alone, %.0f ms with the level below;", typeName(type), 1e3 * fastest[0], 1e3 * fastest[1]);
  }
  std::printf("\n");
}
}  // namespace

int main(int argc, char** argv) {
  int containers = 12;
  unsigned seed = 1;
  bool checkOnly = false;  // no scan: -check's figures alone, in a fraction of the time
  bool verbose = false;    // each container's truth and candidates, and -check's perturbed entries that passed
  std::string keepFolder;
  Sources sources;
  std::vector<std::string>* list = nullptr;
  std::vector<std::string> fillerPaths, texturePaths;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--containers" && i + 1 < argc) containers = std::atoi(argv[++i]);
    else if (argument == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (argument == "--check-only") checkOnly = true;
    else if (argument == "--verbose") verbose = true;
    else if (argument == "--keep" && i + 1 < argc) keepFolder = argv[++i];
    else if (argument == "--filler") list = &fillerPaths;
    else if (argument == "--textures") list = &texturePaths;
    else if (list) list->push_back(argument);
  }
  for (const std::string& path : fillerPaths) {
    Bytes data;
    if (!readWholeFile(path, data) && data.size() >= 4096) sources.filler.push_back(std::move(data));
  }
  for (const std::string& path : texturePaths) {
    Bytes file;
    if (readWholeFile(path, file)) continue;
    std::optional<Image> image = decodeImageFile(file);
    if (!image) continue;
    if (std::optional<Image> cropped = cropToPowerOfTwo(*image)) sources.textures.push_back(std::move(*cropped));
  }
  if (sources.filler.empty() || sources.textures.empty()) {
    std::fprintf(stderr, "usage: orveltax_scan_bench [--containers N] [--seed S] [--check-only] [--verbose] [--keep DIR] --filler FILE... --textures IMAGE...\n");
    return 2;
  }
  std::printf("%zu filler files, %zu textures of 64 px and up, %d containers, seed %u\n", sources.filler.size(),
              sources.textures.size(), containers, seed);
  std::mt19937 random(seed);
  double seconds = 0, megabytes = 0;
  std::size_t printed = 0, printedExact = 0, tops = 0, topsFound = 0, topsWithChain = 0, topsWithChainFound = 0;
  std::size_t printedLevels = 0, printedLevelsExact = 0, trueLevels = 0, trueLevelsFound = 0;
  std::size_t chains = 0, chainsExact = 0, printedChainsExact = 0;
  CheckFigures figures;
  // The check's own draws come from a second generator, so that they leave the containers as
  // they are.
  std::mt19937 checkRandom(seed + 7919);
  std::error_code made;
  if (!keepFolder.empty() && (std::filesystem::create_directories(keepFolder, made), made)) {
    std::fprintf(stderr, "Cannot make the folder '%s': %s\n", keepFolder.c_str(), made.message().c_str());
    return 1;
  }
  for (int c = 0; c < containers; ++c) {
    Container container = makeContainer(sources, random);
    if (!keepFolder.empty() && !keepContainer(container, keepFolder, c)) {
      std::fprintf(stderr, "Cannot write container %d to '%s'\n", c, keepFolder.c_str());
      return 1;
    }
    if (checkOnly) {
      checkContainer(container, random, checkRandom, verbose, figures);
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<ScanCandidate> candidates = scanContainer(container.data);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    megabytes += container.data.size() / 1e6;

    if (verbose) {
      for (const Truth& truth : container.textures) {
        std::printf("truth %s", typeName(truth.type));
        for (const ScanLevel& l : truth.levels) std::printf(" %ux%u@%llu", l.width, l.height, (unsigned long long)l.offset);
        std::printf("\n");
      }
      for (const ScanCandidate& candidate : candidates) std::printf("found %s", candidateLine(candidate, "c").c_str());
    }
    std::vector<bool> matched(container.textures.size(), false);
    for (const ScanCandidate& candidate : candidates) {
      ++printed;
      printedLevels += candidate.levels.size();
      for (std::size_t t = 0; t < container.textures.size(); ++t) {
        const Truth& truth = container.textures[t];
        if (candidate.type == truth.type && sameLevel(candidate.levels[0], truth.levels[0])) {
          ++printedExact;
          matched[t] = true;
          std::vector<ScanLevel> printedUsable = usableLevels(candidate.levels), trueUsable = usableLevels(truth.levels);
          if (printedUsable.size() == trueUsable.size() &&
              std::equal(printedUsable.begin(), printedUsable.end(), trueUsable.begin(), sameLevel)) {
            ++printedChainsExact;
          }
        }
        for (const ScanLevel& level : candidate.levels) {
          for (const ScanLevel& real : truth.levels) {
            if (candidate.type == truth.type && sameLevel(level, real)) ++printedLevelsExact;
          }
        }
      }
    }
    for (std::size_t t = 0; t < container.textures.size(); ++t) {
      const Truth& truth = container.textures[t];
      ++tops;
      topsFound += matched[t];
      if (truth.levels.size() >= 3) ++topsWithChain, topsWithChainFound += matched[t];
      ++chains;
      for (const ScanLevel& real : truth.levels) {
        if (real.width < kSmallestFoundSide || real.height < kSmallestFoundSide) continue;
        ++trueLevels;
        bool found = false;
        for (const ScanCandidate& candidate : candidates) {
          for (const ScanLevel& level : candidate.levels) found = found || (candidate.type == truth.type && sameLevel(level, real));
        }
        trueLevelsFound += found;
      }
    }
    chainsExact = printedChainsExact;

    checkContainer(container, random, checkRandom, verbose, figures);
  }
  if (checkOnly) {
    printCheckFigures(figures);
    printCheckTimes(sources);
    return 0;
  }
  std::printf("-scan, %.1f MB of containers: %.1f MB/s on one core\n", megabytes, megabytes / seconds);
  std::printf("  printed candidates: %zu, top level exact %zu: precision %.1f%%\n", printed, printedExact,
              percent(printedExact, printed));
  std::printf("  top levels (all 64 px and up): %zu, found %zu: recall %.1f%%\n", tops, topsFound,
              percent(topsFound, tops));
  std::printf("  top levels with 3 or more levels: %zu, found %zu: recall %.1f%%\n", topsWithChain,
              topsWithChainFound, percent(topsWithChainFound, topsWithChain));
  std::printf("  levels of 8 px and up: precision %.1f%% (%zu of %zu printed), recall %.1f%% (%zu of %zu)\n",
              percent(printedLevelsExact, printedLevels), printedLevelsExact, printedLevels,
              percent(trueLevelsFound, trueLevels), trueLevelsFound, trueLevels);
  std::printf("  chains with every level of 16 px and up exact: %zu of %zu printed (precision %.1f%%), recall %.1f%%\n",
              chainsExact, printed, percent(chainsExact, printed), percent(chainsExact, chains));
  printCheckFigures(figures);
  printCheckTimes(sources);
  return 0;
}
