#include "import/import_raw.h"

#include <cerrno>
#include <cstring>
#include <variant>

#include "formats/bmp.h"
#include "formats/level_bounds.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "import/container_file.h"

Failure importRawTexture(const std::string& containerPath, const TextureEntry& entry, const std::string& imagePath) {
  if (Failure failure = backupFile(containerPath)) return failure;
  Bytes image;
  if (Failure failure = readWholeFile(imagePath, image)) return failure;
  ContainerFile container;
  if (Failure failure = openContainerForUpdate(containerPath, container)) return failure;

  const LevelSlot& slot = entry.levels[0];
  std::optional<BmpFields> fields = readBmpFields(image);
  if (image.size() < 2 || image[0] != 'B' || image[1] != 'M') return "not BMP file\n";
  if (!fields) return std::get<std::string>(locateBmpPixels(image, imagePath));
  if (fields->width != static_cast<std::int32_t>(slot.width) ||
      fields->height != static_cast<std::int32_t>(slot.height)) {
    return formatLine("wxh not resxy %d %d\n", fields->width, fields->height);
  }
  if (fields->bitsPerPixel != 32) {
    return formatLine("BMP file '%s' has %u bits per pixel; a raw texture needs a 32-bit BMP\n", imagePath.c_str(),
                      fields->bitsPerPixel);
  }
  if (Failure failure = checkRawLevelSize(slot)) return failure;
  auto located = locateBmpPixels(image, imagePath);
  if (auto* problem = std::get_if<std::string>(&located)) return *problem;
  std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  if (Failure failure = checkLevelInContainer(containerPath, container.length, 0, slot.offset, size)) return failure;

  std::span<std::uint8_t> pixels = std::span(image).subspan(std::get<BmpPixels>(located).offset, size);
  if (entry.type == kTypeRagb) permuteRagb(pixels);
  if (Failure failure = writeAt(container, slot.offset, pixels)) return failure;
  return closeContainer(container);
}
