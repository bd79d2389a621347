/*
 * Builds and reads DDS headers, works out what kind of data a file holds, and measures and finds
 * its levels. Reading runs from readDdsHeader, which accepts the magic and the 128-byte prefix, to
 * readDdsContent, which uses the pixel format or the DX10 header to set the kind, name and data
 * offset. checkDdsFile joins both with the slot sizes to judge an import, and readDdsLevels cuts
 * the data into views of the file. Writing goes through a DdsHeader that ddsPrefixBytes turns into
 * bytes.
 */
#include "formats/dds.h"

#include <cctype>

#include <algorithm>

namespace {

constexpr std::uint8_t kMagic[4] = {'D', 'D', 'S', ' '};

// The length test comes first so that a file under 4 bytes is not read past its end; it simply
// counts as having no magic.
bool hasMagic(std::span<const std::uint8_t> file) {
  return file.size() >= 4 && std::equal(kMagic, kMagic + 4, file.begin());
}

}  // namespace

DdsPixelFormat ddsPixelFormatOf(std::int32_t type) {
  DdsPixelFormat format;
  // The size of 32 and the FourCC flag come from the defaults of DdsPixelFormat, so changing those
  // defaults changes the written headers.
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
  // Unlike makeDdsHeader, this flags the mip-map count and not the linear size, and it takes a
  // FourCC directly in place of a texture type.
  header.flags = kDdsFlagsCaps | kDdsFlagsHeight | kDdsFlagsWidth | kDdsFlagsPixelFormat | kDdsFlagsMipMapCount;
  header.height = height;
  header.width = width;
  header.mipMapCount = mipMapCount;
  header.pixelFormat.fourCC = fourCC;
  header.caps = kDdsCapsTexture | kDdsCapsComplex | kDdsCapsMipMap;
  return header;
}

std::array<std::uint8_t, kDdsPrefixSize> ddsPrefixBytes(const DdsHeader& header) {
  // Zero-filling matters: the reserved bytes 32 to 75 and 124 to 127 are not in the table below
  // and keep this value.
  std::array<std::uint8_t, kDdsPrefixSize> bytes{};
  std::copy(kMagic, kMagic + 4, bytes.begin());
  const DdsPixelFormat& format = header.pixelFormat;
  // These offsets must agree with the ones in readDdsHeader, or a written header will not read
  // back the same.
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
  // Past this test each fixed offset below lies inside the prefix. The values are returned as
  // stored, without checking the size or flags fields, and the reserved bytes are dropped.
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
    // The lowest byte is the first character: 0x35545844 gives 44 58 54 35, which is "DXT5".
    char c = static_cast<char>(fourCC >> (8 * i));
    // One unprintable byte turns the whole code into hex, so 0 becomes "0x00000000". The cast
    // keeps a negative char out of isprint, where it would be undefined.
    if (!std::isprint(static_cast<unsigned char>(c))) return formatLine("0x%08X", fourCC);
    text += c;
  }
  return text;
}

std::uint64_t ddsLevelBytes(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height) {
  // Sides round up to whole blocks: 5x5 takes 2 x 2 = 4 blocks, 32 bytes as DXT1 and 64 otherwise.
  // The first factor is widened so that the product is computed in 64 bits.
  std::uint64_t blocks = std::uint64_t{(width + 3u) / 4u} * ((height + 3u) / 4u);
  return blocks * (fourCC == kFourCCDxt1 ? 8 : 16);
}

// Walks the levels with a running offset. An 8x8 DXT1 file with three levels from 128 has 32, 8
// and 8 bytes at 128, 160 and 168, ending at 176. The count comes from the caller, not from the
// header's mipMapCount, and the returned views are valid only as long as the file's bytes are.
std::optional<std::vector<DdsLevel>> readDdsLevels(std::span<const std::uint8_t> file, const DdsHeader& header,
                                                   std::uint32_t fourCC, std::size_t dataOffset,
                                                   std::uint32_t levelCount) {
  std::vector<DdsLevel> levels;
  std::uint64_t at = dataOffset;
  std::uint32_t width = header.width, height = header.height;
  for (std::uint32_t k = 0; k < levelCount; ++k) {
    std::uint64_t size = ddsLevelBytes(fourCC, width, height);
    // The first half keeps the subtraction from wrapping, and also catches a dataOffset beyond the
    // end of the file.
    if (at > file.size() || size > file.size() - at) return std::nullopt;
    levels.push_back({width, height, file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size))});
    at += size;
    // A side stops at 1 while the other goes on halving: 8x2, 4x1, 2x1, 1x1.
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

// The order of the tests decides which message a file with several problems gets. There must be at
// least one slot, since slot 0 is read without a check.
Failure checkDdsFile(std::span<const std::uint8_t> file, std::int32_t type, std::span<const LevelSlot> slots,
                     const std::string& path, std::size_t* dataOffset) {
  if (!hasMagic(file)) return "not DDS file\n";
  std::optional<DdsHeader> header = readDdsHeader(file);
  // Content is empty when either header is cut short, so one test covers both, and past it header
  // and content can be dereferenced freely.
  std::optional<DdsContent> content = header ? readDdsContent(file, *header) : std::nullopt;
  if (!content) {
    // A header that was read means the DX10 one was cut, so the message names 128 + 20 = 148
    // bytes; otherwise it names 128.
    std::size_t headers = header ? kDdsPrefixSize + kDdsDx10HeaderSize : kDdsPrefixSize;
    return formatLine("DDS file '%s' is %zu bytes long, shorter than its %zu-byte header%s\n", path.c_str(),
                      file.size(), headers, header ? "s" : "");
  }
  if (header->width != slots[0].width || header->height != slots[0].height) {
    return formatLine("wxh not resxy %d %d\n", static_cast<std::int32_t>(header->width),
                      static_cast<std::int32_t>(header->height));
  }
  // Both parts are needed, as fourCC may hold a code that is not S3TC. This comes before the
  // layout test, so a BC7 cube map is reported for its format.
  if (content->kind != DdsContent::Kind::kS3tc || content->fourCC != fourCCOf(type)) {
    return formatLine("DDS file '%s' holds %s data, but the texture is %s\n", path.c_str(), content->name.c_str(),
                      fourCCText(fourCCOf(type)).c_str());
  }
  if (!content->unsupportedLayout.empty()) {
    return formatLine("DDS file '%s' holds %s; only a single 2D texture can be imported\n", path.c_str(),
                      content->unsupportedLayout.c_str());
  }
  std::uint64_t needed = levelBytesTaken(type, slots);
  // The subtraction cannot wrap, because the header reads made sure that the file reaches
  // dataOffset. Bytes beyond the levels are accepted.
  if (file.size() - content->dataOffset < needed) {
    return formatLine("DDS file '%s' is too short: its levels need %llu bytes from offset %zu, the file has %zu\n",
                      path.c_str(), static_cast<unsigned long long>(needed), content->dataOffset, file.size());
  }
  if (dataOffset) *dataOffset = content->dataOffset;
  return std::nullopt;
}

std::string dxgiFormatName(std::uint32_t format) {
  // The formats of today's texture tools; the rest are named by number.
  static const std::pair<std::uint32_t, const char*> kNames[] = {
      {2, "R32G32B32A32_FLOAT"}, {10, "R16G16B16A16_FLOAT"}, {11, "R16G16B16A16_UNORM"},
      {24, "R10G10B10A2_UNORM"}, {28, "R8G8B8A8_UNORM"},     {29, "R8G8B8A8_UNORM_SRGB"},
      {49, "R8G8_UNORM"},        {61, "R8_UNORM"},           {65, "A8_UNORM"},
      {70, "BC1_TYPELESS"},      {71, "BC1_UNORM"},          {72, "BC1_UNORM_SRGB"},
      {73, "BC2_TYPELESS"},      {74, "BC2_UNORM"},          {75, "BC2_UNORM_SRGB"},
      {76, "BC3_TYPELESS"},      {77, "BC3_UNORM"},          {78, "BC3_UNORM_SRGB"},
      {79, "BC4_TYPELESS"},      {80, "BC4_UNORM"},          {81, "BC4_SNORM"},
      {82, "BC5_TYPELESS"},      {83, "BC5_UNORM"},          {84, "BC5_SNORM"},
      {85, "B5G6R5_UNORM"},      {86, "B5G5R5A1_UNORM"},     {87, "B8G8R8A8_UNORM"},
      {88, "B8G8R8X8_UNORM"},    {91, "B8G8R8A8_UNORM_SRGB"}, {93, "B8G8R8X8_UNORM_SRGB"},
      {94, "BC6H_TYPELESS"},     {95, "BC6H_UF16"},          {96, "BC6H_SF16"},
      {97, "BC7_TYPELESS"},      {98, "BC7_UNORM"},          {99, "BC7_UNORM_SRGB"},
      {115, "B4G4R4A4_UNORM"},
  };
  // Codes without an entry fall through to their number, so a gap in the table costs a readable
  // message and does not affect which formats are accepted.
  for (auto [code, name] : kNames) {
    if (code == format) return std::string("DXGI_FORMAT_") + name;
  }
  return formatLine("DXGI format %u", format);
}

namespace {

// The S3TC FourCC of a DX10 header's format, or 0.
std::uint32_t fourCCOfDxgi(std::uint32_t format) {
  // Plain and sRGB variants share one FourCC because their blocks are laid out alike. Typeless
  // formats such as 70 give 0 and so stay unsupported, although dxgiFormatName knows them.
  switch (format) {
    case kDxgiBc1Unorm: case kDxgiBc1Srgb: return kFourCCDxt1;
    case kDxgiBc2Unorm: case kDxgiBc2Srgb: return kFourCCDxt3;
    case kDxgiBc3Unorm: case kDxgiBc3Srgb: return kFourCCDxt5;
  }
  return 0;
}

// The byte of a little-endian 32-bit pixel that a mask of 8 bits covers, or -1.
int byteOfMask(std::uint32_t mask) {
  for (int k = 0; k < 4; ++k) {
    // 0x00FF0000 is 0xFF shifted by 16, so it gives byte 2. Narrower masks such as 0xF800, and
    // zero, match no shift and give -1.
    if (mask == 0xFFu << (8 * k)) return k;
  }
  return -1;
}

// The uncompressed 32-bit layouts taken as images: red, green and blue in one of the two usual
// orders, with or without alpha.
bool readRgba32(const DdsPixelFormat& format, DdsContent& content) {
  if (!(format.flags & kDdsPixelFormatRgb) || format.rgbBitCount != 32) return false;
  int red = byteOfMask(format.redMask), green = byteOfMask(format.greenMask), blue = byteOfMask(format.blueMask);
  // Positions are in memory order, so the little-endian masks 00FF0000, 0000FF00 and 000000FF put
  // red at byte 2 and blue at byte 0.
  const bool argb = red == 2 && green == 1 && blue == 0, abgr = red == 0 && green == 1 && blue == 2;
  if (!argb && !abgr) return false;
  const bool alpha = (format.flags & kDdsPixelFormatAlphaPixels) && format.alphaMask == 0xFF000000u;
  // Without the alpha flag, a top-byte mask is still accepted and the pixel is treated as having
  // no alpha. A mask such as 0F000000 is refused.
  if (!alpha && format.alphaMask != 0 && format.alphaMask != 0xFF000000u) return false;
  // Content is written only after the last refusal, so a caller that gets false finds it
  // unchanged.
  content.kind = DdsContent::Kind::kRgba32;
  content.redByte = red;
  content.greenByte = green;
  content.blueByte = blue;
  content.alphaByte = alpha ? 3 : -1;
  content.name = std::string(alpha ? "A8" : "X8") + (argb ? "R8G8B8" : "B8G8R8");
  return true;
}

}  // namespace

// Content starts as kUnsupported and is raised to kS3tc or kRgba32 on a match. An unknown format
// is therefore no failure here; the caller has to look at the kind.
std::optional<DdsContent> readDdsContent(std::span<const std::uint8_t> file, const DdsHeader& header) {
  DdsContent content;
  const DdsPixelFormat& format = header.pixelFormat;
  // The FourCC is taken whatever the pixel format's flags say, as files in use are not always
  // careful with them.
  if (format.fourCC == kFourCCDx10) {
    if (file.size() < kDdsPrefixSize + kDdsDx10HeaderSize) return std::nullopt;
    std::span<const std::uint8_t> second = file.subspan(kDdsPrefixSize, kDdsDx10HeaderSize);
    // The values fill the struct in declaration order: format, dimension, misc flag, array size,
    // second flags. Reordering its members would mix them up.
    DdsDx10Header dx10{readU32(second, 0), readU32(second, 4), readU32(second, 8), readU32(second, 12),
                       readU32(second, 16)};
    content.dataOffset = kDdsPrefixSize + kDdsDx10HeaderSize;
    content.name = dxgiFormatName(dx10.dxgiFormat);
    content.fourCC = fourCCOfDxgi(dx10.dxgiFormat);
    if (content.fourCC != 0) content.kind = DdsContent::Kind::kS3tc;
    // The first mismatch names the layout. The kind may already be kS3tc, so callers must test
    // unsupportedLayout as well before using the blocks as one 2D texture.
    if (dx10.resourceDimension != kDx10Texture2d) {
      content.unsupportedLayout = formatLine("a DX10 texture of resource dimension %u", dx10.resourceDimension);
    } else if (dx10.miscFlag & kDx10MiscTextureCube) {
      content.unsupportedLayout = "a DX10 cube map";
    } else if (dx10.arraySize != 1) {
      content.unsupportedLayout = formatLine("a DX10 array of %u textures", dx10.arraySize);
    }
    return content;
  }
  content.fourCC = format.fourCC;
  // This name holds for any nonzero FourCC; for 0 it is a placeholder that readRgba32 or the line
  // for other RGB layouts may replace.
  content.name = fourCCText(format.fourCC);
  if (format.fourCC == kFourCCDxt1 || format.fourCC == kFourCCDxt3 || format.fourCC == kFourCCDxt5) {
    content.kind = DdsContent::Kind::kS3tc;
  } else if (format.fourCC == 0 && !readRgba32(format, content) && (format.flags & kDdsPixelFormatRgb)) {
    // Reached when the FourCC is 0, readRgba32 has turned the layout down and the RGB flag is set.
    // A successful readRgba32 has already filled content from inside the condition, so nothing is
    // left to do for it.
    content.name = formatLine("uncompressed %u-bit (masks %08X %08X %08X %08X)", format.rgbBitCount, format.redMask,
                              format.greenMask, format.blueMask, format.alphaMask);
  }
  return content;
}
