/*
 * Reads and writes whole files and reports failures as printable lines. A write goes to a uniquely
 * named partial file that then replaces the target, so an interrupted run leaves the target as it
 * was. The partial's name carries the process number, by which later writes, temporary files and
 * backups find and remove leftovers. backupFile builds on writeFileSafely and must run before the
 * container is changed, since an existing backup is kept as it is.
 */
#include "formats/whole_file.h"

#include <cstdlib>

#include "formats/paths.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

// A file being written is named "<target>.orveltax-partial.<process>.<unique>", so that a later
// run can tell a leftover of a run that has ended from one still at work.
constexpr char kPartialMark[] = ".orveltax-partial.";

// "tex" gives ".", "a/tex" gives "a", and "/tex" gives "/", where dropping the separator would
// leave an empty name.
std::string folderOfPath(const std::string& path) {
  std::size_t start = fileNameStart(path);
  return start == 0 ? "." : path.substr(0, start - 1 == 0 ? 1 : start - 1);
}

// Removes the partial files of name in folder whose process no longer runs.
void removeStaleFiles(const std::string& folder, const std::string& prefix) {
  for (const std::string& name : filesStartingWith(folder, prefix)) {
    std::string rest = name.substr(prefix.size());
    char* end = nullptr;
    unsigned long long owner = std::strtoull(rest.c_str(), &end, 10);
    // With the prefix cut off, "4711.x" gives owner 4711 and stops at the ".". A name without
    // digits there, or with something else after them, does not follow the scheme and is left
    // alone. So is a file whose owner still runs, as it may be in the middle of writing it.
    if (end == rest.c_str() || *end != '.' || processIsRunning(owner)) continue;
    removeFile(folder + "/" + name);
  }
}

}  // namespace

Failure readWholeFile(const std::string& path, Bytes& data) {
  FileStatus status;
  std::error_code error = readRegularFile(path, data, status);
  // Tested before the kind, because a regular file that does not fit in memory would otherwise be
  // reported as a read error.
  if (error == std::errc::not_enough_memory) return "Out of memory.\n";
  if (error && status.kind == FileKind::kRegular) return "File read error.\n";
  if (error) return formatLine("Cannot open file '%s'\n", path.c_str());
  // A folder arrives here without an error, so only its kind gives it away.
  if (status.kind != FileKind::kRegular) return formatLine("'%s' is not a regular file\n", path.c_str());
  return std::nullopt;
}

std::error_code writeFileSafely(const std::string& path, std::span<const std::uint8_t> data) {
  // Links are resolved first, so that the rename replaces the file a link leads to and not the
  // link itself.
  const std::string target = resolvedPath(path);
  FileStatus existing;
  if (std::error_code error = fileStatus(target, existing)) return error;
  if (existing.kind == FileKind::kDirectory) return std::make_error_code(std::errc::is_a_directory);
  // A rename needs rights to the folder, not to the file it replaces, so a read-only file has to
  // be refused here.
  if (existing.kind != FileKind::kMissing && !existing.writable) {
    return std::make_error_code(std::errc::permission_denied);
  }
  // The bare name is for searching the folder; the prefix below adds the path and this process's
  // number for creating the file.
  const std::string partialPrefix = fileNameOf(target) + kPartialMark;
  removeStaleFiles(folderOfPath(target), partialPrefix);
  std::string partial;
  const std::string prefix = target + kPartialMark + std::to_string(currentProcessId()) + ".";
  std::error_code error = writeUniqueFile(prefix, "", data, true, partial);
  // Must come before replaceFile, after which the old file and the rights to copy from it are
  // gone.
  if (!error && existing.kind != FileKind::kMissing) copyRightsOf(target, partial);
  if (!error) error = replaceFile(partial, target);
  // After a failed write or rename the partial file is still there; an empty name means that there
  // is none to remove.
  if (error && !partial.empty()) removeFile(partial);
  return error;
}

Failure writeWholeFileSafely(const std::string& path, std::span<const std::uint8_t> data) {
  if (std::error_code error = writeFileSafely(path, data)) {
    return formatLine("Cannot write file '%s': %s\n", path.c_str(), error.message().c_str());
  }
  return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
  FileStatus first, second;
  fileStatus(a, first);
  fileStatus(b, second);
  // Two hard links to one file match here although their paths differ. An output that does not
  // exist yet has no identity to compare, so the paths decide.
  if (first.kind != FileKind::kMissing && second.kind != FileKind::kMissing) return first.identity == second.identity;
  return resolvedPath(a) == resolvedPath(b);
}

Failure checkOutputsSpareInputs(std::span<const std::string> outputs, std::span<const std::string> inputs) {
  for (const std::string& output : outputs) {
    for (const std::string& input : inputs) {
      if (sameFile(output, input)) {
        return formatLine("Refusing to write '%s': it is '%s', which this run reads\n", output.c_str(), input.c_str());
      }
    }
  }
  return std::nullopt;
}

TemporaryFile::~TemporaryFile() {
  // The path is empty when no file was made. Copying is disabled, so two objects cannot both
  // remove the same file.
  if (!path.empty()) removeFile(path);
}

Failure writeTemporaryFile(const std::string& suffix, std::span<const std::uint8_t> data, TemporaryFile& temporary) {
  const std::string folder = temporaryFolder();
  const std::string prefix = std::string("orveltax") + kPartialMark;
  removeStaleFiles(folder, prefix);
  std::string pattern = folder + "/" + prefix + std::to_string(currentProcessId()) + ".";
  // The name goes straight into temporary, so its destructor also removes a file whose writing
  // failed halfway.
  std::error_code error = writeUniqueFile(pattern, suffix, data, false, temporary.path);
  if (!error) return std::nullopt;
  if (temporary.path.empty()) {
    return formatLine("Cannot make a temporary file in '%s': %s\n", folder.c_str(), error.message().c_str());
  }
  return formatLine("Cannot write file '%s': %s\n", temporary.path.c_str(), error.message().c_str());
}

std::string backupPathOf(const std::string& containerPath) { return containerPath + ".bak"; }

Failure backupFile(const std::string& containerPath, std::span<const std::uint8_t> container) {
  const std::string backupPath = backupPathOf(containerPath);
  FileStatus existing;
  std::error_code error = fileStatus(backupPath, existing);
  if (!error && existing.kind == FileKind::kRegular) {
    // A backup whose writing a killed run cut short is never finished, so what it left goes here;
    // a backup that is written cleans up in writeFileSafely.
    const std::string target = resolvedPath(backupPath);
    removeStaleFiles(folderOfPath(target), fileNameOf(target) + kPartialMark);
    return std::nullopt;
  }
  // writeFileSafely refuses folders by their kind but nothing else, so other things that are not
  // files must be stopped here.
  if (!error && existing.kind != FileKind::kMissing) {
    return formatLine("Cannot write backup '%s': it is not a regular file\n", backupPath.c_str());
  }
  // An error from fileStatus is kept, and then nothing is written.
  if (!error) error = writeFileSafely(backupPath, container);
  if (error) return formatLine("Cannot write backup '%s': %s\n", backupPath.c_str(), error.message().c_str());
  return std::nullopt;
}
