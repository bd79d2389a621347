#pragma once
// What the fuzz targets share: the fixed entries and containers they run against, a folder of
// their own, and a check that stops the run at once when a promise is broken.

#include <span>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "table/entry.h"

// The entries the targets import into and check against; the seed maker writes files that fit them.
inline constexpr char kDxt1EntryLine[] = "f.igb,DXT1,16,16,64,8,8,300,4,4,400.";
inline constexpr char kSwappedDxt1EntryLine[] = "f.igb,-DXT1,16,16,64,8,8,300,4,4,400.";
inline constexpr char kDxt5EntryLine[] = "f.igb,DXT5,8,8,16,4,4,96,2,2,112,1,1,128.";
inline constexpr char kDxt3GapEntryLine[] = "f.igb,DXT3,8,8,0,0,0,0,2,2,64.";  // an empty slot between two levels
inline constexpr char kArgbEntryLine[] = "r.igb,ARGB,4,4,32.";
inline constexpr char kRagbEntryLine[] = "r.igb,RAGB,4,4,32.";

// The entry of a line that must parse.
TextureEntry fuzzEntry(const char* line);

// A container of length bytes with a pattern in every byte, so that any change shows.
Bytes fuzzContainer(std::size_t length);

// Prints what was broken and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzzFailure(const std::string& what);
inline void fuzzCheck(bool holds, const char* what) {
  if (!holds) fuzzFailure(what);
}

// A fresh folder of the process's own, with a folder "work" for the user's files and a folder
// "tmp" that TMPDIR names, so that every file a run leaves can be seen. Made once, emptied by
// clearFuzzFolders.
struct FuzzFolders {
  std::string work;
  std::string temporary;
};
const FuzzFolders& fuzzFolders();
void clearFuzzFolders();

void writeFuzzFile(const std::string& path, std::span<const std::uint8_t> data);
Bytes readFuzzFile(const std::string& path);
bool fuzzFileExists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> fuzzFolderNames(const std::string& folder);

// An import's files, made afresh in the emptied work folder: the container, fuzzContainer's bytes
// of the given length under the entry's file name, and the input under its name.
struct FuzzImportFiles {
  std::string containerPath;
  std::string inputPath;
  std::string backupName;  // the backup an import makes, beside the container
  Bytes old;               // the container as written
};
FuzzImportFiles writeFuzzImportFiles(const TextureEntry& entry, std::span<const std::uint8_t> input,
                                     const std::string& inputName, std::size_t containerLength);
