#include "platform/file_system.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/utf8_win32.h"

namespace {

// One ReadFile or WriteFile moves at most this much: their counts are 32-bit, and a single call
// of 2 GiB or more is not taken everywhere.
constexpr std::size_t kPieceBytes = std::size_t{1} << 30;

// The system's errors as the portable codes the callers compare and print, so that a run says
// the same words on either system.
std::error_code errorOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_NOT_SAME_DEVICE:
      return std::make_error_code(std::errc::cross_device_link);
    default:
      return std::make_error_code(std::errc::io_error);
  }
}

std::error_code lastError() { return errorOf(GetLastError()); }

bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_PATHNAME || code == ERROR_DIRECTORY;
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() { close(); }
  bool valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
  bool close() {
    bool closed = !valid() || CloseHandle(value);
    value = INVALID_HANDLE_VALUE;
    return closed;
  }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens what path names, file or folder, for reading its status (and its bytes when forReading).
// A pipe or a device opens at once or not at all: CreateFile never waits for one.
HANDLE openExisting(const std::string& path, DWORD access) {
  return CreateFileW(widePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Rights to write: the read-only mark, then whether the file's rights let this process open it
// for writing (another program holding it open does not count against them).
bool mayWrite(const std::string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) return false;
  Handle file{CreateFileW(widePath(path).c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  return file.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
}

std::error_code statusOf(HANDLE file, const std::string& path, FileStatus& status) {
  status = {};
  DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    status.kind = FileKind::kOther;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return lastError();
  status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  status.writable = mayWrite(path, info.dwFileAttributes);
  return {};
}

std::error_code writeAll(HANDLE file, std::span<const std::uint8_t> data) {
  if (injectedFault()) return std::make_error_code(std::errc::no_space_on_device);
  while (!data.empty()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min(data.size(), kPieceBytes));
    if (!WriteFile(file, data.data(), piece, &written, nullptr)) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    data = data.subspan(written);
  }
  return {};
}

// Six characters that make a name unique together with the process number in the prefix.
std::string uniqueCharacters(unsigned attempt) {
  static std::atomic<std::uint64_t> counter{0};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t state = static_cast<std::uint64_t>(now.QuadPart) * 6364136223846793005u +
                        (counter++ + attempt) * 1442695040888963407u + GetCurrentProcessId();
  std::string text;
  for (int i = 0; i < 6; ++i) {
    state ^= state >> 29;
    state *= 0xbf58476d1ce4e5b9u;
    text += kAlphabet[(state >> 32) % 36];
  }
  return text;
}

}  // namespace

std::error_code fileStatus(const std::string& path, FileStatus& status) {
  status = {};
  Handle file{openExisting(path, FILE_READ_ATTRIBUTES)};
  if (!file.valid()) {
    DWORD code = GetLastError();
    if (isMissing(code)) return {};
    // A file others keep from being opened at all still is one; its size needs no handle.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return errorOf(code);
    status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
    status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {};
  }
  return statusOf(file.value, path, status);
}

std::error_code readRegularFile(const std::string& path, std::vector<std::uint8_t>& data, FileStatus& status) {
  status = {};
  data.clear();
  Handle file{openExisting(path, GENERIC_READ)};
  if (!file.valid()) return lastError();
  if (std::error_code error = statusOf(file.value, path, status)) return error;
  if (status.kind != FileKind::kRegular) return {};
  try {
    data.resize(static_cast<std::size_t>(status.size));
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD got = 0;
    DWORD piece = static_cast<DWORD>(std::min(data.size() - done, kPieceBytes));
    if (!ReadFile(file.value, data.data() + done, piece, &got, nullptr)) return lastError();
    if (got == 0) return std::make_error_code(std::errc::io_error);  // shorter than it said
    done += got;
  }
  return {};
}

std::error_code writeUniqueFile(const std::string& prefix, const std::string& suffix,
                                std::span<const std::uint8_t> data, bool durable, std::string& path) {
  Handle file;
  std::string name;
  for (unsigned attempt = 0; !file.valid(); ++attempt) {
    name = prefix + uniqueCharacters(attempt) + suffix;
    // A new file gets the rights its folder gives new files, as any program's would.
    file.value = CreateFileW(widePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (!file.valid() && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) return lastError();
  }
  path = name;
  if (std::error_code error = writeAll(file.value, data)) return error;
  if (durable) {
    if (injectedFault()) return std::make_error_code(std::errc::io_error);
    if (!FlushFileBuffers(file.value)) return lastError();
  }
  if (!file.close()) return lastError();
  return {};
}

void copyRightsOf(const std::string& model, const std::string& path) {
  const std::wstring modelPath = widePath(model), newPath = widePath(path);
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD attributes = GetFileAttributesW(modelPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept)) {
    SetFileAttributesW(newPath.c_str(), (attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE);
  }
  // The access list; the owner can only be given by an administrator, so it is left as it is.
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(modelPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                            nullptr, &descriptor) == ERROR_SUCCESS) {
    SetNamedSecurityInfoW(const_cast<wchar_t*>(newPath.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, access, nullptr);
    LocalFree(descriptor);
  }
}

std::error_code replaceFile(const std::string& source, const std::string& target) {
  if (injectedFault()) return std::make_error_code(std::errc::io_error);
  // Write-through: the call returns once the rename is on the disk.
  if (!MoveFileExW(widePath(source).c_str(), widePath(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError();
  }
  return {};
}

std::error_code removeFile(const std::string& path) {
  if (!DeleteFileW(widePath(path).c_str())) return lastError();
  return {};
}

std::string resolvedPath(const std::string& path) {
  std::wstring full = fullPathOf(widePath(path));
  if (full.empty()) return path;
  // An existing file is named by its final path, links resolved; a missing one keeps its full path.
  Handle file{CreateFileW(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file.valid()) return utf8Of(full);
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file.value, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return utf8Of(full);
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length + 1);
  }
  return utf8Of(withoutLongPathPrefix(final));
}

std::string temporaryFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > folder.size()) {
    folder.resize(length);
    length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  }
  folder.resize(length < folder.size() ? length : 0);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return utf8Of(folder);
  std::wstring windows(MAX_PATH + 1, L'\0');
  windows.resize(GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size())));
  return utf8Of(windows) + "\\Temp";
}

std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW item{};
  HANDLE listing = FindFirstFileW(widePath(folder + "\\*").c_str(), &item);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = utf8Of(item.cFileName);
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  } while (FindNextFileW(listing, &item));
  FindClose(listing);
  return names;
}
