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
// All numbers are 32-bit little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/bytes.h"
#include "table/entry.h"

constexpr std::size_t kDdsPrefixSize = 128;  // magic and header: where the level data begins

constexpr std::uint32_t kDdsFlagsCaps = 0x1, kDdsFlagsHeight = 0x2, kDdsFlagsWidth = 0x4;
constexpr std::uint32_t kDdsFlagsPixelFormat = 0x1000, kDdsFlagsMipMapCount = 0x20000, kDdsFlagsLinearSize = 0x80000;
constexpr std::uint32_t kDdsCapsComplex = 0x8, kDdsCapsTexture = 0x1000, kDdsCapsMipMap = 0x400000;
constexpr std::uint32_t kDdsPixelFormatFourCC = 0x4;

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

// The pixel format of a compressed type: FourCC "DXT1", "DXT3" or "DXT5".
DdsPixelFormat ddsPixelFormatOf(std::int32_t type);

// The header the export writes: flags 0x81007, caps 0x1000, linear size 0.
DdsHeader makeDdsHeader(std::int32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t mipMapCount);

// The magic and the header, 128 bytes.
std::array<std::uint8_t, kDdsPrefixSize> ddsPrefixBytes(const DdsHeader& header);

// The header of a file that begins with the magic and is at least 128 bytes long, else nothing.
std::optional<DdsHeader> readDdsHeader(std::span<const std::uint8_t> file);

// A FourCC as text ("DXT5"), or in hex when it is not printable.
std::string fourCCText(std::uint32_t fourCC);

// How a DDS file held in memory fares against a table entry, in the order of the checks.
enum class DdsCheck {
  kOk,
  kNotDds,         // no "DDS " magic
  kTooShort,       // shorter than the 128-byte header
  kWrongSize,      // its width or height is not slot 0's
  kWrongFormat,    // its FourCC is not the entry's compression
  kLevelsMissing,  // shorter than the levels the import takes from it
};

// Checks a DDS for an import into the entry, whose slots 0 to slotsTaken-1 take their levels
// from it one after another.
DdsCheck checkDdsFile(std::span<const std::uint8_t> file, const TextureEntry& entry, int slotsTaken);

// The line that reports a failed check of the DDS at path.
std::string ddsCheckMessage(DdsCheck check, std::span<const std::uint8_t> file, const TextureEntry& entry,
                            int slotsTaken, const std::string& path);

// Bytes of level data that the slots 0 to slotsTaken-1 take.
std::uint64_t levelBytesTaken(const TextureEntry& entry, int slotsTaken);
