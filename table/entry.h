#pragma once
// One texture of one container, as the texture table lists it, and its one-line text form:
//   name,TYPE,width,height,offset[,width,height,offset]... .
// Numbers take C prefixes (0x hex, 0 octal), a minus sign negates modulo 2^32, and a value past
// 32 bits reads 4294967295. Anything after the final full stop is ignored unless it holds a comma.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/texture_type.h"

struct TextureEntry {
  std::string fileName;  // the container's file name, without folders
  std::int32_t type = kTypeDxt1;
  std::array<LevelSlot, kLevelSlotCount> levels{};  // slot 0 is the largest level
  std::int32_t levelCount = 0;  // slots whose width is not 0
  bool operator==(const TextureEntry&) const = default;
};

// The written name of a type: "DXT1", "-DXT1", "DXT3", "-DXT3", "DXT5", "ARGB" or "RAGB".
const char* typeName(std::int32_t type);

// The type of a name, compared whole and in any case; every unknown name gives DXT1.
std::int32_t parseTypeName(std::string_view name);

// Type 1 and all slots zero; the file name and level count stay.
void resetEntry(TextureEntry& entry);

// Sets levelCount to the number of slots with a non-zero width.
void countLevels(TextureEntry& entry);

// Reads one line into a reset entry: 0 when the line is valid, -1 when it is not (no comma, no
// type, a triple cut short, more triples than slots). Prints nothing.
int parseEntryLine(TextureEntry& entry, std::string_view line);

// The entry's line, line end included: slot 0 always, then every slot up to the last one that is
// not all zero, numbers as signed 32-bit decimals. parseEntryLine reads it back as the same entry.
std::string formatEntryLine(const TextureEntry& entry);
