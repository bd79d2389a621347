#include "scan/level_match.h"

#include <gtest/gtest.h>

#include "formats/texture_type.h"
#include "gfx/mipmap.h"
#include "scan/drawn_container.h"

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
