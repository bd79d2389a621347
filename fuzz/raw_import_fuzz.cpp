// A raw import into fixed ARGB and RAGB containers, of the input written as a .bmp, a .png and a
// .tga image. A refused run writes nothing: the container is byte for byte as it was and no backup
// is made. A run that succeeds changes only slot 0, after a backup of the old container: a BMP it
// takes is a 32-bit one with a 40-byte or larger information header, uncompressed or with the
// standard bit fields, and slot 0 holds its pixel array; from a PNG or TGA slot 0 holds the pixel
// array a 32-bit BMP of its pixels would, and every such image of the slot's size imports. RAGB
// pixels are put back into their order. The input stays as it was and no other file is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "fuzz/fuzz_support.h"
#include "gfx/image_files.h"
#include "import/import_raw.h"

namespace {

constexpr std::size_t kContainerLength = 128;
constexpr std::uint32_t kBmpBitFields = 3;
constexpr std::uint32_t kRedMask = 0x00FF0000, kGreenMask = 0x0000FF00, kBlueMask = 0x000000FF;

// The pixel array the raw import must write for an input it took.
Bytes expectedPixels(const Bytes& input, ImportInput kind, const LevelSlot& slot) {
  const std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  if (kind != ImportInput::kBmp) {
    Image image;
    fuzzCheck(decodeImageFile(Bytes(input), slot.width, slot.height, image) == ImageFileProblem::kNone,
              "an imported image decodes at the slot's size");
    const Bytes bmp = encodeBmpImage(image);
    return Bytes(bmp.begin() + kBmpHeaderSize, bmp.begin() + static_cast<std::ptrdiff_t>(kBmpHeaderSize + size));
  }
  fuzzCheck(input.size() >= kBmpHeaderSize, "an imported BMP has its whole header");
  fuzzCheck(readU32(input, 14) >= 40, "an imported BMP has an information header of 40 bytes or more");
  fuzzCheck(readU16(input, 28) == 32, "an imported BMP has 32 bits a pixel");
  const std::uint32_t compression = readU32(input, 30);
  fuzzCheck(compression == 0 || compression == kBmpBitFields, "an imported BMP is uncompressed or has bit fields");
  if (compression == kBmpBitFields) {
    fuzzCheck(input.size() >= 66 && readU32(input, 54) == kRedMask && readU32(input, 58) == kGreenMask &&
                  readU32(input, 62) == kBlueMask,
              "an imported BMP's bit fields are the standard masks");
  }
  BmpPixels located;
  fuzzCheck(!locateBmpPixels(input, "in.bmp", located), "an imported BMP has its pixels");
  return Bytes(input.begin() + static_cast<std::ptrdiff_t>(located.offset),
               input.begin() + static_cast<std::ptrdiff_t>(located.offset + size));
}

void importAs(const TextureEntry& entry, const Bytes& input, const std::string& inputName, ImportInput kind) {
  const FuzzImportFiles files = writeFuzzImportFiles(entry, input, inputName, kContainerLength);
  const std::string& work = fuzzFolders().work;
  const std::string &containerPath = files.containerPath, &inputPath = files.inputPath, &backupName = files.backupName;
  const Bytes& old = files.old;

  const Failure failure = importRawTexture(containerPath, entry, inputPath, kind);

  // Into this container, every PNG or TGA image of the slot's size imports.
  Image decoded;
  if (kind != ImportInput::kBmp &&
      decodeImageFile(Bytes(input), entry.levels[0].width, entry.levels[0].height, decoded) == ImageFileProblem::kNone) {
    fuzzCheck(!failure, "a PNG or TGA image of the slot's size imports");
  }
  const Bytes now = readFuzzFile(containerPath);
  std::vector<std::string> names = {entry.fileName, inputName};
  if (failure) {
    fuzzCheck(now == old, "a refused import leaves the container as it was");
  } else {
    const LevelSlot& slot = entry.levels[0];
    const std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
    fuzzCheck(now.size() == old.size(), "an import keeps the container's length");
    for (std::size_t at = 0; at < old.size(); ++at) {
      if (at < slot.offset || at - slot.offset >= size) {
        fuzzCheck(now[at] == old[at], "an import changes only slot 0's pixels");
      }
    }
    Bytes pixels = expectedPixels(input, kind, slot);
    if (entry.type == kTypeRagb) permuteRagb(pixels);
    fuzzCheck(std::equal(pixels.begin(), pixels.end(), now.begin() + slot.offset), "slot 0 holds the image's pixels");
    fuzzCheck(fuzzFileExists(work + "/" + backupName), "a changed container has a backup");
    fuzzCheck(readFuzzFile(work + "/" + backupName) == old, "the backup is the old container");
    names.push_back(backupName);
  }
  fuzzCheck(readFuzzFile(inputPath) == input, "the input stays as it was");
  std::sort(names.begin(), names.end());
  fuzzCheck(fuzzFolderNames(work) == names, "a refused run writes nothing, and no other file is left");
  fuzzCheck(fuzzFolderNames(fuzzFolders().temporary).empty(), "no temporary file is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextureEntry argb = fuzzEntry(kArgbEntryLine), ragb = fuzzEntry(kRagbEntryLine);
  const Bytes input(data, data + size);
  importAs(argb, input, "in.bmp", ImportInput::kBmp);
  importAs(ragb, input, "in.bmp", ImportInput::kBmp);
  importAs(argb, input, "in.png", ImportInput::kPng);
  importAs(ragb, input, "in.tga", ImportInput::kTga);
  return 0;
}
