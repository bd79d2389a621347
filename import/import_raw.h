#pragma once
// The import of ARGB and RAGB textures: the pixels of a 32-bit BMP, or of a PNG or TGA image, into
// slot 0.

#include <string>

#include "formats/failure.h"
#include "import/import_input.h"
#include "table/entry.h"

// Backs the container up, then writes the image's pixels at slot 0's offset, RAGB pixels put back
// into their order. A BMP gives its pixel array as it stands, and must be a 32-bit BMP of the
// slot's size with an information header of 40 bytes or more, uncompressed or with the standard
// bit fields; a PNG or TGA of the slot's size gives the bytes a 32-bit BMP of its pixels holds
// (rows bottom first, blue, green, red, alpha). A DDS is refused. Every check (signature, size,
// bit count, layout, lengths of both files) comes before the first byte is written.
Failure importRawTexture(const std::string& containerPath, const TextureEntry& entry, const std::string& imagePath,
                         ImportInput input);
