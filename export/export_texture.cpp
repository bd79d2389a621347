#include "export/export_texture.h"


#include "export/export_raw.h"
#include "formats/bmp.h"
#include "formats/dds.h"
#include "formats/container.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "platform/file_system.h"

namespace {

// The DDS that the export writes: the magic, the header and the levels' container bytes.
Bytes ddsFileOf(const TextureEntry& entry, const Bytes& container, const DdsHeader& header, int firstSlot,
                int slotCount) {
  auto prefix = ddsPrefixBytes(header);
  Bytes file(prefix.begin(), prefix.end());
  for (int k = firstSlot; k < firstSlot + slotCount; ++k) {
    const LevelSlot& slot = entry.levels[k];
    std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    file.insert(file.end(), container.begin() + slot.offset, container.begin() + slot.offset + size);
  }
  return file;
}

// A one-level DDS of slot k for its image. A level smaller than a block takes fewer bytes in the
// container than one block; what it holds there is padded to the whole block it decodes from.
Bytes levelDdsFileOf(const TextureEntry& entry, const Bytes& container, int k) {
  const LevelSlot& slot = entry.levels[k];
  Bytes file = ddsFileOf(entry, container, makeDdsHeader(entry.type, slot.width, slot.height, 1), k, 1);
  file.resize(kDdsPrefixSize + ddsLevelBytes(fourCCOf(entry.type), slot.width, slot.height), 0);
  return file;
}

bool makesImages(ExportMode mode) { return mode != kExportDds; }

// The slots whose levels the run reads: the DDS's first levelCount, and every full one for images.
unsigned slotsRead(const TextureEntry& entry, ExportMode mode) {
  unsigned slots = 0;
  for (int k = 0; k < kLevelSlotCount; ++k) {
    if (k < entry.levelCount || (entry.levels[k].width != 0 && makesImages(mode))) slots |= 1u << k;
  }
  return slots;
}

// Saves the texture's level as a BMP or PNG image. For -DXT1 and -DXT3 red and blue are swapped in
// the decoded pixels, whatever the format, so that every image shows the game's colours and imports
// back unchanged; the file is written once.
Failure saveImage(const std::string& path, D3DXIMAGE_FILEFORMAT format, IDirect3DTexture9* texture, bool swapped) {
  if (swapped) {
    const TextureLevel& top = texture->levels.front();
    Image image = decodeLevel(texture->format, top.blocks, top.width, top.height);
    for (std::size_t at = 0; at < image.rgba.size(); at += 4) std::swap(image.rgba[at], image.rgba[at + 2]);
    return writeWholeFileSafely(path, format == D3DXIFF_PNG ? encodePngImage(image) : encodeBmpImage(image));
  }
  if (HRESULT result = D3DXSaveTextureToFileA(path, format, texture, nullptr); result < 0) {
    return formatLine("Cannot save image '%s': %s\n", path.c_str(), textureServiceErrorText(result).c_str());
  }
  return std::nullopt;
}

std::string ddsPathOf(const std::string& containerPath) { return containerPath + ".dds"; }

std::string levelImagePathOf(const std::string& imageStem, const LevelSlot& slot, const char* extension) {
  return imageStem + formatLine(".%dx%d", static_cast<int>(slot.width), static_cast<int>(slot.height)) + extension;
}

}  // namespace

std::vector<std::string> exportOutputs(const TextureEntry& entry, const std::string& containerPath, ExportMode mode) {
  if (isRawType(entry.type)) return {rawExportPathOf(containerPath)};
  const std::string ddsPath = ddsPathOf(containerPath);
  const std::string imageStem = cutAtFirstDot(ddsPath);
  std::vector<std::string> outputs = {ddsPath};
  for (const LevelSlot& slot : entry.levels) {
    if (slot.width == 0) continue;
    if (mode == kExportLevelBmps) outputs.push_back(levelImagePathOf(imageStem, slot, ".bmp"));
    if (mode == kExportLevelPngs) outputs.push_back(levelImagePathOf(imageStem, slot, ".png"));
  }
  if (mode == kExportFirstBmp || mode == kExportFirstBmpAndDds) outputs.push_back(imageStem + ".bmp");
  return outputs;
}

Failure exportTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      ExportMode mode) {
  if (isRawType(entry.type)) return exportRawTexture(containerPath, entry);

  Bytes container;
  if (Failure failure = readContainer(containerPath, container)) return failure;
  if (Failure failure =
          checkLevelsInContainer(entry.type, entry.levels, slotsRead(entry, mode), containerPath, container.size())) {
    return failure;
  }

  const std::string ddsPath = ddsPathOf(containerPath);
  const std::string imageStem = cutAtFirstDot(ddsPath);
  const LevelSlot& first = entry.levels[0];
  DdsHeader header = makeDdsHeader(entry.type, first.width, first.height, static_cast<std::uint32_t>(entry.levelCount));
  if (Failure failure = writeWholeFileSafely(ddsPath, ddsFileOf(entry, container, header, 0, entry.levelCount))) {
    return failure;
  }
  const bool swapped = isSwappedType(entry.type);
  for (int k = 0; k < kLevelSlotCount; ++k) {
    const LevelSlot& slot = entry.levels[k];
    if (slot.width == 0 || !makesImages(mode)) continue;
    // Loaded from a file of its own, so that no file of the user's is ever replaced.
    TemporaryFile levelFile;
    if (Failure failure = writeTemporaryFile(".dds", levelDdsFileOf(entry, container, k), levelFile)) return failure;
    HRESULT loaded = D3DXCreateTextureFromFileExA(graphics.device, levelFile.path, slot.width, slot.height, 1, 0,
                                                  textureFormatOf(entry.type), D3DPOOL_SCRATCH, D3DX_FILTER_NONE,
                                                  D3DX_DEFAULT, 0, nullptr, nullptr, &graphics.texture);
    if (loaded < 0 || !graphics.texture) return "Error\n";
    Failure saved;
    if (mode == kExportLevelBmps) {
      saved = saveImage(levelImagePathOf(imageStem, slot, ".bmp"), D3DXIFF_BMP, graphics.texture, swapped);
    }
    if (mode == kExportLevelPngs) {
      saved = saveImage(levelImagePathOf(imageStem, slot, ".png"), D3DXIFF_PNG, graphics.texture, swapped);
    }
    if ((mode == kExportFirstBmp || mode == kExportFirstBmpAndDds) && k == 0) {
      // The first level's texture stays in the slot until the device goes at exit.
      if (Failure failure = saveImage(imageStem + ".bmp", D3DXIFF_BMP, graphics.texture, swapped)) return failure;
      if (mode == kExportFirstBmp) removeFile(ddsPath);
      break;
    }
    graphics.texture->Release();
    graphics.texture = nullptr;
    if (saved) return saved;
  }
  return std::nullopt;
}
