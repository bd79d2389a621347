#include "scan/texture_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "formats/texture_type.h"
#include "gfx/mipmap.h"
#include "scan/drawn_container.h"
#include "scan/level_match.h"
#include "table/table.h"
#include "tests/test_support.h"

namespace {

// The drawn textures every test scans: a DXT1 chain, a DXT5 chain, a DXT3 chain (its alpha
// must not be read as DXT5's) and a raw one.
const std::vector<DrawnTexture> kTextures = {
    {kTypeDxt1, 128, 128, 5},
    {kTypeDxt5, 128, 64, 4},
    {kTypeDxt3, 64, 128, 4},
    {kTypeArgb, 64, 64, 4},
};

const ScanCandidate* candidateAt(const std::vector<ScanCandidate>& candidates, std::uint32_t offset) {
  for (const ScanCandidate& candidate : candidates) {
    if (candidate.levels[0].offset == offset) return &candidate;
  }
  return nullptr;
}

// A chain of four levels built from top, each level followed by gap bytes of filler, between
// filler; with the offsets of its levels.
struct PlacedChain {
  Bytes data;
  std::vector<std::uint64_t> offsets;
};

PlacedChain placeChain(std::int32_t type, const Image& top, std::size_t gap) {
  const Bytes filler = drawContainer({}).data;
  PlacedChain placed{filler, {}};
  for (const Image& level : buildMipChain(top, 4)) {
    placed.offsets.push_back(placed.data.size());
    const Bytes bytes = storedLevelBytes(type, level);
    placed.data.insert(placed.data.end(), bytes.begin(), bytes.end());
    placed.data.insert(placed.data.end(), filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(gap));
  }
  placed.data.insert(placed.data.end(), filler.begin(), filler.end());
  return placed;
}

}  // namespace

TEST(TextureScan, FindsEachChainExactly) {
  const DrawnContainer drawn = drawContainer(kTextures);
  const std::vector<ScanCandidate> candidates = scanContainer(drawn.data);
  EXPECT_EQ(candidates.size(), drawn.entries.size());
  for (const TextureEntry& entry : drawn.entries) {
    const ScanCandidate* candidate = candidateAt(candidates, entry.levels[0].offset);
    ASSERT_NE(candidate, nullptr) << formatEntryLine(entry);
    EXPECT_EQ(candidate->type, entry.type) << formatEntryLine(entry);
    ASSERT_EQ(candidate->levels.size(), static_cast<std::size_t>(entry.levelCount)) << formatEntryLine(entry);
    for (int k = 0; k < entry.levelCount; ++k) {
      EXPECT_EQ(candidate->levels[k].width, entry.levels[k].width) << formatEntryLine(entry) << " slot " << k;
      EXPECT_EQ(candidate->levels[k].height, entry.levels[k].height) << formatEntryLine(entry) << " slot " << k;
      EXPECT_EQ(candidate->levels[k].offset, entry.levels[k].offset) << formatEntryLine(entry) << " slot " << k;
    }
    EXPECT_EQ(candidate->confirmedLevels, entry.levelCount - 1);
    EXPECT_GT(candidate->confidence, 0.5);
  }
}

// The other readings of a texture's bytes (another kind or width, another phase or start) are
// passed over once one gives a chain: the one that gives it first must be the true one, for each
// type and for wide, tall and large pictures, alone between filler.
TEST(TextureScan, FindsAChainBeforeTheOtherReadingsOfItsBytes) {
  const std::vector<DrawnTexture> textures = {
      {kTypeDxt1, 256, 64, 4},  {kTypeDxt1, 64, 256, 4}, {kTypeDxt5, 256, 256, 5}, {kTypeDxt5, 64, 32, 3},
      {kTypeDxt3, 256, 128, 4}, {kTypeArgb, 128, 64, 4}, {kTypeArgb, 64, 128, 4},  {kTypeArgb, 256, 256, 5},
  };
  for (unsigned seed : {2u, 3u}) {
    for (const DrawnTexture& texture : textures) {
      const DrawnContainer drawn = drawContainer({texture}, seed);
      const TextureEntry& entry = drawn.entries[0];
      const std::vector<ScanCandidate> candidates = scanContainer(drawn.data);
      const ScanCandidate* candidate = candidateAt(candidates, entry.levels[0].offset);
      const std::string what = formatEntryLine(entry) + " seed " + std::to_string(seed);
      ASSERT_NE(candidate, nullptr) << what;
      EXPECT_EQ(candidate->type, entry.type) << what;
      ASSERT_EQ(candidate->levels.size(), static_cast<std::size_t>(entry.levelCount)) << what;
      for (int k = 0; k < entry.levelCount; ++k) EXPECT_EQ(candidate->levels[k].offset, entry.levels[k].offset) << what;
    }
  }
}

// Hypotheses of 512 pixels and more whose rows score faintly are passed over: true wide chains of
// each kind, alone between filler, must still be found whole.
TEST(TextureScan, FindsWideChains) {
  const std::vector<DrawnTexture> textures = {
      {kTypeDxt1, 512, 64, 4}, {kTypeDxt5, 512, 128, 4}, {kTypeDxt1, 1024, 128, 3}, {kTypeArgb, 512, 64, 3}};
  for (const DrawnTexture& texture : textures) {
    const DrawnContainer drawn = drawContainer({texture}, 4);
    const TextureEntry& entry = drawn.entries[0];
    const std::vector<ScanCandidate> candidates = scanContainer(drawn.data);
    const ScanCandidate* candidate = candidateAt(candidates, entry.levels[0].offset);
    const std::string what = formatEntryLine(entry);
    ASSERT_NE(candidate, nullptr) << what;
    EXPECT_EQ(candidate->type, entry.type) << what;
    ASSERT_EQ(candidate->levels.size(), static_cast<std::size_t>(entry.levelCount)) << what;
    for (int k = 0; k < entry.levelCount; ++k) EXPECT_EQ(candidate->levels[k].offset, entry.levels[k].offset) << what;
  }
}

TEST(TextureScan, FillerAloneGivesNoCandidate) {
  const DrawnContainer drawn = drawContainer({});
  Bytes filler = drawn.data;
  for (int i = 0; i < 20; ++i) filler.insert(filler.end(), drawn.data.begin(), drawn.data.end());
  EXPECT_TRUE(scanContainer(filler).empty());
  EXPECT_TRUE(scanContainer(Bytes{}).empty());
  EXPECT_TRUE(scanContainer(Bytes(100, 7)).empty());
}

TEST(TextureScan, LinesParseAsTheTableReadsThem) {
  ScanCandidate candidate;
  candidate.type = kTypeDxt5;
  candidate.levels = {{256, 128, 4097, {}}, {128, 64, 36900, {30.0, 0.9, false}}};
  candidate.confirmedLevels = 2;
  candidate.confidence = 0.456;
  const std::string line = candidateLine(candidate, "tex.igb");
  EXPECT_EQ(line, "tex.igb,DXT5,256,128,4097,128,64,36900. confidence 0.46; 2 levels confirmed\n");
  candidate.type = kTypeArgb;
  candidate.alternative = "or RAGB at 4098";
  EXPECT_EQ(candidateLine(candidate, "tex.igb"),
            "tex.igb,ARGB,256,128,4097,128,64,36900. confidence 0.46; 2 levels confirmed; or RAGB at 4098\n");
  // The comment holds no comma, so the line is taken as it stands.
  TextureEntry entry;
  resetEntry(entry);
  ASSERT_EQ(parseEntryLine(entry, line.substr(0, line.size() - 1)), 0);
  EXPECT_EQ(formatEntryLine(entry), "tex.igb,DXT5,256,128,4097,128,64,36900.\n");
}

TEST(TextureScan, CommandPrintsLinesOrNamesTheFile) {
  TempDir dir;
  const DrawnContainer drawn = drawContainer(kTextures);
  writeFile(dir.file("drawn.igb"), drawn.data);
  std::ostringstream out;
  EXPECT_EQ(scanCommand(dir.file("drawn.igb"), out), 0);
  std::istringstream lines(out.str());
  std::string line;
  std::size_t count = 0;
  TextureTable table;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("drawn.igb,", 0), 0u) << line;
    EXPECT_EQ(appendEntry(table, line), 0) << line;
  }
  EXPECT_EQ(count, drawn.entries.size());
  EXPECT_EQ(readFile(dir.file("drawn.igb")), drawn.data);  // nothing written
  std::ostringstream missing;
  EXPECT_EQ(scanCommand(dir.file("none.igb"), missing), 1);
  EXPECT_EQ(missing.str(), "Cannot open file '" + dir.file("none.igb") + "'\n");
}

// Levels compared a band of rows at a time give the figures of the whole decoded levels, for each
// type, and for pairs one level off (the start of a level moved by a few bytes, which the scan's
// searches compare all the time) as well as true ones.
TEST(TextureScan, BandedLevelMatchIsTheWholeLevelsMatch) {
  const std::vector<DrawnTexture> textures = {
      {kTypeDxt1, 64, 32, 3}, {kTypeDxt5, 32, 64, 3}, {kTypeDxt3, 16, 16, 3}, {kTypeArgb, 32, 16, 3}, {kTypeRagb, 8, 8, 2}};
  const DrawnContainer drawn = drawContainer(textures);
  for (const TextureEntry& entry : drawn.entries) {
    for (int k = 1; k < entry.levelCount; ++k) {
      const auto& above = entry.levels[k - 1];
      const auto& level = entry.levels[k];
      for (std::uint32_t moved : {0u, 3u}) {
        const std::uint64_t at = level.offset + moved;
        const LevelMatch whole =
            matchWithHalf(halveImage(readContainerLevel(drawn.data, entry.type, above.width, above.height, above.offset)),
                          readContainerLevel(drawn.data, entry.type, level.width, level.height, at));
        const LevelMatch banded = matchWithLevelAbove(drawn.data, entry.type, above.width, above.height, above.offset, at);
        const std::string what = formatEntryLine(entry) + " level " + std::to_string(k) + " moved " + std::to_string(moved);
        EXPECT_EQ(banded.psnr, whole.psnr) << what;
        EXPECT_EQ(banded.r2, whole.r2) << what;
        EXPECT_EQ(banded.flat, whole.flat) << what;
      }
    }
  }
}

// A picture on a plain background wider than the gaps between a search's first few samples: the
// first look at the level above or below must not see only the background (which correlates with
// nothing) and pass the chain by.
TEST(TextureScan, FindsAPictureBesideAPlainBackground) {
  for (std::int32_t type : {kTypeArgb, kTypeDxt1}) {
    Image top = makeImage(128, 128);
    for (std::uint32_t y = 0; y < top.height; ++y) {
      for (std::uint32_t x = 0; x < top.width; ++x) {
        std::uint8_t* p = top.pixel(x, y);
        const bool plain = x < 48;
        p[0] = plain ? 255 : static_cast<std::uint8_t>(128 + 100 * std::sin(x / 7.0) * std::cos(y / 9.0));
        p[1] = plain ? 255 : static_cast<std::uint8_t>(40 + (x + y) / 2);
        p[2] = plain ? 255 : static_cast<std::uint8_t>(128 + 90 * std::sin((x + 2.0 * y) / 11.0));
        p[3] = 255;
      }
    }
    const PlacedChain placed = placeChain(type, top, 57);
    const std::vector<ScanCandidate> candidates = scanContainer(placed.data);
    const ScanCandidate* candidate = candidateAt(candidates, static_cast<std::uint32_t>(placed.offsets[0]));
    ASSERT_NE(candidate, nullptr) << typeName(type);
    EXPECT_EQ(candidate->type, type);
    ASSERT_EQ(candidate->levels.size(), placed.offsets.size()) << typeName(type);
    for (std::size_t k = 0; k < placed.offsets.size(); ++k) {
      EXPECT_EQ(candidate->levels[k].offset, placed.offsets[k]) << typeName(type);
    }
  }
}

// ARGB pixels whose red is 0 or 255 everywhere and whose alpha is 255 but in a corner: the byte
// that is most often 255 is alpha, not the red one that is more often at either end.
TEST(TextureScan, TellsArgbFromRagbByTheByteMostOften255) {
  Image top = makeImage(128, 128);
  for (std::uint32_t y = 0; y < top.height; ++y) {
    for (std::uint32_t x = 0; x < top.width; ++x) {
      std::uint8_t* p = top.pixel(x, y);
      p[0] = (x / 16 + y / 16) % 2 == 0 ? 255 : 0;
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 7.0) * std::cos(y / 9.0));
      p[2] = static_cast<std::uint8_t>(128 + 90 * std::sin((x + 2.0 * y) / 11.0));
      p[3] = x < 24 && y < 24 ? 128 : 255;
    }
  }
  const PlacedChain placed = placeChain(kTypeArgb, top, 45);
  const std::vector<ScanCandidate> candidates = scanContainer(placed.data);
  const ScanCandidate* candidate = candidateAt(candidates, static_cast<std::uint32_t>(placed.offsets[0]));
  ASSERT_NE(candidate, nullptr);
  EXPECT_EQ(candidate->type, kTypeArgb);
}
