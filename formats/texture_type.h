#pragma once
// What each texture type means for its data: raw 32-bit pixels or S3TC blocks, its format, and
// how many container bytes one of its levels takes.

#include <cstdint>

#include "platform/d3d9.h"

// ARGB and RAGB: 32-bit pixels handled without the texture service.
bool isRawType(std::int32_t type);

// -DXT1 and -DXT3: BMP images made or read for them have red and blue swapped.
bool isSwappedType(std::int32_t type);

// The S3TC format of a compressed type: D3DFMT_DXT1, D3DFMT_DXT3 or D3DFMT_DXT5.
D3DFORMAT textureFormatOf(std::int32_t type);

// Bytes of one level of a compressed type in the container: w*h/2 for DXT1 (remainder dropped),
// w*h for DXT3 and DXT5. Whole 4x4 blocks are counted only when both sizes are multiples of 4;
// the container and every DDS the export writes use this rule, so export and import agree.
std::uint64_t levelByteSize(std::int32_t type, std::uint32_t width, std::uint32_t height);

// Bytes of a raw level: 4 per pixel.
std::uint64_t rawLevelByteSize(std::uint32_t width, std::uint32_t height);
