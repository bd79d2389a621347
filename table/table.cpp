#include "table/table.h"

#include <fstream>

#include "formats/paths.h"
#include "formats/whole_file.h"

namespace {

// "-find" prints a type as a number of its own.
int cfgTypeOf(std::int32_t type) {
  switch (type) {
    case kTypeDxt1Swapped: return 0;
    case kTypeDxt1: return 1;
    case kTypeDxt3: return 2;
    case kTypeDxt3Swapped: return 3;
    case kTypeDxt5: return 4;
    case kTypeRagb: return 5;
    case kTypeArgb: return 6;
  }
  return 1;
}

// "-find" labels a level by where its width would stand in this chain of halvings.
constexpr std::uint32_t kLabelWidths[] = {1024, 512, 256, 128, 64, 32, 16, 8};
constexpr int kLabelCount = 8;

}  // namespace

std::string tablePathOf(const std::string& programPath) {
  return programPath.empty() ? std::string() : replaceLastExtension(programPath, ".cfg");
}

TableLoad loadTable(TextureTable& table, const std::string& programPath) {
  return loadTableFile(table, tablePathOf(programPath));
}

TableLoad loadTableFile(TextureTable& table, const std::string& tablePath) {
  table.path = tablePath;
  if (table.path.empty()) return TableLoad::kNoPath;
  std::ifstream file(table.path, std::ios::binary);
  if (!file) return TableLoad::kUnreadable;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) appendEntry(table, line);
  }
  return TableLoad::kLoaded;
}

int appendEntry(TextureTable& table, const std::string& line) {
  TextureEntry entry;
  resetEntry(entry);
  if (parseEntryLine(entry, line) != 0) return -1;
  table.entries.push_back(std::move(entry));
  return 0;
}

std::optional<std::size_t> findEntry(const TextureTable& table, const std::string& containerPath) {
  std::string name = fileNameOf(containerPath);
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    if (table.entries[i].fileName == name) return i;
  }
  return std::nullopt;
}

Failure writeTable(const TextureTable& table) {
  if (table.path.empty()) return "Cannot write the texture table: the program's own path is unknown\n";
  std::string text;
  for (const TextureEntry& entry : table.entries) {
    std::string line = formatEntryLine(entry);
    line.pop_back();
    text += line;
    text += "\r\n";
  }
  Bytes bytes(text.begin(), text.end());
  return writeWholeFileSafely(table.path, bytes);
}

int findCommand(const TextureTable& table, const std::string& containerPath, std::ostream& out) {
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) {
    out << "cfg_type = -1;\n";
    return -1;
  }
  const TextureEntry& entry = table.entries[*index];
  out << formatLine("cfg_type = %d;\n", cfgTypeOf(entry.type));
  int first = 0;
  while (first < kLabelCount && kLabelWidths[first] != entry.levels[0].width) ++first;
  for (int k = 0; first + k < kLabelCount; ++k) {
    std::uint32_t offset = entry.levels[k].offset;
    if (offset != 0) out << formatLine("offset[%d]=%d;\n", first + k, static_cast<std::int32_t>(offset));
  }
  return 0;
}

int addCommand(TextureTable& table, const std::string& containerPath, const std::string& line, std::ostream& out) {
  TextureEntry parsed;
  resetEntry(parsed);
  if (parseEntryLine(parsed, line) != 0) {
    out << "Not a valid table line, the table is left as it was: " << line << "\n";
    return 1;
  }
  if (std::optional<std::size_t> index = findEntry(table, containerPath)) {
    table.entries[*index] = std::move(parsed);
  } else {
    table.entries.push_back(std::move(parsed));
  }
  if (Failure failure = writeTable(table)) {
    out << *failure;
    return 1;
  }
  return 0;
}
