/*
 * Replaces the pixels of an uncompressed texture in a container with those of an image file. Both
 * files are read whole into memory. A BMP's pixel array is then used where it lies, while other
 * images are decoded and re-encoded in BMP order. Either way the result is one span, which is
 * checked against the container, reordered for RAGB and written as a single patch after the
 * backup.
 */
#include "import/import_raw.h"

#include "formats/bmp.h"
#include "formats/container.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/texture_service.h"

namespace {

// The pixel array of a 32-bit BMP that the raw import takes as it stands, or why it cannot.
Failure bmpPixelsForRaw(const Bytes& image, const LevelSlot& slot, const std::string& imagePath, BmpPixels& located) {
  std::optional<BmpFields> fields = readBmpFields(image);
  if (image.size() < 2 || image[0] != 'B' || image[1] != 'M') return "not BMP file\n";
  if (!fields) return locateBmpPixels(image, imagePath, located);
  if (readU32(image, 14) < 40) return checkRawBmpLayout(image, imagePath);
  // The comparison is signed, so a BMP with its top row first fails here: 8 x -8 does not match an
  // 8x8 slot, and the message shows the negative height.
  if (fields->width != static_cast<std::int32_t>(slot.width) ||
      fields->height != static_cast<std::int32_t>(slot.height)) {
    return formatLine("wxh not resxy %d %d\n", fields->width, fields->height);
  }
  if (fields->bitsPerPixel != 32) {
    return formatLine("BMP file '%s' has %u bits per pixel; a raw texture needs a 32-bit BMP\n", imagePath.c_str(),
                      fields->bitsPerPixel);
  }
  if (Failure failure = checkRawBmpLayout(image, imagePath)) return failure;
  if (Failure failure = checkRawLevelSize(slot)) return failure;
  return locateBmpPixels(image, imagePath, located);
}

// A PNG or TGA of the slot's size as the pixel array of a 32-bit BMP of its pixels.
Failure decodedPixelsForRaw(Bytes&& file, const LevelSlot& slot, const std::string& imagePath, Bytes& pixels) {
  if (Failure failure = checkRawLevelSize(slot)) return failure;
  Image image;
  D3DXIMAGE_INFO info;
  HRESULT loaded = loadImageFromFileInMemory(std::move(file), slot.width, slot.height, image, &info);
  if (loaded == kErrWrongImageSize) return formatLine("wxh not resxy %d %d\n", info.Width, info.Height);
  if (loaded != D3D_OK) {
    return formatLine("Cannot read image '%s': %s\n", imagePath.c_str(), textureServiceErrorText(loaded).c_str());
  }
  Bytes bmp = encodeBmpImage(image);
  // Takes exactly the level's bytes after the header, so anything the encoder puts behind the
  // pixel array stays out of the container.
  pixels.assign(bmp.begin() + kBmpHeaderSize, bmp.begin() + kBmpHeaderSize + rawLevelByteSize(slot.width, slot.height));
  return std::nullopt;
}

}  // namespace

Failure importRawTexture(const std::string& containerPath, const TextureEntry& entry, const std::string& imagePath,
                         ImportInput input) {
  if (input == ImportInput::kDds) {
    return formatLine("Cannot import '%s': a raw texture takes a .bmp, .png or .tga image\n", imagePath.c_str());
  }
  Bytes container;
  if (Failure failure = readContainerForUpdate(containerPath, container)) return failure;
  Bytes image;
  if (Failure failure = readWholeFile(imagePath, image)) return failure;

  const LevelSlot& slot = entry.levels[0];
  const std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  // The span below points into this buffer or into the image, so both must live until the patch is
  // written.
  Bytes decoded;
  std::span<std::uint8_t> pixels;
  if (input == ImportInput::kBmp) {
    BmpPixels located;
    if (Failure failure = bmpPixelsForRaw(image, slot, imagePath, located)) return failure;
    pixels = std::span(image).subspan(located.offset, size);
  } else {
    if (Failure failure = decodedPixelsForRaw(std::move(image), slot, imagePath, decoded)) return failure;
    pixels = decoded;
  }
  // The slot's offset comes from the table entry, so the range it gives has to be checked against
  // the container's real length.
  if (Failure failure = checkLevelInContainer(containerPath, container.size(), 0, slot.offset, size)) return failure;

  // Every check is behind us: only now is anything of the user's written.
  if (Failure failure = backupFile(containerPath, container)) return failure;
  // This reorders the copy in memory; the image file on disk is not changed.
  if (entry.type == kTypeRagb) permuteRagb(pixels);
  const ContainerPatch patch{slot.offset, pixels};
  return patchContainer(containerPath, container, std::span(&patch, 1));
}
