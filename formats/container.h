#pragma once
// A game container: read whole, its levels checked against its length, and patched. It is never
// parsed; a table entry says where each level lies. A patched container replaces the old one in
// one step, so a run that stops at any moment leaves the old container or the new, never a mix.

#include <cstdint>
#include <span>
#include <string>

#include "formats/bytes.h"
#include "formats/failure.h"
#include "formats/texture_type.h"

// Reads a container that an export reads: readWholeFile's lines.
Failure readContainer(const std::string& path, Bytes& container);

// Reads a container that an import will change: "fname %s bad\n" when it is a folder or may not
// be written, or is missing while its backup exists; "Cannot open file '%s'\n" when it is missing
// with no backup; "'%s' is not a regular file\n" for a FIFO or a device, which is never opened.
Failure readContainerForUpdate(const std::string& path, Bytes& container);

// A level of size bytes at offset in a container of containerLength bytes.
Failure checkLevelInContainer(const std::string& containerPath, std::uint64_t containerLength, int slot,
                              std::uint32_t offset, std::uint64_t size);

// The same for the compressed levels of the slots whose bit is set in slotMask (bit k for slot k);
// levels of no bytes are not looked at.
Failure checkLevelsInContainer(std::int32_t type, std::span<const LevelSlot> slots, unsigned slotMask,
                               const std::string& containerPath, std::uint64_t containerLength);

// A raw slot must have pixels, and its 4 x width x height bytes must fit a 32-bit size.
Failure checkRawLevelSize(const LevelSlot& slot);

// Bytes that go to one offset of a container.
struct ContainerPatch {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// Writes each patch into the container's bytes (read by readContainerForUpdate, every patch
// checked against their length) and replaces the container at path with them. Fails with
// "Cannot write container '%s': <cause>\n"; the container is then as it was.
Failure patchContainer(const std::string& path, Bytes& container, std::span<const ContainerPatch> patches);
