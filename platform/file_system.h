#pragma once
// The operating system's file calls, behind one interface; the build picks the POSIX or the Win32
// form. Paths are UTF-8 on both (Windows runs the program with a UTF-8 code page). Failures are the
// system's own error codes: the callers above turn them into the lines a run prints.

#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

// The same file, whatever path names it: device and file number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::kMissing;
  std::uint64_t size = 0;
  FileIdentity identity;
  bool writable = false;  // the file's rights let this process change it, and it is not marked read-only
};

// What the path names, links followed. A missing file is kMissing, not an error.
std::error_code fileStatus(const std::string& path, FileStatus& status);

// Reads a whole file into data. Opens it without blocking, so a FIFO or a device never holds the run
// up, and reads nothing but a regular file: status.kind says what was opened.
std::error_code readRegularFile(const std::string& path, std::vector<std::uint8_t>& data, FileStatus& status);

// Creates a new file named prefix, some unique characters and suffix; writes data and, when durable,
// flushes it to the disk before closing. path receives the name as soon as the file exists, so that a
// caller can remove it after a later failure. The file gets the usual rights for a new file.
std::error_code writeUniqueFile(const std::string& prefix, const std::string& suffix,
                                std::span<const std::uint8_t> data, bool durable, std::string& path);

// Gives path the rights and, where the system allows, the owner of the file model.
void copyRightsOf(const std::string& model, const std::string& path);

// Renames source over target in one step: target is then either its old self or source's bytes.
// The rename itself is flushed to the disk.
std::error_code replaceFile(const std::string& source, const std::string& target);

std::error_code removeFile(const std::string& path);

// The path with every link resolved: the file a write through path really changes. A path that does
// not exist yet keeps its missing part; folders are made absolute.
std::string resolvedPath(const std::string& path);

// The folder for the program's own temporary files: TMPDIR (or the system's setting) when it names a
// folder, the system's temporary folder otherwise. Ends without a separator.
std::string temporaryFolder();

// Names in a folder that begin with prefix; nothing when the folder cannot be read.
std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix);

// A seam for tests: the failAt-th write, flush or rename of the process (counted together, from 1)
// fails as if the disk had refused it; 0 fails none.
struct FileFaults {
  int failAt = 0;
  int seen = 0;
};
inline FileFaults fileFaults;

// Counts one write, flush or rename and tells whether the seam fails it.
inline bool injectedFault() { return fileFaults.failAt != 0 && ++fileFaults.seen == fileFaults.failAt; }
