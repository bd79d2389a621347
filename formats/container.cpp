/*
 * Loads a container into memory, checks that texture levels lie inside it, and writes changed
 * bytes back. An import calls readContainerForUpdate, then the level checks with the length of
 * what was read, then patchContainer, which relies on those checks and makes none of its own.
 */
#include "formats/container.h"

#include <algorithm>

#include "formats/whole_file.h"
#include "platform/file_system.h"

Failure readContainer(const std::string& path, Bytes& container) { return readWholeFile(path, container); }

Failure readContainerForUpdate(const std::string& path, Bytes& container) {
  FileStatus status;
  fileStatus(path, status);
  // A missing file that has a backup passes this block and ends at the "fname %s bad" line below,
  // because kMissing is not kRegular.
  if (status.kind == FileKind::kMissing) {
    FileStatus backup;
    fileStatus(backupPathOf(path), backup);
    if (backup.kind == FileKind::kMissing) return formatLine("Cannot open file '%s'\n", path.c_str());
  }
  if (status.kind == FileKind::kOther) return formatLine("'%s' is not a regular file\n", path.c_str());
  if (status.kind != FileKind::kRegular || !status.writable) return formatLine("fname %s bad\n", path.c_str());
  return readWholeFile(path, container);
}

Failure checkLevelInContainer(const std::string& containerPath, std::uint64_t containerLength, int slot,
                              std::uint32_t offset, std::uint64_t size) {
  // Subtracting after the first test avoids an overflow that offset + size could have. With a
  // length of 100 and an offset of 90, 10 bytes remain, so a size of 20 fails.
  if (offset <= containerLength && size <= containerLength - offset) return std::nullopt;
  return formatLine("Container '%s' is too short: slot %d needs %llu bytes from offset %u, the file has %llu\n",
                    containerPath.c_str(), slot, static_cast<unsigned long long>(size), offset,
                    static_cast<unsigned long long>(containerLength));
}

Failure checkLevelsInContainer(std::int32_t type, std::span<const LevelSlot> slots, unsigned slotMask,
                               const std::string& containerPath, std::uint64_t containerLength) {
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const LevelSlot& slot = slots[k];
    std::uint64_t size = levelByteSize(type, slot.width, slot.height);
    // A mask of 5 picks slots 0 and 2. The index k must stay below the bit width of unsigned for
    // the shift to be defined.
    if (!(slotMask & (1u << k)) || size == 0) continue;
    if (Failure failure = checkLevelInContainer(containerPath, containerLength, static_cast<int>(k), slot.offset, size)) {
      return failure;
    }
  }
  return std::nullopt;
}

Failure checkRawLevelSize(const LevelSlot& slot) {
  std::uint64_t size = rawLevelByteSize(slot.width, slot.height);
  if (size == 0) return formatLine("Slot 0 is %ux%u: a raw texture needs pixels\n", slot.width, slot.height);
  // At 4 bytes a pixel, 32768 x 16384 needs 2147483648 bytes, one more than INT32_MAX, and is
  // refused.
  if (size > INT32_MAX) {
    return formatLine("Slot 0 is %ux%u: its %llu bytes are more than a texture can hold\n", slot.width, slot.height,
                      static_cast<unsigned long long>(size));
  }
  return std::nullopt;
}

Failure patchContainer(const std::string& path, Bytes& container, std::span<const ContainerPatch> patches) {
  for (const ContainerPatch& patch : patches) {
    // Patches are copied in order, so a later one wins where two overlap. The copy never grows the
    // container, and the bytes in memory stay changed even when the write below fails.
    std::copy(patch.bytes.begin(), patch.bytes.end(), container.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  }
  if (std::error_code error = writeFileSafely(path, container)) {
    return formatLine("Cannot write container '%s': %s\n", path.c_str(), error.message().c_str());
  }
  return std::nullopt;
}
