#pragma once
// The export: cuts a container's texture out into a DDS file and, by mode, into images.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "gfx/graphics_device.h"
#include "table/entry.h"

// What an export makes; the values are the run modes the command line sets.
enum ExportMode : std::int32_t {
  kExportDds = 1,             // the DDS only
  kExportLevelBmps = 2,       // the DDS and a BMP per level
  kExportLevelPngs = 3,       // the DDS and a PNG per level
  kExportFirstBmp = 4,        // a BMP of the first level alone
  kExportFirstBmpAndDds = -4, // that BMP and the DDS
};

// The files an export creates or replaces, for the check that none is a file the run reads.
std::vector<std::string> exportOutputs(const TextureEntry& entry, const std::string& containerPath, ExportMode mode);

// Exports the container's texture, which the entry describes. ARGB and RAGB textures go to one
// BMP whatever the mode. Every level the run reads is checked against the container first.
Failure exportTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      ExportMode mode);
