/*
 * Tests sizes and offsets from a texture's slots before they are used, and turns the first misfit
 * into a printable line. checkLevelsInContainer works out each chosen slot's compressed size and
 * leaves the comparison to checkLevelInContainer.
 */
#include "formats/level_bounds.h"

#include "formats/texture_type.h"

Failure checkLevelInContainer(const std::string& containerPath, std::uint64_t containerLength, int slot,
                              std::uint32_t offset, std::uint64_t size) {
  // The offset is tested first so that the subtraction cannot wrap below zero, and no sum is
  // formed that could overflow. With length 100, offset 90 and size 20, only 10 bytes remain and
  // the level is refused.
  if (offset <= containerLength && size <= containerLength - offset) return std::nullopt;
  return formatLine("Container '%s' is too short: slot %d needs %llu bytes from offset %u, the file has %llu\n",
                    containerPath.c_str(), slot, static_cast<unsigned long long>(size), offset,
                    static_cast<unsigned long long>(containerLength));
}

Failure checkLevelsInContainer(const TextureEntry& entry, const std::string& containerPath,
                               std::uint64_t containerLength, unsigned slots) {
  for (int k = 0; k < kLevelSlotCount; ++k) {
    const LevelSlot& slot = entry.levels[k];
    std::uint64_t size = levelByteSize(entry.type, slot.width, slot.height);
    if (!(slots & (1u << k)) || size == 0) continue;
    if (Failure failure = checkLevelInContainer(containerPath, containerLength, k, slot.offset, size)) return failure;
  }
  return std::nullopt;
}

Failure checkRawLevelSize(const LevelSlot& slot) {
  std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  if (size == 0) return formatLine("Slot 0 is %ux%u: a raw texture needs pixels\n", slot.width, slot.height);
  // The limit is 2147483647 bytes: a slot of 32768x16384 needs 2147483648 and is refused.
  if (size > INT32_MAX) {
    return formatLine("Slot 0 is %ux%u: its %llu bytes are more than a texture can hold\n", slot.width, slot.height,
                      static_cast<unsigned long long>(size));
  }
  return std::nullopt;
}
