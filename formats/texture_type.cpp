/*
 * Maps type codes to their properties and sizes; levelByteSize takes its rule from fourCCOf, so
 * both always agree on the compression.
 */
#include "formats/texture_type.h"

bool isRawType(std::int32_t type) { return type == kTypeArgb || type == kTypeRagb; }

bool isSwappedType(std::int32_t type) { return type == kTypeDxt1Swapped || type == kTypeDxt3Swapped; }

std::uint32_t fourCCOf(std::int32_t type) {
  switch (type) {
    case kTypeDxt3:
    case kTypeDxt3Swapped: return kFourCCDxt3;
    case kTypeDxt5: return kFourCCDxt5;
    // Takes both DXT1 types, but also raw and unknown codes, so a caller has to rule those out
    // first.
    default: return kFourCCDxt1;
  }
}

std::uint64_t levelByteSize(std::int32_t type, std::uint32_t width, std::uint32_t height) {
  // Widened before the multiplication: 65536 x 65536 is 4294967296, which 32 bits would turn into
  // 0.
  std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  return fourCCOf(type) == kFourCCDxt1 ? pixels / 2 : pixels;
}

std::uint64_t rawLevelByteSize(std::uint32_t width, std::uint32_t height) {
  return 4 * static_cast<std::uint64_t>(width) * height;
}
