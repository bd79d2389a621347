#pragma once
// Checks that a level's bytes lie inside a container, made before anything is read or written
// there, so that no level is cut short or lengthens a game file.

#include <cstdint>
#include <string>

#include "formats/failure.h"
#include "table/entry.h"

// A level of size bytes at offset in a container of containerLength bytes.
Failure checkLevelInContainer(const std::string& containerPath, std::uint64_t containerLength, int slot,
                              std::uint32_t offset, std::uint64_t size);

// The same for the compressed levels of the slots whose bit is set in slots (bit k for slot k);
// levels of no bytes are not looked at.
Failure checkLevelsInContainer(const TextureEntry& entry, const std::string& containerPath,
                               std::uint64_t containerLength, unsigned slots);

// A raw slot must have pixels, and its 4 x width x height bytes must fit a 32-bit size.
Failure checkRawLevelSize(const LevelSlot& slot);
