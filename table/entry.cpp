/*
 * Converts texture entries to and from one-line text records: a file name, a type name, then
 * width, height and offset per level, ended by a full stop. Parsing splits the line at its commas,
 * maps the type through a table shared with formatting, reads the numbers and recounts the levels.
 * Formatting writes the same layout, so a parsed line can be written out again. Callers should
 * reset an entry before parsing into it, since slots the line doesn't mention keep their old
 * values.
 */
#include "table/entry.h"

#include <cctype>
#include <cinttypes>

#include "formats/failure.h"

namespace {

struct TypeNameRow {
  std::int32_t type;
  const char* name;
};

constexpr TypeNameRow kTypeNames[] = {
    {kTypeDxt1Swapped, "-DXT1"}, {kTypeDxt1, "DXT1"}, {kTypeDxt3, "DXT3"}, {kTypeDxt3Swapped, "-DXT3"},
    {kTypeDxt5, "DXT5"},         {kTypeArgb, "ARGB"}, {kTypeRagb, "RAGB"},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base used here, so a non-digit ends the number.
  return 99;
}

// A number field read the way C's strtoul reads a 32-bit unsigned long.
std::uint32_t parseNumber(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size() && std::isspace(static_cast<unsigned char>(field[at]))) ++at;
  bool negative = false;
  if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
  int base = 10;
  if (at < field.size() && field[at] == '0') {
    // The prefix counts only when a hex digit follows; "0x" alone is read as octal 0 and stops at
    // the x.
    if (at + 2 < field.size() && (field[at + 1] == 'x' || field[at + 1] == 'X') && digitValue(field[at + 2]) < 16) {
      base = 16;
      at += 2;
    } else {
      base = 8;
    }
  }
  std::uint64_t value = 0;
  bool tooLarge = false;
  for (; at < field.size() && digitValue(field[at]) < base; ++at) {
    value = value * base + digitValue(field[at]);
    // Clamping keeps the next multiplication within 64 bits however long the field is.
    if (value > UINT32_MAX) tooLarge = true, value = UINT32_MAX;
  }
  // Overflow wins over the sign: "-4294967296" gives 4294967295, while "-1" wraps to that same
  // value below.
  if (tooLarge) return UINT32_MAX;
  std::uint32_t result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

const char* typeName(std::int32_t type) {
  for (const TypeNameRow& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  return "DXT1";
}

std::int32_t parseTypeName(std::string_view name) {
  for (const TypeNameRow& row : kTypeNames) {
    if (equalsIgnoringCase(name, row.name)) return row.type;
  }
  return kTypeDxt1;
}

void resetEntry(TextureEntry& entry) {
  entry.type = kTypeDxt1;
  entry.levels.fill(LevelSlot{});
}

void countLevels(TextureEntry& entry) {
  // Counts used slots, not the position of the last one: an empty slot between two used ones is
  // skipped.
  entry.levelCount = 0;
  for (const LevelSlot& slot : entry.levels) {
    if (slot.width != 0) ++entry.levelCount;
  }
}

// Returns 0, or -1 with the fields read so far already stored in the entry.
int parseEntryLine(TextureEntry& entry, std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return -1;
  // Each field runs up to the next occurrence of `end`; npos when there is none.
  auto fieldUpTo = [&](char end, std::string_view& field) {
    std::size_t stop = line.find(end, at);
    if (stop == std::string_view::npos) return false;
    field = line.substr(at, stop - at);
    at = stop + 1;
    return true;
  };
  std::string_view name, type;
  if (!fieldUpTo(',', name) || !fieldUpTo(',', type)) return -1;
  entry.fileName = std::string(name);
  entry.type = parseTypeName(type);
  for (int slot = 0;; ++slot) {
    std::string_view width, height, offset;
    if (!fieldUpTo(',', width) || !fieldUpTo(',', height)) return -1;
    // A failed search leaves the position alone, so the full stop is sought from the same offset
    // field. A comma in text after the full stop would therefore be taken for another level's.
    bool last = !fieldUpTo(',', offset);
    if (last && !fieldUpTo('.', offset)) return -1;
    if (slot >= kLevelSlotCount) return -1;
    entry.levels[slot] = {parseNumber(width), parseNumber(height), parseNumber(offset)};
    if (last) break;
  }
  countLevels(entry);
  return 0;
}

std::string formatEntryLine(const TextureEntry& entry) {
  // Values from 2^31 up print as negatives, which parseNumber wraps back: 4294967295 is written as
  // -1.
  auto signedValue = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
  const LevelSlot& first = entry.levels[0];
  std::string line = entry.fileName + formatLine(",%s,%d,%d,%d", typeName(entry.type), signedValue(first.width),
                                                 signedValue(first.height), signedValue(first.offset));
  // Every slot keeps its place, an empty one in the middle included, so that the line reads back
  // as this very entry; only the all-zero slots after the last used one are left out.
  int written = 1;
  // With slots 0 and 2 used, this ends at 3 and slot 1 is written as 0,0,0.
  for (int k = 1; k < kLevelSlotCount; ++k) {
    const LevelSlot& slot = entry.levels[k];
    if (slot.width != 0 || slot.height != 0 || slot.offset != 0) written = k + 1;
  }
  for (int k = 1; k < written; ++k) {
    const LevelSlot& slot = entry.levels[k];
    line += formatLine(",%d,%d,%d", signedValue(slot.width), signedValue(slot.height), signedValue(slot.offset));
  }
  return line + ".\n";
}
