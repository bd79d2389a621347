#pragma once
// Small containers drawn for the tests of -scan and -check: mip chains of drawn pictures between
// filler bytes that look like a game's other data (noise, runs of smooth floats, index arrays,
// zeros), levels a few bytes apart at unaligned offsets. The truth comes with them.

#include <string>
#include <vector>

#include "formats/bytes.h"
#include "table/entry.h"

struct DrawnTexture {
  std::int32_t type;
  std::uint32_t width, height;
  std::uint32_t levels;  // down to width >> (levels - 1)
};

struct DrawnContainer {
  Bytes data;
  std::vector<TextureEntry> entries;  // one per texture, named "drawn.igb"
};

// The textures in order, each after a stretch of filler; the same seed gives the same bytes.
DrawnContainer drawContainer(const std::vector<DrawnTexture>& textures, unsigned seed = 1);

// A level's bytes as a game stores them: S3TC blocks, or ARGB / RAGB pixels.
Bytes storedLevelBytes(std::int32_t type, const struct Image& image);
