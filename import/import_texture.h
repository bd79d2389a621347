#pragma once
// The import: writes a DDS file's levels, or a BMP image converted to one, into a container.

#include <string>

#include "formats/failure.h"
#include "gfx/graphics_device.h"
#include "table/entry.h"

// Imports the image into the container at the offsets of its entry, after a one-time backup. ARGB
// and RAGB textures take a 32-bit BMP. Intermediate files are deleted unless keepTemporaryFiles.
Failure importTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      const std::string& imagePath, bool keepTemporaryFiles);

// Converts a BMP image into a DDS beside it ("my1203.bmp" gives "my1203.dds") with the entry's
// format and the full mip chain, at slot 0's size; red and blue are swapped first, in a copy,
// for -DXT1 and -DXT3. A failure comes before the DDS is written.
Failure convertBmpToDds(GraphicsDevice& graphics, const std::string& imagePath, const TextureEntry& entry,
                        bool keepTemporaryFiles);
