#include "import/container_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

Failure openContainerForUpdate(const std::string& path, ContainerFile& container) {
  container.path = path;
  container.file.reset(std::fopen(path.c_str(), "r+b"));
  struct stat status {};
  if (!container.file || fstat(fileno(container.file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    container.file.reset();
    return formatLine("fname %s bad\n", path.c_str());
  }
  container.length = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

Failure writeAt(ContainerFile& container, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fseeko(container.file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), container.file.get()) != bytes.size()) {
    return formatLine("Cannot write container '%s' at offset %llu: %s\n", container.path.c_str(),
                      static_cast<unsigned long long>(offset), std::strerror(errno));
  }
  return std::nullopt;
}

Failure closeContainer(ContainerFile& container) {
  if (std::fclose(container.file.release()) != 0) {
    return formatLine("Cannot write container '%s': %s\n", container.path.c_str(), std::strerror(errno));
  }
  return std::nullopt;
}
