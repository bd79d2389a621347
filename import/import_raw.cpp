#include "import/import_raw.h"

#include "formats/bmp.h"
#include "formats/container.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"

Failure importRawTexture(const std::string& containerPath, const TextureEntry& entry, const std::string& imagePath) {
  Bytes container;
  if (Failure failure = readContainerForUpdate(containerPath, container)) return failure;
  Bytes image;
  if (Failure failure = readWholeFile(imagePath, image)) return failure;

  const LevelSlot& slot = entry.levels[0];
  std::optional<BmpFields> fields = readBmpFields(image);
  if (image.size() < 2 || image[0] != 'B' || image[1] != 'M') return "not BMP file\n";
  BmpPixels located;
  if (!fields) return locateBmpPixels(image, imagePath, located);
  if (fields->width != static_cast<std::int32_t>(slot.width) ||
      fields->height != static_cast<std::int32_t>(slot.height)) {
    return formatLine("wxh not resxy %d %d\n", fields->width, fields->height);
  }
  if (fields->bitsPerPixel != 32) {
    return formatLine("BMP file '%s' has %u bits per pixel; a raw texture needs a 32-bit BMP\n", imagePath.c_str(),
                      fields->bitsPerPixel);
  }
  if (Failure failure = checkRawLevelSize(slot)) return failure;
  if (Failure failure = locateBmpPixels(image, imagePath, located)) return failure;
  std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  if (Failure failure = checkLevelInContainer(containerPath, container.size(), 0, slot.offset, size)) return failure;

  // Every check is behind us: only now is anything of the user's written.
  if (Failure failure = backupFile(containerPath, container)) return failure;
  std::span<std::uint8_t> pixels = std::span(image).subspan(located.offset, size);
  if (entry.type == kTypeRagb) permuteRagb(pixels);
  const ContainerPatch patch{slot.offset, pixels};
  return patchContainer(containerPath, container, std::span(&patch, 1));
}
