/*
 * Sets up and inspects the disk state that the fuzz targets run against. The first call of
 * fuzzFolders makes the process's folders and points TMPDIR at one of them, and later calls return
 * the same pair. writeFuzzImportFiles empties both before it lays out a run, so a run starts
 * without what the last one left. A failed check, or a file that cannot be opened or written, ends
 * in fuzzFailure.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

TextureEntry fuzzEntry(const char* line) {
  TextureEntry entry;
  resetEntry(entry);
  if (parseEntryLine(entry, line) != 0) fuzzFailure(std::string("the fixed entry does not parse: ") + line);
  return entry;
}

Bytes fuzzContainer(std::size_t length) {
  Bytes container(length);
  // The cast wraps at 256: index 36 gives 255 and index 37 gives 6. As 7 is odd, 256 bytes in a
  // row all differ, so a shift by fewer than 256 bytes shows too.
  for (std::size_t i = 0; i < length; ++i) container[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return container;
}

void fuzzFailure(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  // abort runs no static destructors, so the folders of a failed run stay on disk.
  std::abort();
}

namespace {

// A new folder in the system's temporary folder, named so that two targets running at once never meet.
std::string makeFuzzRoot() {
  std::random_device random;
  for (;;) {
    const fs::path root = fs::temp_directory_path() / ("orveltax-fuzz-" + std::to_string(random()));
    // False means that the name is taken, and the loop draws another number; other failures throw.
    if (fs::create_directory(root)) return root.string();
  }
}

}  // namespace

namespace {

// The folders of the process, removed with everything in them when it exits normally.
struct OwnedFolders {
  // Declared before folders, whose initialiser reads it.
  std::string root = makeFuzzRoot();
  FuzzFolders folders{root + "/work", root + "/tmp"};
  OwnedFolders() {
    fs::create_directory(folders.work);
    fs::create_directory(folders.temporary);
    // The program's temporary files go here, where the targets can see what a run leaves.
    setenv("TMPDIR", folders.temporary.c_str(), 1);
  }
  ~OwnedFolders() {
    // The error_code form is used because a throw from a destructor would end the process.
    std::error_code error;
    fs::remove_all(root, error);
  }
};

}  // namespace

const FuzzFolders& fuzzFolders() {
  static const OwnedFolders owned;
  return owned.folders;
}

void clearFuzzFolders() {
  for (const std::string& folder : {fuzzFolders().work, fuzzFolders().temporary}) {
    for (const auto& item : fs::directory_iterator(folder)) fs::remove_all(item.path());
  }
}

void writeFuzzFile(const std::string& path, std::span<const std::uint8_t> data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!file) fuzzFailure("cannot write " + path);
}

Bytes readFuzzFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fuzzFailure("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool fuzzFileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> fuzzFolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  // directory_iterator gives names in no set order, and the targets compare with a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

FuzzImportFiles writeFuzzImportFiles(const TextureEntry& entry, std::span<const std::uint8_t> input,
                                     const std::string& inputName, std::size_t containerLength) {
  clearFuzzFolders();
  const std::string& work = fuzzFolders().work;
  FuzzImportFiles files{work + "/" + entry.fileName, work + "/" + inputName, entry.fileName + ".bak",
                        fuzzContainer(containerLength)};
  writeFuzzFile(files.containerPath, files.old);
  writeFuzzFile(files.inputPath, input);
  return files;
}
