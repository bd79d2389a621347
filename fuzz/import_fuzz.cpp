// A whole import into a fixed DXT1 container, the input written under each name an import takes:
// as a .dds, and as .bmp, .png and .tga images that the import converts, for DXT1 and for -DXT1
// (red and blue swapped), with and without -d. A refused run writes nothing: the container is
// byte for byte as it was and no backup is made. A run that succeeds changes only the entry's
// levels, after a backup of the old container, and a DDS of the entry's compression gives them as
// they stand. Every DDS that passes the check and every image of the entry's size imports. Without
// -d the user's files named like the files -d keeps stay as they were; with -d every file written
// is one the clash check was told of, and a kept DDS holds the levels imported. The input stays as
// it was and no other file is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/dds.h"
#include "formats/paths.h"
#include "fuzz/fuzz_support.h"
#include "gfx/graphics_device.h"
#include "gfx/image_files.h"
#include "import/import_texture.h"

namespace {

constexpr std::size_t kContainerLength = 512;

// What stands in a file of the user's beside the image.
const Bytes kUsersFile = {'m', 'i', 'n', 'e'};

GraphicsDevice& fuzzGraphics() {
  static GraphicsDevice graphics;
  static const bool started = graphics.create(GetDesktopWindow(), 0) == 0;
  fuzzCheck(started, "the graphics device starts");
  return graphics;
}

bool isLevelByte(const TextureEntry& entry, std::size_t at) {
  for (const LevelSlot& slot : entry.levels) {
    const std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    if (slot.width != 0 && at >= slot.offset && at - slot.offset < size) return true;
  }
  return false;
}

// The entry's levels as the container holds them, one after another.
Bytes levelsIn(const TextureEntry& entry, const Bytes& container) {
  Bytes levels;
  for (const LevelSlot& slot : entry.levels) {
    const std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    levels.insert(levels.end(), container.begin() + slot.offset, container.begin() + slot.offset + size);
  }
  return levels;
}

void importAs(const TextureEntry& entry, const Bytes& input, const std::string& inputName, bool keep) {
  GraphicsDevice& graphics = fuzzGraphics();
  const FuzzImportFiles files = writeFuzzImportFiles(entry, input, inputName, kContainerLength);
  const std::string& work = fuzzFolders().work;
  const std::string &containerPath = files.containerPath, &inputPath = files.inputPath, &backupName = files.backupName;
  const Bytes& old = files.old;
  // The files -d keeps: without -d they are the user's, and stay.
  std::vector<std::string> keptNames;
  for (const std::string& path : importOutputs(entry, containerPath, inputPath, true)) {
    if (fileNameOf(path) != backupName) keptNames.push_back(fileNameOf(path));
  }
  std::vector<std::string> names = {entry.fileName, inputName};
  if (!keep) {
    for (const std::string& name : keptNames) writeFuzzFile(work + "/" + name, kUsersFile);
    names.insert(names.end(), keptNames.begin(), keptNames.end());
  }

  const Failure failure = importTexture(entry, graphics, containerPath, inputPath, keep);

  fuzzCheck(graphics.texture == nullptr, "the texture slot is empty after the run");
  // Into this container, every DDS the check passes and every image of the entry's size imports.
  std::size_t dataOffset = 0;
  Image decoded;
  const bool passes = inputName == "in.dds" && !checkDdsFile(input, entry.type, entry.levels, inputName, &dataOffset);
  // A .dds name takes only DDS files, which may hold an image to convert.
  const bool hasDdsMagic = input.size() >= 4 && std::equal(input.begin(), input.begin() + 4, "DDS ");
  const bool takenAsImage = inputName != "in.dds" || hasDdsMagic;
  const bool decodes = takenAsImage && decodeImageFile(Bytes(input), entry.levels[0].width, entry.levels[0].height,
                                                       decoded) == ImageFileProblem::kNone;
  if (passes || decodes) fuzzCheck(!failure, "a DDS that passes the check, or an image of the entry's size, imports");
  fuzzCheck(readFuzzFile(inputPath) == input, "the input stays as it was");
  const Bytes now = readFuzzFile(containerPath);
  std::vector<std::string> left = fuzzFolderNames(work);
  if (failure) {
    fuzzCheck(now == old, "a refused import leaves the container as it was");
  } else {
    fuzzCheck(now.size() == old.size(), "an import keeps the container's length");
    for (std::size_t at = 0; at < old.size(); ++at) {
      if (!isLevelByte(entry, at)) fuzzCheck(now[at] == old[at], "an import changes only the entry's levels");
    }
    fuzzCheck(fuzzFileExists(work + "/" + backupName), "a changed container has a backup");
    fuzzCheck(readFuzzFile(work + "/" + backupName) == old, "the backup is the old container");
    names.push_back(backupName);
    // A DDS of the entry's compression gives its levels as they stand.
    std::size_t source = 0;
    if (inputName == "in.dds" && !checkDdsFile(input, entry.type, entry.levels, inputName, &source)) {
      const Bytes levels = levelsIn(entry, now);
      fuzzCheck(std::equal(levels.begin(), levels.end(), input.begin() + source), "each level holds the DDS's bytes");
    }
    // -d may leave the files it keeps, and only those.
    for (const std::string& name : keptNames) {
      if (keep && std::count(left.begin(), left.end(), name) != 0) names.push_back(name);
    }
    const std::string keptDds = cutAtFirstDot(inputName) + ".dds";
    if (keep && keptDds != inputName && fuzzFileExists(work + "/" + keptDds)) {
      const Bytes dds = readFuzzFile(work + "/" + keptDds);
      std::size_t source = kDdsPrefixSize;
      fuzzCheck(!checkDdsFile(dds, entry.type, entry.levels, keptDds, &source), "a kept DDS passes the check");
      const Bytes levels = levelsIn(entry, now);
      fuzzCheck(dds.size() - source >= levels.size() && std::equal(levels.begin(), levels.end(), dds.begin() + source),
                "a kept DDS holds the levels imported");
    }
  }
  if (!keep) {
    for (const std::string& name : keptNames) {
      fuzzCheck(readFuzzFile(work + "/" + name) == kUsersFile, "a file of the user's beside the image stays");
    }
  }
  std::sort(names.begin(), names.end());
  fuzzCheck(left == names, "a refused run writes nothing, and no other file is left");
  fuzzCheck(fuzzFolderNames(fuzzFolders().temporary).empty(), "no temporary file is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextureEntry dxt1 = fuzzEntry(kDxt1EntryLine), swapped = fuzzEntry(kSwappedDxt1EntryLine);
  const Bytes input(data, data + size);
  importAs(dxt1, input, "in.dds", false);
  importAs(dxt1, input, "in.bmp", false);
  importAs(swapped, input, "in.png", false);
  importAs(dxt1, input, "in.tga", true);
  importAs(swapped, input, "in.bmp", true);
  importAs(swapped, input, "in.dds", true);
  return 0;
}
