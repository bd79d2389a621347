#include "export/export_texture.h"

#include <cstdio>

#include "export/export_raw.h"
#include "formats/bmp.h"
#include "formats/dds.h"
#include "formats/level_bounds.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/texture_service.h"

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

// The slots whose levels the run reads: the DDS's first levelCount, and every full one for images.
unsigned slotsRead(const TextureEntry& entry, int runMode) {
  unsigned slots = 0;
  for (int k = 0; k < kLevelSlotCount; ++k) {
    if (k < entry.levelCount || (entry.levels[k].width != 0 && std::abs(runMode) > 1)) slots |= 1u << k;
  }
  return slots;
}

Failure saveImage(const std::string& path, D3DXIMAGE_FILEFORMAT format, IDirect3DTexture9* texture, bool swapped) {
  if (HRESULT result = D3DXSaveTextureToFileA(path, format, texture, nullptr); result < 0) {
    return formatLine("Cannot save image '%s': %s\n", path.c_str(), textureServiceErrorText(result).c_str());
  }
  return swapped ? swapRedBlueInFile(path) : std::nullopt;
}

}  // namespace

CommandOutcome exportTexture(const TextureTable& table, GraphicsDevice& graphics, const std::string& containerPath,
                             int runMode, std::ostream& out) {
  out << "Exporting " << containerPath << " to " << runMode << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  const TextureEntry& entry = table.entries[*index];
  if (isRawType(entry.type)) return {0, exportRawTexture(containerPath, entry)};

  Bytes container;
  if (Failure failure = readWholeFile(containerPath, container)) return {0, failure};
  if (Failure failure = checkLevelsInContainer(entry, containerPath, container.size(), slotsRead(entry, runMode))) {
    return {0, failure};
  }

  const std::string ddsPath = containerPath + ".dds";
  const std::string imageStem = cutAtFirstDot(ddsPath);
  const LevelSlot& first = entry.levels[0];
  DdsHeader header = makeDdsHeader(entry.type, first.width, first.height, static_cast<std::uint32_t>(entry.levelCount));
  if (Failure failure = writeWholeFileSafely(ddsPath, ddsFileOf(entry, container, header, 0, entry.levelCount))) {
    return {0, failure};
  }
  const bool swapped = isSwappedType(entry.type);
  for (int k = 0; k < kLevelSlotCount; ++k) {
    const LevelSlot& slot = entry.levels[k];
    if (slot.width == 0 || std::abs(runMode) <= 1) continue;
    DdsHeader levelHeader = makeDdsHeader(entry.type, slot.width, slot.height, 1);
    // Loaded from a file of its own, so that no file of the user's is ever replaced.
    TemporaryFile levelFile;
    if (Failure failure = writeTemporaryFile(".dds", ddsFileOf(entry, container, levelHeader, k, 1), levelFile)) {
      return {0, failure};
    }
    HRESULT loaded = D3DXCreateTextureFromFileExA(graphics.device, levelFile.path, slot.width, slot.height, 1, 0,
                                                  textureFormatOf(entry.type), D3DPOOL_SCRATCH, D3DX_FILTER_NONE,
                                                  D3DX_DEFAULT, 0, nullptr, nullptr, &graphics.texture);
    if (loaded < 0 || !graphics.texture) return {0, "Error\n"};
    const std::string size = formatLine(".%dx%d", static_cast<int>(slot.width), static_cast<int>(slot.height));
    Failure saved;
    if (runMode == 2) saved = saveImage(imageStem + size + ".bmp", D3DXIFF_BMP, graphics.texture, swapped);
    if (runMode == 3) saved = saveImage(imageStem + size + ".png", D3DXIFF_PNG, graphics.texture, false);
    if (std::abs(runMode) == 4 && k == 0) {
      // The first level's texture stays in the slot until the device goes at exit.
      if (Failure failure = saveImage(imageStem + ".bmp", D3DXIFF_BMP, graphics.texture, swapped)) return {0, failure};
      if (runMode == 4) std::remove(ddsPath.c_str());
      break;
    }
    graphics.texture->Release();
    graphics.texture = nullptr;
    if (saved) return {0, saved};
  }
  return {0, std::nullopt};
}
