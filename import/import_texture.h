#pragma once
// The import: writes a DDS file's levels, or an image converted to them, into a container.

#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/failure.h"
#include "gfx/graphics_device.h"
#include "import/import_input.h"
#include "table/entry.h"

// Imports the file into the container at the offsets of its entry, after a one-time backup. The
// file name's extension says what it is (importInputOf): a BMP, PNG or TGA image is converted; a
// DDS of S3TC data gives its levels, and an uncompressed 32-bit DDS is converted like an image.
// ARGB and RAGB textures take images only (importRawTexture). The conversion is made in memory:
// intermediate files are written only when keepTemporaryFiles, after every check.
Failure importTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      const std::string& imagePath, bool keepTemporaryFiles);

// The files an import creates or replaces besides the container, for the check that none is a
// file the run reads: the backup when there is none yet, and the intermediate files that -d keeps.
std::vector<std::string> importOutputs(const TextureEntry& entry, const std::string& containerPath,
                                       const std::string& imagePath, bool keepTemporaryFiles);

// A file that -d keeps beside the image.
struct KeptFile {
  std::string path;
  Bytes bytes;
};

// Converts the bytes of the image file at imagePath (a BMP, PNG, TGA or uncompressed DDS, as input
// says) into the DDS file that holds the entry's format with the full mip chain, at slot 0's size;
// red and blue are swapped first for -DXT1 and -DXT3. Writes nothing: with keepTemporaryFiles,
// kept receives the swapped image ("xxx.my1203.bmp", a BMP for a BMP and a PNG for the others)
// and, for an image that is no DDS, the DDS ("my1203.bmp" gives "my1203.dds").
Failure convertImageToDds(GraphicsDevice& graphics, const std::string& imagePath, ImportInput input, Bytes&& image,
                          const TextureEntry& entry, bool keepTemporaryFiles, Bytes& dds,
                          std::vector<KeptFile>& kept);
