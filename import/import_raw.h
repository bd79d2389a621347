#pragma once
// The import of ARGB and RAGB textures: a 32-bit BMP's pixels into slot 0.

#include <string>

#include "formats/failure.h"
#include "table/entry.h"

// Backs the container up, then writes the BMP's pixels at slot 0's offset, RAGB pixels put back
// into their order. Every check (signature, size, bit count, lengths of both files) comes before
// the first byte is written.
Failure importRawTexture(const std::string& containerPath, const TextureEntry& entry, const std::string& imagePath);
