/*
 * Gives tests throwaway folders, whole-file reads and writes, and small BMP and DDS inputs built
 * in memory. A ProgramUnderTest copies the built program and writes its table into one such
 * folder, then starts it through runProgram with separate working and temporary folders. File
 * helpers report failure by throwing, so a broken setup stops a test instead of feeding it wrong
 * data.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "formats/dds.h"
#include "table/entry.h"
#include "tests/process.h"

namespace fs = std::filesystem;

TempDir::TempDir() : path_(makeUniqueFolder((fs::temp_directory_path() / "orveltax-test-").string())) {}

TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave folders without rights; give them back so everything goes.
  for (auto& item : fs::recursive_directory_iterator(path_, error)) {
    // Runs before the iterator steps into the item, so a folder stripped of its rights can still
    // be entered and emptied.
    fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream in a failed state and write then does nothing, so one check
  // covers both.
  if (!file) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

Bytes readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  Bytes data = readFile(path);
  return std::string(data.begin(), data.end());
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  for (auto& item : fs::directory_iterator(path)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The caller keeps from + length within data.size(); from 4 and length 3 give bytes 4 to 6.
Bytes slice(const Bytes& data, std::size_t from, std::size_t length) {
  return Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
}

std::string lastLine(const std::string& out) {
  // The search starts before the last character, so a closing line end isn't taken for the break:
  // "a\nb\n" is searched from index 2, finds index 1 and yields "b\n".
  std::size_t start = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

TextureEntry entryOf(const std::string& line) {
  TextureEntry entry;
  resetEntry(entry);
  if (parseEntryLine(entry, line) != 0) throw std::runtime_error("not a table line: " + line);
  return entry;
}

Bytes patternBytes(std::size_t length, unsigned seed) {
  Bytes data(length);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // Equal seeds give equal bytes, whatever the platform.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

ProgramUnderTest::ProgramUnderTest(const std::string& tableText) {
  program = home.file("orveltax");
  table = home.file("orveltax.cfg");
  fs::copy_file(ORVELTAX_PROGRAM, program);
  writeText(table, tableText);
}

// The folders outlive a run, so files left in work are there for the next run of the same object.
RunResult ProgramUnderTest::run(const std::vector<std::string>& arguments, const std::string& input) const {
  return runProgram(program, arguments, work.path(), input, temporary.path());
}

Bytes makeBmpFile(std::int32_t width, std::int32_t height, int bitsPerPixel, const Bytes& pixelArray,
                  std::size_t trailingBytes) {
  std::size_t total = 54 + pixelArray.size() + trailingBytes;
  // Bytes past the pixel array keep 0xEE, which tells trailing data from zero padding.
  Bytes file(total, 0xEE);
  std::fill(file.begin(), file.begin() + 54, 0);
  std::copy(pixelArray.begin(), pixelArray.end(), file.begin() + 54);
  // Stores the low byte first, whatever the host's order: 54 in four bytes becomes 36 00 00 00 in
  // hex.
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<std::uint32_t>(total), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(width), 4);
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF.
  put(22, static_cast<std::uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, static_cast<std::uint32_t>(bitsPerPixel), 2);
  put(34, static_cast<std::uint32_t>(pixelArray.size()), 4);
  return file;
}

Bytes makeDdsFile(std::int32_t type, std::uint32_t width, std::uint32_t height, std::size_t levelBytes,
                  unsigned seed) {
  auto prefix = ddsPrefixBytes(makeDdsHeader(type, width, height, 1));
  Bytes file(prefix.begin(), prefix.end());
  // levelBytes isn't checked against width and height, so a test can ask for too few or too many.
  Bytes levels = patternBytes(levelBytes, seed);
  file.insert(file.end(), levels.begin(), levels.end());
  return file;
}
