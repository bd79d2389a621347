#pragma once
// The import: writes a DDS file's levels, or a BMP image converted to one, into a container.

#include <string>
#include <vector>

#include "formats/failure.h"
#include "formats/whole_file.h"
#include "gfx/graphics_device.h"
#include "table/entry.h"

// Imports the image into the container at the offsets of its entry, after a one-time backup. ARGB
// and RAGB textures take a 32-bit BMP. Intermediate files are deleted unless keepTemporaryFiles.
Failure importTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      const std::string& imagePath, bool keepTemporaryFiles);

// The files an import creates or replaces besides the container, for the check that none is a
// file the run reads: the backup when there is none yet, and the intermediate files that -d keeps.
std::vector<std::string> importOutputs(const TextureEntry& entry, const std::string& containerPath,
                                       const std::string& imagePath, bool keepTemporaryFiles);

// Converts a BMP image into a DDS with the entry's format and the full mip chain, at slot 0's size;
// red and blue are swapped first, in a copy, for -DXT1 and -DXT3. The copy and the DDS are files of
// the program's own in the temporary folder (the DDS in madeDds), or, when keepTemporaryFiles, files
// beside the image ("my1203.bmp" gives "my1203.dds" and "xxx.my1203.bmp"). ddsPath names the DDS.
Failure convertBmpToDds(GraphicsDevice& graphics, const std::string& imagePath, const TextureEntry& entry,
                        bool keepTemporaryFiles, TemporaryFile& madeDds, std::string& ddsPath);
