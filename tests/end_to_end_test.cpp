// The front end and the table commands, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace {

// Runs the program with real command lines and compares standard output, standard error, exit
// status and the table file with exact expected text. Each test starts its own ProgramUnderTest
// from this table, so a rewrite in one test cannot reach another. The table has CRLF line ends,
// which the program must keep when it rewrites the file. The banner goes to standard error and is
// checked apart from the results on standard output.
const char kExampleTable[] =
    "1203.igb,-DXT1,512,512,192183,256,256,323255.\r\n"
    "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.\r\n"
    "0120-bump-example.igb,DXT5,256,256,35677.\r\n"
    "drstr_icons.igb,RAGB,256,256,6217.\r\n";

const char kBannerRule[] = "=======================================================\n";

// Compared character for character, spelling and spacing included, so a change to the program's
// help text has to be made here too. It holds two ENTER prompts, at which the program waits for
// input.
const char kUsage[] =
    "Usage: ORVELTAX filename.igb [options]\n"
    "Version 2.7\n"
    "ORVELTAX [-v0|-v1|-v2] [-d -h] [+-xxbmp|-xdds|-xbmp|-xpng|-find|-add cfgstring] xxx.igb [xxx.dds|xxx.bmp]\n"
    "        -xdds extract max res dds xxx.igb,\n"
    "        -xbmp extract each defined res in ORVELTAX.CFG as BMP,\n"
    "        -v0 -v1 -v2 try options for create dev error,\n"
    "        -xpng extract each defined res in ORVELTAX.CFG as PNG,\n"
    "\n"
    " The key to this program working is to have the ORVELTAX.CFG defined as Tamberlis guide in xmen2."
    " The cfg format is:\n"
    "\n"
    "filename.igb,-DXT1|DXT1|DXT3|DTX5|RAGB|ARGB,resx,resy,offset,resx2,resry2,offset2,etc.\n"
    "\n"
    "*** the -DXT1 is used to do RGB BGR flipping. RAGB automatically flips Red and Alpha also, so yu can have your "
    "input BMP with regular colors\n"
    "\n"
    "An example ORVELTAX.CFG provided has 1203.igb and 7801.igb drstr_icons.igb examples:\n"
    "\n"
    "1203.igb,-DXT1,512,512,192183,256,256,323255.\n"
    "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.\n"
    "0120-bump-example.igb,DXT5,256,256,35677.\n"
    "drstr_icons.igb,RAGB,256,256,6217.\n"
    "\n"
    "Hit ENTER key to continue...\n"
    "\n"
    "\n"
    "Once these are defined you can run:\n"
    "   the command to export DDS and BMPs:\n"
    "ORVELTAX 1203.igb\n"
    "   the command to import:\n"
    "ORVELTAX 1203.igb my1203.bmp\n"
    "   where my1203.bmp is the max mip res image like 512x512. it will be automatically color flipped and mips "
    "generated for you\n"
    "\n"
    "Use at your own risk and caution. backup all your files and test thoroughly\n"
    "\n"
    "Hit ENTER key to continue...\n";

// Checks the start and the end and leaves the credit lines between them open. rfind with position
// 0 is a prefix test. The size test must come before substr, because on a short text the
// subtraction would wrap round and substr would throw.
bool hasBanner(const std::string& err) {
  const std::string rule = kBannerRule;
  return err.rfind(rule + "QUOSSEL version 2.7 MUA-XML2 formats\n", 0) == 0 &&
         err.size() > rule.size() * 2 && err.substr(err.size() - rule.size() - 1) == rule + "\n";
}

}  // namespace

TEST(FrontEnd, BannerHasTheRuleTitleAndTwoCreditLines) {
  ProgramUnderTest orveltax(kExampleTable);
  RunResult run = orveltax.run({"-find", "7801.igb"});
  ASSERT_TRUE(hasBanner(run.err)) << run.err;
  int lines = 0;
  // The comparison is true for a newline and adds 1, so this counts line ends.
  for (char c : run.err) lines += c == '\n';
  EXPECT_EQ(lines, 6);  // rule, title, two credits, rule, empty line
}

TEST(FrontEnd, UsageText) {
  ProgramUnderTest orveltax(kExampleTable);
  struct Case {
    std::vector<std::string> arguments;
    bool banner;
  };
  // No arguments print the usage under the banner; -h followed by another argument prints it
  // without one.
  for (const Case& c : {Case{{}, true}, Case{{"-h", "1203.igb"}, false}, Case{{"-d", "-h", "x", "y"}, false}}) {
    // The two newlines answer the two ENTER prompts.
    RunResult run = orveltax.run(c.arguments, "\n\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(hasBanner(run.err), c.banner) << run.err;
  }
  // With standard input at its end the pauses return at once.
  EXPECT_EQ(orveltax.run({}).out, kUsage);
}

TEST(FrontEnd, MissingEntriesAndExitStatuses) {
  ProgramUnderTest orveltax(kExampleTable);
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int exitCode;
  };
  // Names are matched by case, so 1203.IGB is not found though 1203.igb is in the table. With no
  // format option an export reports 2, and with -xdds and -xpng together it reports 3. Options are
  // recognised only ahead of a path: alone or after the container, "-xdds" is taken as a file
  // name.
  const Case cases[] = {
      {{"-h"}, "Exporting -h to 2\nCFG file missing -h\n", 255},  // a lone "-h" is a container path
      {{"-xdds"}, "Exporting -xdds to 2\nCFG file missing -xdds\n", 255},
      {{"1203.IGB"}, "Exporting 1203.IGB to 2\nCFG file missing 1203.IGB\n", 255},
      {{"-xdds", "-xpng", "none.igb"}, "Exporting none.igb to 3\nCFG file missing none.igb\n", 255},
      {{"-xpng", "1203.IGB", "my1203.bmp"}, "Importing my1203.bmp to 1203.IGB\nCFG file missing 1203.IGB\n", 255},
      {{"none.igb", "-xdds"}, "Importing -xdds to none.igb\nCFG file missing none.igb\n", 255},
      // a container path beginning with "-v" before an image path is a device option
      {{"-vnone.igb", "other.igb"}, "Exporting other.igb to 2\nCFG file missing other.igb\n", 255},
      {{"-find", "none.igb"}, "cfg_type = -1;\n", 255},
      {{"-find", "dir\\7801.igb", "more", "args"},
       "cfg_type = 2;\noffset[2]=72953;\noffset[3]=47577;\noffset[4]=21801;\n", 0},
      {{"-find", "dir/1203.igb"}, "cfg_type = 0;\noffset[1]=192183;\noffset[2]=323255;\n", 0},
      {{"-add", "1203.igb"}, "", 255},  // no table line
  };
  for (const Case& c : cases) {
    RunResult run = orveltax.run(c.arguments);
    EXPECT_EQ(run.out, c.out) << c.arguments.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back();
    EXPECT_TRUE(hasBanner(run.err)) << c.arguments.back();
  }
  // None of these runs may alter the table, the incomplete -add included.
  EXPECT_EQ(readText(orveltax.table), kExampleTable);
}

// The table is read before the arguments are acted on and before the banner is printed, so help,
// export, -find and -add all end with the same line and an empty standard error.
TEST(FrontEnd, AnUnreadableTableEndsEveryRun) {
  ProgramUnderTest orveltax(kExampleTable);
  std::remove(orveltax.table.c_str());
  // missing, then a folder in its place
  for (bool folder : {false, true}) {
    if (folder) {
      ASSERT_TRUE(std::filesystem::create_directory(orveltax.table));
    }
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-h", "a.igb"}, {"a.igb"},
                                                      {"-find", "a.igb"}, {}, {"-add", "a.igb", "a.igb,DXT1,8,8,1."}}) {
      RunResult run = orveltax.run(arguments);
      EXPECT_EQ(run.out, "Bad file " + orveltax.table + "\n") << folder;
      EXPECT_EQ(run.exitCode, 1) << folder;
      EXPECT_EQ(run.err, "") << folder;
    }
  }
  // The failed -add must not have left a file inside the folder either.
  EXPECT_EQ(listFolder(orveltax.table), std::vector<std::string>{});
}

TEST(FrontEnd, AddRewritesTheTable) {
  ProgramUnderTest orveltax(kExampleTable);
  RunResult run = orveltax.run({"-add", "7801.igb", "7801.igb,DXT3,128,128,100."});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  // The new line takes the place of the old one with the same name, second of four, and gets the
  // table's CRLF; the other lines keep their text and order.
  EXPECT_EQ(readText(orveltax.table),
            "1203.igb,-DXT1,512,512,192183,256,256,323255.\r\n7801.igb,DXT3,128,128,100.\r\n"
            "0120-bump-example.igb,DXT5,256,256,35677.\r\ndrstr_icons.igb,RAGB,256,256,6217.\r\n");

  // Width and height are given but no offset, so the line is rejected before anything is written.
  run = orveltax.run({"-add", "new.igb", "new.igb,DXT1,8,8"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Not a valid table line, the table is left as it was: new.igb,DXT1,8,8\n");
  // No partial file may remain beside the table after the accepted line or the rejected one.
  EXPECT_EQ(listFolder(orveltax.home.path()), (std::vector<std::string>{"orveltax", "orveltax.cfg"}));
}
