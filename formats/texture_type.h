#pragma once
// What each texture type means for its data: raw 32-bit pixels or S3TC blocks, its compression,
// and how many container bytes one of its levels takes; and where an entry's levels lie.

#include <cstdint>

// Signed type codes of a table entry.
enum TextureType : std::int32_t {
  kTypeDxt1 = 1,
  kTypeDxt1Swapped = -1,  // BMP images made or read for it have red and blue swapped
  kTypeDxt3 = 3,
  kTypeDxt3Swapped = -3,
  kTypeDxt5 = 5,
  kTypeArgb = 6,
  kTypeRagb = 7,
};

constexpr int kLevelSlotCount = 12;

// One mip level of a texture in its container.
struct LevelSlot {
  std::uint32_t width = 0;   // 0: the slot is empty
  std::uint32_t height = 0;
  std::uint32_t offset = 0;  // byte offset of the level's data in the container
  bool operator==(const LevelSlot&) const = default;
};

// The S3TC compressions, as the FourCC codes of DDS files name them (little-endian text).
constexpr std::uint32_t kFourCCDxt1 = 0x31545844;  // "DXT1"
constexpr std::uint32_t kFourCCDxt3 = 0x33545844;  // "DXT3"
constexpr std::uint32_t kFourCCDxt5 = 0x35545844;  // "DXT5"

// ARGB and RAGB: 32-bit pixels handled without the texture service.
bool isRawType(std::int32_t type);

// -DXT1 and -DXT3: BMP images made or read for them have red and blue swapped.
bool isSwappedType(std::int32_t type);

// The compression of a compressed type: kFourCCDxt1, kFourCCDxt3 or kFourCCDxt5.
std::uint32_t fourCCOf(std::int32_t type);

// Bytes of one level of a compressed type in the container: w*h/2 for DXT1 (remainder dropped),
// w*h for DXT3 and DXT5. Whole 4x4 blocks are counted only when both sizes are multiples of 4;
// the container and every DDS the export writes use this rule, so export and import agree.
std::uint64_t levelByteSize(std::int32_t type, std::uint32_t width, std::uint32_t height);

// Bytes of a raw level: 4 per pixel.
std::uint64_t rawLevelByteSize(std::uint32_t width, std::uint32_t height);
