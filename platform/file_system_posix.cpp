#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

// One read or write call moves at most this much, which every system takes in one piece.
constexpr std::size_t kPieceBytes = std::size_t{1} << 30;

std::error_code lastError() { return {errno, std::generic_category()}; }

FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  status.kind = S_ISREG(info.st_mode) ? FileKind::kRegular : S_ISDIR(info.st_mode) ? FileKind::kDirectory : FileKind::kOther;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return status;
}

// Rights to write: the system's word, and for a superuser, who may write anything, the file's own
// write bits, so that a file the user made read-only stays so.
bool mayWrite(const std::string& path, const struct stat& info) {
  return access(path.c_str(), W_OK) == 0 && (info.st_mode & 0222) != 0;
}

struct Descriptor {
  int value = -1;
  ~Descriptor() {
    if (value >= 0) ::close(value);
  }
};

std::error_code writeAll(int descriptor, std::span<const std::uint8_t> data) {
  if (injectedFault()) return std::make_error_code(std::errc::no_space_on_device);
  while (!data.empty()) {
    ssize_t written = ::write(descriptor, data.data(), std::min(data.size(), kPieceBytes));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? lastError() : std::make_error_code(std::errc::io_error);
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::error_code fileStatus(const std::string& path, FileStatus& status) {
  struct stat info {};
  status = {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? std::error_code() : lastError();
  status = statusOf(info);
  status.writable = mayWrite(path, info);
  return {};
}

std::error_code readRegularFile(const std::string& path, std::vector<std::uint8_t>& data, FileStatus& status) {
  status = {};
  data.clear();
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.value < 0) return lastError();
  struct stat info {};
  if (::fstat(file.value, &info) != 0) return lastError();
  status = statusOf(info);
  status.writable = mayWrite(path, info);
  if (status.kind != FileKind::kRegular) return {};
  try {
    data.resize(static_cast<std::size_t>(status.size));
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t got = ::read(file.value, data.data() + done, std::min(data.size() - done, kPieceBytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return lastError();
    if (got == 0) return std::make_error_code(std::errc::io_error);  // shorter than it said
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::error_code writeUniqueFile(const std::string& prefix, const std::string& suffix,
                                std::span<const std::uint8_t> data, bool durable, std::string& path) {
  std::string pattern = prefix + "XXXXXX" + suffix;
  Descriptor file{mkstemps(pattern.data(), static_cast<int>(suffix.size()))};
  if (file.value < 0) return lastError();
  path = pattern;
  // mkstemps makes the file readable by its owner alone; a file of the user's gets the usual rights.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(file.value, 0666 & ~mask);
  if (std::error_code error = writeAll(file.value, data)) return error;
  if (durable) {
    if (injectedFault()) return std::make_error_code(std::errc::io_error);
    if (::fsync(file.value) != 0) return lastError();
  }
  int descriptor = file.value;
  file.value = -1;
  if (::close(descriptor) != 0) return lastError();
  return {};
}

void copyRightsOf(const std::string& model, const std::string& path) {
  struct stat info {};
  if (::stat(model.c_str(), &info) != 0) return;
  // The owner can only be kept by a superuser; anyone else's new file is theirs already.
  if (::chown(path.c_str(), info.st_uid, info.st_gid) != 0) (void)::chown(path.c_str(), static_cast<uid_t>(-1), info.st_gid);
  ::chmod(path.c_str(), info.st_mode & 07777);
}

std::error_code replaceFile(const std::string& source, const std::string& target) {
  if (injectedFault()) return std::make_error_code(std::errc::io_error);
  if (::rename(source.c_str(), target.c_str()) != 0) return lastError();
  // The rename lives in the folder's entries; flush them, or a crash could bring the old name back.
  Descriptor folder{::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.value >= 0) ::fsync(folder.value);
  return {};
}

std::error_code removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

std::string resolvedPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path resolved = fs::absolute(path, error);
  if (error) return path;
  // A link is followed even when what it names does not exist yet: a write goes where it points.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(resolved, error)); ++hops) {
    fs::path target = fs::read_symlink(resolved, error);
    if (error) return path;
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  fs::path canonical = fs::weakly_canonical(resolved, error);
  return error ? resolved.string() : canonical.string();
}

std::string temporaryFolder() {
  const char* setting = std::getenv("TMPDIR");
  struct stat info {};
  if (setting && *setting && ::stat(setting, &info) == 0 && S_ISDIR(info.st_mode)) {
    std::string folder = setting;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return "/tmp";
}

std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return names;
  while (dirent* item = ::readdir(listing)) {
    std::string name = item->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}
