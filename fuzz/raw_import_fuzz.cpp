// A raw import of a BMP into fixed ARGB and RAGB containers. A refused run writes nothing: the
// container is byte for byte as it was and no backup is made. A run that succeeds puts the BMP's
// pixel array into slot 0, changes nothing else, and leaves a backup of the old container. Either
// way the BMP stays as it was and no other file is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "fuzz/fuzz_support.h"
#include "import/import_raw.h"

namespace {

constexpr std::size_t kContainerLength = 128;

void importInto(const TextureEntry& entry, const Bytes& input) {
  clearFuzzFolders();
  const std::string& work = fuzzFolders().work;
  const Bytes old = fuzzContainer(kContainerLength);
  writeFuzzFile(work + "/" + entry.fileName, old);
  writeFuzzFile(work + "/in.bmp", input);

  const Failure failure = importRawTexture(work + "/" + entry.fileName, entry, work + "/in.bmp");

  const Bytes now = readFuzzFile(work + "/" + entry.fileName);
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
    // Slot 0 holds the BMP's pixel array as it stands, RAGB pixels put back into their order.
    BmpPixels located;
    fuzzCheck(!locateBmpPixels(input, "in.bmp", located), "an imported BMP has its pixels");
    Bytes pixels(input.begin() + static_cast<std::ptrdiff_t>(located.offset),
                 input.begin() + static_cast<std::ptrdiff_t>(located.offset + size));
    if (entry.type == kTypeRagb) permuteRagb(pixels);
    fuzzCheck(std::equal(pixels.begin(), pixels.end(), now.begin() + slot.offset), "slot 0 holds the BMP's pixels");
  }
  fuzzCheck(readFuzzFile(work + "/in.bmp") == input, "the BMP stays as it was");
  const std::string backup = entry.fileName + ".bak";
  std::vector<std::string> expectedNames = {entry.fileName, "in.bmp"};
  if (!failure) {
    fuzzCheck(fuzzFileExists(work + "/" + backup), "a changed container has a backup");
    fuzzCheck(readFuzzFile(work + "/" + backup) == old, "the backup is the old container");
    expectedNames.push_back(backup);
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  fuzzCheck(fuzzFolderNames(work) == expectedNames, "a refused run writes nothing, and no other file is left");
  fuzzCheck(fuzzFolderNames(fuzzFolders().temporary).empty(), "no temporary file is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextureEntry argb = fuzzEntry(kArgbEntryLine), ragb = fuzzEntry(kRagbEntryLine);
  const Bytes input(data, data + size);
  importInto(argb, input);
  importInto(ragb, input);
  return 0;
}
