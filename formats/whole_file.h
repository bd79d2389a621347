#pragma once
// Files read whole into memory, files written whole without ever leaving half a file, and the
// one-time backup of a container.

#include <span>
#include <string>
#include <system_error>

#include "formats/bytes.h"
#include "formats/failure.h"

// Reads the file at path into data. Fails with "Cannot open file '%s'\n" (missing or unreadable),
// "'%s' is not a regular file\n" (a folder, a FIFO, a device: never opened for long, never
// waited on), "Out of memory.\n" or "File read error.\n".
Failure readWholeFile(const std::string& path, Bytes& data);

// Writes data to path through a temporary file beside the file that path finally names (links
// followed), flushed to the disk and renamed over it only once complete: path is either its old self
// or the new data, never a part. An existing file keeps its rights and owner; one the user may not
// write, or marked read-only, is refused (permission denied). Leftovers of runs that were killed
// while writing the same file are removed first.
std::error_code writeFileSafely(const std::string& path, std::span<const std::uint8_t> data);

// The same, failing with "Cannot write file '%s': <cause>\n".
Failure writeWholeFileSafely(const std::string& path, std::span<const std::uint8_t> data);

// Whether two paths name one file: the same device and file number where both exist, else the same
// path once links and folders are resolved.
bool sameFile(const std::string& a, const std::string& b);

// Checks, before a run writes anything, that none of the files it will create or replace is one of
// the files it reads: "Refusing to write '%s': it is '%s', which this run reads\n" for the first that is.
Failure checkOutputsSpareInputs(std::span<const std::string> outputs, std::span<const std::string> inputs);

// A file of the program's own in the temporary folder, removed when this goes out of scope.
struct TemporaryFile {
  std::string path;
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};

// Writes data to a new file of a unique name ending in suffix in the temporary folder (TMPDIR, or
// the system's when that is unset or no folder), so that no file of the user's is ever replaced.
Failure writeTemporaryFile(const std::string& suffix, std::span<const std::uint8_t> data, TemporaryFile& temporary);

// The backup name of a container: its path with ".bak" appended.
std::string backupPathOf(const std::string& containerPath);

// Copies the container's bytes to its backup name unless a regular file of that name exists already
// (whatever it holds). Fails with "Cannot write backup '%s': <cause>\n", or when the name is taken
// by something that is not a regular file; then no backup file is left.
Failure backupFile(const std::string& containerPath, std::span<const std::uint8_t> container);
