/*
 * Checks the reading of image files by writing known pictures in many layouts and decoding them
 * again. The picture makers return images whose colours the target layout can hold without loss,
 * everyFormat pairs them with a writer and the kind to expect, and two tests run that table, once
 * with whole files and once with every shorter prefix. The other tests cover the zero-alpha rule
 * of 32-bit BMPs and a table of spoiled files, built with the byte helpers, that must each be
 * refused with a set problem and leave the image empty.
 */
#include "gfx/image_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/image_file_writers.h"

namespace {

using Colour = std::array<std::uint8_t, 4>;

// 13 x 7: odd, so that every kind of row padding is used.
constexpr std::uint32_t kWidth = 13, kHeight = 7;

// The picture has 13 x 7 = 91 pixels, so no more than 91 colours can show, however many are asked
// for; rgb565 is for the 5:6:5 layout.
Image opaquePicture(std::size_t colours, bool rgb565 = false) {
  return paletteImage(kWidth, kHeight, fiveBitColours(colours, 7, rgb565));
}

Image greyPicture(int bitDepth) {
  std::vector<Colour> greys;
  // Depths of 8 and 16 are held to 16 levels. 255 divides evenly by levels - 1, so the greys are
  // exact at each depth: 0 and 255 for 1 bit, steps of 85 for 2, steps of 17 from 4 up.
  const int levels = 1 << std::min(bitDepth, 4);
  for (int k = 0; k < levels; ++k) {
    auto v = static_cast<std::uint8_t>(k * 255 / (levels - 1));
    greys.push_back({v, v, v, 255});
  }
  return paletteImage(kWidth, kHeight, greys);
}

// Colours with alpha from fully clear to fully opaque.
Image alphaPicture(std::size_t colours = 40, bool twoLevels = false) {
  std::vector<Colour> list = fiveBitColours(colours, 3);
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Spreads alpha evenly, 0, 6, 13 and so on to 255 for 40 colours, which needs at least two
    // colours for the division. With twoLevels it alternates 0 and 255, the values that one alpha
    // bit can hold.
    list[k][3] = twoLevels ? (k % 2 ? 255 : 0) : static_cast<std::uint8_t>(k * 255 / (list.size() - 1));
  }
  return paletteImage(kWidth, kHeight, list);
}

Image greyAlphaPicture() {
  std::vector<Colour> list;
  for (int k = 0; k < 20; ++k) {
    // Over the 20 steps v climbs from 0 to 247 and a falls from 255 to 46, so neither leaves the
    // byte range; they are never equal, so a mix-up of the two shows.
    auto v = static_cast<std::uint8_t>(k * 13), a = static_cast<std::uint8_t>(255 - k * 11);
    list.push_back({v, v, v, a});
  }
  return paletteImage(kWidth, kHeight, list);
}

struct FormatCase {
  const char* what;
  Image picture;
  std::function<Bytes(const Image&)> write;
  ImageFileKind kind;
};

// Each picture has to fit its layout without loss, because the tests compare exactly: 16 colours
// at most for a 4-bit palette, two for 1 bit, two alpha levels for 1:5:5:5. Layouts that differ
// only in row or column order share a picture, since decoding has to undo the order.
std::vector<FormatCase> everyFormat() {
  // layout is captured by value, as the returned functions are kept in the table after these calls
  // end.
  auto bmp = [](BmpLayout layout) { return [layout](const Image& image) { return bmpFileOf(image, layout); }; };
  auto tga = [](TgaLayout layout) { return [layout](const Image& image) { return tgaFileOf(image, layout); }; };
  auto png = [](PngLayout layout) { return [layout](const Image& image) { return pngFileOf(image, layout); }; };
  using K = ImageFileKind;
  using P = PngColour;
  // Width 13 gives padded BMP rows at every depth but 32: 39 bytes become 40 at 24 bits, 26 become
  // 28 at 16, and 13 become 16 at 8.
  return {
      {"BMP 32-bit, alpha, bottom-up", alphaPicture(), bmp({.bitsPerPixel = 32}), K::kBmp},
      {"BMP 32-bit, alpha, top-down", alphaPicture(), bmp({.bitsPerPixel = 32, .topDown = true}), K::kBmp},
      {"BMP 32-bit, 124-byte header, alpha mask", alphaPicture(),
       bmp({.bitsPerPixel = 32, .infoHeaderSize = 124, .alphaMask = 0xFF000000}), K::kBmp},
      {"BMP 32-bit, 124-byte header, no alpha mask", opaquePicture(300),
       bmp({.bitsPerPixel = 32, .infoHeaderSize = 124}), K::kBmp},
      {"BMP 24-bit", opaquePicture(300), bmp({.bitsPerPixel = 24}), K::kBmp},
      {"BMP 24-bit, top-down", opaquePicture(300), bmp({.bitsPerPixel = 24, .topDown = true}), K::kBmp},
      {"BMP 24-bit, OS/2 header", opaquePicture(300), bmp({.bitsPerPixel = 24, .infoHeaderSize = 12}), K::kBmp},
      {"BMP 16-bit 5:5:5", opaquePicture(300), bmp({.bitsPerPixel = 16}), K::kBmp},
      {"BMP 16-bit 5:5:5, top-down", opaquePicture(300), bmp({.bitsPerPixel = 16, .topDown = true}), K::kBmp},
      {"BMP 16-bit 5:6:5", opaquePicture(300, true), bmp({.bitsPerPixel = 16, .rgb565 = true}), K::kBmp},
      {"BMP 16-bit 1:5:5:5, 124-byte header", alphaPicture(40, true),
       bmp({.bitsPerPixel = 16, .infoHeaderSize = 124, .alphaMask = 0x8000}), K::kBmp},
      {"BMP 8-bit palette", opaquePicture(91), bmp({.bitsPerPixel = 8}), K::kBmp},
      {"BMP 8-bit palette, top-down", opaquePicture(91), bmp({.bitsPerPixel = 8, .topDown = true}), K::kBmp},
      {"BMP 8-bit palette, OS/2 header", opaquePicture(91), bmp({.bitsPerPixel = 8, .infoHeaderSize = 12}), K::kBmp},
      {"BMP 4-bit palette", opaquePicture(16), bmp({.bitsPerPixel = 4}), K::kBmp},
      {"BMP 4-bit palette, 11 colours", opaquePicture(11), bmp({.bitsPerPixel = 4}), K::kBmp},
      {"BMP 1-bit palette", opaquePicture(2), bmp({.bitsPerPixel = 1}), K::kBmp},
      {"BMP 1-bit palette, top-down", opaquePicture(2), bmp({.bitsPerPixel = 1, .topDown = true}), K::kBmp},
      {"PNG RGBA 8", alphaPicture(), png({.colour = P::kRgba}), K::kPng},
      {"PNG RGBA 16", alphaPicture(), png({.colour = P::kRgba, .bitDepth = 16}), K::kPng},
      {"PNG RGB 8", opaquePicture(300), png({.colour = P::kRgb}), K::kPng},
      {"PNG RGB 16", opaquePicture(300), png({.colour = P::kRgb, .bitDepth = 16}), K::kPng},
      {"PNG RGB 8, interlaced", opaquePicture(300), png({.colour = P::kRgb, .interlaced = true}), K::kPng},
      {"PNG palette 8", opaquePicture(91), png({.colour = P::kPalette}), K::kPng},
      {"PNG palette 8 with tRNS", alphaPicture(), png({.colour = P::kPalette, .transparency = true}), K::kPng},
      {"PNG palette 4 with tRNS", alphaPicture(16), png({.colour = P::kPalette, .bitDepth = 4, .transparency = true}),
       K::kPng},
      {"PNG palette 1", opaquePicture(2), png({.colour = P::kPalette, .bitDepth = 1}), K::kPng},
      {"PNG grey 8", greyPicture(8), png({.colour = P::kGrey}), K::kPng},
      {"PNG grey 16", greyPicture(16), png({.colour = P::kGrey, .bitDepth = 16}), K::kPng},
      {"PNG grey 4", greyPicture(4), png({.colour = P::kGrey, .bitDepth = 4}), K::kPng},
      {"PNG grey 2", greyPicture(2), png({.colour = P::kGrey, .bitDepth = 2}), K::kPng},
      {"PNG grey 1", greyPicture(1), png({.colour = P::kGrey, .bitDepth = 1}), K::kPng},
      {"PNG grey and alpha 8", greyAlphaPicture(), png({.colour = P::kGreyAlpha}), K::kPng},
      {"PNG grey and alpha 16", greyAlphaPicture(), png({.colour = P::kGreyAlpha, .bitDepth = 16}), K::kPng},
      {"TGA 32-bit, bottom-left", alphaPicture(), tga({.bitsPerPixel = 32}), K::kTga},
      {"TGA 32-bit, top-left", alphaPicture(), tga({.bitsPerPixel = 32, .topLeft = true}), K::kTga},
      {"TGA 32-bit, RLE", alphaPicture(), tga({.bitsPerPixel = 32, .runLength = true}), K::kTga},
      {"TGA 32-bit, RLE, top-left", alphaPicture(), tga({.bitsPerPixel = 32, .runLength = true, .topLeft = true}),
       K::kTga},
      {"TGA 32-bit, top-right", alphaPicture(), tga({.bitsPerPixel = 32, .topLeft = true, .rightToLeft = true}),
       K::kTga},
      {"TGA 24-bit, bottom-left", opaquePicture(300), tga({.bitsPerPixel = 24}), K::kTga},
      {"TGA 24-bit, top-left", opaquePicture(300), tga({.bitsPerPixel = 24, .topLeft = true}), K::kTga},
      {"TGA 24-bit, RLE", opaquePicture(300), tga({.bitsPerPixel = 24, .runLength = true}), K::kTga},
      {"TGA 24-bit, bottom-right", opaquePicture(300), tga({.bitsPerPixel = 24, .rightToLeft = true}), K::kTga},
      {"TGA 16-bit 5:5:5", opaquePicture(300), tga({.bitsPerPixel = 16}), K::kTga},
      {"TGA 8-bit grey", greyPicture(8), tga({.bitsPerPixel = 8}), K::kTga},
      {"TGA 8-bit grey, RLE", greyPicture(8), tga({.bitsPerPixel = 8, .runLength = true}), K::kTga},
      {"TGA colour-mapped", opaquePicture(91), tga({.bitsPerPixel = 8, .colourMapped = true}), K::kTga},
      {"TGA colour-mapped with alpha, RLE", alphaPicture(),
       tga({.bitsPerPixel = 8, .colourMapped = true, .runLength = true}), K::kTga},
  };
}

// Names the first differing pixel instead of answering yes or no, so that a failed expectation
// prints where.
std::string pixelsDiffering(const Image& a, const Image& b) {
  // Sizes must agree before the loops, which index b by the bounds of a.
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (!std::equal(a.pixel(x, y), a.pixel(x, y) + 4, b.pixel(x, y))) {
        return "first at " + std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return "";
}

}  // namespace

TEST(ImageFiles, EveryFormatGivesThePictureItHolds) {
  for (const FormatCase& c : everyFormat()) {
    Bytes file = c.write(c.picture);
    ASSERT_FALSE(file.empty()) << c.what;
    ImageFileHeader header;
    // The header is read first because the decoding below moves the file's bytes away.
    ASSERT_EQ(readImageFileHeader(file, header), ImageFileProblem::kNone) << c.what;
    EXPECT_EQ(header.kind, c.kind) << c.what;
    EXPECT_EQ(header.width, kWidth) << c.what;
    EXPECT_EQ(header.height, kHeight) << c.what;
    Image image;
    ASSERT_EQ(decodeImageFile(std::move(file), kWidth, kHeight, image), ImageFileProblem::kNone) << c.what;
    EXPECT_EQ(pixelsDiffering(image, c.picture), "") << c.what;
  }
}

// A prefix of a file is refused, or (a PNG without its last chunk, a BMP without spare bytes)
// gives the whole picture: never a part of it, never a read past its end.
TEST(ImageFiles, EveryTruncationIsRefusedOrComplete) {
  for (const FormatCase& c : everyFormat()) {
    const Bytes file = c.write(c.picture);
    for (std::size_t length = 0; length < file.size(); ++length) {
      // A new image for each length, so that width 0 proves that a refused prefix left it
      // untouched.
      Image image;
      // The prefix gets a buffer of its own length, so that a read past the cut leaves the
      // allocation and a memory checker can report it.
      ImageFileProblem problem = decodeImageFile(Bytes(file.begin(), file.begin() + length), kWidth, kHeight, image);
      if (problem == ImageFileProblem::kNone) {
        EXPECT_EQ(pixelsDiffering(image, c.picture), "") << c.what << ", " << length << " bytes";
      } else {
        EXPECT_EQ(image.width, 0u) << c.what;
      }
    }
  }
}

TEST(ImageFiles, AllZeroAlphaOfA32BitBmpIsOpaque) {
  Image clear = opaquePicture(40);
  // Only alpha changes; the colours stay, and the BMP must come back with them and with alpha 255.
  for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
  Image image;
  ASSERT_EQ(decodeImageFile(bmpFileOf(clear, {.bitsPerPixel = 32}), kWidth, kHeight, image), ImageFileProblem::kNone);
  EXPECT_EQ(pixelsDiffering(image, opaquePicture(40)), "");
  // A TGA or PNG says what it means: all clear stays clear.
  ASSERT_EQ(decodeImageFile(tgaFileOf(clear, {.bitsPerPixel = 32}), kWidth, kHeight, image), ImageFileProblem::kNone);
  EXPECT_EQ(pixelsDiffering(image, clear), "");
  ASSERT_EQ(decodeImageFile(pngFileOf(clear, {}), kWidth, kHeight, image), ImageFileProblem::kNone);
  EXPECT_EQ(pixelsDiffering(image, clear), "");
}

namespace {

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Works on a copy, so one good file can be spoiled in many ways. It overwrites four bytes, so two
// neighbouring 16-bit fields change together: at 26, 2 | 32 << 16 sets 2 planes and keeps 32 bits
// per pixel.
Bytes withU32(Bytes file, std::size_t at, std::uint32_t value) {
  writeU32(file, at, value);
  return file;
}

// The 26-byte BMP of an OS/2 header declaring 30000 x 30000 pixels of 24 bits.
Bytes hugeCoreBmp() {
  // Pixel offset 26 and header size 12: the file ends with its headers and holds no pixel.
  Bytes file = bytesOf({'B', 'M', 26, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0});
  // 30000 is 0x7530, stored low byte first as 48, 117; then come 1 plane and 24 bits.
  for (int v : {30000 & 0xFF, 30000 >> 8, 30000 & 0xFF, 30000 >> 8, 1, 0, 24, 0}) file.push_back(static_cast<std::uint8_t>(v));
  return file;
}

// A small PNG whose header declares another size (its CRC no longer matches: never read).
Bytes pngWithIhdrSize(std::uint32_t width, std::uint32_t height) {
  Bytes file = pngFileOf(opaquePicture(4), {.colour = PngColour::kRgb});
  for (int i = 0; i < 4; ++i) {
    // PNG numbers are stored high byte first: after 8 bytes of signature and 8 of chunk length and
    // type, width is at 16 and height at 20. 30000 becomes 0, 0, 117, 48.
    file[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    file[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return file;
}

}  // namespace

TEST(ImageFiles, RefusalsComeFromTheHeaderBeforeAnyPixel) {
  // 91 colours leave the 8-bit palette short of 256 entries, so an index can lie outside it; a
  // full palette would let every index pass.
  const Bytes bmp8 = bmpFileOf(opaquePicture(91), {.bitsPerPixel = 8});
  const Bytes bmp32 = bmpFileOf(opaquePicture(91), {.bitsPerPixel = 32});
  const Bytes tga = tgaFileOf(opaquePicture(91), {.bitsPerPixel = 8, .colourMapped = true});
  const Bytes rle = tgaFileOf(opaquePicture(91), {.bitsPerPixel = 24, .runLength = true});
  Bytes badCrc = pngFileOf(opaquePicture(91), {.colour = PngColour::kRgb});
  // Offset 41 is 8 bytes of signature, 25 of IHDR chunk and 8 of IDAT length and type.
  badCrc[41] ^= 0xFF;  // inside the first IDAT
  Bytes outsidePalette = bmp8;
  // The value at 10 is the pixel offset, so this changes the first stored index.
  outsidePalette[readU32(bmp8, 10)] = 200;  // the palette has 91 entries
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t width, height;
    ImageFileProblem problem;
  };
  using P = ImageFileProblem;
  // The expected problem follows from which check comes first. A height of 2^31-1 is a valid
  // header of the wrong size, but -2^31 has no positive 32-bit counterpart and is damaged. The far
  // pixel offset is damaged, not cut short, because 32-bit pixels must start right after the
  // headers. With pixels at 54 a 40-byte header leaves (54 - 14 - 40) / 4 = 0 palette entries. The
  // cut PNG keeps the bad byte, yet its missing end is what is reported.
  const Case cases[] = {
      {"nothing", {}, kWidth, kHeight, P::kNotAnImage},
      {"text", textBytes("not an image at all\n"), kWidth, kHeight, P::kNotAnImage},
      {"a 16-bit PNM", joined(textBytes("P6\n13 7\n65535\n"), Bytes(13 * 7 * 6, 0x41)), kWidth, kHeight, P::kNotAnImage},
      {"a JPEG header", bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I'}), kWidth, kHeight, P::kNotAnImage},
      {"a GIF", joined(textBytes("GIF89a"), bytesOf({13, 0, 7, 0, 0xF0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ';'})), kWidth,
       kHeight, P::kNotAnImage},
      {"a DDS", joined(textBytes("DDS "), Bytes(124, 0)), kWidth, kHeight, P::kNotAnImage},
      {"BM alone", textBytes("BM"), kWidth, kHeight, P::kCutShort},
      {"a 26-byte BMP of 30000 x 30000", hugeCoreBmp(), kWidth, kHeight, P::kWrongSize},
      {"a 26-byte BMP of 30000 x 30000, wanted so", hugeCoreBmp(), 30000, 30000, P::kTooLarge},
      {"a BMP of width 0", withU32(bmp32, 18, 0), kWidth, kHeight, P::kDamaged},
      {"a BMP of height 2^31-1", withU32(bmp32, 22, 0x7FFFFFFF), kWidth, kHeight, P::kWrongSize},
      {"a BMP of height -2^31", withU32(bmp32, 22, 0x80000000), kWidth, kHeight, P::kDamaged},
      {"a BMP of another size", bmp32, kWidth + 1, kHeight, P::kWrongSize},
      {"a BMP with RLE8", withU32(bmp8, 30, 1), kWidth, kHeight, P::kBmpRle8},
      {"a BMP with RLE4", withU32(bmpFileOf(opaquePicture(16), {.bitsPerPixel = 4}), 30, 2), kWidth, kHeight,
       P::kBmpRle4},
      {"a BMP holding a JPEG", withU32(bmp32, 30, 4), kWidth, kHeight, P::kBmpCompressed},
      {"a BMP holding a PNG", withU32(bmp32, 30, 5), kWidth, kHeight, P::kBmpCompressed},
      {"a 24-bit BMP with bit fields", withU32(bmpFileOf(opaquePicture(9), {.bitsPerPixel = 24}), 30, 3), kWidth,
       kHeight, P::kDamaged},
      {"a BMP of 64-byte header", withU32(bmp32, 14, 64), kWidth, kHeight, P::kDamaged},
      {"a BMP of 2 planes", withU32(bmp32, 26, 2 | 32 << 16), kWidth, kHeight, P::kDamaged},
      {"a BMP of 7 bits", withU32(bmp32, 26, 1 | 7 << 16), kWidth, kHeight, P::kDamaged},
      {"a BMP whose pixels begin past its end", withU32(bmp32, 10, 0xFFFFFF00), kWidth, kHeight, P::kDamaged},
      {"a palette BMP whose palette is empty", withU32(bmp8, 10, 54), kWidth, kHeight, P::kDamaged},
      {"a palette BMP with an index past its palette", outsidePalette, kWidth, kHeight, P::kDamaged},
      {"a 32-bit BMP one byte short", Bytes(bmp32.begin(), bmp32.end() - 1), kWidth, kHeight, P::kCutShort},
      {"a TGA of another size", tga, kWidth, kHeight + 1, P::kWrongSize},
      {"a TGA whose colour map starts at 5", [&] { Bytes f = tga; f[3] = 5; return f; }(), kWidth, kHeight,
       P::kDamaged},
      {"a TGA of RLE packets cut short", Bytes(rle.begin(), rle.end() - 1), kWidth, kHeight, P::kCutShort},
      {"a PNG whose header declares 30000 x 30000", pngWithIhdrSize(30000, 30000), kWidth, kHeight, P::kWrongSize},
      {"a PNG whose header declares 30000 x 30000, wanted so", pngWithIhdrSize(30000, 30000), 30000, 30000,
       P::kTooLarge},
      {"a PNG with a damaged IDAT", badCrc, kWidth, kHeight, P::kDamaged},
      {"a PNG cut in its IDAT", Bytes(badCrc.begin(), badCrc.begin() + 45), kWidth, kHeight, P::kCutShort},
      {"a PNG signature alone", bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), kWidth, kHeight, P::kCutShort},
  };
  for (const Case& c : cases) {
    Image image;
    EXPECT_EQ(decodeImageFile(Bytes(c.file), c.width, c.height, image), c.problem) << c.what;
    // Holds for refusals of the header and of the data alike.
    EXPECT_EQ(image.rgba.size(), 0u) << c.what;
  }
}
