// "-add" on a table that a user keeps by hand, run as a user runs it.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Comments, blank lines, a line missing its full stop, lower-case types, LF line ends, and an
// entry whose middle level lies at offset 0.
const char kHandKeptTable[] =
    "# weapons, from the guide\n"
    "1203.igb,-dxt1,512,512,192183,256,256,323255.\n"
    "\n"
    "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801. the shield\n"
    "0120-bump-example.igb,dxt5,256,256,35677\n"
    "   \n"
    "m.igb,DXT1,16,16,40,8,8,0,4,4,500.\n"
    "# icons\n"
    "drstr_icons.igb,ragb,256,256,6217.\n";

}  // namespace

TEST(TableEndToEnd, AddChangesOnlyTheLineItReplacesOrAppends) {
  ProgramUnderTest orveltax(kHandKeptTable);
  const std::string note = "3 lines of the table are not entries and were kept as they are: 1, 5, 8\n";

  RunResult replace = orveltax.run({"-add", "dir/7801.igb", "7801.igb,dxt3,256,256,1000,128,128,0,64,64,3000."});
  EXPECT_EQ(replace.exitCode, 0);
  EXPECT_EQ(replace.out, note);
  RunResult append = orveltax.run({"-add", "new.igb", "new.igb,argb,4,4,0x40."});
  EXPECT_EQ(append.exitCode, 0);
  EXPECT_EQ(append.out, note);

  EXPECT_EQ(readText(orveltax.table),
            "# weapons, from the guide\n"
            "1203.igb,-dxt1,512,512,192183,256,256,323255.\n"
            "\n"
            "7801.igb,DXT3,256,256,1000,128,128,0,64,64,3000.\n"
            "0120-bump-example.igb,dxt5,256,256,35677\n"
            "   \n"
            "m.igb,DXT1,16,16,40,8,8,0,4,4,500.\n"
            "# icons\n"
            "drstr_icons.igb,ragb,256,256,6217.\n"
            "new.igb,ARGB,4,4,64.\n");

  // Both entries read back as written, the 64x64 level in the third slot.
  RunResult find = orveltax.run({"-find", "7801.igb"});
  EXPECT_EQ(find.out, "cfg_type = 2;\noffset[2]=1000;\noffset[4]=3000;\n");
  EXPECT_EQ(orveltax.run({"-find", "new.igb"}).out, "cfg_type = 6;\n");
  EXPECT_EQ(listFolder(orveltax.home.path()), (std::vector<std::string>{"orveltax", "orveltax.cfg"}));
}

TEST(TableEndToEnd, AddWritesAnEntryWithAMiddleLevelAtOffsetZeroAsItIs) {
  ProgramUnderTest orveltax("m.igb,DXT1,16,16,40,8,8,0,4,4,500.\r\n");
  for (const char* line : {"m.igb,DXT1,16,16,40,8,8,0,4,4,500.", "m.igb,dxt1,16,16,40,8,8,0,4,4,500,0,0,0."}) {
    RunResult run = orveltax.run({"-add", "m.igb", line});
    EXPECT_EQ(run.exitCode, 0) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(readText(orveltax.table), "m.igb,DXT1,16,16,40,8,8,0,4,4,500.\r\n") << line;
  }
}
