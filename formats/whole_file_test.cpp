/*
 * Exercises reading, backups and replacing writes on real files in a temporary folder. Folder
 * listings after the calls show that no partial file stays behind, on success or on refusal.
 */
#include "formats/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

TEST(WholeFile, Reads) {
  TempDir dir;
  writeFile(dir.file("empty"), {});
  writeFile(dir.file("some"), patternBytes(1000, 1));
  // Starts with a byte in it, so that reading the empty file has to clear old contents.
  Bytes data = {9};
  EXPECT_EQ(readWholeFile(dir.file("empty"), data), std::nullopt);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(readWholeFile(dir.file("some"), data), std::nullopt);
  EXPECT_EQ(data, patternBytes(1000, 1));
  EXPECT_EQ(readWholeFile(dir.file("none"), data), "Cannot open file '" + dir.file("none") + "'\n");
  EXPECT_EQ(readWholeFile(dir.path(), data), "'" + dir.path() + "' is not a regular file\n");
}

TEST(WholeFile, BackupIsMadeOnceAndNeverReplaced) {
  TempDir dir;
  std::string container = dir.file("1203.igb");
  writeFile(container, patternBytes(300, 2));
  ASSERT_EQ(backupFile(container, readFile(container)), std::nullopt);
  EXPECT_EQ(readFile(dir.file("1203.igb.bak")), patternBytes(300, 2));
  // The container now differs from its backup, so a second copy would show up as pattern 3 in the
  // comparison below.
  writeFile(container, patternBytes(300, 3));
  ASSERT_EQ(backupFile(container, readFile(container)), std::nullopt);
  EXPECT_EQ(readFile(dir.file("1203.igb.bak")), patternBytes(300, 2));

  writeFile(dir.file("other.igb.bak"), {});  // an empty file of that name counts as the backup
  writeFile(dir.file("other.igb"), patternBytes(10, 4));
  ASSERT_EQ(backupFile(dir.file("other.igb"), patternBytes(10, 4)), std::nullopt);
  EXPECT_TRUE(readFile(dir.file("other.igb.bak")).empty());
}

TEST(WholeFile, AFailedBackupLeavesNoFile) {
  TempDir dir;
  // A backup name that is a folder is refused, and none is made through it.
  std::filesystem::create_directory(dir.file("a.igb.bak"));
  EXPECT_EQ(backupFile(dir.file("a.igb"), patternBytes(10, 4)),
            "Cannot write backup '" + dir.file("a.igb.bak") + "': it is not a regular file\n");
  // The folder that was there before is the only entry: neither a backup nor a partial file was
  // added.
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"a.igb.bak"});
  // /proc takes no new files, not even from root.
  Failure failure = backupFile("/proc/version", patternBytes(10, 4));
  ASSERT_TRUE(failure);
  // Only the start is compared, because the cause after it is the system's own text.
  EXPECT_EQ(failure->rfind("Cannot write backup '/proc/version.bak': ", 0), 0u) << *failure;
}

TEST(WholeFile, SafeWriteReplacesWhole) {
  TempDir dir;
  writeFile(dir.file("a"), patternBytes(50, 5));
  // The new data is shorter than the old 50 bytes, so writing over them in place would leave a
  // tail of 30.
  ASSERT_EQ(writeWholeFileSafely(dir.file("a"), patternBytes(20, 6)), std::nullopt);
  EXPECT_EQ(readFile(dir.file("a")), patternBytes(20, 6));
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"a"});
  // The folder "no" does not exist, and the write must report that instead of creating it.
  EXPECT_EQ(writeWholeFileSafely(dir.file("no/a"), patternBytes(2, 6)),
            "Cannot write file '" + dir.file("no/a") + "': No such file or directory\n");
}
