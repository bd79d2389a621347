#pragma once
// The DDS file: the magic "DDS ", a 124-byte header, then the levels, largest first.
//
//   offset  bytes  field                 offset  bytes  field
//   0       4      magic "DDS "          76      32     pixel format:
//   4       4      header size, 124        76    4        size, 32
//   8       4      flags                   80    4        flags (4: FourCC)
//   12      4      height                  84    4        FourCC
//   16      4      width                   88    20       bit count and four masks
//   20      4      pitch or linear size  108     4      caps
//   24      4      depth                 112     12     caps2, caps3, caps4
//   28      4      mip-map count         124     4      reserved
//   32      44     reserved              128            level data
// All numbers are 32-bit little-endian. When the FourCC is "DX10" a second, 20-byte header
// follows, and the level data begins at 148:
//   128  4  DXGI format        136  4  misc flags (4: a cube map)   144  4  misc flags 2
//   132  4  resource dimension (3: 2D)  140  4  array size
// An uncompressed file has the RGB flag (0x40) in its pixel format, a bit count and four masks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/failure.h"
#include "formats/texture_type.h"

constexpr std::size_t kDdsPrefixSize = 128;  // magic and header: where the level data begins

constexpr std::uint32_t kDdsFlagsCaps = 0x1, kDdsFlagsHeight = 0x2, kDdsFlagsWidth = 0x4;
constexpr std::uint32_t kDdsFlagsPixelFormat = 0x1000, kDdsFlagsMipMapCount = 0x20000, kDdsFlagsLinearSize = 0x80000;
constexpr std::uint32_t kDdsCapsComplex = 0x8, kDdsCapsTexture = 0x1000, kDdsCapsMipMap = 0x400000;
constexpr std::uint32_t kDdsPixelFormatFourCC = 0x4;
constexpr std::uint32_t kFourCCDx10 = 0x30315844;  // "DX10": a second header follows
constexpr std::uint32_t kDdsPixelFormatAlphaPixels = 0x1, kDdsPixelFormatRgb = 0x40;
constexpr std::size_t kDdsDx10HeaderSize = 20;
constexpr std::uint32_t kDx10Texture2d = 3, kDx10MiscTextureCube = 0x4;

// The DXGI formats of S3TC data: the block data is that of DXT1, DXT3 and DXT5.
constexpr std::uint32_t kDxgiBc1Unorm = 71, kDxgiBc1Srgb = 72, kDxgiBc2Unorm = 74, kDxgiBc2Srgb = 75;
constexpr std::uint32_t kDxgiBc3Unorm = 77, kDxgiBc3Srgb = 78;

struct DdsPixelFormat {
  std::uint32_t size = 32;
  std::uint32_t flags = kDdsPixelFormatFourCC;
  std::uint32_t fourCC = 0;
  std::uint32_t rgbBitCount = 0;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
};

struct DdsHeader {
  std::uint32_t size = 124;
  std::uint32_t flags = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t pitchOrLinearSize = 0;
  std::uint32_t depth = 0;
  std::uint32_t mipMapCount = 0;
  DdsPixelFormat pixelFormat;
  std::uint32_t caps = 0;
  std::uint32_t caps2 = 0, caps3 = 0, caps4 = 0;
};

// The field offsets of the layout above, checked against its sizes.
constexpr std::size_t kDdsPixelFormatAt = 76, kDdsCapsAt = 108;
static_assert(kDdsPixelFormatAt + 32 == kDdsCapsAt, "the pixel format is 32 bytes");
static_assert(kDdsCapsAt + 4 * 4 + 4 == kDdsPrefixSize, "caps, caps2 to caps4 and a reserved word end the header");
static_assert(4 + 124 == kDdsPrefixSize, "the magic and a 124-byte header");

struct DdsDx10Header {
  std::uint32_t dxgiFormat = 0;
  std::uint32_t resourceDimension = 0;
  std::uint32_t miscFlag = 0;
  std::uint32_t arraySize = 0;
  std::uint32_t miscFlags2 = 0;
};

// What a DDS file's headers say its level data is.
struct DdsContent {
  enum class Kind {
    kS3tc,          // DXT1, DXT3 or DXT5 blocks
    kRgba32,        // uncompressed 32-bit pixels: A8R8G8B8, X8R8G8B8, A8B8G8R8 or X8B8G8R8
    kUnsupported,   // anything else
  };
  Kind kind = Kind::kUnsupported;
  std::uint32_t fourCC = 0;            // kS3tc: kFourCCDxt1, 3 or 5, from either header
  std::size_t dataOffset = kDdsPrefixSize;  // where level 0 begins
  int redByte = 0, greenByte = 0, blueByte = 0, alphaByte = -1;  // kRgba32: each channel's byte in a pixel; -1: no alpha
  std::string name;                    // what the data is, for messages: "DXT5", "DXGI_FORMAT_BC7_UNORM"
  std::string unsupportedLayout;       // a DX10 texture that is not one 2D texture: what it is
};

// The content of a DDS whose header is given; nothing when the FourCC is "DX10" and the file
// ends before the second header does.
std::optional<DdsContent> readDdsContent(std::span<const std::uint8_t> file, const DdsHeader& header);

// The name of a DXGI format ("DXGI_FORMAT_BC7_UNORM"), or "DXGI format N" for one not known here.
std::string dxgiFormatName(std::uint32_t format);

// The pixel format of a compressed type: FourCC "DXT1", "DXT3" or "DXT5".
DdsPixelFormat ddsPixelFormatOf(std::int32_t type);

// The header the export writes: flags 0x81007, caps 0x1000, linear size 0.
DdsHeader makeDdsHeader(std::int32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t mipMapCount);

// The header of a saved texture with its whole mip chain: flags 0x21007 (with the mip-map count),
// caps texture, complex and mip-map.
DdsHeader makeMipChainDdsHeader(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height,
                                std::uint32_t mipMapCount);

// The magic and the header, 128 bytes.
std::array<std::uint8_t, kDdsPrefixSize> ddsPrefixBytes(const DdsHeader& header);

// The header of a file that begins with the magic and is at least 128 bytes long, else nothing.
std::optional<DdsHeader> readDdsHeader(std::span<const std::uint8_t> file);

// A FourCC as text ("DXT5"), or in hex when it is not printable.
std::string fourCCText(std::uint32_t fourCC);

// Bytes of one S3TC level as a DDS file holds it: whole 4x4 blocks, 8 bytes each for DXT1 and 16
// for DXT3 and DXT5.
std::uint64_t ddsLevelBytes(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height);

// One level of a DDS file, pointing into the file's bytes.
struct DdsLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> blocks;
};

// The first levelCount levels of fourCC data in a DDS file of the header's size, each half the one
// before, from dataOffset; nothing when the file is shorter than they are.
std::optional<std::vector<DdsLevel>> readDdsLevels(std::span<const std::uint8_t> file, const DdsHeader& header,
                                                   std::uint32_t fourCC, std::size_t dataOffset,
                                                   std::uint32_t levelCount);

// Bytes of level data that the slots take from a DDS, one level after another.
std::uint64_t levelBytesTaken(std::int32_t type, std::span<const LevelSlot> slots);

// Checks a DDS for an import of a texture of the type whose slots take their levels from it one
// after another (slot 0 gives the size): the line that says what is wrong, in the order of the
// checks ("not DDS file", cut before its headers, "wxh not resxy", a DX10 texture that is not one
// 2D texture, another compression or format, named, shorter than the levels), or nothing. On
// success dataOffset, when given, receives where the first level begins.
Failure checkDdsFile(std::span<const std::uint8_t> file, std::int32_t type, std::span<const LevelSlot> slots,
                     const std::string& path, std::size_t* dataOffset = nullptr);
