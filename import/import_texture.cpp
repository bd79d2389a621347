#include "import/import_texture.h"

#include <cstdio>

#include "formats/bmp.h"
#include "formats/dds.h"
#include "formats/level_bounds.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/texture_service.h"
#include "import/container_file.h"
#include "import/import_raw.h"

namespace {

// The import writes slots 0 to 9; slots 10 and 11 are never touched.
constexpr int kSlotsImported = 10;

bool isBmpImage(const std::string& imagePath) { return imagePath.find(".bmp") != std::string::npos; }

std::string ddsPathOfImage(const std::string& imagePath) { return cutAtFirstDot(imagePath) + ".dds"; }

// The red/blue-swapped copy of an image, beside it: "xxx." before a bare name, "xxx" before
// the file name of a path with folders.
std::string swappedBmpPathOf(const std::string& imagePath) {
  std::size_t start = fileNameStart(imagePath);
  if (start == 0) return "xxx." + imagePath;
  return imagePath.substr(0, start) + "xxx" + imagePath.substr(start);
}

void removeUnlessKept(const std::string& path, bool keep) {
  if (!keep) std::remove(path.c_str());
}

// The slots whose levels the walk writes: the full ones among the first ten.
unsigned slotsWritten(const TextureEntry& entry) {
  unsigned slots = 0;
  for (int k = 0; k < kSlotsImported; ++k) {
    if (entry.levels[k].width != 0) slots |= 1u << k;
  }
  return slots;
}

}  // namespace

Failure convertBmpToDds(GraphicsDevice& graphics, const std::string& imagePath, const TextureEntry& entry,
                        bool keepTemporaryFiles) {
  std::string loadPath = imagePath;
  const bool swapped = isSwappedType(entry.type);
  if (swapped) {
    loadPath = swappedBmpPathOf(imagePath);
    if (Failure failure = swapRedBlueInFile(imagePath, loadPath)) return failure;
  }
  const LevelSlot& first = entry.levels[0];
  D3DXIMAGE_INFO info;
  HRESULT loaded = D3DXCreateTextureFromFileExA(graphics.device, loadPath, first.width, first.height, 0, 0,
                                                textureFormatOf(entry.type), D3DPOOL_SCRATCH, D3DX_FILTER_NONE,
                                                D3DX_DEFAULT, 0, &info, nullptr, &graphics.texture);
  if (swapped) removeUnlessKept(loadPath, keepTemporaryFiles);
  if (loaded == kErrWrongImageSize) return formatLine("wxh not resxy %d %d\n", info.Width, info.Height);
  if (loaded < 0 || !graphics.texture) {
    return formatLine("Cannot make a texture of '%s': %s\n", imagePath.c_str(),
                      textureServiceErrorText(loaded).c_str());
  }
  const std::string ddsPath = ddsPathOfImage(imagePath);
  HRESULT saved = D3DXSaveTextureToFileA(ddsPath, D3DXIFF_DDS, graphics.texture, nullptr);
  graphics.texture->Release();
  graphics.texture = nullptr;
  if (saved < 0) {
    return formatLine("Cannot save '%s': %s\n", ddsPath.c_str(), textureServiceErrorText(saved).c_str());
  }
  return std::nullopt;
}

CommandOutcome importTexture(const TextureTable& table, GraphicsDevice& graphics, const std::string& containerPath,
                             const std::string& imagePath, bool keepTemporaryFiles, std::ostream& out) {
  out << "Importing " << imagePath << " to " << containerPath << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  const TextureEntry& entry = table.entries[*index];
  if (isRawType(entry.type)) return {0, importRawTexture(containerPath, entry, imagePath)};

  std::string ddsPath = imagePath;
  const bool converted = isBmpImage(imagePath);
  if (converted) {
    if (Failure failure = convertBmpToDds(graphics, imagePath, entry, keepTemporaryFiles)) return {0, failure};
    ddsPath = ddsPathOfImage(imagePath);
  }
  if (Failure failure = backupFile(containerPath)) return {0, failure};
  Bytes dds;
  if (Failure failure = readWholeFile(ddsPath, dds)) return {0, failure};
  ContainerFile container;
  if (Failure failure = openContainerForUpdate(containerPath, container)) return {0, failure};
  if (DdsCheck check = checkDdsFile(dds, entry, kSlotsImported); check != DdsCheck::kOk) {
    return {0, ddsCheckMessage(check, dds, entry, kSlotsImported, ddsPath)};
  }
  if (Failure failure = checkLevelsInContainer(entry, containerPath, container.length, slotsWritten(entry))) {
    return {0, failure};
  }

  std::uint64_t source = 0;
  for (int k = 0; k < kSlotsImported; ++k) {
    const LevelSlot& slot = entry.levels[k];
    std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    std::span<const std::uint8_t> level = std::span(dds).subspan(kDdsPrefixSize + source, size);
    source += size;
    if (slot.width == 0) continue;
    if (!seekTo(container, slot.offset)) {
      out << formatLine("bad fseek %d\n", static_cast<int>(size));
      continue;
    }
    if (Failure failure = writeHere(container, level)) return {0, failure};
  }
  if (Failure failure = closeContainer(container)) return {0, failure};
  if (converted) removeUnlessKept(ddsPath, keepTemporaryFiles);
  return {0, std::nullopt};
}
