/*
 * Pins the level sizes and the properties of each type code with tables of worked values, among
 * them sizes too small for a whole block.
 */
#include "formats/texture_type.h"

#include <gtest/gtest.h>

TEST(TextureType, LevelByteSize) {
  struct Case { std::int32_t type; std::uint32_t width, height; std::uint64_t bytes; };
  // The halving for DXT1 drops the remainder: 3x3 gives 9 / 2 = 4 and 1x1 gives 0, while a 1x1
  // DXT5 level still takes 1 byte.
  for (Case c : {Case{1, 512, 512, 131072}, Case{-1, 256, 256, 32768}, Case{3, 256, 256, 65536},
                 Case{-3, 64, 64, 4096}, Case{5, 128, 128, 16384}, Case{1, 2, 2, 2}, Case{1, 1, 1, 0},
                 Case{5, 1, 1, 1}, Case{-1, 3, 3, 4}, Case{1, 0, 256, 0},
                 Case{5, 65536, 65536, 4294967296ull}}) {  // no 32-bit overflow
    EXPECT_EQ(levelByteSize(c.type, c.width, c.height), c.bytes) << c.type << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(rawLevelByteSize(256, 256), 262144u);
}

TEST(TextureType, FormatsAndPaths) {
  struct Case { std::int32_t type; std::uint32_t fourCC; bool raw; bool swapped; };
  for (Case c : {Case{1, kFourCCDxt1, false, false}, Case{-1, kFourCCDxt1, false, true},
                 Case{3, kFourCCDxt3, false, false}, Case{-3, kFourCCDxt3, false, true},
                 Case{5, kFourCCDxt5, false, false}, Case{6, kFourCCDxt1, true, false},
                 Case{7, kFourCCDxt1, true, false}}) {
    // Raw types have no compression, so the FourCC in their rows only fills the column and is not
    // compared.
    if (!c.raw) {
      EXPECT_EQ(fourCCOf(c.type), c.fourCC) << c.type;
    }
    EXPECT_EQ(isRawType(c.type), c.raw) << c.type;
    EXPECT_EQ(isSwappedType(c.type), c.swapped) << c.type;
  }
  EXPECT_EQ(kFourCCDxt1, 0x31545844u);
  EXPECT_EQ(kFourCCDxt5, 0x35545844u);
}
