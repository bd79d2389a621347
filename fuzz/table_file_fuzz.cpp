// A table file: loadTableFile reads any bytes, and "-add" of a fixed line then changes only the
// line of that container's entry (or appends one), keeps every other byte, and leaves a table that
// reads back as the same entries with the one added.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "table/table.h"

namespace {

std::string textOf(const std::vector<TableLine>& lines) {
  std::string text;
  for (const TableLine& line : lines) text += line.text + line.end;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clearFuzzFolders();
  const std::string path = fuzzFolders().work + "/orveltax.cfg";
  writeFuzzFile(path, std::span(data, size));

  TextureTable table;
  fuzzCheck(loadTableFile(table, path) == TableLoad::kLoaded, "a regular file loads as a table");
  fuzzCheck(textOf(table.lines) == std::string(reinterpret_cast<const char*>(data), size),
            "the lines hold every byte of the file");
  fuzzCheck(table.entries.size() == table.entryLines.size(), "each entry has its line");

  // What the add must give: the entry's line replaced where it stands, or one line appended.
  const TextureEntry added = fuzzEntry(kDxt1EntryLine);
  std::string written = formatEntryLine(added);
  written.pop_back();
  TextureTable expected = table;
  if (std::optional<std::size_t> index = findEntry(expected, added.fileName)) {
    expected.entries[*index] = added;
    expected.lines[expected.entryLines[*index]].text = written;
  } else {
    expected.entries.push_back(added);
    if (!expected.lines.empty() && expected.lines.back().end.empty()) expected.lines.back().end = expected.lineEnd;
    expected.lines.push_back({written, expected.lineEnd});
  }

  std::ostringstream out;
  fuzzCheck(addCommand(table, added.fileName, kDxt1EntryLine, out) == 0, "the fixed line is added");
  const Bytes file = readFuzzFile(path);
  fuzzCheck(std::string(file.begin(), file.end()) == textOf(expected.lines),
            "the add changes only the entry's line and keeps every other byte");
  fuzzCheck(table.entries == expected.entries, "the table in memory holds the entry added");

  TextureTable reread;
  fuzzCheck(loadTableFile(reread, path) == TableLoad::kLoaded, "the written table loads");
  fuzzCheck(reread.entries == expected.entries,
            "the written table reads back as the old entries with the one added");
  fuzzCheck(fuzzFolderNames(fuzzFolders().work) == std::vector<std::string>{"orveltax.cfg"},
            "writing the table leaves no other file");
  return 0;
}
