// A DDS for an import: readDdsHeader, readDdsContent and readDdsLevels never read past the file,
// and a file that checkDdsFile passes for an entry holds every level the import then copies from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/dds.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads every byte of a span, so that AddressSanitizer sees a span that runs past the file.
unsigned touch(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t byte : bytes) sum += byte;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of its own, so that a read past the end lands outside the buffer.
  const Bytes file(data, data + size);
  static const TextureEntry entries[] = {fuzzEntry(kDxt1EntryLine), fuzzEntry(kDxt5EntryLine),
                                         fuzzEntry(kDxt3GapEntryLine)};
  volatile unsigned sink = 0;

  if (std::optional<DdsHeader> header = readDdsHeader(file)) {
    fuzzCheck(file.size() >= kDdsPrefixSize, "a header is read only from a file that holds one");
    if (std::optional<DdsContent> content = readDdsContent(file, *header)) {
      fuzzCheck(content->dataOffset >= kDdsPrefixSize && content->dataOffset <= file.size(),
                "the level data begins after the headers, inside the file");
      // The texture service asks for at most a full chain; more levels than the file holds give nothing.
      if (std::optional<std::vector<DdsLevel>> levels =
              readDdsLevels(file, *header, content->fourCC, content->dataOffset, 16)) {
        std::uint64_t at = content->dataOffset;
        for (const DdsLevel& level : *levels) {
          fuzzCheck(level.blocks.data() == file.data() + at, "the levels follow one another");
          fuzzCheck(level.blocks.size() == ddsLevelBytes(content->fourCC, level.width, level.height),
                    "a level holds its blocks");
          sink = sink + touch(level.blocks);
          at += level.blocks.size();
        }
        fuzzCheck(at <= file.size(), "the levels lie in the file");
      }
    }
  }

  for (const TextureEntry& entry : entries) {
    const std::span<const LevelSlot> slots(entry.levels);
    std::size_t dataOffset = 0;
    if (checkDdsFile(file, entry.type, slots, "in.dds", &dataOffset)) continue;
    fuzzCheck(dataOffset >= kDdsPrefixSize, "the levels of a passed DDS begin after its headers");
    // The import's walk: each slot's level taken after the one before, from the first level.
    std::uint64_t source = dataOffset;
    for (const LevelSlot& slot : slots) {
      const std::uint64_t bytes = levelByteSize(entry.type, slot.width, slot.height);
      fuzzCheck(source <= file.size() && bytes <= file.size() - source, "a passed DDS holds every level taken");
      sink = sink + touch(std::span(file).subspan(source, bytes));
      source += bytes;
    }
  }
  return 0;
}
