#include "formats/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Failure readWholeFile(const std::string& path, Bytes& data) {
  FilePointer file(std::fopen(path.c_str(), "rb"));
  struct stat status {};
  if (!file || fstat(fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode)) {
    return formatLine("Cannot open file '%s'\n", path.c_str());
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return "File read error.\n";
  long length = std::ftell(file.get());
  if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return "File read error.\n";
  try {
    data.assign(static_cast<std::size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    return "Out of memory.\n";
  }
  if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return "File read error.\n";
  return std::nullopt;
}

namespace {

// Writes through a temporary file beside path; gives the cause of a failure, or "" on success.
std::string writeSafely(const std::string& path, std::span<const std::uint8_t> data) {
  std::string temporary = path + ".XXXXXX";
  int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return std::strerror(errno);
  FilePointer file(fdopen(descriptor, "wb"));
  if (!file) {
    std::string cause = std::strerror(errno);
    ::close(descriptor);
    std::remove(temporary.c_str());
    return cause;
  }
  bool written = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
  written = std::fflush(file.get()) == 0 && written;
  std::string cause = written ? "" : std::strerror(errno);
  // mkstemp makes the file readable by its owner alone; give it the usual rights.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fileno(file.get()), 0666 & ~mask);
  file.reset();
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return "";
  if (written) cause = std::strerror(errno);
  std::remove(temporary.c_str());
  return cause;
}

}  // namespace

Failure writeWholeFileSafely(const std::string& path, std::span<const std::uint8_t> data) {
  std::string cause = writeSafely(path, data);
  if (cause.empty()) return std::nullopt;
  return formatLine("Cannot write file '%s': %s\n", path.c_str(), cause.c_str());
}

std::string backupPathOf(const std::string& containerPath) { return containerPath + ".bak"; }

Failure backupFile(const std::string& containerPath) {
  std::string backupPath = backupPathOf(containerPath);
  if (FilePointer existing{std::fopen(backupPath.c_str(), "rb")}) return std::nullopt;
  Bytes data;
  if (Failure failure = readWholeFile(containerPath, data)) return failure;
  std::string cause = writeSafely(backupPath, data);
  if (!cause.empty()) return formatLine("Cannot write backup '%s': %s\n", backupPath.c_str(), cause.c_str());
  return std::nullopt;
}
