// Imports of every image format the program takes, compared with the import of a 32-bit BMP of
// the same pixels, and the inputs it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "formats/bytes.h"
#include "formats/dds.h"
#include "formats/texture_type.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "table/entry.h"
#include "tests/image_file_writers.h"
#include "tests/test_images.h"
#include "tests/test_support.h"

namespace {

// One texture of each kind the formats meet: plain, swapped and raw, with two levels.
const char kTable[] =
    "dxt5.igb,DXT5,64,32,1000,32,16,3100.\n"
    "dxt1.igb,DXT1,64,32,1000,32,16,3100.\n"
    "swapped.igb,-DXT1,64,32,1000,32,16,3100.\n"
    "argb.igb,ARGB,64,32,1000.\n"
    "ragb.igb,RAGB,64,32,1000.\n";
const char* const kContainers[] = {"dxt5.igb", "dxt1.igb", "swapped.igb", "argb.igb", "ragb.igb"};

using Colour = std::array<std::uint8_t, 4>;

// The entry of a container of the table.
TextureEntry entryNamed(const std::string& container) {
  const std::string table = kTable;
  const std::size_t start = table.find(container);
  return entryOf(table.substr(start, table.find('\n', start) - start));
}

// Opaque colours that a palette, a 5:5:5 BMP and every other format hold exactly.
Image opaquePicture() { return paletteImage(64, 32, fiveBitColours(200, 11)); }

// The same with alpha from clear to opaque, for the formats that hold it.
Image alphaPicture() {
  std::vector<Colour> colours = fiveBitColours(120, 5);
  for (std::size_t k = 0; k < colours.size(); ++k) colours[k][3] = static_cast<std::uint8_t>(k * 255 / 119);
  return paletteImage(64, 32, colours);
}

struct Format {
  const char* name;  // the file the test writes
  std::function<Bytes(const Image&)> write;
  bool raw;          // a raw texture takes it
};

std::vector<Format> opaqueFormats() {
  return {
      {"pic.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kRgb}); }, true},
      {"pic16.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kRgb, .bitDepth = 16}); }, true},
      {"palette.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kPalette, .transparency = true}); },
       true},
      {"pic24.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 24}); }, true},
      {"top24.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 24, .topLeft = true}); }, true},
      {"pic32.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 32}); }, true},
      {"rle.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 24, .runLength = true}); }, true},
      {"toprle.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 32, .runLength = true, .topLeft = true}); },
       true},
      {"pic8.bmp", [](const Image& i) { return bmpFileOf(i, {.bitsPerPixel = 8}); }, false},
      {"pic16.bmp", [](const Image& i) { return bmpFileOf(i, {.bitsPerPixel = 16}); }, false},
      {"pic24.bmp", [](const Image& i) { return bmpFileOf(i, {.bitsPerPixel = 24}); }, false},
      {"argb.dds", [](const Image& i) { return ddsFileOf(i, DdsPixels::kA8R8G8B8); }, false},
      {"xrgb.dds", [](const Image& i) { return ddsFileOf(i, DdsPixels::kX8R8G8B8); }, false},
      {"abgr.dds", [](const Image& i) { return ddsFileOf(i, DdsPixels::kA8B8G8R8); }, false},
      {"UPPER.PNG", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kRgb}); }, true},
  };
}

std::vector<Format> alphaFormats() {
  return {
      {"alpha.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kRgba}); }, true},
      {"alpha16.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kRgba, .bitDepth = 16}); }, true},
      {"palette.png", [](const Image& i) { return pngFileOf(i, {.colour = PngColour::kPalette, .transparency = true}); },
       true},
      {"alpha.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 32}); }, true},
      {"rle.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 32, .runLength = true, .topLeft = true}); },
       true},
      {"mapped.tga", [](const Image& i) { return tgaFileOf(i, {.bitsPerPixel = 8, .colourMapped = true}); }, true},
      {"argb.dds", [](const Image& i) { return ddsFileOf(i, DdsPixels::kA8R8G8B8); }, false},
  };
}

// The containers after importing the file into each texture (raw ones only when it takes them).
std::map<std::string, Bytes> importEverywhere(const std::string& name, const Bytes& file, bool raw) {
  ProgramUnderTest orveltax(kTable);
  writeFile(orveltax.at(name), file);
  std::map<std::string, Bytes> containers;
  for (const char* container : kContainers) {
    TextureEntry entry = entryNamed(container);
    if (isRawType(entry.type) && !raw) continue;
    writeFile(orveltax.at(container), makeSampleContainer(entry, 2));
    RunResult run = orveltax.run({container, name});
    EXPECT_EQ(run.exitCode, 0) << name << " into " << container << ": " << run.out;
    containers[container] = readFile(orveltax.at(container));
  }
  return containers;
}

void expectSameContainers(const Image& picture, const std::vector<Format>& formats) {
  const std::map<std::string, Bytes> reference = importEverywhere("ref.bmp", bmpFileOf(picture, {}), true);
  for (const Format& format : formats) {
    const Bytes file = format.write(picture);
    ASSERT_FALSE(file.empty()) << format.name;
    std::map<std::string, Bytes> containers = importEverywhere(format.name, file, format.raw);
    for (const auto& [container, bytes] : containers) {
      EXPECT_TRUE(bytes == reference.at(container)) << format.name << " into " << container;
    }
  }
}

}  // namespace

TEST(ImageImport, EveryFormatGivesTheContainerOfA32BitBmp) {
  expectSameContainers(opaquePicture(), opaqueFormats());
}

TEST(ImageImport, AlphaReachesTheContainerFromEveryFormatThatHasIt) {
  expectSameContainers(alphaPicture(), alphaFormats());
  // And it is there: DXT5 keeps its levels of alpha, DXT1 its clear pixels.
  const std::map<std::string, Bytes> imported = importEverywhere("alpha.png", pngFileOf(alphaPicture(), {}), true);
  const Image dxt5 = decodeLevel(D3DFMT_DXT5, slice(imported.at("dxt5.igb"), 1000, 2048), 64, 32);
  const Image dxt1 = decodeLevel(D3DFMT_DXT1, slice(imported.at("dxt1.igb"), 1000, 1024), 64, 32);
  EXPECT_GT(psnr(dxt5, alphaPicture(), true), 25.0);
  std::size_t clear = 0;
  for (std::size_t i = 3; i < dxt1.rgba.size(); i += 4) clear += dxt1.rgba[i] == 0;
  EXPECT_GT(clear, 100u);
  // Raw textures hold it as it is.
  Bytes bmp = bmpFileOf(alphaPicture(), {});
  EXPECT_EQ(slice(imported.at("argb.igb"), 1000, 64 * 32 * 4), slice(bmp, 54, 64 * 32 * 4));
}

TEST(ImageImport, TheSwapOfSwappedTypesReachesEveryFormat) {
  const Image picture = opaquePicture();
  Image swapped = picture;
  for (std::size_t i = 0; i < swapped.rgba.size(); i += 4) std::swap(swapped.rgba[i], swapped.rgba[i + 2]);
  // A -DXT1 texture holds what a DXT1 texture made of the swapped picture holds.
  ProgramUnderTest orveltax(kTable);
  writeFile(orveltax.at("swapped.bmp"), bmpFileOf(swapped, {}));
  writeFile(orveltax.at("dxt1.igb"), makeSampleContainer(entryNamed("dxt1.igb"), 2));
  ASSERT_EQ(orveltax.run({"dxt1.igb", "swapped.bmp"}).exitCode, 0);
  const Bytes expected = slice(readFile(orveltax.at("dxt1.igb")), 1000, 1024 + 256);
  for (const Format& format : opaqueFormats()) {
    std::map<std::string, Bytes> containers = importEverywhere(format.name, format.write(picture), false);
    EXPECT_EQ(slice(containers.at("swapped.igb"), 1000, 1024 + 256), expected) << format.name;
  }
}

TEST(ImageImport, KeptFilesOfASwappedImportShowTheSwappedPicture) {
  const Image picture = opaquePicture();
  Image swapped = picture;
  for (std::size_t i = 0; i < swapped.rgba.size(); i += 4) std::swap(swapped.rgba[i], swapped.rgba[i + 2]);
  struct Case {
    const char* image;
    Bytes file;
    std::vector<std::string> kept;  // the swapped copy first, then the DDS
  };
  const Case cases[] = {
      {"pic.png", pngFileOf(picture, {}), {"xxx.pic.png", "pic.dds"}},
      {"pic.tga", tgaFileOf(picture, {}), {"xxx.pic.png", "pic.dds"}},
      {"pic8.bmp", bmpFileOf(picture, {.bitsPerPixel = 8}), {"xxx.pic8.bmp", "pic8.dds"}},
      {"pic32.bmp", bmpFileOf(picture, {}), {"xxx.pic32.bmp", "pic32.dds"}},
      {"pic.dds", ddsFileOf(picture, DdsPixels::kA8R8G8B8), {"xxx.pic.png"}},  // no DDS over the image
  };
  for (const Case& c : cases) {
    ProgramUnderTest orveltax(kTable);
    writeFile(orveltax.at("swapped.igb"), makeSampleContainer(entryNamed("swapped.igb"), 2));
    writeFile(orveltax.at(c.image), c.file);
    RunResult run = orveltax.run({"-d", "swapped.igb", c.image});
    ASSERT_EQ(run.exitCode, 0) << c.image << ": " << run.out;
    std::vector<std::string> expected = {c.image, "swapped.igb", "swapped.igb.bak"};
    expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFolder(orveltax.work.path()), expected) << c.image;
    std::optional<Image> copy = decodeImageFile(readFile(orveltax.at(c.kept[0])));
    ASSERT_TRUE(copy) << c.image;
    EXPECT_EQ(copy->rgba, swapped.rgba) << c.image;
    EXPECT_EQ(readFile(orveltax.at(c.image)), c.file) << c.image;
  }
  // A 32-bit BMP's copy is the BMP itself with red and blue exchanged.
  Bytes original = bmpFileOf(picture, {});
  ProgramUnderTest orveltax(kTable);
  writeFile(orveltax.at("swapped.igb"), makeSampleContainer(entryNamed("swapped.igb"), 2));
  writeFile(orveltax.at("a.bmp"), original);
  ASSERT_EQ(orveltax.run({"-d", "swapped.igb", "a.bmp"}).exitCode, 0);
  Bytes copy = readFile(orveltax.at("xxx.a.bmp"));
  ASSERT_EQ(copy.size(), original.size());
  for (std::size_t at = 54; at < copy.size(); at += 4) std::swap(copy[at], copy[at + 2]);
  EXPECT_EQ(copy, original);
}

TEST(ImageImport, Dx10DdsFilesOfBc1AndBc3ImportLikeTheirLegacyTwins) {
  struct Case {
    const char* container;
    std::uint32_t fourCC;
    std::uint32_t dxgi;
  };
  const Case cases[] = {{"dxt1.igb", kFourCCDxt1, 71}, {"dxt1.igb", kFourCCDxt1, 72}, {"dxt5.igb", kFourCCDxt5, 77},
                        {"dxt5.igb", kFourCCDxt5, 78}};
  for (const Case& c : cases) {
    const TextureEntry entry = entryNamed(c.container);
    const std::size_t levels = levelByteSize(entry.type, 64, 32) + levelByteSize(entry.type, 32, 16) + 4096;
    auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(c.fourCC, 64, 32, 7));
    Bytes legacy(prefix.begin(), prefix.end());
    Bytes blocks = patternBytes(levels, c.dxgi);
    legacy.insert(legacy.end(), blocks.begin(), blocks.end());
    Bytes dx10(prefix.begin(), prefix.end());
    writeU32(dx10, 84, kFourCCDx10);
    dx10.resize(148, 0);
    for (auto [at, value] : {std::pair{128, c.dxgi}, {132, 3u}, {140, 1u}}) writeU32(dx10, at, value);
    dx10.insert(dx10.end(), blocks.begin(), blocks.end());

    ProgramUnderTest orveltax(kTable);
    writeFile(orveltax.at("legacy.dds"), legacy);
    writeFile(orveltax.at("dx10.dds"), dx10);
    Bytes results[2];
    for (int k = 0; k < 2; ++k) {
      writeFile(orveltax.at(c.container), makeSampleContainer(entry, 4));
      RunResult run = orveltax.run({c.container, k == 0 ? "legacy.dds" : "dx10.dds"});
      ASSERT_EQ(run.exitCode, 0) << c.dxgi << ": " << run.out;
      results[k] = readFile(orveltax.at(c.container));
    }
    EXPECT_TRUE(results[0] == results[1]) << c.dxgi;
    EXPECT_EQ(slice(results[1], 1000, levelByteSize(entry.type, 64, 32)), slice(blocks, 0, levelByteSize(entry.type, 64, 32)));
  }
}

TEST(ImageImport, TheExtensionSaysWhatTheFileIs) {
  const Image picture = opaquePicture();
  const TextureEntry entry = entryNamed("dxt5.igb");
  auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(kFourCCDxt5, 64, 32, 2));
  Bytes dds(prefix.begin(), prefix.end());
  Bytes blocks = patternBytes(2048 + 512, 9);
  dds.insert(dds.end(), blocks.begin(), blocks.end());
  const Bytes fromBmp = importEverywhere("ref.bmp", bmpFileOf(picture, {}), false).at("dxt5.igb");
  struct Case {
    const char* input;
    Bytes file;
    bool isDds;  // its blocks go in as they are; else it imports as the picture's BMP does
  };
  const Case cases[] = {
      {"my1203.BMP", bmpFileOf(picture, {}), false},
      {"My.Tga", tgaFileOf(picture, {}), false},
      {"x.bmp.dds", dds, true},
      {"pics.bmp/tex.dds", dds, true},
      {"pics.png/tex.DDS", dds, true},
  };
  for (const Case& c : cases) {
    ProgramUnderTest orveltax(kTable);
    std::filesystem::create_directory(orveltax.at("pics.bmp"));
    std::filesystem::create_directory(orveltax.at("pics.png"));
    writeFile(orveltax.at("dxt5.igb"), makeSampleContainer(entry, 2));
    writeFile(orveltax.at(c.input), c.file);
    RunResult run = orveltax.run({"dxt5.igb", c.input});
    ASSERT_EQ(run.exitCode, 0) << c.input << ": " << run.out;
    EXPECT_EQ(readFile(orveltax.at(c.input)), c.file) << c.input;  // the input stays
    const Bytes container = readFile(orveltax.at("dxt5.igb"));
    if (c.isDds) {
      EXPECT_EQ(slice(container, 1000, 2048), slice(blocks, 0, 2048)) << c.input;
      EXPECT_EQ(slice(container, 3100, 512), slice(blocks, 2048, 512)) << c.input;
    } else {
      EXPECT_TRUE(container == fromBmp) << c.input;
    }
  }
}

TEST(ImageImport, FilesOfOtherFormatsAreRefusedUndecoded) {
  Bytes pnm = {'P', '6', '\n', '6', '4', ' ', '3', '2', '\n', '6', '5', '5', '3', '5', '\n'};
  pnm.resize(pnm.size() + 64 * 32 * 6, 0x41);
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I'};
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 32, 0, 0xF0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ';'};
  // 14 bytes of file header, a 12-byte OS/2 header of 30000 x 30000 pixels of 24 bits, no pixels.
  const Bytes huge = {'B', 'M', 26, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 0x30, 0x75, 0x30, 0x75, 1, 0, 24, 0};
  Bytes rle8 = bmpFileOf(opaquePicture(), {.bitsPerPixel = 8});
  writeU32(rle8, 30, 1);
  Bytes bitFields = bmpFileOf(opaquePicture(), {.infoHeaderSize = 124});  // red and blue masks exchanged
  writeU32(bitFields, 54, 0xFF);
  writeU32(bitFields, 62, 0xFF0000);
  struct Case {
    const char* what;
    const char* container;
    const char* input;
    Bytes file;
    std::string line;
  };
  const Case cases[] = {
      {"a 16-bit PNM", "dxt5.igb", "pnm.bmp", pnm,
       "Cannot make a texture of 'pnm.bmp': not an image that can be read\n"},
      {"a JPEG", "dxt5.igb", "jpeg.bmp", jpeg, "Cannot make a texture of 'jpeg.bmp': not an image that can be read\n"},
      {"a GIF", "swapped.igb", "gif.bmp", gif, "Cannot make a texture of 'gif.bmp': not an image that can be read\n"},
      {"a 26-byte BMP of 30000 x 30000", "dxt5.igb", "huge.bmp", huge, "wxh not resxy 30000 30000\n"},
      {"a 26-byte BMP of 30000 x 30000, raw", "argb.igb", "huge.bmp", huge,
       "BMP file 'huge.bmp' is 26 bytes long, shorter than a 54-byte BMP header\n"},
      {"a 16-bit PNM as a PNG, raw", "ragb.igb", "pnm.png", pnm,
       "Cannot read image 'pnm.png': not an image that can be read\n"},
      {"an RLE8 BMP", "dxt1.igb", "rle.bmp", rle8,
       "Cannot make a texture of 'rle.bmp': a BMP compressed with RLE8, which is not read; save it uncompressed\n"},
      {"an RLE8 BMP, raw", "argb.igb", "rle.bmp", rle8,
       "BMP file 'rle.bmp' has 8 bits per pixel; a raw texture needs a 32-bit BMP\n"},
      {"a 32-bit BMP of odd bit fields, raw", "argb.igb", "fields.bmp", bitFields,
       "BMP file 'fields.bmp' has the bit fields red 000000FF, green 0000FF00, blue 00FF0000; a raw texture needs "
       "00FF0000, 0000FF00, 000000FF\n"},
      {"a PNG of another size", "dxt5.igb", "small.png", pngFileOf(makeImage(32, 32), {}), "wxh not resxy 32 32\n"},
      {"a TGA of another size, raw", "argb.igb", "small.tga", tgaFileOf(makeImage(64, 16), {}),
       "wxh not resxy 64 16\n"},
  };
  for (const Case& c : cases) {
    ProgramUnderTest orveltax(kTable);
    const TextureEntry entry = entryNamed(c.container);
    const Bytes container = makeSampleContainer(entry, 6);
    writeFile(orveltax.at(c.container), container);
    writeFile(orveltax.at(c.input), c.file);
    RunResult run = orveltax.run({"-d", c.container, c.input});
    EXPECT_EQ(run.signal, SIGABRT) << c.what;
    EXPECT_EQ(lastLine(run.out), c.line) << c.what;
    EXPECT_EQ(readFile(orveltax.at(c.container)), container) << c.what;
    for (const std::string& name : listFolder(orveltax.work.path())) {
      EXPECT_TRUE(name == c.input || name == c.container || name == std::string(c.container) + ".bak")
          << c.what << ": " << name;
    }
  }
}

TEST(ImageImport, KeptFilesNeverReplaceTheContainer) {
  // With -d the DDS made of "c.bmp" is "c.dds", and the swapped copy of "c.png" is "xxx.c.png".
  struct Case {
    const char* container;
    const char* type;
    const char* image;
    Bytes file;
  };
  const Case cases[] = {
      {"c.dds", "DXT5", "c.bmp", bmpFileOf(opaquePicture(), {})},
      {"c.dds", "-DXT1", "c.Tga", tgaFileOf(opaquePicture(), {})},
      {"xxx.c.png", "-DXT1", "c.png", pngFileOf(opaquePicture(), {})},
      {"xxx.c.bmp", "-DXT3", "c.bmp", bmpFileOf(opaquePicture(), {.bitsPerPixel = 8})},
      {"xxx.c.png", "-DXT1", "c.dds", ddsFileOf(opaquePicture(), DdsPixels::kA8R8G8B8)},
  };
  for (const Case& c : cases) {
    const std::string line = std::string(c.container) + "," + c.type + ",64,32,1000.";
    ProgramUnderTest orveltax(line + "\n");
    const Bytes container = makeSampleContainer(entryOf(line), 6);
    writeFile(orveltax.at(c.container), container);
    writeFile(orveltax.at(c.image), c.file);
    RunResult run = orveltax.run({"-d", c.container, c.image});
    EXPECT_EQ(run.signal, SIGABRT) << line;
    EXPECT_EQ(lastLine(run.out), "Refusing to write '" + std::string(c.container) + "': it is '" + c.container +
                                     "', which this run reads\n")
        << line;
    EXPECT_EQ(readFile(orveltax.at(c.container)), container) << line;
    // Without -d nothing is written beside the image, and the import goes ahead.
    ASSERT_EQ(orveltax.run({c.container, c.image}).exitCode, 0) << line;
    std::vector<std::string> files = {c.container, std::string(c.container) + ".bak", c.image};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listFolder(orveltax.work.path()), files) << line;
  }
}
