#pragma once
// The export of ARGB and RAGB textures: slot 0's pixels as one 32-bit BMP.

#include <string>

#include "formats/failure.h"
#include "table/entry.h"

// The BMP that a raw export writes: the container path with its file name's extension replaced.
std::string rawExportPathOf(const std::string& containerPath);

// Writes slot 0 of the container's texture as a 32-bit BMP, rows as they lie in the container,
// RAGB pixels put into ordinary order. Fails on a container too short for slot 0.
Failure exportRawTexture(const std::string& containerPath, const TextureEntry& entry);
