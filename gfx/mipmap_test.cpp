#include "gfx/mipmap.h"

#include <gtest/gtest.h>

TEST(Mipmap, ChainLengths) {
  struct Case { std::uint32_t width, height, levels; };
  for (Case c : {Case{512, 512, 10}, Case{512, 256, 10}, Case{1, 1, 1}, Case{5, 3, 3}, Case{1, 8, 4},
                 Case{2048, 2048, 12}}) {
    EXPECT_EQ(fullMipChainLength(c.width, c.height), c.levels) << c.width << "x" << c.height;
  }
  std::vector<Image> chain = buildMipChain(makeImage(8, 2), fullMipChainLength(8, 2));
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[1].width, 4u);
  EXPECT_EQ(chain[1].height, 1u);
  EXPECT_EQ(chain[3].width, 1u);
  EXPECT_EQ(chain[3].height, 1u);
}

TEST(Mipmap, BoxAverages) {
  Image image = makeImage(3, 3);
  // Red holds the pixel's index, alpha a straight (not premultiplied) value.
  for (std::uint32_t i = 0; i < 9; ++i) {
    image.rgba[i * 4] = static_cast<std::uint8_t>(i * 10);
    image.rgba[i * 4 + 1] = 200;
    image.rgba[i * 4 + 3] = static_cast<std::uint8_t>(i % 2 ? 0 : 255);
  }
  Image half = halveImage(image);
  ASSERT_EQ(half.width, 1u);
  ASSERT_EQ(half.height, 1u);
  EXPECT_EQ(half.rgba, (std::vector<std::uint8_t>{(0 + 10 + 30 + 40 + 2) / 4, 200, 0, (255 + 0 + 0 + 255 + 2) / 4}));

  Image row = makeImage(4, 1);
  for (std::uint32_t x = 0; x < 4; ++x) row.rgba[x * 4 + 2] = static_cast<std::uint8_t>(x * 100 / 3);
  Image rowHalf = halveImage(row);
  ASSERT_EQ(rowHalf.width, 2u);
  EXPECT_EQ(rowHalf.pixel(0, 0)[2], (0 + 0 + 33 + 33 + 2) / 4);
  EXPECT_EQ(rowHalf.pixel(1, 0)[2], (66 + 66 + 100 + 100 + 2) / 4);

  // One pixel wide: each pixel pairs with itself, never with the next row's.
  Image column = makeImage(1, 4);
  for (std::uint32_t y = 0; y < 4; ++y) column.rgba[y * 4] = static_cast<std::uint8_t>(y * 80);
  Image columnHalf = halveImage(column);
  ASSERT_EQ(columnHalf.height, 2u);
  EXPECT_EQ(columnHalf.pixel(0, 0)[0], (0 + 0 + 80 + 80 + 2) / 4);
  EXPECT_EQ(columnHalf.pixel(0, 1)[0], (160 + 160 + 240 + 240 + 2) / 4);
}
