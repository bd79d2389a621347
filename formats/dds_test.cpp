/*
 * Pins the DDS header that the export writes, byte by byte, and the messages with which the import
 * check turns files away. The files are built in memory: ddsFile puts a written header before
 * filler levels, and header fields are then overwritten to make the variants. One table runs these
 * files against a fixed -DXT1 entry, and a last loop feeds the same check every shorter cut of two
 * accepted files.
 */
#include "formats/dds.h"

#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "tests/test_support.h"

namespace {

// The header announces two levels whatever levelBytes is, so a file can be made too short or too
// long for them. The filler is not zero, which shows where it ends up being read as a header
// field.
Bytes ddsFile(std::int32_t type, std::uint32_t width, std::uint32_t height, std::size_t levelBytes) {
  auto prefix = ddsPrefixBytes(makeDdsHeader(type, width, height, 2));
  Bytes file(prefix.begin(), prefix.end());
  file.resize(file.size() + levelBytes, 0x5A);
  return file;
}

}  // namespace

TEST(Dds, HeaderBytesOfTheExport) {
  auto bytes = ddsPrefixBytes(makeDdsHeader(-1, 512, 512, 2));
  // Starting from zeros makes the comparison fail also on a stray value in a field that the list
  // leaves out.
  Bytes expected(128, 0);
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {0, 0x20534444}, {4, 124}, {8, 0x81007}, {12, 512}, {16, 512}, {28, 2},
      {76, 32},        {80, 4},  {84, 0x31545844}, {108, 0x1000},
  };
  for (auto [offset, value] : fields) writeU32(expected, offset, value);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(readU32(ddsPrefixBytes(makeDdsHeader(3, 4, 4, 1)), 84), 0x33545844u);
  EXPECT_EQ(readU32(ddsPrefixBytes(makeDdsHeader(5, 4, 4, 1)), 84), 0x35545844u);

  std::optional<DdsHeader> back = readDdsHeader(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->flags, 0x81007u);
  EXPECT_EQ(back->width, 512u);
  EXPECT_EQ(back->mipMapCount, 2u);
  EXPECT_EQ(back->pixelFormat.fourCC, 0x31545844u);
}

TEST(Dds, ChecksAgainstAnEntry) {
  // A -DXT1 texture of two levels, as slots 0 to 9 of its entry give them to the check.
  const std::int32_t type = kTypeDxt1Swapped;
  std::array<LevelSlot, 10> slots{};
  slots[0] = {512, 256, 192183};
  slots[1] = {256, 128, 323255};
  // 65536 + 16384 = 81920 bytes. Slots 2 to 9 stay zero, so they are empty and add nothing.
  const std::size_t levels = 512 * 256 / 2 + 256 * 128 / 2;
  Bytes good = ddsFile(-1, 512, 256, levels);
  Bytes badMagic = good;
  badMagic[3] = 'X';
  Bytes dx10 = good;
  writeU32(dx10, 84, 0x30315844);
  // A DX10 file: its second header, then the levels.
  auto dx10File = [&](std::uint32_t dxgi, std::uint32_t dimension, std::uint32_t misc, std::uint32_t arraySize,
                      std::size_t levelBytes) {
    // The 20 extra bytes are the second header; they are filler until the loop sets the first 16
    // of them.
    Bytes file = ddsFile(-1, 512, 256, 20 + levelBytes);
    writeU32(file, 84, 0x30315844);
    // The first pair spells out its type, and the braced ones after it are converted to that.
    for (auto [at, value] : {std::pair{128, dxgi}, {132, dimension}, {136, misc}, {140, arraySize}}) {
      writeU32(file, at, value);
    }
    return file;
  };
  // 512 * 256 * 4 = 524288 bytes is more than the 81920 that the entry needs, so a refusal must
  // come from the format and not from the length.
  Bytes argb = ddsFile(-1, 512, 256, 512 * 256 * 4);
  for (auto [at, value] : {std::pair{80, 0x41u}, {84, 0u}, {88, 32u}, {92, 0xFF0000u}, {96, 0xFF00u}, {100, 0xFFu},
                           {104, 0xFF000000u}}) {
    writeU32(argb, at, value);
  }
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // "square" differs from slot 0 in height alone, "width" in width alone. "dx10 header of no known
  // format" has filler where the format belongs, and 0x5A5A5A5A is 1515870810. The files one byte
  // short hold 81919 level bytes, so their lengths are 128 + 81919 = 82047 and 148 + 81919 =
  // 82067.
  const Case cases[] = {
      {"good", good, ""},
      {"longer than needed", ddsFile(1, 512, 256, levels + 99), ""},
      {"wrong magic", badMagic, "not DDS file\n"},
      {"empty", {}, "not DDS file\n"},
      {"magic only", Bytes(good.begin(), good.begin() + 4),
       "DDS file 'x.dds' is 4 bytes long, shorter than its 128-byte header\n"},
      {"square", ddsFile(-1, 512, 512, levels), "wxh not resxy 512 512\n"},
      {"width", ddsFile(-1, 256, 256, levels), "wxh not resxy 256 256\n"},
      {"dxt5 for dxt1", ddsFile(5, 512, 256, levels),
       "DDS file 'x.dds' holds DXT5 data, but the texture is DXT1\n"},
      {"dx10 header of no known format", dx10, "DDS file 'x.dds' holds DXGI format 1515870810 data, but the texture is DXT1\n"},
      {"dx10 BC1", dx10File(71, 3, 0, 1, levels), ""},
      {"dx10 BC1 sRGB", dx10File(72, 3, 0, 1, levels), ""},
      {"dx10 BC3 for dxt1", dx10File(77, 3, 0, 1, levels),
       "DDS file 'x.dds' holds DXGI_FORMAT_BC3_UNORM data, but the texture is DXT1\n"},
      {"dx10 BC7", dx10File(98, 3, 0, 1, levels),
       "DDS file 'x.dds' holds DXGI_FORMAT_BC7_UNORM data, but the texture is DXT1\n"},
      {"dx10 of an unnamed format", dx10File(200, 3, 0, 1, levels),
       "DDS file 'x.dds' holds DXGI format 200 data, but the texture is DXT1\n"},
      {"dx10 array", dx10File(71, 3, 0, 6, levels),
       "DDS file 'x.dds' holds a DX10 array of 6 textures; only a single 2D texture can be imported\n"},
      {"dx10 cube map", dx10File(71, 3, 4, 1, levels),
       "DDS file 'x.dds' holds a DX10 cube map; only a single 2D texture can be imported\n"},
      {"dx10 volume", dx10File(71, 4, 0, 1, levels),
       "DDS file 'x.dds' holds a DX10 texture of resource dimension 4; only a single 2D texture can be imported\n"},
      {"dx10 cut in its second header", Bytes(dx10.begin(), dx10.begin() + 147),
       "DDS file 'x.dds' is 147 bytes long, shorter than its 148-byte headers\n"},
      {"dx10 one byte short", dx10File(71, 3, 0, 1, levels - 1),
       "DDS file 'x.dds' is too short: its levels need 81920 bytes from offset 148, the file has 82067\n"},
      {"uncompressed", argb, "DDS file 'x.dds' holds A8R8G8B8 data, but the texture is DXT1\n"},
      {"one byte short", ddsFile(-1, 512, 256, levels - 1),
       "DDS file 'x.dds' is too short: its levels need 81920 bytes from offset 128, the file has 82047\n"},
  };
  for (const Case& c : cases) {
    // An optional holding an empty string is not equal to an empty optional, so success has to be
    // built as Failure().
    Failure expected = c.message.empty() ? Failure() : Failure(c.message);
    std::size_t dataOffset = 0;
    EXPECT_EQ(checkDdsFile(c.file, type, slots, "x.dds", &dataOffset), expected)
        << c.what;
    // The offset is compared for accepted files only; these are long enough for the read at 84. A
    // second header moves the levels from 128 to 128 + 20 = 148.
    if (!expected) {
      EXPECT_EQ(dataOffset, readU32(c.file, 84) == 0x30315844 ? 148u : 128u) << c.what;
    }
  }
  // No cut of a good file passes, and none is read past its end.
  for (const Bytes& whole : {good, dx10File(71, 3, 0, 1, levels)}) {
    // The bound leaves out the full length, which would pass. The span ends at the cut, so the
    // check is told the shortened length while the bytes behind it still exist in whole.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      EXPECT_NE(checkDdsFile(std::span(whole).first(length), type, slots, "x.dds"),
                std::nullopt)
          << length;
    }
  }
}
