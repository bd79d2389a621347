/*
 * Checks slot 0's size and its place in the container before building anything, then assembles
 * header and pixels in memory and writes them in one go, so a failed check leaves the output path
 * untouched.
 */
#include "export/export_raw.h"

#include <algorithm>

#include "formats/bmp.h"
#include "formats/container.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"

std::string rawExportPathOf(const std::string& containerPath) { return replaceLastExtension(containerPath, ".bmp"); }

Failure exportRawTexture(const std::string& containerPath, const TextureEntry& entry) {
  Bytes container;
  if (Failure failure = readContainer(containerPath, container)) return failure;
  const LevelSlot& slot = entry.levels[0];
  if (Failure failure = checkRawLevelSize(slot)) return failure;
  std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  // The copy below has no bound of its own and relies on this check.
  if (Failure failure = checkLevelInContainer(containerPath, container.size(), 0, slot.offset, size)) return failure;

  Bytes bmp(kBmpHeaderSize + size);
  auto header = bmpHeaderBytes(makeBmpHeader(slot.width, slot.height));
  std::copy(header.begin(), header.end(), bmp.begin());
  std::copy_n(container.begin() + slot.offset, size, bmp.begin() + kBmpHeaderSize);
  // Permutes the copied pixels, skipping the header.
  if (entry.type == kTypeRagb) permuteRagb(std::span(bmp).subspan(kBmpHeaderSize));
  return writeWholeFileSafely(rawExportPathOf(containerPath), bmp);
}
