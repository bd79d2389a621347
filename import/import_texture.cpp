#include "import/import_texture.h"

#include "formats/bmp.h"
#include "formats/container.h"
#include "formats/dds.h"
#include "formats/paths.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/texture_service.h"
#include "import/import_raw.h"
#include "platform/file_system.h"

namespace {

// The import writes slots 0 to 9; slots 10 and 11 are never touched.
constexpr int kSlotsImported = 10;

std::string ddsPathOfImage(const std::string& imagePath) { return cutAtFirstDot(imagePath) + ".dds"; }

// The red/blue-swapped copy of an image, beside it: "xxx." before a bare name, "xxx" before the
// file name of a path with folders; a BMP for a BMP, a PNG for the others.
std::string swappedCopyPathOf(const std::string& imagePath, ImportInput input) {
  std::size_t start = fileNameStart(imagePath);
  std::string path = start == 0 ? "xxx." + imagePath : imagePath.substr(0, start) + "xxx" + imagePath.substr(start);
  return input == ImportInput::kBmp ? path : replaceLastExtension(path, ".png");
}

void swapRedBlue(Image& image) {
  for (std::size_t at = 0; at < image.rgba.size(); at += 4) std::swap(image.rgba[at], image.rgba[at + 2]);
}

// The swapped copy that -d keeps: a 24- or 32-bit BMP keeps its own layout with red and blue
// exchanged, other BMPs become 32-bit BMPs, and the other images PNGs with alpha.
KeptFile swappedCopyOf(const std::string& imagePath, ImportInput input, Bytes&& original, const Image& swapped) {
  KeptFile copy{swappedCopyPathOf(imagePath, input), {}};
  if (input == ImportInput::kBmp) {
    copy.bytes = std::move(original);
    if (swapRedBlueInBmp(copy.bytes, imagePath)) copy.bytes = encodeBmpImage(swapped);
  } else {
    copy.bytes = encodePngImage(swapped, true);
  }
  return copy;
}

bool isUncompressedDds(std::span<const std::uint8_t> file) {
  std::optional<DdsHeader> header = readDdsHeader(file);
  std::optional<DdsContent> content = header ? readDdsContent(file, *header) : std::nullopt;
  return content && content->kind == DdsContent::Kind::kRgba32;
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
  ImportInput input;
  if (isRawType(entry.type) || !keepTemporaryFiles || importInputOf(imagePath, input)) return outputs;
  // A DDS input keeps only the swapped copy, when it is an uncompressed one.
  if (input != ImportInput::kDds) outputs.push_back(ddsPathOfImage(imagePath));
  if (isSwappedType(entry.type)) outputs.push_back(swappedCopyPathOf(imagePath, input));
  return outputs;
}

Failure convertImageToDds(GraphicsDevice& graphics, const std::string& imagePath, ImportInput input, Bytes&& image,
                          const TextureEntry& entry, bool keepTemporaryFiles, Bytes& dds,
                          std::vector<KeptFile>& kept) {
  auto cannotMake = [&](HRESULT result) {
    return formatLine("Cannot make a texture of '%s': %s\n", imagePath.c_str(), textureServiceErrorText(result).c_str());
  };
  if (!graphics.device) return cannotMake(D3DERR_INVALIDCALL);
  const bool swapped = isSwappedType(entry.type);
  Bytes original = swapped && keepTemporaryFiles ? image : Bytes{};
  const LevelSlot& first = entry.levels[0];
  Image pixels;
  D3DXIMAGE_INFO info;
  HRESULT loaded = loadImageFromFileInMemory(std::move(image), first.width, first.height, pixels, &info);
  if (loaded == kErrWrongImageSize) return formatLine("wxh not resxy %d %d\n", info.Width, info.Height);
  if (loaded != D3D_OK) return cannotMake(loaded);
  if (swapped) swapRedBlue(pixels);
  const Image swappedCopy = swapped && keepTemporaryFiles ? pixels : Image{};
  HRESULT made = createTextureFromImage(graphics.device, std::move(pixels), 0, textureFormatOf(entry.type),
                                        &graphics.texture);
  if (made != D3D_OK || !graphics.texture) return cannotMake(made);
  HRESULT saved = D3DXSaveTextureToFileInMemory(dds, D3DXIFF_DDS, graphics.texture, nullptr);
  graphics.texture->Release();
  graphics.texture = nullptr;
  if (saved != D3D_OK) return cannotMake(saved);

  if (!keepTemporaryFiles) return std::nullopt;
  if (swapped) kept.push_back(swappedCopyOf(imagePath, input, std::move(original), swappedCopy));
  // A DDS's own name would be the image's.
  if (input != ImportInput::kDds) kept.push_back({ddsPathOfImage(imagePath), dds});
  return std::nullopt;
}

Failure importTexture(const TextureEntry& entry, GraphicsDevice& graphics, const std::string& containerPath,
                      const std::string& imagePath, bool keepTemporaryFiles) {
  ImportInput input;
  if (Failure failure = importInputOf(imagePath, input)) return failure;
  if (isRawType(entry.type)) return importRawTexture(containerPath, entry, imagePath, input);

  Bytes container;
  if (Failure failure = readContainerForUpdate(containerPath, container)) return failure;
  const std::span<const LevelSlot> slots = std::span(entry.levels).first(kSlotsImported);
  if (Failure failure =
          checkLevelsInContainer(entry.type, slots, slotsWritten(entry), containerPath, container.size())) {
    return failure;
  }
  Bytes file, dds;
  std::vector<KeptFile> kept;
  if (Failure failure = readWholeFile(imagePath, file)) return failure;
  std::string ddsPath = imagePath;
  if (input != ImportInput::kDds || isUncompressedDds(file)) {
    if (Failure failure =
            convertImageToDds(graphics, imagePath, input, std::move(file), entry, keepTemporaryFiles, dds, kept)) {
      return failure;
    }
    if (input != ImportInput::kDds) ddsPath = ddsPathOfImage(imagePath);
  } else {
    dds = std::move(file);
  }
  std::size_t source = kDdsPrefixSize;
  if (Failure failure = checkDdsFile(dds, entry.type, slots, ddsPath, &source)) return failure;

  // Every check is behind us: only now is anything of the user's written.
  for (const KeptFile& file : kept) {
    if (Failure failure = writeWholeFileSafely(file.path, file.bytes)) return failure;
  }
  if (Failure failure = backupFile(containerPath, container)) return failure;
  std::vector<ContainerPatch> patches;
  for (const LevelSlot& slot : slots) {
    std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    if (slot.width != 0) patches.push_back({slot.offset, std::span(dds).subspan(source, size)});
    source += size;
  }
  return patchContainer(containerPath, container, patches);
}
