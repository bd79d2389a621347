/*
 * Feeds the raw import each shortened form of a small BMP and expects a refusal with the container
 * unchanged, then imports the whole file and checks the bytes written.
 */
#include "import/import_raw.h"

#include <gtest/gtest.h>

#include "formats/bmp.h"
#include "table/entry.h"
#include "tests/test_support.h"

TEST(RawImport, EveryCutOfTheImageIsRefusedAndChangesNothing) {
  // Run under AddressSanitizer in CI: no cut may be read past its end.
  TempDir dir;
  // A 2x2 level of 4 bytes per pixel takes 16 bytes, here at offset 8 of the 40-byte container.
  const TextureEntry entry = entryOf("a.igb,RAGB,2,2,8.");
  const Bytes container = patternBytes(40, 3);
  const Bytes image = makeBmpFile(2, 2, 32, patternBytes(16, 4));
  writeFile(dir.file("a.igb"), container);
  // Starts with an empty file and stops one byte short of the full image.
  for (std::size_t length = 0; length < image.size(); ++length) {
    writeFile(dir.file("in.bmp"), slice(image, 0, length));
    EXPECT_NE(importRawTexture(dir.file("a.igb"), entry, dir.file("in.bmp"), ImportInput::kBmp), std::nullopt) << length;
    EXPECT_EQ(readFile(dir.file("a.igb")), container) << length;
  }
  writeFile(dir.file("in.bmp"), image);
  ASSERT_EQ(importRawTexture(dir.file("a.igb"), entry, dir.file("in.bmp"), ImportInput::kBmp), std::nullopt);
  // The pixel array follows 54 bytes of headers, and the import stores it in RAGB order.
  Bytes pixels = slice(image, 54, 16);
  permuteRagb(pixels);
  EXPECT_EQ(slice(readFile(dir.file("a.igb")), 8, 16), pixels);
}
