/*
 * Checks the texture table from its file to its commands: finding the file's path, loading it,
 * looking up a container, printing an entry and changing the file. Tests of lookup and printing
 * build their table in memory, while tests of loading and adding write a file into a temporary
 * folder, load it, run addCommand and compare the file byte for byte. A recurring rule is that a
 * change touches one line and leaves the others as they were, line ends included. When a change is
 * refused or cannot be written, the old contents have to stay.
 */
#include "table/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/test_support.h"

namespace {

// Seven lines that mix both line ends, an empty line, a line of spaces and one that is no entry.
// The entries are at indexes 0, 1, 5 and 6, so an entry's index and its line's index differ from
// the third entry on.
const char kExampleTable[] =
    "1203.igb,-DXT1,512,512,192183,256,256,323255.\n"
    "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.\r\n"
    "\n"
    "   \n"
    "not a line\n"
    "0120-bump-example.igb,DXT5,256,256,35677.\n"
    "drstr_icons.igb,RAGB,256,256,6217.";  // the last line has no line end

// Goes through appendEntry and no file, so path stays empty and lineEnd keeps its default. A test
// that wants to write such a table has to set path first.
TextureTable tableOf(const std::vector<std::string>& lines) {
  TextureTable table;
  for (const std::string& line : lines) EXPECT_EQ(appendEntry(table, line), 0) << line;
  return table;
}

// Gives back the printed text and checks the return code on the way; a container without an entry
// needs -1 as the expected code.
std::string find(const TextureTable& table, const std::string& path, int expected = 0) {
  std::ostringstream out;
  EXPECT_EQ(findCommand(table, path, out), expected) << path;
  return out.str();
}

}  // namespace

TEST(Table, PathIsTheProgramsWithCfgForItsExtension) {
  EXPECT_EQ(tablePathOf("C:\\tools\\ORVELTAX.exe"), "C:\\tools\\ORVELTAX.cfg");
  EXPECT_EQ(tablePathOf("/home/u/.local/bin/orveltax"), "/home/u/.local/bin/orveltax.cfg");
  // The dot belongs to the folder v2.7, not to the file name, so .cfg is appended and the folder
  // stays whole.
  EXPECT_EQ(tablePathOf("/opt/v2.7/orveltax"), "/opt/v2.7/orveltax.cfg");
  // An empty program path stays empty instead of becoming ".cfg", which is how loadTable comes to
  // report kNoPath.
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
  // Every line is kept, with its line end, and each entry knows its line.
  ASSERT_EQ(table.lines.size(), 7u);
  EXPECT_EQ(table.lines[1].text, "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.");
  EXPECT_EQ(table.lines[1].end, "\r\n");
  EXPECT_EQ(table.lines[3].text, "   ");
  EXPECT_EQ(table.lines[4].text, "not a line");
  EXPECT_EQ(table.lines[6].end, "");
  EXPECT_EQ(table.entryLines, (std::vector<std::size_t>{0, 1, 5, 6}));
  // The first line decides, although the second one ends in "\r\n".
  EXPECT_EQ(table.lineEnd, "\n");

  // A folder is no table.
  TextureTable folder;
  // The folder gets the very name that tablePathOf makes of the program path, so the load does
  // meet a folder and not a missing file.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder.cfg")));
  EXPECT_EQ(loadTable(folder, dir.file("folder")), TableLoad::kUnreadable);

  TextureTable missing;
  EXPECT_EQ(loadTable(missing, dir.file("other")), TableLoad::kUnreadable);
  // The path is set before the read is tried, so the caller can name the file that failed.
  EXPECT_EQ(missing.path, dir.file("other.cfg"));
  EXPECT_EQ(loadTable(missing, ""), TableLoad::kNoPath);
}

TEST(Table, FindEntryMatchesTheFileNameExactly) {
  // Two entries share a name: the lookup has to give index 1, the earlier one, and never index 2.
  TextureTable table = tableOf({"a.igb,DXT1,8,8,1.", "7801.igb,DXT3,8,8,2.", "7801.igb,DXT5,8,8,3."});
  struct Case { const char* path; std::optional<std::size_t> index; };
  // Both kinds of slash end the folder part. Case counts in the name, and an empty path matches no
  // entry here.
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
  // Slot 0 is 256 wide, which stands at index 2 of the chain 1024, 512, 256 and so on, so slots 0,
  // 1 and 2 are labelled 2, 3 and 4. The printed type is a number of its own: type 3 gives 2.
  EXPECT_EQ(find(table, "7801.igb"), "cfg_type = 2;\noffset[2]=72953;\noffset[3]=47577;\noffset[4]=21801;\n");
  EXPECT_EQ(find(table, "dir\\1203.igb"), "cfg_type = 0;\noffset[1]=192183;\noffset[2]=323255;\n");
  EXPECT_EQ(find(table, "big.igb"), "cfg_type = 1;\n");  // 2048 has no label
  // Width 8 has the last label, 7, so the second level would need label 8 and is left out.
  EXPECT_EQ(find(table, "tiny.igb"), "cfg_type = 5;\noffset[7]=7;\n");
  // Offset 0 is not printed, but its slot still counts: the second level keeps label 1.
  EXPECT_EQ(find(table, "gap.igb"), "cfg_type = 6;\noffset[1]=9;\n");
  // Labels count on from slot 0 whatever the later widths are, so 2, 3 and 4 here take labels 1, 2
  // and 3. The ninth level falls off the end.
  EXPECT_EQ(find(table, "nine.igb"),
            "cfg_type = 4;\noffset[0]=1;\noffset[1]=2;\noffset[2]=3;\noffset[3]=4;\noffset[4]=5;\noffset[5]=6;\n"
            "offset[6]=7;\noffset[7]=8;\n");
  EXPECT_EQ(find(table, "odd.igb"), "cfg_type = 3;\n");
  EXPECT_EQ(find(table, "none.igb", -1), "cfg_type = -1;\n");
}

TEST(Table, AddReplacesAppendsAndRenames) {
  TempDir dir;
  const std::string original =
      "7801.igb,dxt3,256,256,72953,128,128,47577.\nbad line\n0120.igb,DXT5,256,256,35677. words\n"
      "7801.igb,DXT3,8,8,1.\n";
  // Line numbers in the note start at 1: "bad line" has index 1 and is called 2. None of the cases
  // moves it, so one text serves them all.
  const char kNote[] = "1 line of the table is not an entry and was kept as it is: 2\n";
  struct Case {
    const char* path;
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      // replaces the first of two equal names only, in its place
      {"dir\\7801.igb", "7801.igb,DXT5,64,64,9.",
       "7801.igb,DXT5,64,64,9.\nbad line\n0120.igb,DXT5,256,256,35677. words\n7801.igb,DXT3,8,8,1.\n"},
      // appends with the file's line end
      {"new.igb", "new.igb,argb,4,4,4.",
       "7801.igb,dxt3,256,256,72953,128,128,47577.\nbad line\n0120.igb,DXT5,256,256,35677. words\n"
       "7801.igb,DXT3,8,8,1.\nnew.igb,ARGB,4,4,4.\n"},
      // renames the entry that the path names
      {"0120.igb", "renamed.igb,DXT1,16,16,3.",
       "7801.igb,dxt3,256,256,72953,128,128,47577.\nbad line\nrenamed.igb,DXT1,16,16,3.\n7801.igb,DXT3,8,8,1.\n"},
  };
  for (const Case& c : cases) {
    // The file is written anew for each case because the case before has changed it.
    writeText(dir.file("orveltax.cfg"), original);
    TextureTable table;
    ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
    std::ostringstream out;
    EXPECT_EQ(addCommand(table, c.path, c.line, out), 0) << c.line;
    EXPECT_EQ(out.str(), kNote);
    EXPECT_EQ(readText(dir.file("orveltax.cfg")), c.written) << c.line;
    // The table in memory is the file's: the same lines and entries as a fresh load.
    TextureTable reread;
    ASSERT_EQ(loadTable(reread, dir.file("orveltax")), TableLoad::kLoaded);
    ASSERT_EQ(reread.entries.size(), table.entries.size()) << c.line;
    EXPECT_EQ(reread.entryLines, table.entryLines) << c.line;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      // Comparing the written form covers name, type and slots at once, and does not mind that a
      // kept line spells its type in lower case.
      EXPECT_EQ(formatEntryLine(reread.entries[i]), formatEntryLine(table.entries[i])) << c.line;
    }
  }
}

TEST(Table, AddKeepsTheFilesLineEnds) {
  TempDir dir;
  struct Case {
    const char* original;
    const char* path;
    const char* written;
  };
  // The line end is known only from lines that have one; without any, the table's default "\r\n"
  // applies. An unfinished last line must get an end before a line is appended, or the two would
  // run together.
  const Case cases[] = {
      // a new file, or one without any line end, takes "\r\n"
      {"", "a.igb", "a.igb,DXT1,8,8,2.\r\n"},
      {"b.igb,DXT1,8,8,1.", "a.igb", "b.igb,DXT1,8,8,1.\r\na.igb,DXT1,8,8,2.\r\n"},
      // a replaced line keeps its own line end, or its lack of one
      {"b.igb,DXT1,8,8,1.\na.igb,DXT1,8,8,1.", "a.igb", "b.igb,DXT1,8,8,1.\na.igb,DXT1,8,8,2."},
      {"a.igb,DXT1,8,8,1.\nb.igb,DXT1,8,8,1.\r\n", "a.igb", "a.igb,DXT1,8,8,2.\nb.igb,DXT1,8,8,1.\r\n"},
      // an appended line takes the file's first line end; a last line without one gets it too
      {"b.igb,DXT1,8,8,1.\nc.igb,DXT1,8,8,1.", "a.igb", "b.igb,DXT1,8,8,1.\nc.igb,DXT1,8,8,1.\na.igb,DXT1,8,8,2.\n"},
      {"b.igb,DXT1,8,8,1.\r\nc.igb,DXT1,8,8,1.\n", "a.igb",
       "b.igb,DXT1,8,8,1.\r\nc.igb,DXT1,8,8,1.\na.igb,DXT1,8,8,2.\r\n"},
      // a lone "\r" is no line end, blank lines stay
      {"b.igb,DXT1,8,8,1.\rc\n\n  \n", "a.igb", "b.igb,DXT1,8,8,1.\rc\n\n  \na.igb,DXT1,8,8,2.\n"},
  };
  for (const Case& c : cases) {
    writeText(dir.file("orveltax.cfg"), c.original);
    TextureTable table;
    ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
    std::ostringstream out;
    EXPECT_EQ(addCommand(table, c.path, "a.igb,DXT1,8,8,2.", out), 0) << c.original;
    // Even the line with the lone "\r" is an entry, since what follows its full stop holds no
    // comma, so there is nothing to report.
    EXPECT_EQ(out.str(), "") << c.original;
    EXPECT_EQ(readText(dir.file("orveltax.cfg")), c.written) << c.original;
  }
}

TEST(Table, AddNumbersTheLinesThatAreNotEntries) {
  TempDir dir;
  struct Case {
    const char* original;
    const char* note;
  };
  const Case cases[] = {
      {"a.igb,DXT1,8,8,1.\n\n \t \r\n", ""},  // blank lines are no news
      {"# notes\r\n", "1 line of the table is not an entry and was kept as it is: 1\n"},
      {"# notes\na.igb,DXT1,8,8,1.\n\nb.igb,DXT1,8,8\nc.igb,DXT1,8,8,1. a,b",
       "3 lines of the table are not entries and were kept as they are: 1, 4, 5\n"},
  };
  for (const Case& c : cases) {
    writeText(dir.file("orveltax.cfg"), c.original);
    TextureTable table;
    ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
    std::ostringstream out;
    EXPECT_EQ(addCommand(table, "a.igb", "a.igb,DXT1,8,8,2.", out), 0) << c.original;
    EXPECT_EQ(out.str(), c.note) << c.original;
  }
}

TEST(Table, AddRefusesAnInvalidLineAndKeepsTheFile) {
  TempDir dir;
  const std::string original = "a.igb,dxt1,8,8,1.\nbad line\n";
  writeText(dir.file("orveltax.cfg"), original);
  TextureTable table;
  ASSERT_EQ(loadTable(table, dir.file("orveltax")), TableLoad::kLoaded);
  struct Case {
    const char* line;
    const char* out;
  };
  // The table is loaded once for both cases, so the second also relies on the first having left it
  // alone.
  const Case cases[] = {
      {"a.igb,DXT1,8,8", "Not a valid table line, the table is left as it was: a.igb,DXT1,8,8\n"},
      // it would read back as two lines, neither of them this entry
      {"x\na.igb,DXT1,8,8,2.", "Not a valid table line, the table is left as it was: a line end in the name\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(addCommand(table, "a.igb", c.line, out), 1) << c.line;
    EXPECT_EQ(out.str(), c.out);
    // The lower-case dxt1 in the file would turn into DXT1 if the entry had been rewritten, so
    // this comparison notices even a harmless-looking write.
    EXPECT_EQ(readText(dir.file("orveltax.cfg")), original);
    EXPECT_EQ(formatEntryLine(table.entries.at(0)), "a.igb,DXT1,8,8,1.\n");
  }
}

TEST(Table, AWriteIntoAMissingFolderIsReported) {
  TextureTable table = tableOf({"a.igb,DXT1,8,8,1."});
  TempDir dir;
  // The folder "gone" is never made, so the write has nowhere to go.
  table.path = dir.file("gone/orveltax.cfg");
  std::ostringstream out;
  EXPECT_EQ(addCommand(table, "a.igb", "a.igb,DXT1,8,8,2.", out), 1);
  // rfind from position 0 can match only at the start, so this checks how the output begins and
  // allows more text after it.
  EXPECT_EQ(out.str().rfind("Cannot write table '" + table.path + "': No such file or directory\n", 0), 0u) << out.str();
  // Neither the missing folder nor a half-written file may be left behind.
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{});
}
