#include "formats/dds.h"

#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "tests/test_support.h"

namespace {

Bytes ddsFile(std::int32_t type, std::uint32_t width, std::uint32_t height, std::size_t levelBytes) {
  auto prefix = ddsPrefixBytes(makeDdsHeader(type, width, height, 2));
  Bytes file(prefix.begin(), prefix.end());
  file.resize(file.size() + levelBytes, 0x5A);
  return file;
}

}  // namespace

TEST(Dds, HeaderBytesOfTheExport) {
  auto bytes = ddsPrefixBytes(makeDdsHeader(-1, 512, 512, 2));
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
  const std::size_t levels = 512 * 256 / 2 + 256 * 128 / 2;
  Bytes good = ddsFile(-1, 512, 256, levels);
  Bytes badMagic = good;
  badMagic[3] = 'X';
  Bytes dx10 = good;
  writeU32(dx10, 84, 0x30315844);
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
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
      {"dx10 header", dx10, "DDS file 'x.dds' holds DX10 data, but the texture is DXT1\n"},
      {"one byte short", ddsFile(-1, 512, 256, levels - 1),
       "DDS file 'x.dds' is too short: its levels need 81920 bytes from offset 128, the file has 82047\n"},
  };
  for (const Case& c : cases) {
    Failure expected = c.message.empty() ? Failure() : Failure(c.message);
    EXPECT_EQ(checkDdsFile(c.file, type, slots, "x.dds"), expected) << c.what;
  }
  // No cut of a good file passes, and none is read past its end.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_NE(checkDdsFile(std::span(good).first(length), type, slots, "x.dds"), std::nullopt) << length;
  }
}
