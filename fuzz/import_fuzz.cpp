// A whole import into a fixed DXT1 container, three times: the input written as a .dds file, and
// as a .bmp file that the import converts, for DXT1 and for -DXT1, whose conversion swaps red and
// blue in a copy first. A refused run writes nothing: the container is
// byte for byte as it was and no backup is made. A run that succeeds changes only the entry's
// levels, after a backup of the old container. Either way the input and the user's files named
// like the conversion's intermediates stay as they were, and no other file is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/dds.h"
#include "fuzz/fuzz_support.h"
#include "gfx/graphics_device.h"
#include "import/import_texture.h"

namespace {

constexpr std::size_t kContainerLength = 512;

// Files of the user's beside the image, named as the DDS and the swapped copy that -d keeps.
const Bytes kBystander = {'m', 'i', 'n', 'e'};
const char* const kBystanderNames[] = {"in.dds", "xxxin.bmp"};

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

void importInto(const TextureEntry& entry, const Bytes& input, bool asDds) {
  GraphicsDevice& graphics = fuzzGraphics();
  clearFuzzFolders();
  const std::string& work = fuzzFolders().work;
  const std::string inputName = asDds ? "in.dds" : "in.bmp";
  const std::string backupName = entry.fileName + ".bak";
  std::vector<std::string> expectedNames = {entry.fileName, inputName};
  const Bytes old = fuzzContainer(kContainerLength);
  writeFuzzFile(work + "/" + entry.fileName, old);
  writeFuzzFile(work + "/" + inputName, input);
  if (!asDds) {
    for (const char* name : kBystanderNames) {
      writeFuzzFile(work + "/" + name, kBystander);
      expectedNames.push_back(name);
    }
  }

  const Failure failure = importTexture(entry, graphics, work + "/" + entry.fileName, work + "/" + inputName, false);

  fuzzCheck(graphics.texture == nullptr, "the texture slot is empty after the run");
  const Bytes now = readFuzzFile(work + "/" + entry.fileName);
  if (failure) {
    fuzzCheck(now == old, "a refused import leaves the container as it was");
  } else {
    fuzzCheck(now.size() == old.size(), "an import keeps the container's length");
    for (std::size_t at = 0; at < old.size(); ++at) {
      if (!isLevelByte(entry, at)) fuzzCheck(now[at] == old[at], "an import changes only the entry's levels");
    }
    if (asDds) {
      std::uint64_t source = kDdsPrefixSize;
      for (const LevelSlot& slot : entry.levels) {
        const std::uint64_t bytes = levelByteSize(entry.type, slot.width, slot.height);
        for (std::uint64_t i = 0; i < bytes; ++i) {
          fuzzCheck(now[slot.offset + i] == input[source + i], "each level holds the DDS's bytes");
        }
        source += bytes;
      }
    }
    fuzzCheck(fuzzFileExists(work + "/" + backupName), "a changed container has a backup");
    fuzzCheck(readFuzzFile(work + "/" + backupName) == old, "the backup is the old container");
    expectedNames.push_back(backupName);
  }
  fuzzCheck(readFuzzFile(work + "/" + inputName) == input, "the input stays as it was");
  if (!asDds) {
    for (const char* name : kBystanderNames) {
      fuzzCheck(readFuzzFile(work + "/" + name) == kBystander, "a file of the user's beside the image stays");
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  fuzzCheck(fuzzFolderNames(work) == expectedNames, "a refused run writes nothing, and no other file is left");
  fuzzCheck(fuzzFolderNames(fuzzFolders().temporary).empty(), "no temporary file is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextureEntry dxt1 = fuzzEntry(kDxt1EntryLine), swapped = fuzzEntry(kSwappedDxt1EntryLine);
  const Bytes input(data, data + size);
  importInto(dxt1, input, true);
  importInto(dxt1, input, false);
  importInto(swapped, input, false);
  return 0;
}
