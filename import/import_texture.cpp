#include "import/import_texture.h"

#include "formats/bmp.h"
#include "formats/dds.h"
#include "formats/container.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/texture_service.h"
#include "import/import_raw.h"
#include "platform/file_system.h"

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

// The slots whose levels the walk writes: the full ones among the first ten.
unsigned slotsWritten(const TextureEntry& entry) {
  unsigned slots = 0;
  for (int k = 0; k < kSlotsImported; ++k) {
    if (entry.levels[k].width != 0) slots |= 1u << k;
  }
  return slots;
}

}  // namespace

std::vector<std::string> importOutputs(const TextureEntry& entry, const std::string& containerPath,
                                       const std::string& imagePath, bool keepTemporaryFiles) {
  std::vector<std::string> outputs;
  FileStatus backup;
  fileStatus(backupPathOf(containerPath), backup);
  if (backup.kind == FileKind::kMissing) outputs.push_back(backupPathOf(containerPath));
  if (!isRawType(entry.type) && isBmpImage(imagePath) && keepTemporaryFiles) {
    outputs.push_back(ddsPathOfImage(imagePath));
    if (isSwappedType(entry.type)) outputs.push_back(swappedBmpPathOf(imagePath));
  }
  return outputs;
}

Failure convertBmpToDds(GraphicsDevice& graphics, const std::string& imagePath, const TextureEntry& entry,
                        bool keepTemporaryFiles, TemporaryFile& madeDds, std::string& ddsPath) {
  // The intermediate files are the program's own, in the temporary folder, unless the user keeps them.
  std::string loadPath = imagePath;
  TemporaryFile swappedCopy;
  if (isSwappedType(entry.type)) {
    if (keepTemporaryFiles) {
      loadPath = swappedBmpPathOf(imagePath);
    } else if (Failure failure = writeTemporaryFile(".bmp", {}, swappedCopy)) {
      return failure;
    } else {
      loadPath = swappedCopy.path;
    }
    if (Failure failure = swapRedBlueInFile(imagePath, loadPath)) return failure;
  }
  const LevelSlot& first = entry.levels[0];
  D3DXIMAGE_INFO info;
  HRESULT loaded = D3DXCreateTextureFromFileExA(graphics.device, loadPath, first.width, first.height, 0, 0,
                                                textureFormatOf(entry.type), D3DPOOL_SCRATCH, D3DX_FILTER_NONE,
                                                D3DX_DEFAULT, 0, &info, nullptr, &graphics.texture);
  if (loaded == kErrWrongImageSize) return formatLine("wxh not resxy %d %d\n", info.Width, info.Height);
  if (loaded < 0 || !graphics.texture) {
    return formatLine("Cannot make a texture of '%s': %s\n", imagePath.c_str(),
                      textureServiceErrorText(loaded).c_str());
  }
  ddsPath = ddsPathOfImage(imagePath);
  if (!keepTemporaryFiles) {
    if (Failure failure = writeTemporaryFile(".dds", {}, madeDds)) return failure;
    ddsPath = madeDds.path;
  }
  HRESULT saved = D3DXSaveTextureToFileA(ddsPath, D3DXIFF_DDS, graphics.texture, nullptr);
  graphics.texture->Release();
  graphics.texture = nullptr;
  if (saved < 0) {
    return formatLine("Cannot save '%s': %s\n", ddsPath.c_str(), textureServiceErrorText(saved).c_str());
  }
  return std::nullopt;
}

Failure importTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      const std::string& imagePath, bool keepTemporaryFiles) {
  if (isRawType(entry.type)) return importRawTexture(containerPath, entry, imagePath);

  Bytes container;
  if (Failure failure = readContainerForUpdate(containerPath, container)) return failure;
  const std::span<const LevelSlot> slots = std::span(entry.levels).first(kSlotsImported);
  if (Failure failure =
          checkLevelsInContainer(entry.type, slots, slotsWritten(entry), containerPath, container.size())) {
    return failure;
  }
  std::string ddsPath = imagePath;
  TemporaryFile madeDds;
  if (isBmpImage(imagePath)) {
    if (Failure failure = convertBmpToDds(graphics, imagePath, entry, keepTemporaryFiles, madeDds, ddsPath)) {
      return failure;
    }
  }
  Bytes dds;
  if (Failure failure = readWholeFile(ddsPath, dds)) return failure;
  if (Failure failure = checkDdsFile(dds, entry.type, slots, ddsPath)) return failure;

  // Every check is behind us: only now is anything of the user's written.
  if (Failure failure = backupFile(containerPath, container)) return failure;
  std::vector<ContainerPatch> patches;
  std::uint64_t source = kDdsPrefixSize;
  for (const LevelSlot& slot : slots) {
    std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    if (slot.width != 0) patches.push_back({slot.offset, std::span(dds).subspan(source, size)});
    source += size;
  }
  return patchContainer(containerPath, container, patches);
}
