#pragma once
// The texture table: every container the user has described, loaded from the text file beside
// the program (one entry line each, see entry.h), and the "-find" and "-add" commands.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/failure.h"
#include "table/entry.h"

// One line of the table file as it was read, so that "-add" can write it back unchanged.
struct TableLine {
  std::string text;  // the bytes before the line end
  std::string end;   // "\r\n", "\n", or "" for a last line without one
};

struct TextureTable {
  std::vector<TextureEntry> entries;     // in the order of the lines they came from
  std::vector<std::size_t> entryLines;   // the index in lines of each entry's line
  std::vector<TableLine> lines;          // every line of the file, entries or not
  std::string lineEnd = "\r\n";          // the file's first line end, which new lines take
  std::string path;                      // the table file; "" when the program's path is unknown
};

// The table file of a program: its file name's extension replaced by ".cfg", or ".cfg" appended.
std::string tablePathOf(const std::string& programPath);

enum class TableLoad { kLoaded, kNoPath, kUnreadable };

// Fills the table from the file beside the program. Lines that do not parse give no entry but are
// kept with the others; a line may end in "\n" or "\r\n". kNoPath leaves the table empty;
// kUnreadable means the file could not be read, or is a folder ("Bad file %s\n" is the caller's
// to print).
TableLoad loadTable(TextureTable& table, const std::string& programPath);

// The same from a table file named directly.
TableLoad loadTableFile(TextureTable& table, const std::string& tablePath);

// Adds the entry of one line, and the line, at the end: 0, or -1 when the line does not parse
// (table unchanged).
int appendEntry(TextureTable& table, const std::string& line);

// Index of the first entry named like the container path's file name (byte for byte).
std::optional<std::size_t> findEntry(const TextureTable& table, const std::string& containerPath);

// Writes every line back to the table file as it stands, replacing the file only once the new one
// is complete.
Failure writeTable(const TextureTable& table);

// "-find": prints the entry as "cfg_type = %d;" and "offset[%d]=%d;" lines: 0, or -1 when the
// container has no entry (after printing "cfg_type = -1;").
int findCommand(const TextureTable& table, const std::string& containerPath, std::ostream& out);

// "-add": writes the line's entry, in its written form, over the line of the container's first
// entry, or appends it with the file's line end; every other line stays byte for byte: 0. Lines
// that are neither entries nor blank are then counted and numbered in one line. A line that does
// not parse is named in one line and changes nothing: 1. A table file that cannot be written is
// named in one line and keeps its old contents: 1.
int addCommand(TextureTable& table, const std::string& containerPath, const std::string& line, std::ostream& out);
