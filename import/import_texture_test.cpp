#include "import/import_texture.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "table/entry.h"
#include "tests/test_support.h"

TEST(Import, AFailureAtAnyWriteFlushOrRenameLeavesTheOldContainerOrTheNew) {
  // The disk refuses the first, then the second, ... write, flush or rename of a run, until a run
  // goes through untouched: each time the container is old or new, the backup absent or whole, and
  // nothing else is left in the folder.
  const TextureEntry entry = entryOf("a.igb,DXT1,16,16,64,8,8,200.");
  const Bytes old = patternBytes(300, 1);
  const Bytes dds = makeDdsFile(1, 16, 16, 128 + 32, 2);
  Bytes fresh = old;
  std::copy(dds.begin() + 128, dds.begin() + 256, fresh.begin() + 64);
  std::copy(dds.begin() + 256, dds.end(), fresh.begin() + 200);
  GraphicsDevice graphics;
  for (int failAt = 1;; ++failAt) {
    TempDir dir;
    writeFile(dir.file("a.igb"), old);
    writeFile(dir.file("in.dds"), dds);
    fileFaults = {failAt, 0};
    Failure failure = importTexture(entry, graphics, dir.file("a.igb"), dir.file("in.dds"), false);
    const bool reached = fileFaults.seen >= failAt;
    fileFaults = {};
    Bytes now = readFile(dir.file("a.igb"));
    EXPECT_TRUE(now == (failure ? old : fresh)) << "fault " << failAt;
    std::vector<std::string> expected = {"a.igb", "in.dds"};
    if (fileExists(dir.file("a.igb.bak"))) {
      EXPECT_EQ(readFile(dir.file("a.igb.bak")), old) << "fault " << failAt;
      expected.insert(expected.begin() + 1, "a.igb.bak");
    }
    EXPECT_EQ(listFolder(dir.path()), expected) << "fault " << failAt;
    EXPECT_EQ(failure.has_value(), reached) << "fault " << failAt;
    if (!reached) {
      EXPECT_EQ(failAt, 7) << "a backup and a container, each written, flushed and renamed";
      break;
    }
  }
}
