/*
 * Runs the platform file calls on real files in temporary folders and compares what they report
 * with what was written. The calls return a std::error_code, which is true when it holds an error,
 * so EXPECT_FALSE around a call means that it succeeded. Several tests chain the calls as a
 * program would: write a uniquely named file, rename or read it, list the folder, remove it.
 * ASSERT is used where the following lines need the result.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// A folder of a name in two scripts, made through the library's own UTF-8 path. (Below, such names
// go to the platform layer alone: std::filesystem reads a char path in a code page on Windows.)
std::string makeFolderNamedInTwoScripts(const TempDir& dir) {
  fs::create_directories(fs::path(dir.path()) / fs::path(u8"Jörg") / fs::path(u8"テクスチャ"));
  return dir.file("Jörg") + "/テクスチャ";
}

}  // namespace

TEST(FileSystem, StatusOfEachKind) {
  TempDir dir;
  writeFile(dir.file("some"), patternBytes(1234, 1));
  writeFile(dir.file("other"), patternBytes(10, 2));
  struct Case {
    std::string path;
    FileKind kind;
    std::uint64_t size;
  };
  const Case cases[] = {
      {dir.file("some"), FileKind::kRegular, 1234},
      {dir.file("other"), FileKind::kRegular, 10},
      {dir.path(), FileKind::kDirectory, 0},
      {dir.file("none"), FileKind::kMissing, 0},
      {dir.file("none/deeper"), FileKind::kMissing, 0},
  };
  for (const Case& c : cases) {
    FileStatus status;
    EXPECT_FALSE(fileStatus(c.path, status)) << c.path;
    EXPECT_EQ(status.kind, c.kind) << c.path;
    // Size and writability are compared for regular files only; what a system reports as a
    // folder's size varies, so the 0 in the table is never checked for one.
    if (c.kind == FileKind::kRegular) {
      EXPECT_EQ(status.size, c.size) << c.path;
      EXPECT_TRUE(status.writable) << c.path;
    }
  }
  FileStatus some, again, other;
  fileStatus(dir.file("some"), some);
  // A second spelling of the same path must give the same device and file number, while another
  // file in the same folder must differ.
  fileStatus(dir.path() + "/./some", again);
  fileStatus(dir.file("other"), other);
  EXPECT_EQ(some.identity, again.identity);
  EXPECT_NE(some.identity, other.identity);
}

TEST(FileSystem, AReadOnlyFileIsNotWritable) {
  TempDir dir;
  writeFile(dir.file("locked"), patternBytes(5, 3));
  // All three write bits go, because on POSIX mayWrite accepts a superuser's file as long as one
  // of them is left.
  fs::permissions(dir.file("locked"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  FileStatus status;
  EXPECT_FALSE(fileStatus(dir.file("locked"), status));
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_FALSE(status.writable);
}

TEST(FileSystem, NamesInAnyScript) {
  TempDir dir;
  const std::string folder = makeFolderNamedInTwoScripts(dir);
  std::string path;
  ASSERT_FALSE(writeUniqueFile(folder + "/テクスチャ.", ".igb", patternBytes(300, 4), true, path));
  // rfind with position 0 can match only at the start, so this checks that the name begins with
  // the prefix.
  EXPECT_EQ(path.rfind(folder + "/テクスチャ.", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".igb");

  std::vector<std::uint8_t> data;
  FileStatus status;
  ASSERT_FALSE(readRegularFile(path, data, status));
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_EQ(data, patternBytes(300, 4));

  std::vector<std::string> names = filesStartingWith(folder, "テクスチャ.");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(folder + "/" + names[0], path);

  // The resolved path names the same file, and the program's error lines keep the user's bytes.
  FileStatus resolved;
  // Compares identities rather than text: resolving may respell the path, for instance when the
  // temporary folder lies behind a link.
  ASSERT_FALSE(fileStatus(resolvedPath(path), resolved));
  EXPECT_EQ(resolved.identity, status.identity);
  EXPECT_FALSE(removeFile(path));
  EXPECT_TRUE(filesStartingWith(folder, "テクスチャ.").empty());
}

TEST(FileSystem, ReplaceTakesTheNewBytesOverAnExistingFile) {
  TempDir dir;
  const std::string folder = makeFolderNamedInTwoScripts(dir);
  const std::string target = folder + "/Jörg.igb";
  for (unsigned round = 0; round < 2; ++round) {  // first onto nothing, then over the first
    std::string partial;
    // The partial file is made beside the target, so the rename stays within one file system. The
    // sizes differ by round, 100 then 101 bytes, so bytes left from the first round would show.
    ASSERT_FALSE(writeUniqueFile(target + ".partial.", "", patternBytes(100 + round, 5 + round), true, partial));
    ASSERT_FALSE(replaceFile(partial, target)) << round;
    std::vector<std::uint8_t> data;
    FileStatus status;
    ASSERT_FALSE(readRegularFile(target, data, status));
    EXPECT_EQ(data, patternBytes(100 + round, 5 + round)) << round;
    std::vector<std::string> names = filesStartingWith(folder, "");
    // The POSIX listing includes the folder's own "." and ".." entries. With them gone, the target
    // must be the only name left, which shows that the partial file was renamed and not copied.
    names.erase(std::remove_if(names.begin(), names.end(), [](auto& n) { return n == "." || n == ".."; }), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"Jörg.igb"}) << round;
  }
  EXPECT_EQ(replaceFile(folder + "/none", target), std::errc::no_such_file_or_directory);
  EXPECT_EQ(removeFile(folder + "/none"), std::errc::no_such_file_or_directory);
  FileStatus status;
  EXPECT_FALSE(fileStatus(target, status));
  // The failed replace above must leave the target as the second round wrote it: 100 + 1 bytes.
  EXPECT_EQ(status.size, 101u);
}

TEST(FileSystem, UniqueFilesNeverMeet) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    std::string path;
    // Empty data still creates a file, so each of the 20 names is really taken on the disk.
    ASSERT_FALSE(writeUniqueFile(dir.file("same."), ".dds", {}, false, path));
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  // std::unique finds only neighbouring duplicates, hence the sort before it.
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(listFolder(dir.path()).size(), 20u);
  std::string path;
  EXPECT_EQ(writeUniqueFile(dir.file("none/x."), "", {}, false, path), std::errc::no_such_file_or_directory);
  // path is assigned only once the file exists, so a failed creation leaves it untouched and the
  // caller has nothing to remove.
  EXPECT_EQ(path, "");
}

TEST(FileSystem, TheTemporaryFolderIsAFolder) {
  FileStatus status;
  std::string folder = temporaryFolder();
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  EXPECT_NE(folder.back(), '\\');
  EXPECT_FALSE(fileStatus(folder, status));
  EXPECT_EQ(status.kind, FileKind::kDirectory);
}
