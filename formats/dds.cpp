#include "formats/dds.h"

#include <cctype>

#include <algorithm>

namespace {

constexpr std::uint8_t kMagic[4] = {'D', 'D', 'S', ' '};

bool hasMagic(std::span<const std::uint8_t> file) {
  return file.size() >= 4 && std::equal(kMagic, kMagic + 4, file.begin());
}

}  // namespace

DdsPixelFormat ddsPixelFormatOf(std::int32_t type) {
  DdsPixelFormat format;
  format.fourCC = fourCCOf(type);
  return format;
}

DdsHeader makeDdsHeader(std::int32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t mipMapCount) {
  DdsHeader header;
  header.flags = kDdsFlagsCaps | kDdsFlagsHeight | kDdsFlagsWidth | kDdsFlagsPixelFormat | kDdsFlagsLinearSize;
  header.height = height;
  header.width = width;
  header.mipMapCount = mipMapCount;
  header.pixelFormat = ddsPixelFormatOf(type);
  header.caps = kDdsCapsTexture;
  return header;
}

DdsHeader makeMipChainDdsHeader(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height,
                                std::uint32_t mipMapCount) {
  DdsHeader header;
  header.flags = kDdsFlagsCaps | kDdsFlagsHeight | kDdsFlagsWidth | kDdsFlagsPixelFormat | kDdsFlagsMipMapCount;
  header.height = height;
  header.width = width;
  header.mipMapCount = mipMapCount;
  header.pixelFormat.fourCC = fourCC;
  header.caps = kDdsCapsTexture | kDdsCapsComplex | kDdsCapsMipMap;
  return header;
}

std::array<std::uint8_t, kDdsPrefixSize> ddsPrefixBytes(const DdsHeader& header) {
  std::array<std::uint8_t, kDdsPrefixSize> bytes{};
  std::copy(kMagic, kMagic + 4, bytes.begin());
  const DdsPixelFormat& format = header.pixelFormat;
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {4, header.size},         {8, header.flags},      {12, header.height},     {16, header.width},
      {20, header.pitchOrLinearSize}, {24, header.depth}, {28, header.mipMapCount}, {76, format.size},
      {80, format.flags},       {84, format.fourCC},    {88, format.rgbBitCount}, {92, format.redMask},
      {96, format.greenMask},   {100, format.blueMask}, {104, format.alphaMask}, {108, header.caps},
      {112, header.caps2},      {116, header.caps3},    {120, header.caps4},
  };
  for (auto [offset, value] : fields) writeU32(bytes, offset, value);
  return bytes;
}

std::optional<DdsHeader> readDdsHeader(std::span<const std::uint8_t> file) {
  if (!hasMagic(file) || file.size() < kDdsPrefixSize) return std::nullopt;
  std::span<const std::uint8_t> prefix = file.first(kDdsPrefixSize);
  DdsHeader header;
  header.size = readU32(prefix, 4);
  header.flags = readU32(prefix, 8);
  header.height = readU32(prefix, 12);
  header.width = readU32(prefix, 16);
  header.pitchOrLinearSize = readU32(prefix, 20);
  header.depth = readU32(prefix, 24);
  header.mipMapCount = readU32(prefix, 28);
  header.pixelFormat = {readU32(prefix, 76), readU32(prefix, 80), readU32(prefix, 84), readU32(prefix, 88),
                        readU32(prefix, 92), readU32(prefix, 96), readU32(prefix, 100), readU32(prefix, 104)};
  header.caps = readU32(prefix, 108);
  header.caps2 = readU32(prefix, 112);
  header.caps3 = readU32(prefix, 116);
  header.caps4 = readU32(prefix, 120);
  return header;
}

std::string fourCCText(std::uint32_t fourCC) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(fourCC >> (8 * i));
    if (!std::isprint(static_cast<unsigned char>(c))) return formatLine("0x%08X", fourCC);
    text += c;
  }
  return text;
}

std::uint64_t ddsLevelBytes(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height) {
  std::uint64_t blocks = std::uint64_t{(width + 3u) / 4u} * ((height + 3u) / 4u);
  return blocks * (fourCC == kFourCCDxt1 ? 8 : 16);
}

std::optional<std::vector<DdsLevel>> readDdsLevels(std::span<const std::uint8_t> file, const DdsHeader& header,
                                                   std::uint32_t levelCount) {
  std::vector<DdsLevel> levels;
  std::uint64_t at = kDdsPrefixSize;
  std::uint32_t width = header.width, height = header.height;
  for (std::uint32_t k = 0; k < levelCount; ++k) {
    std::uint64_t size = ddsLevelBytes(header.pixelFormat.fourCC, width, height);
    if (at > file.size() || size > file.size() - at) return std::nullopt;
    levels.push_back({width, height, file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size))});
    at += size;
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
  }
  return levels;
}

std::uint64_t levelBytesTaken(std::int32_t type, std::span<const LevelSlot> slots) {
  std::uint64_t total = 0;
  for (const LevelSlot& slot : slots) total += levelByteSize(type, slot.width, slot.height);
  return total;
}

Failure checkDdsFile(std::span<const std::uint8_t> file, std::int32_t type, std::span<const LevelSlot> slots,
                     const std::string& path) {
  if (!hasMagic(file)) return "not DDS file\n";
  std::optional<DdsHeader> header = readDdsHeader(file);
  if (!header) {
    return formatLine("DDS file '%s' is %zu bytes long, shorter than its %zu-byte header\n", path.c_str(),
                      file.size(), kDdsPrefixSize);
  }
  if (header->width != slots[0].width || header->height != slots[0].height) {
    return formatLine("wxh not resxy %d %d\n", static_cast<std::int32_t>(header->width),
                      static_cast<std::int32_t>(header->height));
  }
  if (header->pixelFormat.fourCC != fourCCOf(type)) {
    return formatLine("DDS file '%s' holds %s data, but the texture is %s\n", path.c_str(),
                      fourCCText(header->pixelFormat.fourCC).c_str(), fourCCText(fourCCOf(type)).c_str());
  }
  std::uint64_t needed = levelBytesTaken(type, slots);
  if (file.size() - kDdsPrefixSize < needed) {
    return formatLine("DDS file '%s' is too short: its levels need %llu bytes from offset %zu, the file has %zu\n",
                      path.c_str(), static_cast<unsigned long long>(needed), kDdsPrefixSize, file.size());
  }
  return std::nullopt;
}
