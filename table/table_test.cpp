#include "table/table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/test_support.h"

namespace {

const char kExampleTable[] =
    "1203.igb,-DXT1,512,512,192183,256,256,323255.\n"
    "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.\r\n"
    "\n"
    "   \n"
    "not a line\n"
    "0120-bump-example.igb,DXT5,256,256,35677.\n"
    "drstr_icons.igb,RAGB,256,256,6217.";  // the last line has no line end

TextureTable tableOf(const std::vector<std::string>& lines) {
  TextureTable table;
  for (const std::string& line : lines) EXPECT_EQ(appendEntry(table, line), 0) << line;
  return table;
}

std::string find(const TextureTable& table, const std::string& path, int expected = 0) {
  std::ostringstream out;
  EXPECT_EQ(findCommand(table, path, out), expected) << path;
  return out.str();
}

}  // namespace

TEST(Table, PathIsTheProgramsWithCfgForItsExtension) {
  EXPECT_EQ(tablePathOf("C:\\tools\\ORVELTAX.exe"), "C:\\tools\\ORVELTAX.cfg");
  EXPECT_EQ(tablePathOf("/home/u/.local/bin/orveltax"), "/home/u/.local/bin/orveltax.cfg");
  EXPECT_EQ(tablePathOf("/opt/v2.7/orveltax"), "/opt/v2.7/orveltax.cfg");
  EXPECT_EQ(tablePathOf(""), "");
}

TEST(Table, LoadSkipsEmptyAndInvalidLines) {
  TempDir dir;
  writeText(dir.file("orveltax.cfg"), kExampleTable);
  TextureTable table;
  ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
  ASSERT_EQ(table.entries.size(), 4u);
  EXPECT_EQ(table.entries[1].fileName, "7801.igb");
  EXPECT_EQ(table.entries[1].levels[2].offset, 21801u);  // "\r\n" ends a line like "\n"
  EXPECT_EQ(table.entries[3].fileName, "drstr_icons.igb");

  TextureTable missing;
  EXPECT_EQ(loadTable(missing, dir.file("other")), TableLoad::kUnreadable);
  EXPECT_EQ(missing.path, dir.file("other.cfg"));
  EXPECT_EQ(loadTable(missing, ""), TableLoad::kNoPath);
}

TEST(Table, FindEntryMatchesTheFileNameExactly) {
  TextureTable table = tableOf({"a.igb,DXT1,8,8,1.", "7801.igb,DXT3,8,8,2.", "7801.igb,DXT5,8,8,3."});
  struct Case { const char* path; std::optional<std::size_t> index; };
  for (Case c : {Case{"7801.igb", 1}, Case{"dir\\7801.igb", 1}, Case{"dir/sub/7801.igb", 1},
                 Case{"7801.IGB", std::nullopt}, Case{"x7801.igb", std::nullopt}, Case{"a.igb", 0},
                 Case{"", std::nullopt}}) {
    EXPECT_EQ(findEntry(table, c.path), c.index) << c.path;
  }
  EXPECT_EQ(findEntry(TextureTable{}, "a.igb"), std::nullopt);
}

TEST(Table, FindCommandPrintsTypeAndLabelledOffsets) {
  TextureTable table = tableOf({
      "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.",
      "1203.igb,-DXT1,512,512,192183,256,256,323255.",
      "big.igb,DXT1,2048,2048,5,1024,1024,6.",
      "tiny.igb,RAGB,8,8,7,4,4,8.",
      "gap.igb,ARGB,1024,1024,0,512,512,9.",
      "nine.igb,DXT5,1024,1024,1,2,2,2,3,3,3,4,4,4,5,5,5,6,6,6,7,7,7,8,8,8,9,9,9.",
      "odd.igb,-DXT3,100,100,5.",
  });
  EXPECT_EQ(find(table, "7801.igb"), "cfg_type = 2;\noffset[2]=72953;\noffset[3]=47577;\noffset[4]=21801;\n");
  EXPECT_EQ(find(table, "dir\\1203.igb"), "cfg_type = 0;\noffset[1]=192183;\noffset[2]=323255;\n");
  EXPECT_EQ(find(table, "big.igb"), "cfg_type = 1;\n");  // 2048 has no label
  EXPECT_EQ(find(table, "tiny.igb"), "cfg_type = 5;\noffset[7]=7;\n");
  EXPECT_EQ(find(table, "gap.igb"), "cfg_type = 6;\noffset[1]=9;\n");
  EXPECT_EQ(find(table, "nine.igb"),
            "cfg_type = 4;\noffset[0]=1;\noffset[1]=2;\noffset[2]=3;\noffset[3]=4;\noffset[4]=5;\noffset[5]=6;\n"
            "offset[6]=7;\noffset[7]=8;\n");
  EXPECT_EQ(find(table, "odd.igb"), "cfg_type = 3;\n");
  EXPECT_EQ(find(table, "none.igb", -1), "cfg_type = -1;\n");
}

TEST(Table, AddReplacesAppendsAndRenames) {
  TempDir dir;
  struct Case {
    const char* path;
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      // replaces the first of two equal names only
      {"dir\\7801.igb", "7801.igb,DXT5,64,64,9.",
       "7801.igb,DXT5,64,64,9.\r\n0120.igb,DXT5,256,256,35677.\r\n7801.igb,DXT3,8,8,1.\r\n"},
      // appends
      {"new.igb", "new.igb,argb,4,4,4.",
       "7801.igb,DXT3,256,256,72953,128,128,47577.\r\n0120.igb,DXT5,256,256,35677.\r\n7801.igb,DXT3,8,8,1.\r\n"
       "new.igb,ARGB,4,4,4.\r\n"},
      // renames the entry that the path names
      {"0120.igb", "renamed.igb,DXT1,16,16,3.",
       "7801.igb,DXT3,256,256,72953,128,128,47577.\r\nrenamed.igb,DXT1,16,16,3.\r\n7801.igb,DXT3,8,8,1.\r\n"},
  };
  for (const Case& c : cases) {
    writeText(dir.file("orveltax.cfg"),
              "7801.igb,dxt3,256,256,72953,128,128,47577.\nbad line\n0120.igb,DXT5,256,256,35677. words\n"
              "7801.igb,DXT3,8,8,1.\n");
    TextureTable table;
    ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
    std::ostringstream out;
    EXPECT_EQ(addCommand(table, c.path, c.line, out), 0) << c.line;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(readText(dir.file("orveltax.cfg")), c.written) << c.line;
  }
}

TEST(Table, AddRefusesAnInvalidLineAndKeepsTheFile) {
  TempDir dir;
  const std::string original = "a.igb,dxt1,8,8,1.\nbad line\n";
  writeText(dir.file("orveltax.cfg"), original);
  TextureTable table;
  ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
  std::ostringstream out;
  EXPECT_EQ(addCommand(table, "a.igb", "a.igb,DXT1,8,8", out), 1);
  EXPECT_EQ(out.str(), "Not a valid table line, the table is left as it was: a.igb,DXT1,8,8\n");
  EXPECT_EQ(readText(dir.file("orveltax.cfg")), original);
}

TEST(Table, AWriteIntoAMissingFolderIsReported) {
  TextureTable table = tableOf({"a.igb,DXT1,8,8,1."});
  TempDir dir;
  table.path = dir.file("gone/orveltax.cfg");
  std::ostringstream out;
  EXPECT_EQ(addCommand(table, "a.igb", "a.igb,DXT1,8,8,2.", out), 1);
  EXPECT_EQ(out.str().rfind("Cannot write file '" + table.path + "': No such file or directory\n", 0), 0u) << out.str();
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{});
}
