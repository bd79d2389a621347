// DXT1, DXT3 and DXT5 textures out of containers into DDS, BMP and PNG files and back in.
#include <gtest/gtest.h>
#include <filesystem>

#include <csignal>
#include <functional>

#include "formats/bytes.h"
#include "formats/texture_type.h"
#include "gfx/graphics_device.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "tests/test_images.h"
#include "import/import_texture.h"
#include "gfx/texture_service.h"
#include "table/table.h"
#include "tests/test_support.h"

namespace {

// Slot 0 takes 512 * 512 / 2 = 131072 bytes from 192183 and ends at 323255, exactly where slot 1
// begins with its 256 * 256 / 2 = 32768 bytes. The tests below use these numbers directly, so they
// have to change together with this line.
const char k1203[] = "1203.igb,-DXT1,512,512,192183,256,256,323255.";

// The level of slot k as the game would show it, red and blue put back for -DXT1 and -DXT3.
Image levelInContainer(const TextureEntry& entry, const Bytes& container, int k, bool swapBack) {
  const LevelSlot& slot = entry.levels[k];
  // The size comes from the entry's type and the slot's measures, so the slice holds this level's
  // blocks and no neighbouring bytes.
  Bytes blocks = slice(container, slot.offset, levelByteSize(entry.type, slot.width, slot.height));
  Image image = decodeLevel(textureFormatOf(entry.type), blocks, slot.width, slot.height);
  if (swapBack) {
    // Pixels are four bytes, so i and i + 2 are red and blue; green and alpha keep their places.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  }
  return image;
}

// What a BMP file shows, top row first.
Image imageOfBmp(const std::string& path) {
  // The reader gets the bytes and not the name, so PNG files pass through here as well. An
  // unreadable file fails the check and gives an empty image, so the caller's comparison fails
  // without an empty optional being dereferenced.
  std::optional<Image> image = decodeImageFile(readFile(path));
  EXPECT_TRUE(image) << path;
  return image ? *image : Image{};
}

}  // namespace

TEST(CompressedExport, EveryRunModeGivesItsFiles) {
  const TextureEntry entry = entryOf(k1203);
  const Bytes container = makeSampleContainer(entry);
  struct Case {
    std::string mode;
    std::vector<std::string> files;  // in dir/, besides the container
  };
  // "-xxbmp" and "+xxbmp" both give the first level alone, under a name without its size; they
  // differ in whether the DDS stays. The other modes put the size of the level into the image's
  // name.
  const Case cases[] = {
      {"-xdds", {"1203.igb.dds"}},
      {"-xbmp", {"1203.256x256.bmp", "1203.512x512.bmp", "1203.igb.dds"}},
      {"-xpng", {"1203.256x256.png", "1203.512x512.png", "1203.igb.dds"}},
      {"-xxbmp", {"1203.bmp"}},
      {"+xxbmp", {"1203.bmp", "1203.igb.dds"}},
  };
  for (const Case& c : cases) {
    ProgramUnderTest orveltax(std::string(k1203) + "\n");
    std::filesystem::create_directory(orveltax.at("dir"));
    writeFile(orveltax.at("dir/1203.igb"), container);
    writeFile(orveltax.at("x.dds"), {1, 2, 3});  // a user's file of the old temporary name
    RunResult run = orveltax.run({c.mode, "dir/1203.igb"});
    ASSERT_EQ(run.exitCode, 0) << c.mode << run.out;
    std::vector<std::string> files = c.files;
    files.insert(files.begin(), "1203.igb");
    // The container's name sorts between 1203.256x256.bmp and 1203.igb.dds, so after being put in
    // front the list has to be sorted before it is compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listFolder(orveltax.at("dir")), files) << c.mode;
    // The program runs outside dir/, so a stray intermediate file in the working folder would show
    // here, and one in the temporary folder two lines further on.
    EXPECT_EQ(listFolder(orveltax.work.path()), (std::vector<std::string>{"dir", "x.dds"})) << c.mode;
    EXPECT_EQ(readFile(orveltax.at("x.dds")), (Bytes{1, 2, 3}));
    EXPECT_EQ(listFolder(orveltax.temporary.path()), std::vector<std::string>{}) << c.mode;
    EXPECT_EQ(readFile(orveltax.at("dir/1203.igb")), container);

    if (fileExists(orveltax.at("dir/1203.igb.dds"))) {
      Bytes dds = readFile(orveltax.at("dir/1203.igb.dds"));
      // 128 bytes of magic and header, then the two levels back to back.
      ASSERT_EQ(dds.size(), 128u + 131072 + 32768);
      // The header flags: caps 1, height 2, width 4, pixel format 0x1000 and linear size 0x80000
      // add up to 0x81007. Offset 28 holds the number of levels, and offset 84 the four letters
      // DXT1 as a little-endian number.
      EXPECT_EQ(readU32(dds, 8), 0x81007u);
      EXPECT_EQ(readU32(dds, 28), 2u);
      EXPECT_EQ(readU32(dds, 84), 0x31545844u);
      // The blocks go into the DDS byte for byte, red and blue still swapped as the container has
      // them; the colours are put right in the images only. The second level starts at 128 +
      // 131072 = 131200.
      EXPECT_EQ(slice(dds, 128, 131072), slice(container, 192183, 131072));
      EXPECT_EQ(slice(dds, 131200, 32768), slice(container, 323255, 32768));
    }
    for (const std::string& name : c.files) {
      // Skips the DDS, which is checked above and is no image for the reader.
      if (name.find(".igb") != std::string::npos) continue;
      bool bmp = name.find(".bmp") != std::string::npos;
      // A name without a size, as "-xxbmp" gives it, is the first level and so also falls to slot
      // 0.
      int k = name.find("256x256") != std::string::npos ? 1 : 0;
      Image shown = imageOfBmp(orveltax.at("dir/" + name));
      // Images of -DXT1, BMP and PNG alike, show the game's colours; PNG images have no alpha.
      Image expected = levelInContainer(entry, container, k, true);
      if (!bmp) {
        // A PNG without alpha reads back as opaque, while the decoded blocks may hold other alpha
        // values.
        for (std::size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
      }
      EXPECT_EQ(shown.rgba, expected.rgba) << c.mode << " " << name;
    }
  }
}

TEST(CompressedExport, NamesComeFromTheFileName) {
  ProgramUnderTest orveltax("1203.igb,DXT5,8,8,100.\ntex,DXT1,8,8,100.\n");
  // A dot in the folder's name must not be taken for the start of the file's extension.
  for (const char* folder : {"my.dir", "plain"}) {
    std::filesystem::create_directory(orveltax.at(folder));
    writeFile(orveltax.at(std::string(folder) + "/1203.igb"), makeSampleContainer(entryOf("1203.igb,DXT5,8,8,100.")));
  }
  writeFile(orveltax.at("tex"), makeSampleContainer(entryOf("tex,DXT1,8,8,100.")));
  // Without a mode the run gives BMP images and keeps the DDS, as the listing below shows.
  ASSERT_EQ(orveltax.run({"my.dir/1203.igb"}).exitCode, 0);
  EXPECT_EQ(listFolder(orveltax.at("my.dir")),
            (std::vector<std::string>{"1203.8x8.bmp", "1203.igb", "1203.igb.dds"}));
  ASSERT_EQ(orveltax.run({"-xpng", "tex"}).exitCode, 0);
  // A container without an extension still gets .dds appended, and its image name takes the whole
  // file name in front of the size.
  EXPECT_TRUE(fileExists(orveltax.at("tex.dds")));
  EXPECT_TRUE(fileExists(orveltax.at("tex.8x8.png")));
}

TEST(CompressedExport, OddEntries) {
  // An empty slot between full ones: the DDS takes the first levelCount slots, the images every
  // full slot. An all-empty entry gives a bare header.
  ProgramUnderTest orveltax("gap.igb,DXT3,16,16,100,0,0,0,4,4,400.\nnone.igb,DXT1,0,0,0.\n");
  const TextureEntry gap = entryOf("gap.igb,DXT3,16,16,100,0,0,0,4,4,400.");
  const Bytes container = makeSampleContainer(gap);
  writeFile(orveltax.at("gap.igb"), container);
  ASSERT_EQ(orveltax.run({"gap.igb"}).exitCode, 0);
  Bytes dds = readFile(orveltax.at("gap.igb.dds"));
  // Two slots have a width, so the DDS takes slots 0 and 1: 256 bytes for 16x16 DXT3 and none for
  // the empty slot. The 4x4 level in slot 2 is not in the file, although the header counts 2
  // levels.
  EXPECT_EQ(dds.size(), 128u + 256);
  EXPECT_EQ(readU32(dds, 28), 2u);
  // The images go by slot and not by count, so slot 2 gets its 4x4 image.
  EXPECT_EQ(listFolder(orveltax.work.path()),
            (std::vector<std::string>{"gap.16x16.bmp", "gap.4x4.bmp", "gap.igb", "gap.igb.dds"}));

  writeFile(orveltax.at("none.igb"), Bytes(10, 1));
  ASSERT_EQ(orveltax.run({"-xxbmp", "none.igb"}).exitCode, 0);
  Bytes bare = readFile(orveltax.at("none.igb.dds"));  // no first level: no image, and the DDS stays
  EXPECT_EQ(bare.size(), 128u);
  // Height, width and level count joined with "or" give 0 only if each of them is 0.
  EXPECT_EQ(readU32(bare, 12) | readU32(bare, 16) | readU32(bare, 28), 0u);
}

TEST(CompressedExport, LevelsSmallerThanABlockGiveTheirImages) {
  // A 2x2 DXT1 level takes 2 bytes of the container; its image decodes them padded to a block.
  const char line[] = "t.igb,DXT1,8,8,0,4,4,32,2,2,40.";
  ProgramUnderTest orveltax(std::string(line) + "\n");
  const Bytes container = makeSampleContainer(entryOf(line));
  writeFile(orveltax.at("t.igb"), container);
  RunResult run = orveltax.run({"-xbmp", "t.igb"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(listFolder(orveltax.work.path()),
            (std::vector<std::string>{"t.2x2.bmp", "t.4x4.bmp", "t.8x8.bmp", "t.igb", "t.igb.dds"}));
  // The levels lie end to end: 32 bytes for 8x8, 8 bytes for 4x4, then 2 * 2 / 2 = 2 bytes from
  // offset 40. A DXT1 block needs 8 bytes, so the rest is filled with zeros before decoding.
  Bytes block = slice(container, 40, 2);
  block.resize(8, 0);
  Image expected = decodeLevel(D3DFMT_DXT1, block, 2, 2);
  // Alpha is set to 255 on both sides, so the comparison is about colours alone.
  for (std::size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
  Image shown = imageOfBmp(orveltax.at("t.2x2.bmp"));
  for (std::size_t i = 3; i < shown.rgba.size(); i += 4) shown.rgba[i] = 255;
  EXPECT_EQ(shown.rgba, expected.rgba);
  // The padding is for the image only: the DDS gets the 2 bytes as they are, 170 bytes in all.
  EXPECT_EQ(readFile(orveltax.at("t.igb.dds")).size(), 128u + 32 + 8 + 2);
}

TEST(CompressedExport, ALevelOutsideTheContainerIsRefusedFirst) {
  // Slot 0 fits into the 1000 bytes, and slot 1 starts exactly at their end and would need 8 more.
  ProgramUnderTest orveltax("1203.igb,DXT1,8,8,10,4,4,1000.\n");
  writeFile(orveltax.at("1203.igb"), Bytes(1000, 7));
  RunResult run = orveltax.run({"1203.igb"});
  // A refused run ends by abort, so the test looks at the signal and not at an exit code.
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_EQ(lastLine(run.out), "Container '1203.igb' is too short: slot 1 needs 8 bytes from offset 1000, the file has 1000\n");
  // The good first level gives no file either, which shows that the slots are checked before
  // anything is written.
  EXPECT_EQ(listFolder(orveltax.work.path()), std::vector<std::string>{"1203.igb"});
}

TEST(CompressedImport, BmpImageWritesEveryLevelAndNothingElse) {
  const TextureEntry entry = entryOf(k1203);
  const Bytes container = makeSampleContainer(entry, 2);
  Image picture = drawTestImage(TestPattern::kPhoto, 512, 512, 9);
  // The switch "-d" keeps the intermediate files; what lands in the container and its backup is
  // checked the same way with and without it.
  for (bool keep : {false, true}) {
    ProgramUnderTest orveltax(std::string(k1203) + "\n");
    writeFile(orveltax.at("1203.igb"), container);
    writeFile(orveltax.at("my1203.bmp"), encodeBmpImage(picture));
    std::vector<std::string> arguments = {"1203.igb", "my1203.bmp"};
    if (keep) arguments.insert(arguments.begin(), "-d");
    RunResult run = orveltax.run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Importing my1203.bmp to 1203.igb\n");
    Bytes after = readFile(orveltax.at("1203.igb"));
    ASSERT_EQ(after.size(), container.size());
    // The backup holds the container as it was before the import, not the new contents.
    EXPECT_EQ(readFile(orveltax.at("1203.igb.bak")), container);
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Half-open ranges of the two levels; they touch at 323255, so there is no gap between them
      // to check.
      bool inLevel = (i >= 192183 && i < 192183 + 131072) || (i >= 323255 && i < 323255 + 32768);
      if (!inLevel) {
        // ASSERT stops at the first changed byte; EXPECT could print a message for thousands of
        // them.
        ASSERT_EQ(after[i], container[i]) << "byte " << i << " outside the levels changed";
      }
    }
    // The game's view of level 0, colours put back, is close to the picture.
    EXPECT_GT(psnr(levelInContainer(entry, after, 0, true), picture, false), 30.0);
    // The container, its backup and the user's image are all that may remain after a run without
    // "-d".
    std::vector<std::string> files = {"1203.igb", "1203.igb.bak", "my1203.bmp"};
    if (keep) files = {"1203.igb", "1203.igb.bak", "my1203.bmp", "my1203.dds", "xxx.my1203.bmp"};
    EXPECT_EQ(listFolder(orveltax.work.path()), files);
    if (keep) {
      Bytes dds = readFile(orveltax.at("my1203.dds"));
      // The container's blocks are those of the kept DDS, copied level by level to each slot's own
      // offset.
      EXPECT_EQ(slice(after, 192183, 131072), slice(dds, 128, 131072));
      EXPECT_EQ(slice(after, 323255, 32768), slice(dds, 131200, 32768));
      // From 512 down to 1 there are ten halvings' worth of levels; the entry has two slots, so
      // the other eight stay in the DDS.
      EXPECT_EQ(readU32(dds, 28), 10u);  // the full chain
      Bytes swapped = readFile(orveltax.at("xxx.my1203.bmp"));
      Bytes original = readFile(orveltax.at("my1203.bmp"));
      // The pixels of this BMP start at byte 54, stored as blue, green, red, so bytes 54 and 56
      // are the ones that change places for a swapped type.
      EXPECT_EQ(swapped[54], original[56]);
      EXPECT_EQ(swapped[56], original[54]);
    }
  }
}

TEST(CompressedImport, IntermediateNamesFollowTheImage) {
  ProgramUnderTest orveltax("a.igb,-DXT3,8,8,16.\nb.igb,DXT5,8,8,16.\n");
  for (const char* name : {"a.igb", "b.igb"}) writeFile(orveltax.at(name), Bytes(200, 3));
  std::filesystem::create_directory(orveltax.at("dir"));
  std::filesystem::create_directory(orveltax.at("my.dir"));
  Bytes bmp = encodeBmpImage(drawTestImage(TestPattern::kGradient, 8, 8));
  writeFile(orveltax.at("dir/my.tex.bmp"), bmp);
  writeFile(orveltax.at("my.dir/tex.bmp"), bmp);
  ASSERT_EQ(orveltax.run({"-d", "a.igb", "dir/my.tex.bmp"}).exitCode, 0);
  // The DDS name is cut at the first dot of the file name, so my.tex.bmp gives my.dds. With a
  // folder in the path, the swapped copy is the file name with xxx in front and no dot between
  // them.
  EXPECT_EQ(listFolder(orveltax.at("dir")), (std::vector<std::string>{"my.dds", "my.tex.bmp", "xxxmy.tex.bmp"}));
  ASSERT_EQ(orveltax.run({"-d", "b.igb", "my.dir/tex.bmp"}).exitCode, 0);  // no swap for DXT5
  // The dot in my.dir is left alone, so the DDS lands beside the image.
  EXPECT_EQ(listFolder(orveltax.at("my.dir")), (std::vector<std::string>{"tex.bmp", "tex.dds"}));
}

TEST(CompressedImport, RoundTripThroughTheDdsLeavesTheContainerAsItWas) {
  // The offsets of the DXT5 line are not in ascending order, so the levels have to be placed by
  // their slot's offset and not one after the other.
  for (const char* line : {"t.igb,DXT1,64,32,1000,32,16,5000,16,8,9000,8,4,12000,4,4,13000.",
                           "t.igb,-DXT3,32,32,1000,16,16,5000,8,8,9000,4,4,12000.",
                           "t.igb,DXT5,16,16,300,8,8,40,4,4,1000."}) {
    ProgramUnderTest orveltax(std::string(line) + "\n");
    const Bytes container = makeSampleContainer(entryOf(line), 5);
    writeFile(orveltax.at("t.igb"), container);
    ASSERT_EQ(orveltax.run({"-xdds", "t.igb"}).exitCode, 0) << line;
    RunResult run = orveltax.run({"t.igb", "t.igb.dds"});
    ASSERT_EQ(run.exitCode, 0) << line << run.out;
    // Blocks are copied both ways without being decoded, so equality can be asked for here, also
    // for -DXT3, whose colours stay swapped throughout.
    EXPECT_EQ(readFile(orveltax.at("t.igb")), container) << line;
    EXPECT_TRUE(fileExists(orveltax.at("t.igb.dds"))) << "a DDS given is never deleted";
  }
}

TEST(CompressedImport, AnExportedImageOfASwappedTypeImportsBackInItsColours) {
  // An image exported from -DXT1, BMP or PNG, shows the game's colours and is swapped back on the
  // way in, so that an unedited image gives the container's picture again.
  const char line[] = "t.igb,-DXT1,64,64,100.";
  const TextureEntry entry = entryOf(line);
  for (const char* mode : {"-xbmp", "-xpng"}) {
    ProgramUnderTest orveltax(std::string(line) + "\n");
    const Bytes container = makeSampleContainer(entry, 6);
    writeFile(orveltax.at("t.igb"), container);
    ASSERT_EQ(orveltax.run({mode, "t.igb"}).exitCode, 0) << mode;
    // The export names the image after the level's size, and the import is given that very file,
    // unedited.
    const std::string image = std::string("t.64x64.") + (mode == std::string("-xbmp") ? "bmp" : "png");
    RunResult run = orveltax.run({"t.igb", image});
    ASSERT_EQ(run.exitCode, 0) << mode << run.out;
    // Both sides are decoded as stored, without putting colours back, so a swap left out on one of
    // the two ways would show as wrong colours. Compressing again still loses a little, hence a
    // limit and not equality.
    EXPECT_GT(psnr(levelInContainer(entry, readFile(orveltax.at("t.igb")), 0, false),
                   levelInContainer(entry, container, 0, false), false),
              35.0)
        << mode;
  }
}

TEST(CompressedImport, SlotsBeyondTheTenthAndTinyLevels) {
  std::string twelve = "t.igb,DXT1,4,4,0";
  // Each 4x4 DXT1 level is one block of 8 bytes, so the twelve slots fill bytes 0 to 95 of the
  // container.
  for (int k = 1; k < 12; ++k) twelve += ",4,4," + std::to_string(k * 8);
  twelve += ".";
  ProgramUnderTest orveltax(twelve + "\ntiny.igb,DXT1,8,8,100,4,4,200,2,2,300,1,1,400.\n");
  writeFile(orveltax.at("t.igb"), Bytes(100, 0xAA));
  // A DDS of twelve 4x4 levels, each a block of its own number.
  Bytes dds(128, 0);
  // The smallest header the import takes here: the magic "DDS ", the header size 124, height,
  // width and the letters DXT1. The level count at offset 28 stays 0, and levels are imported all
  // the same.
  writeU32(dds, 0, 0x20534444);
  writeU32(dds, 4, 124);
  writeU32(dds, 12, 4);
  writeU32(dds, 16, 4);
  writeU32(dds, 84, 0x31545844);
  for (int k = 0; k < 12; ++k) dds.insert(dds.end(), 8, static_cast<std::uint8_t>(k + 1));
  writeFile(orveltax.at("twelve.dds"), dds);
  ASSERT_EQ(orveltax.run({"t.igb", "twelve.dds"}).exitCode, 0);
  Bytes after = readFile(orveltax.at("t.igb"));
  for (int k = 0; k < 12; ++k) {
    // Slots 0 to 9 receive blocks of 1 to 10; slots 10 and 11 keep the 0xAA filling because the
    // import ends with the tenth slot.
    EXPECT_EQ(slice(after, k * 8, 8), Bytes(8, k < 10 ? k + 1 : 0xAA)) << "slot " << k;
  }

  // 2x2 and 1x1 DXT1 slots count 2 and 0 bytes: the first 2 bytes of the DDS's 2x2 block go in.
  writeFile(orveltax.at("tiny.igb"), Bytes(500, 0x55));
  writeFile(orveltax.at("tiny.bmp"), encodeBmpImage(drawTestImage(TestPattern::kPhoto, 8, 8)));
  ASSERT_EQ(orveltax.run({"-d", "tiny.igb", "tiny.bmp"}).exitCode, 0);
  Bytes tiny = readFile(orveltax.at("tiny.igb"));
  Bytes made = readFile(orveltax.at("tiny.dds"));
  // In the DDS the levels start at 128, 160 and 168, since 8x8 takes 32 bytes and 4x4 takes 8.
  EXPECT_EQ(slice(tiny, 100, 32), slice(made, 128, 32));
  EXPECT_EQ(slice(tiny, 200, 8), slice(made, 160, 8));
  EXPECT_EQ(slice(tiny, 300, 2), slice(made, 168, 2));
  // From byte 302 to the end at 500 nothing may change. That takes in the 1x1 slot at offset 400,
  // whose size of 1 * 1 / 2 rounds down to 0.
  EXPECT_EQ(slice(tiny, 302, 198), Bytes(198, 0x55));
}

TEST(CompressedImport, RefusalsLeaveTheContainerAsItWas) {
  const std::string table = std::string(k1203) + "\nwide.igb,DXT1,512,256,100.\nshort.igb,DXT1,8,8,100.\n";
  const TextureEntry entry = entryOf(k1203);
  const Bytes container = makeSampleContainer(entry, 3);
  // Builds a bare DDS with as many level bytes as asked for, so a case can make it too short or
  // give it another format. The level count is left at 0.
  auto ddsOf = [](std::uint32_t fourCC, std::uint32_t width, std::uint32_t height, std::size_t levelBytes) {
    Bytes dds(128, 0);
    writeU32(dds, 0, 0x20534444);
    writeU32(dds, 4, 124);
    writeU32(dds, 12, height);
    writeU32(dds, 16, width);
    writeU32(dds, 84, fourCC);
    dds.resize(128 + levelBytes, 0x33);
    return dds;
  };
  // The letters DXT1, DXT5 and DX10 as little-endian numbers; DX10 announces a second header of 20
  // bytes after the first 128.
  const std::uint32_t dxt1 = 0x31545844, dxt5 = 0x35545844, dx10 = 0x30315844;
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(const ProgramUnderTest&)> prepare;
    std::string line;
  };
  // Each case prepares its files, runs the program and names the last line it has to print. The
  // first DDS lacks a single byte: two levels need 131072 + 32768 = 163840, and the file holds 128
  // + 163839 = 163967 bytes in all.
  const Case cases[] = {
      {"a DDS cut short", {"1203.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), ddsOf(dxt1, 512, 512, 131072 + 32767)); },
       "DDS file 'in.dds' is too short: its levels need 163840 bytes from offset 128, the file has 163967\n"},
      {"a DXT5 DDS for a DXT1 texture", {"1203.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), ddsOf(dxt5, 512, 512, 163840)); },
       "DDS file 'in.dds' holds DXT5 data, but the texture is DXT1\n"},
      {"a DX10 DDS of BC7 data", {"1203.igb", "in.dds"},
       [&](auto& p) {
         Bytes dds = ddsOf(dx10, 512, 512, 20 + 262144);
         // The five words of the second header: format 98 is BC7_UNORM, 3 means a 2D texture, and
         // the array size is 1. The 262144 bytes after it are right for 512x512 BC7, so the format
         // is the only reason to refuse.
         for (auto [at, value] : {std::pair{128, 98}, {132, 3}, {136, 0}, {140, 1}, {144, 0}}) writeU32(dds, at, value);
         writeFile(p.at("in.dds"), dds);
       },
       "DDS file 'in.dds' holds DXGI_FORMAT_BC7_UNORM data, but the texture is DXT1\n"},
      {"a DX10 DDS cut in its second header", {"1203.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), ddsOf(dx10, 512, 512, 19)); },
       "DDS file 'in.dds' is 147 bytes long, shorter than its 148-byte headers\n"},
      {"a DDS with no DDS magic", {"1203.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), Bytes(300, 'D')); }, "not DDS file\n"},
      {"neither an image nor a DDS", {"1203.igb", "notes.txt"}, [&](auto& p) { writeText(p.at("notes.txt"), "hi\n"); },
       "Cannot import 'notes.txt': give a .bmp, .png or .tga image or a .dds file\n"},
      {"a DDS of another size", {"wide.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), ddsOf(dxt1, 512, 512, 131072)); }, "wxh not resxy 512 512\n"},
      {"a level past the container's end", {"short.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("in.dds"), ddsOf(dxt1, 8, 8, 32)); },
       "Container 'short.igb' is too short: slot 0 needs 32 bytes from offset 100, the file has 120\n"},
      {"an image of another size", {"1203.igb", "my1203.bmp"},
       [&](auto& p) { writeFile(p.at("my1203.bmp"), encodeBmpImage(makeImage(256, 512))); }, "wxh not resxy 256 512\n"},
      {"an image that cannot be read, with an old DDS beside it", {"wide.igb", "old.bmp"},
       [&](auto& p) {
         // The pixel data is one byte short of 512 * 256 * 4.
         writeFile(p.at("old.bmp"), makeBmpFile(512, 256, 32, Bytes(512 * 256 * 4 - 1)));
         // This DDS would fit the texture and has the name the conversion would use, so it shows
         // that a failed conversion does not fall back on a file from an earlier run.
         writeFile(p.at("old.dds"), ddsOf(dxt1, 512, 256, 65536));
       },
       "Cannot make a texture of 'old.bmp': an image file cut short\n"},
      {"a DXT1 image that is no BMP at all", {"wide.igb", "junk.bmp"},
       [&](auto& p) { writeFile(p.at("junk.bmp"), Bytes(64, 'j')); writeFile(p.at("junk.dds"), ddsOf(dxt1, 512, 256, 65536)); },
       "Cannot make a texture of 'junk.bmp': not an image that can be read\n"},
      {"a missing DDS", {"1203.igb", "none.dds"}, [](auto&) {}, "Cannot open file 'none.dds'\n"},
      {"a missing container whose backup exists", {"gone.igb", "in.dds"},
       [&](auto& p) { writeFile(p.at("gone.igb.bak"), container); writeFile(p.at("in.dds"), ddsOf(dxt1, 8, 8, 32)); },
       "fname gone.igb bad\n"},
  };
  for (const Case& c : cases) {
    // gone.igb is in the table but gets no container, so the lookup succeeds and the run fails at
    // the file itself.
    ProgramUnderTest orveltax(table + "gone.igb,DXT1,8,8,0.\n");
    for (const char* name : {"1203.igb", "wide.igb"}) writeFile(orveltax.at(name), container);
    // With 120 bytes the container ends inside slot 0, which covers bytes 100 to 131.
    writeFile(orveltax.at("short.igb"), slice(container, 0, 120));
    c.prepare(orveltax);
    RunResult run = orveltax.run(c.arguments);
    EXPECT_EQ(run.signal, SIGABRT) << c.what;
    EXPECT_EQ(lastLine(run.out), c.line) << c.what;
    const std::string target = c.arguments[0];
    if (target != "gone.igb") {
      EXPECT_EQ(readFile(orveltax.at(target)), target == "short.igb" ? slice(container, 0, 120) : container) << c.what;
      // The backup must not appear either, so the checks have to come before the copy is made.
      EXPECT_FALSE(fileExists(orveltax.at(target + ".bak"))) << c.what;  // a refused run makes no backup
    } else {
      // The case has put a backup there itself, so its presence proves nothing; what counts is
      // that the run does not create the container from it.
      EXPECT_FALSE(fileExists(orveltax.at("gone.igb"))) << c.what;
    }
  }
}

TEST(CompressedImport, WithoutADeviceAConversionFailsBeforeAnyFile) {
  TempDir dir;
  TextureTable table;
  ASSERT_EQ(appendEntry(table, "a.igb,DXT1,8,8,0."), 0);
  writeFile(dir.file("a.igb"), Bytes(64, 1));
  writeFile(dir.file("a.bmp"), encodeBmpImage(makeImage(8, 8)));
  // A device that was never set up stands for a machine without graphics. importTexture is called
  // directly because the failure comes back as text here, where the whole program would abort.
  GraphicsDevice noDevice;
  EXPECT_EQ(importTexture(table.entries[0], noDevice, dir.file("a.igb"), dir.file("a.bmp"), false),
            "Cannot make a texture of '" + dir.file("a.bmp") + "': no graphics device or no texture\n");
  // Neither a backup nor a DDS has been started by the time the conversion fails.
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"a.bmp", "a.igb"}));
}

TEST(CompressedImport, A24BitImageForASwappedTypeImports) {
  ProgramUnderTest orveltax("a.igb,-DXT1,64,64,0.\n");
  // 64 * 64 / 2 = 2048 bytes, so the one level fills the container exactly.
  writeFile(orveltax.at("a.igb"), Bytes(2048, 1));
  Image picture = drawTestImage(TestPattern::kGradient, 64, 64);
  Bytes rows;
  // BMP stores the bottom row first. The test comes before the decrement, so the unsigned counter
  // gives rows 63 down to 0 and the loop ends without using a wrapped value.
  for (std::uint32_t row = 64; row-- > 0;) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t* p = picture.pixel(x, row);
      // Three bytes a pixel in the order blue, green, red. A row takes 64 * 3 = 192 bytes, a
      // multiple of 4, so the padding that BMP rows otherwise need is not there.
      rows.insert(rows.end(), {p[2], p[1], p[0]});
    }
  }
  writeFile(orveltax.at("a.bmp"), makeBmpFile(64, 64, 24, rows));
  ASSERT_EQ(orveltax.run({"a.igb", "a.bmp"}).exitCode, 0);
  // A swap that stepped by four bytes would mix the channels of neighbouring pixels in a 24-bit
  // image and fall below the limit.
  EXPECT_GT(psnr(levelInContainer(entryOf("a.igb,-DXT1,64,64,0."), readFile(orveltax.at("a.igb")), 0, true), picture,
                 false),
            30.0);
}
