#pragma once
// The export: cuts a container's texture out into a DDS file and, by run mode, into images.

#include <ostream>
#include <string>

#include "formats/failure.h"
#include "gfx/graphics_device.h"
#include "table/table.h"

// Exports the texture of the container's entry. Run modes: 1 the DDS only; 2 the DDS and a BMP per
// level; 3 the DDS and a PNG per level; 4 a BMP of the first level alone; -4 that BMP and the DDS.
// ARGB and RAGB textures go to one BMP whatever the mode.
CommandOutcome exportTexture(const TextureTable& table, GraphicsDevice& graphics, const std::string& containerPath,
                             int runMode, std::ostream& out);
