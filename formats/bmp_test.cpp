/*
 * Checks the BMP header writer, the red-blue swap and the RAGB permutation against exact byte
 * sequences. The swap tests go through files in a TempDir, so reading, changing and writing are
 * covered in one pass, while the header and cut tests work on bytes in memory. Success is a
 * Failure equal to std::nullopt, and refusals of the swap are compared with their whole message,
 * so a change of wording there breaks these tests.
 */
#include "formats/bmp.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Bmp, HeaderOfTheRawExport) {
  auto bytes = bmpHeaderBytes(makeBmpHeader(256, 256));
  Bytes expected = makeBmpFile(256, 256, 32, Bytes(262144));
  expected.resize(54);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
  // The image is 256 x 256 x 4 = 262144 bytes, and the file size adds the 54 header bytes to give
  // 262198.
  EXPECT_EQ(readU32(bytes, 2), 262198u);
  EXPECT_EQ(readU32(bytes, 34), 262144u);
}

TEST(Bmp, Permutations) {
  Bytes pixels = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  permuteRagb(pixels);
  EXPECT_EQ(pixels, (Bytes{0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}));
  // The exchange is its own inverse, so a second call must bring back the starting bytes.
  permuteRagb(pixels);
  EXPECT_EQ(pixels, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

  TempDir dir;
  writeFile(dir.file("a.bmp"), makeBmpFile(1, 1, 32, {0x11, 0x22, 0x33, 0x44}));
  // With no destination the result goes back over the source, so the same path is read again
  // below.
  ASSERT_EQ(swapRedBlueInFile(dir.file("a.bmp")), std::nullopt);
  EXPECT_EQ(readFile(dir.file("a.bmp")), makeBmpFile(1, 1, 32, {0x33, 0x22, 0x11, 0x44}));
}

TEST(Bmp, RedBlueSwapOfEveryLayout) {
  Bytes quad = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes quadSwapped = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
  // 24-bit rows of 3 pixels: 9 bytes and 3 bytes of padding, which stay.
  Bytes rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC};
  // Three 3-byte pixels make 9 bytes, padded to 12. A swap that ran across the row end would move
  // 0xA to 0xC or start the second row out of step.
  Bytes rows24Swapped = {3, 2, 1, 6, 5, 4, 9, 8, 7, 0xA, 0xB, 0xC, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0xA, 0xB, 0xC};
  struct Case {
    const char* what;
    Bytes before, after;
  };
  const Case cases[] = {
      {"32-bit 2x2, the last pixel included", makeBmpFile(2, 2, 32, quad), makeBmpFile(2, 2, 32, quadSwapped)},
      {"2 bytes after the pixels stay", makeBmpFile(2, 2, 32, quad, 2), makeBmpFile(2, 2, 32, quadSwapped, 2)},
      {"top-down", makeBmpFile(2, -2, 32, quad), makeBmpFile(2, -2, 32, quadSwapped)},
      {"24-bit padded rows", makeBmpFile(3, 2, 24, rows24), makeBmpFile(3, 2, 24, rows24Swapped)},
      {"zero height: nothing to swap", makeBmpFile(2, 0, 32, quad), makeBmpFile(2, 0, 32, quad)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in.bmp"), c.before);
    ASSERT_EQ(swapRedBlueInFile(dir.file("in.bmp"), dir.file("out.bmp")), std::nullopt) << c.what;
    EXPECT_EQ(readFile(dir.file("out.bmp")), c.after) << c.what;
    EXPECT_EQ(readFile(dir.file("in.bmp")), c.before) << c.what;
    // The swap undoes itself, so running it in place on the output must restore the input bytes,
    // padding and trailing bytes included.
    ASSERT_EQ(swapRedBlueInFile(dir.file("out.bmp")), std::nullopt) << c.what;
    EXPECT_EQ(readFile(dir.file("out.bmp")), c.before) << c.what << ": swapped twice";
  }
  Bytes noSignature = makeBmpFile(2, 2, 32, quad);
  // A wrong signature is no reason for the swap to refuse; the pixels from byte 54 on are still
  // exchanged.
  noSignature[0] = 'X';
  writeFile(dir.file("x.bmp"), noSignature);
  ASSERT_EQ(swapRedBlueInFile(dir.file("x.bmp")), std::nullopt);
  Bytes swapped = readFile(dir.file("x.bmp"));
  EXPECT_EQ(Bytes(swapped.begin() + 54, swapped.end()), quadSwapped);
}

TEST(Bmp, RedBlueSwapRefusals) {
  TempDir dir;
  std::string path = dir.file("in.bmp");
  // 54 header bytes and 16 of pixels make 70, so the case that drops one byte reports 69.
  Bytes full = makeBmpFile(2, 2, 32, Bytes(16, 7));
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"8-bit", makeBmpFile(4, 1, 8, Bytes(4)),
       "BMP file '" + path + "' has 8 bits per pixel; only 24- and 32-bit BMP images can be used\n"},
      {"one byte short", Bytes(full.begin(), full.end() - 1),
       "BMP file '" + path + "' is too short: its pixels need 16 bytes from offset 54, the file has 69\n"},
      {"header cut", Bytes(full.begin(), full.begin() + 20),
       "BMP file '" + path + "' is 20 bytes long, shorter than a 54-byte BMP header\n"},
  };
  for (const Case& c : cases) {
    writeFile(path, c.file);
    EXPECT_EQ(swapRedBlueInFile(path, dir.file("out.bmp")), c.message) << c.what;
    // A refused input must leave no output file behind, not even an empty one.
    EXPECT_FALSE(fileExists(dir.file("out.bmp"))) << c.what;
  }
  EXPECT_EQ(swapRedBlueInFile(dir.file("none.bmp")), "Cannot open file '" + dir.file("none.bmp") + "'\n");
}

TEST(Bmp, EveryCutOfAFileIsRefused) {
  // Run under AddressSanitizer in CI: no cut may be read past its end.
  const Bytes files[] = {makeBmpFile(2, 2, 32, patternBytes(16, 1)), makeBmpFile(3, -2, 24, patternBytes(24, 2))};
  for (const Bytes& file : files) {
    BmpPixels pixels;
    // The whole file has to pass first, which shows that the refusals below come from the cut
    // alone.
    ASSERT_EQ(locateBmpPixels(file, "a.bmp", pixels), std::nullopt);
    for (std::size_t length = 0; length < file.size(); ++length) {
      std::span<const std::uint8_t> cut = std::span(file).first(length);
      // The fields become readable at 54 bytes, but the pixels need the full length: 54 + 16 = 70
      // for the first file and 54 + 2 x 12 = 78 for the second.
      EXPECT_EQ(readBmpFields(cut).has_value(), length >= kBmpHeaderSize) << length;
      EXPECT_NE(locateBmpPixels(cut, "a.bmp", pixels), std::nullopt) << length;
    }
  }
}
