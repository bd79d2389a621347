#pragma once
// The import: writes a DDS file's levels, or a BMP image converted to one, into a container.

#include <ostream>
#include <string>

#include "formats/failure.h"
#include "gfx/graphics_device.h"
#include "table/table.h"

// Imports the image into the container at its entry's offsets, after a one-time backup. ARGB and
// RAGB textures take a 32-bit BMP. Intermediate files are deleted unless keepTemporaryFiles.
CommandOutcome importTexture(const TextureTable& table, GraphicsDevice& graphics, const std::string& containerPath,
                             const std::string& imagePath, bool keepTemporaryFiles, std::ostream& out);
