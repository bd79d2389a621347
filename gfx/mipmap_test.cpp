#include "gfx/mipmap.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Every channel of every half pixel is the rounded mean of its 2x2, over sides even and odd and
// wide enough for several steps of vector code, with values up to 255 in each channel.
TEST(Mipmap, HalvesMatchTheBoxMeanOfEachChannel) {
  struct Case { std::uint32_t width, height; };
  for (Case c : {Case{11, 6}, Case{16, 5}, Case{2, 2}, Case{7, 1}}) {
    Image image = makeImage(c.width, c.height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 97 + i / 7 * 255);
    const Image half = halveImage(image);
    for (std::uint32_t y = 0; y < half.height; ++y) {
      for (std::uint32_t x = 0; x < half.width; ++x) {
        const std::uint32_t below = std::min(2 * y + 1, c.height - 1);
        const std::uint8_t* a = image.pixel(2 * x, 2 * y);
        const std::uint8_t* b = image.pixel(2 * x, below);
        for (int ch = 0; ch < 4; ++ch) {
          EXPECT_EQ(half.pixel(x, y)[ch], boxMean(a[ch], a[4 + ch], b[ch], b[4 + ch]))
              << c.width << "x" << c.height << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}
