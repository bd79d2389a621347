#pragma once
// Files read whole into memory, files written whole without ever leaving half a file, and the
// one-time backup of a container.

#include <span>
#include <string>

#include "formats/bytes.h"
#include "formats/failure.h"

// Reads the file at path into data. Fails with "Cannot open file '%s'\n" (missing, unreadable or
// a folder), "Out of memory.\n" or "File read error.\n".
Failure readWholeFile(const std::string& path, Bytes& data);

// Writes data to path through a temporary file in the same folder that is renamed over path only
// once every byte is written, so path is either its old self or the new data, never a part.
// Fails with "Cannot write file '%s': <cause>\n".
Failure writeWholeFileSafely(const std::string& path, std::span<const std::uint8_t> data);

// A file of the program's own in the temporary folder, removed when this goes out of scope.
struct TemporaryFile {
  std::string path;
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};

// Writes data to a new file of a unique name ending in suffix in the temporary folder (TMPDIR),
// so that no file of the user's is ever replaced.
Failure writeTemporaryFile(const std::string& suffix, std::span<const std::uint8_t> data, TemporaryFile& temporary);

// The backup name of a container: its path with ".bak" appended.
std::string backupPathOf(const std::string& containerPath);

// Copies the container to its backup name unless a file of that name exists already (whatever
// it holds). Fails with readWholeFile's lines, or "Cannot write backup '%s': <cause>\n"; then no
// backup file is left.
Failure backupFile(const std::string& containerPath);
