/*
 * Draws textures into a byte buffer at known offsets, then expects checkEntry to accept the
 * entries that describe them and to refuse altered copies. Most tests take both the bytes and the
 * true entries from drawContainer; the sprite test lays out its own container to get a chain that
 * ends at 4x4. A test that changes an entry works on a copy or on its own table, so the drawn
 * container stays the reference. The last two tests write the bytes to disk and go through
 * checkCommand and the program itself, where exit codes and printed text count too.
 */
#include "scan/table_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "formats/texture_type.h"
#include "gfx/mipmap.h"
#include "scan/drawn_container.h"
#include "tests/test_images.h"
#include "tests/test_support.h"

namespace {

// Tests pick entries by position here, so the order matters. The smallest levels are 8x8 (128
// halved four times) or 16x8, so the search for levels under 8x8 runs on none of the true chains.
const std::vector<DrawnTexture> kTextures = {
    {kTypeDxt1, 128, 128, 5},
    {kTypeDxt5, 128, 64, 4},
    {kTypeArgb, 64, 64, 4},
    {kTypeRagb, 64, 32, 3},
};

}  // namespace

TEST(TableCheck, PassesTheTrueLines) {
  const DrawnContainer drawn = drawContainer(kTextures);
  for (const TextureEntry& entry : drawn.entries) {
    EntryCheck check = checkEntry(entry, drawn.data);
    EXPECT_TRUE(check.consistent) << formatEntryLine(entry);
    // checkEntry returns one check per slot of nonzero width, so a skipped level would show here
    // and not in the verdict.
    ASSERT_EQ(check.levels.size(), static_cast<std::size_t>(entry.levelCount));
    for (const LevelCheck& level : check.levels) EXPECT_TRUE(level.consistent) << levelCheckLine(level);
  }
}

TEST(TableCheck, RefusesShiftedLevelsAndWrongFields) {
  const DrawnContainer drawn = drawContainer(kTextures);
  struct Change {
    const char* what;
    std::function<void(TextureEntry&)> apply;
  };
  std::vector<Change> changes;
  // Steps within a block or pixel, whole blocks (8 bytes in DXT1, 16 in DXT5), whole rows (256
  // bytes for 64 raw pixels) and distances that match none of these.
  for (int shift : {1, 2, 3, 4, 5, 7, 8, 12, 16, 24, 32, 64, 100, 128, 256, 512, 1000, 1024, 4096}) {
    for (int sign : {-1, 1}) {
      // Captured by value, since the changes run after the loop variables are gone. Offsets are
      // unsigned: a step back past the start wraps, as 1000 - 4096 gives 4294964200, and is
      // refused as outside the data.
      changes.push_back({"top offset", [=](TextureEntry& e) { e.levels[0].offset += sign * shift; }});
      changes.push_back({"second offset", [=](TextureEntry& e) { e.levels[1].offset += sign * shift; }});
      changes.push_back({"last offset", [=](TextureEntry& e) { e.levels[e.levelCount - 1].offset += sign * shift; }});
    }
  }
  // Changing one level's size breaks the half-size rule between it and its neighbour: 64x128 calls
  // for 32x64 below, but 64x64 is listed.
  changes.push_back({"width halved", [](TextureEntry& e) { e.levels[0].width /= 2; }});
  changes.push_back({"width doubled", [](TextureEntry& e) { e.levels[0].width *= 2; }});
  changes.push_back({"height halved", [](TextureEntry& e) { e.levels[0].height /= 2; }});
  changes.push_back({"height doubled", [](TextureEntry& e) { e.levels[0].height *= 2; }});
  changes.push_back({"second width doubled", [](TextureEntry& e) { e.levels[1].width *= 2; }});
  // Every level is still half the one above and covers fewer bytes, so neither the size rule nor
  // the overlap rule can refuse this; only the pixels can.
  changes.push_back({"all sizes halved", [](TextureEntry& e) {
                       for (int k = 0; k < e.levelCount; ++k) e.levels[k].width /= 2, e.levels[k].height /= 2;
                     }});
  changes.push_back({"past the end", [&](TextureEntry& e) { e.levels[0].offset = drawn.data.size() - 10; }});
  for (const TextureEntry& entry : drawn.entries) {
    for (const Change& change : changes) {
      TextureEntry wrong = entry;
      change.apply(wrong);
      EXPECT_FALSE(checkEntry(wrong, drawn.data).consistent) << change.what << ": " << formatEntryLine(wrong);
    }
  }
  // Types: DXT1 for DXT5 and the other way, compressed for raw.
  const std::pair<std::size_t, std::int32_t> types[] = {{1, kTypeDxt1}, {0, kTypeDxt5}, {0, kTypeArgb}, {2, kTypeDxt1}};
  // Read as DXT1, a DXT5 level takes half its bytes, so it still fits without overlap and its
  // pixels must give it away.
  for (const auto& [index, type] : types) {
    TextureEntry wrong = drawn.entries[index];
    wrong.type = type;
    EXPECT_FALSE(checkEntry(wrong, drawn.data).consistent) << formatEntryLine(wrong);
  }
}

TEST(TableCheck, JudgesTheSmallLevelsOfASpriteByTheirOneBitOfAlpha) {
  // DXT1 sprites on a clear ground: halved again and again, most texels of the small levels are
  // partly covered, shown or not by the encoder's threshold, which a match of alpha-weighted
  // colours counts as whole colours wrong. And the sprite's own clear blocks, read as its 4x4
  // level, show nothing where the level above is partly covered everywhere, which is no match.
  struct Sprite {
    const char* what;
    std::function<bool(int x, int y)> shows;
  };
  const Sprite sprites[] = {
      {"spots", [](int x, int y) {
         // Discs in 16x16 cells, each column of cells shifted by 5 rows. An offset of (3, 1) from
         // the centre gives 10 and shows; (3, 2) gives 13 and is clear.
         const int dx = x % 16 - 7, dy = (y + x / 16 * 5) % 16 - 7;
         return dx * dx + dy * dy < 12;
       }},
      {"ring", [](int x, int y) {
         const double r = std::hypot(x - 31.5, y - 31.5);
         return r > 14 && r < 26;
       }},
  };
  for (const Sprite& sprite : sprites) {
    Image top = drawTestImage(TestPattern::kPhoto, 64, 64, 3);
    for (std::uint32_t y = 0; y < top.height; ++y) {
      for (std::uint32_t x = 0; x < top.width; ++x) top.pixel(x, y)[3] = sprite.shows(x, y) ? 255 : 0;
    }
    Bytes data;
    std::mt19937 random(4);
    TextureEntry entry;
    resetEntry(entry);
    entry.fileName = "drawn.igb";
    entry.type = kTypeDxt1;
    const std::vector<Image> chain = buildMipChain(top, 5);
    for (std::size_t k = 0; k < chain.size(); ++k) {
      // Noise before each level keeps neighbours apart, and the offset is taken only after it. A
      // shift of -700 therefore reads from the first noise byte.
      for (std::size_t i = 0; i < 700; ++i) data.push_back(static_cast<std::uint8_t>(random()));
      entry.levels[k] = {chain[k].width, chain[k].height, static_cast<std::uint32_t>(data.size())};
      const Bytes bytes = storedLevelBytes(kTypeDxt1, chain[k]);
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The 4x4 level is compared with offsets up to 4096 bytes away; this tail keeps all the
    // forward ones inside the data. Zero bytes decode as opaque black in DXT1, so they are real
    // rivals, not skipped as showing nothing.
    data.resize(data.size() + 5000, 0);
    countLevels(entry);
    const EntryCheck check = checkEntry(entry, data);
    for (const LevelCheck& level : check.levels) EXPECT_TRUE(level.consistent) << sprite.what << ": " << levelCheckLine(level);
    // The small levels off by a byte, a block or more are still refused.
    for (int slot : {3, 4}) {
      for (int shift : {-700, -8, -1, 1, 4, 8, 64}) {
        TextureEntry wrong = entry;
        wrong.levels[slot].offset += shift;
        EXPECT_FALSE(checkEntry(wrong, data).consistent) << sprite.what << ": " << formatEntryLine(wrong);
      }
    }
  }
}

TEST(TableCheck, JudgesALevelListedAloneByItsOwnBytes) {
  const DrawnContainer drawn = drawContainer(kTextures);
  for (const TextureEntry& entry : drawn.entries) {
    TextureEntry top = entry;
    // With one slot left there is no level above to match, so the verdict rests on
    // singleLevelFaults.
    for (int k = 1; k < kLevelSlotCount; ++k) top.levels[k] = {};
    countLevels(top);
    EntryCheck check = checkEntry(top, drawn.data);
    ASSERT_EQ(check.levels.size(), 1u);
    EXPECT_TRUE(check.consistent) << levelCheckLine(check.levels[0]);
    // Searched for, not compared whole, because raw levels print their row coherence before this
    // clause.
    EXPECT_NE(levelCheckLine(check.levels[0]).find("; no other reading of its bytes is clearly smoother: consistent\n"),
              std::string::npos)
        << levelCheckLine(check.levels[0]);
    top.levels[0].offset += 2;
    check = checkEntry(top, drawn.data);
    EXPECT_FALSE(check.consistent) << levelCheckLine(check.levels[0]);
  }
}

TEST(TableCheck, CommandPrintsEachLevelAndAVerdict) {
  TempDir dir;
  const DrawnContainer drawn = drawContainer(kTextures);
  writeFile(dir.file("drawn.igb"), drawn.data);
  TextureTable table;
  table.entries.push_back(drawn.entries[0]);
  std::ostringstream out;
  EXPECT_EQ(checkCommand(table, dir.file("drawn.igb"), out), 0);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), drawn.entries[0].levelCount + 1) << text;
  EXPECT_EQ(lastLine(text), "Verdict: every level is consistent\n");
  // rfind from position 0 can match only at the start. The top level of a chain has no match and
  // no row coherence to print, only the verdict on its own bytes.
  EXPECT_EQ(text.rfind(formatLine("slot 0: 128x128 at %u: inside the file; no overlap; no other reading of its bytes is "
                                  "clearly smoother: consistent\n",
                                  drawn.entries[0].levels[0].offset), 0),
            0u)
      << text;

  table.entries[0].levels[1].offset += 1;
  std::ostringstream shifted;
  EXPECT_EQ(checkCommand(table, dir.file("drawn.igb"), shifted), 1);
  EXPECT_EQ(lastLine(shifted.str()), "Verdict: NOT consistent, do not use this line\n");
  EXPECT_NE(shifted.str().find("slot 1: 64x64 at "), std::string::npos) << shifted.str();

  std::ostringstream missing;
  EXPECT_EQ(checkCommand(table, dir.file("other.igb"), missing), -1);
  EXPECT_EQ(missing.str(), "CFG file missing " + dir.file("other.igb") + "\n");
  std::ostringstream unreadable;
  // Renamed so that the lookup succeeds and the command gets as far as opening a file that does
  // not exist: 1, not -1.
  table.entries[0].fileName = "gone.igb";
  EXPECT_EQ(checkCommand(table, dir.file("gone.igb"), unreadable), 1);
  EXPECT_EQ(unreadable.str(), "Cannot open file '" + dir.file("gone.igb") + "'\n");
}

TEST(TableCheck, ProgramRunsScanAndCheckFromTheCommandLine) {
  const DrawnContainer drawn = drawContainer(kTextures);
  ProgramUnderTest orveltax(formatEntryLine(drawn.entries[1]));
  writeFile(orveltax.at("drawn.igb"), drawn.data);
  RunResult scan = orveltax.run({"-scan", "drawn.igb"});
  EXPECT_EQ(scan.exitCode, 0) << scan.out;
  // The last character is dropped so that the search does not depend on how the line ends.
  EXPECT_NE(scan.out.find(formatEntryLine(drawn.entries[1]).substr(0, formatEntryLine(drawn.entries[1]).size() - 1)),
            std::string::npos)
      << scan.out;
  RunResult check = orveltax.run({"-check", "drawn.igb"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(lastLine(check.out), "Verdict: every level is consistent\n");
  // Neither command may change the container.
  EXPECT_EQ(readFile(orveltax.at("drawn.igb")), drawn.data);
}
