#pragma once
// Helpers for tests: a temporary folder, small files, and runs of the built program.

#include <filesystem>
#include <string>
#include <vector>

#include "formats/bytes.h"

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Joined with the system's own separator, as the program's own path reads there; the bytes of
  // name stay as they are (a UTF-8 name passes through no code page).
  std::string file(const std::string& name) const {
    return path_ + static_cast<char>(std::filesystem::path::preferred_separator) + name;
  }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& data);
void writeText(const std::string& path, const std::string& text);
Bytes readFile(const std::string& path);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);
// Names in the folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

// length bytes of data from offset from.
Bytes slice(const Bytes& data, std::size_t from, std::size_t length);

// The last line of a program's output, line end included.
std::string lastLine(const std::string& out);

// The entry of a table line, which must parse.
struct TextureEntry;
TextureEntry entryOf(const std::string& line);

// Bytes of a given length with a recognisable pattern that varies with seed.
Bytes patternBytes(std::size_t length, unsigned seed);

struct RunResult {
  int exitCode = -1;   // the exit status, or -1 when a signal ended the process
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // standard output
  std::string err;     // standard error
};

// A copy of the program in a folder of its own, with the table file "orveltax.cfg" beside it.
struct ProgramUnderTest {
  explicit ProgramUnderTest(const std::string& tableText);
  TempDir home;       // holds the program and its table
  TempDir work;       // the working folder of each run
  TempDir temporary;  // the program's TMPDIR
  std::string program;
  std::string table;  // the table's path
  // Runs the program in the working folder with the arguments (and standard input text).
  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") const;
  std::string at(const std::string& name) const { return work.file(name); }
};

// Runs a program in a folder; standard input holds the given text.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder, const std::string& input = "", const std::string& tmpdir = "");

// An uncompressed BMP written by hand: bitsPerPixel 24 or 32 (or another count, for refusals),
// rows padded to 4 bytes, height negative for rows stored top first; pixels fill the array.
Bytes makeBmpFile(std::int32_t width, std::int32_t height, int bitsPerPixel, const Bytes& pixelArray,
                  std::size_t trailingBytes = 0);

// A DDS file of a compressed type with levelBytes bytes of level data in a pattern that varies with seed.
Bytes makeDdsFile(std::int32_t type, std::uint32_t width, std::uint32_t height, std::size_t levelBytes,
                  unsigned seed = 1);
