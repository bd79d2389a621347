#include "formats/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Writes data into a file just made with mkstemp and closes it, giving it the usual rights (mkstemp
// makes it readable by its owner alone): the cause of a failure, or "" on success.
std::string writeNewFile(int descriptor, std::span<const std::uint8_t> data) {
  FilePointer file(fdopen(descriptor, "wb"));
  if (!file) {
    std::string cause = std::strerror(errno);
    ::close(descriptor);
    return cause;
  }
  bool written = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
  written = std::fflush(file.get()) == 0 && written;
  std::string cause = written ? "" : std::strerror(errno);
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fileno(file.get()), 0666 & ~mask);
  return cause;
}

// Writes through a temporary file beside path; gives the cause of a failure, or "" on success.
std::string writeSafely(const std::string& path, std::span<const std::uint8_t> data) {
  std::string temporary = path + ".XXXXXX";
  int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return std::strerror(errno);
  std::string cause = writeNewFile(descriptor, data);
  if (cause.empty() && std::rename(temporary.c_str(), path.c_str()) == 0) return "";
  if (cause.empty()) cause = std::strerror(errno);
  std::remove(temporary.c_str());
  return cause;
}

}  // namespace

Failure writeWholeFileSafely(const std::string& path, std::span<const std::uint8_t> data) {
  std::string cause = writeSafely(path, data);
  if (cause.empty()) return std::nullopt;
  return formatLine("Cannot write file '%s': %s\n", path.c_str(), cause.c_str());
}

TemporaryFile::~TemporaryFile() {
  if (!path.empty()) std::remove(path.c_str());
}

Failure writeTemporaryFile(const std::string& suffix, std::span<const std::uint8_t> data, TemporaryFile& temporary) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("orveltax-XXXXXX" + suffix)).string();
  int descriptor = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (descriptor < 0) {
    return formatLine("Cannot make a temporary file '%s': %s\n", pattern.c_str(), std::strerror(errno));
  }
  temporary.path = pattern;
  std::string cause = writeNewFile(descriptor, data);
  if (cause.empty()) return std::nullopt;
  return formatLine("Cannot write file '%s': %s\n", pattern.c_str(), cause.c_str());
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
