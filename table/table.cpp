#include "table/table.h"

#include <cctype>
#include <string_view>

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

// Splits the file's text into lines at each "\n"; a "\r" just before it belongs to the line end.
void splitLines(std::string_view text, TextureTable& table) {
  bool endSeen = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find('\n', at);
    if (stop == std::string_view::npos) {
      table.lines.push_back({std::string(text.substr(at)), ""});
      break;
    }
    std::size_t textStop = stop > at && text[stop - 1] == '\r' ? stop - 1 : stop;
    TableLine line{std::string(text.substr(at, textStop - at)),
                   std::string(text.substr(textStop, stop + 1 - textStop))};
    if (!endSeen) {
      table.lineEnd = line.end;
      endSeen = true;
    }
    table.lines.push_back(std::move(line));
    at = stop + 1;
  }
}

// Adds a line at the end, with the file's line end; a last line that had none is given one first.
void appendLine(TextureTable& table, std::string text) {
  if (!table.lines.empty() && table.lines.back().end.empty()) table.lines.back().end = table.lineEnd;
  table.lines.push_back({std::move(text), table.lineEnd});
}

bool isBlank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Names the lines that are neither entries nor blank (a comment, a typo), so that a typo is found.
void reportKeptLines(const TextureTable& table, std::ostream& out) {
  std::vector<bool> isEntry(table.lines.size(), false);
  for (std::size_t index : table.entryLines) isEntry[index] = true;
  std::string numbers;
  std::size_t count = 0;
  for (std::size_t i = 0; i < table.lines.size(); ++i) {
    if (isEntry[i] || isBlank(table.lines[i].text)) continue;
    numbers += (count++ == 0 ? "" : ", ") + std::to_string(i + 1);
  }
  if (count == 1) out << "1 line of the table is not an entry and was kept as it is: " << numbers << "\n";
  if (count > 1) out << count << " lines of the table are not entries and were kept as they are: " << numbers << "\n";
}

}  // namespace

std::string tablePathOf(const std::string& programPath) {
  return programPath.empty() ? std::string() : replaceLastExtension(programPath, ".cfg");
}

TableLoad loadTable(TextureTable& table, const std::string& programPath) {
  return loadTableFile(table, tablePathOf(programPath));
}

TableLoad loadTableFile(TextureTable& table, const std::string& tablePath) {
  table = TextureTable{};
  table.path = tablePath;
  if (table.path.empty()) return TableLoad::kNoPath;
  Bytes bytes;
  if (readWholeFile(table.path, bytes)) return TableLoad::kUnreadable;
  splitLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), table);
  for (std::size_t i = 0; i < table.lines.size(); ++i) {
    std::string_view text = table.lines[i].text;
    // A last line without "\n" may still end in "\r", which is no part of the entry.
    if (table.lines[i].end.empty() && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    TextureEntry entry;
    resetEntry(entry);
    if (parseEntryLine(entry, text) != 0) continue;
    table.entries.push_back(std::move(entry));
    table.entryLines.push_back(i);
  }
  return TableLoad::kLoaded;
}

int appendEntry(TextureTable& table, const std::string& line) {
  TextureEntry entry;
  resetEntry(entry);
  if (parseEntryLine(entry, line) != 0) return -1;
  table.entries.push_back(std::move(entry));
  table.entryLines.push_back(table.lines.size());
  appendLine(table, line);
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
  Bytes bytes;
  for (const TableLine& line : table.lines) {
    bytes.insert(bytes.end(), line.text.begin(), line.text.end());
    bytes.insert(bytes.end(), line.end.begin(), line.end.end());
  }
  if (std::error_code error = writeFileSafely(table.path, bytes)) {
    return formatLine("Cannot write table '%s': %s\n", table.path.c_str(), error.message().c_str());
  }
  return std::nullopt;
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
  std::string written = formatEntryLine(parsed);
  written.pop_back();
  // A line end inside the name would split the entry in two when the table is read again.
  if (written.find('\n') != std::string::npos) {
    out << "Not a valid table line, the table is left as it was: a line end in the name\n";
    return 1;
  }
  // The table changes only once the file holds the change.
  TextureTable updated = table;
  if (std::optional<std::size_t> index = findEntry(updated, containerPath)) {
    updated.entries[*index] = std::move(parsed);
    updated.lines[updated.entryLines[*index]].text = std::move(written);
  } else {
    updated.entries.push_back(std::move(parsed));
    updated.entryLines.push_back(updated.lines.size());
    appendLine(updated, std::move(written));
  }
  if (Failure failure = writeTable(updated)) {
    out << *failure;
    return 1;
  }
  table = std::move(updated);
  reportKeptLines(table, out);
  return 0;
}
