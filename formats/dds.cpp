#include "formats/dds.h"

#include <cctype>

#include "formats/failure.h"
#include "formats/texture_type.h"

namespace {

constexpr std::uint8_t kMagic[4] = {'D', 'D', 'S', ' '};

bool hasMagic(std::span<const std::uint8_t> file) {
  return file.size() >= 4 && std::equal(kMagic, kMagic + 4, file.begin());
}

}  // namespace

DdsPixelFormat ddsPixelFormatOf(std::int32_t type) {
  DdsPixelFormat format;
  format.fourCC = textureFormatOf(type);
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
  DdsHeader header;
  header.size = readU32(file, 4);
  header.flags = readU32(file, 8);
  header.height = readU32(file, 12);
  header.width = readU32(file, 16);
  header.pitchOrLinearSize = readU32(file, 20);
  header.depth = readU32(file, 24);
  header.mipMapCount = readU32(file, 28);
  header.pixelFormat = {readU32(file, 76), readU32(file, 80), readU32(file, 84), readU32(file, 88),
                        readU32(file, 92), readU32(file, 96), readU32(file, 100), readU32(file, 104)};
  header.caps = readU32(file, 108);
  header.caps2 = readU32(file, 112);
  header.caps3 = readU32(file, 116);
  header.caps4 = readU32(file, 120);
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

std::uint64_t levelBytesTaken(const TextureEntry& entry, int slotsTaken) {
  std::uint64_t total = 0;
  for (int k = 0; k < slotsTaken; ++k) total += levelByteSize(entry.type, entry.levels[k].width, entry.levels[k].height);
  return total;
}

DdsCheck checkDdsFile(std::span<const std::uint8_t> file, const TextureEntry& entry, int slotsTaken) {
  if (!hasMagic(file)) return DdsCheck::kNotDds;
  std::optional<DdsHeader> header = readDdsHeader(file);
  if (!header) return DdsCheck::kTooShort;
  if (header->width != entry.levels[0].width || header->height != entry.levels[0].height) return DdsCheck::kWrongSize;
  if (header->pixelFormat.fourCC != static_cast<std::uint32_t>(textureFormatOf(entry.type))) {
    return DdsCheck::kWrongFormat;
  }
  if (file.size() - kDdsPrefixSize < levelBytesTaken(entry, slotsTaken)) return DdsCheck::kLevelsMissing;
  return DdsCheck::kOk;
}

std::string ddsCheckMessage(DdsCheck check, std::span<const std::uint8_t> file, const TextureEntry& entry,
                            int slotsTaken, const std::string& path) {
  switch (check) {
    case DdsCheck::kOk: return "";
    case DdsCheck::kNotDds: return "not DDS file\n";
    case DdsCheck::kTooShort:
      return formatLine("DDS file '%s' is %zu bytes long, shorter than its %zu-byte header\n", path.c_str(),
                        file.size(), kDdsPrefixSize);
    case DdsCheck::kWrongSize: return formatLine("wxh not resxy %d %d\n", readI32(file, 16), readI32(file, 12));
    case DdsCheck::kWrongFormat:
      return formatLine("DDS file '%s' holds %s data, but the texture is %s\n", path.c_str(),
                        fourCCText(readU32(file, 84)).c_str(),
                        fourCCText(textureFormatOf(entry.type)).c_str());
    case DdsCheck::kLevelsMissing:
      return formatLine("DDS file '%s' is too short: its levels need %llu bytes from offset %zu, the file has %zu\n",
                        path.c_str(), static_cast<unsigned long long>(levelBytesTaken(entry, slotsTaken)),
                        kDdsPrefixSize, file.size());
  }
  return "";
}
