/*
 * Opens an existing file for reading and writing in place, writes bytes at chosen offsets and
 * closes it. Failures come back as one formatted line, success as an empty optional. writeAt sets
 * the position and hands over to writeHere, which carries on from wherever the position stands.
 * Writes are buffered and may fail only when flushed, so they count as done only after
 * closeContainer has succeeded.
 */
#include "import/container_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

Failure openContainerForUpdate(const std::string& path, ContainerFile& container) {
  container.path = path;
  container.file.reset(std::fopen(path.c_str(), "r+b"));
  struct stat status {};
  // A path that opens but is not a regular file is refused as well, and the handle is closed at
  // once.
  if (!container.file || fstat(fileno(container.file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    container.file.reset();
    return formatLine("fname %s bad\n", path.c_str());
  }
  container.length = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

bool seekTo(ContainerFile& container, std::uint64_t offset) {
  return fseeko(container.file.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

Failure writeHere(ContainerFile& container, std::span<const std::uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), container.file.get()) == bytes.size()) return std::nullopt;
  return formatLine("Cannot write container '%s': %s\n", container.path.c_str(), std::strerror(errno));
}

Failure writeAt(ContainerFile& container, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!seekTo(container, offset)) {
    return formatLine("Cannot move to offset %llu of container '%s': %s\n", static_cast<unsigned long long>(offset),
                      container.path.c_str(), std::strerror(errno));
  }
  return writeHere(container, bytes);
}

Failure closeContainer(ContainerFile& container) {
  // Ownership is given up before closing, because fclose ends the stream even when it fails and
  // the deleter must not close it again.
  if (std::fclose(container.file.release()) != 0) {
    return formatLine("Cannot write container '%s': %s\n", container.path.c_str(), std::strerror(errno));
  }
  return std::nullopt;
}
