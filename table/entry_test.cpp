/*
 * Checks the one-line text form of a table entry in both directions, from text to TextureEntry and
 * from TextureEntry back to text. Two helpers feed lines to parseEntryLine, one for lines that
 * have to be valid and one for lines that have to be refused. The tests go from type names and
 * single numbers to whole lines, and end with lines that are parsed, written and parsed again. The
 * tests share no state, and no file is read or written.
 */
#include "table/entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The entry is reset first because parseEntryLine expects a reset entry. A refused line is
// reported with its text, but the entry is returned all the same, so the caller's own checks still
// run on whatever the parser left in it.
TextureEntry parsed(const std::string& line) {
  TextureEntry entry;
  resetEntry(entry);
  EXPECT_EQ(parseEntryLine(entry, line), 0) << line;
  return entry;
}

// True for a result of exactly -1, so another non-zero result would fail the tests as well.
bool rejects(const std::string& line) {
  TextureEntry entry;
  resetEntry(entry);
  return parseEntryLine(entry, line) == -1;
}

}  // namespace

TEST(EntryLine, ExampleLinesParse) {
  struct Case {
    const char* line;
    const char* name;
    std::int32_t type;
    // Expected slots from slot 0 on; a list shorter than the entry means that the remaining slots
    // have to be all zero.
    std::vector<LevelSlot> slots;
  };
  const Case cases[] = {
      {"1203.igb,-DXT1,512,512,192183,256,256,323255.", "1203.igb", -1, {{512, 512, 192183}, {256, 256, 323255}}},
      {"7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.", "7801.igb", 3,
       {{256, 256, 72953}, {128, 128, 47577}, {64, 64, 21801}}},
      {"0120-bump-example.igb,DXT5,256,256,35677.", "0120-bump-example.igb", 5, {{256, 256, 35677}}},
      {"drstr_icons.igb,RAGB,256,256,6217.", "drstr_icons.igb", 7, {{256, 256, 6217}}},
      // words after the full stop are ignored
      {"drstr_icons.igb,RAGB,256,256,6217. my icons", "drstr_icons.igb", 7, {{256, 256, 6217}}},
      // leading spaces are skipped, a tab is part of the name
      {"   a.igb,DXT1,8,8,1.", "a.igb", 1, {{8, 8, 1}}},
      {"\ta.igb,DXT1,8,8,1.", "\ta.igb", 1, {{8, 8, 1}}},
      // a zero triple keeps its slot
      {"a.igb,DXT1,256,256,100,0,0,0,64,64,200.", "a.igb", 1, {{256, 256, 100}, {0, 0, 0}, {64, 64, 200}}},
  };
  for (const Case& c : cases) {
    TextureEntry entry = parsed(c.line);
    EXPECT_EQ(entry.fileName, c.name) << c.line;
    EXPECT_EQ(entry.type, c.type) << c.line;
    int nonEmpty = 0;
    // The loop covers every slot of the entry, not just the listed ones, so a number stored one
    // slot too far is found.
    for (int k = 0; k < kLevelSlotCount; ++k) {
      LevelSlot want = k < static_cast<int>(c.slots.size()) ? c.slots[k] : LevelSlot{};
      EXPECT_EQ(entry.levels[k].width, want.width) << c.line << " slot " << k;
      EXPECT_EQ(entry.levels[k].height, want.height) << c.line << " slot " << k;
      EXPECT_EQ(entry.levels[k].offset, want.offset) << c.line << " slot " << k;
      // Counted by width alone: the line with widths 256, 0 and 64 gives 2, although its last
      // level sits in slot 2.
      if (want.width != 0) ++nonEmpty;
    }
    EXPECT_EQ(entry.levelCount, nonEmpty) << c.line;
  }
}

TEST(EntryLine, TypeNames) {
  struct Case { const char* name; std::int32_t type; };
  for (Case c : {Case{"-dxt1", -1}, Case{"DXT1", 1}, Case{"dXt3", 3}, Case{"-DXT3", -3}, Case{"dxt5", 5},
                 Case{"argb", 6}, Case{"rAgB", 7}, Case{"RAGB", 7},
                 Case{"DTX5", 1},   // the usage text's misspelling is no known name
                 Case{" DXT3", 1},  // nothing is trimmed
                 Case{"", 1}}) {
    EXPECT_EQ(parseTypeName(c.name), c.type) << c.name;
  }
  // An unknown name reads as 1, so a wrong name for one of the other six numbers would come back
  // as 1 and fail here.
  for (std::int32_t type : {1, -1, 3, -3, 5, 6, 7}) EXPECT_EQ(parseTypeName(typeName(type)), type);
}

TEST(EntryLine, NumberFields) {
  struct Case { const char* field; std::uint32_t value; };
  // 0x11CF9 is 65536 + 4096 + 3072 + 240 + 9 = 72953, 0100 is octal for 64, and -1 wraps round to
  // 4294967296 - 1. Positive values too large for 32 bits stop at 4294967295 instead of wrapping.
  for (Case c : {Case{"0x11CF9", 72953}, Case{"0X11cf9", 72953}, Case{"0100", 64}, Case{"256px", 256},
                 Case{"", 0}, Case{"abc", 0}, Case{" 12", 12}, Case{"+12", 12}, Case{"-1", 4294967295u},
                 Case{"-2147483648", 2147483648u}, Case{"4294967295", 4294967295u},
                 Case{"4294967296", 4294967295u}, Case{"99999999999999999999", 4294967295u},
                 Case{"08", 0},     // octal stops at the 8
                 Case{"0xg", 0}}) {
    // The field stands as the width of slot 0, and 1 and 2 complete the triple, so even an empty
    // or unreadable number leaves the line valid.
    TextureEntry entry = parsed(std::string("a,DXT1,") + c.field + ",1,2.");
    EXPECT_EQ(entry.levels[0].width, c.value) << c.field;
  }
}

TEST(EntryLine, InvalidLinesAreRejected) {
  for (const char* line : {
           "a.igb",                                    // no comma
           "a.igb,DXT1",                               // one comma
           "a.igb,DXT1,",                              // no triple
           "a.igb,DXT1,256,256,100",                   // last offset without full stop
           "a.igb,DXT1,256,256,100,",                  // ends after a comma
           "a.igb,DXT1,256,256,100.,",                 // a comma after the full stop announces a triple
           "drstr_icons.igb,RAGB,256,256,6217. a,b",
           "   ",                                      // spaces only
           "",
       }) {
    EXPECT_TRUE(rejects(line)) << line;
  }
  // The string is kept without its full stop so that it can be ended at twelve triples, which fill
  // the entry, or grow by a thirteenth, which has no slot left.
  std::string twelve = "a,DXT1", thirteen;
  for (int k = 0; k < 12; ++k) twelve += ",4,4," + std::to_string(k + 1);
  EXPECT_EQ(parsed(twelve + ".").levelCount, 12);
  EXPECT_TRUE(rejects(twelve + ",4,4,13."));
}

TEST(EntryLine, WrittenForm) {
  struct Case { const char* line; const char* written; };
  for (Case c : {
           Case{"7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.",
                "7801.igb,DXT3,256,256,72953,128,128,47577,64,64,21801.\n"},
           // an empty slot in the middle keeps its place
           Case{"a.igb,DXT1,256,256,100,0,0,0,64,64,200.", "a.igb,DXT1,256,256,100,0,0,0,64,64,200.\n"},
           Case{"a.igb,ragb,0,0,0.", "a.igb,RAGB,0,0,0.\n"},
           Case{"a.igb,DXT5,0x10,020,4294967295.", "a.igb,DXT5,16,16,-1.\n"},
           // a level at offset 0 is a level: the 4x4 one stays in slot 2
           Case{"a.igb,DXT5,16,16,5,8,8,0.", "a.igb,DXT5,16,16,5,8,8,0.\n"},
           Case{"m.igb,DXT1,16,16,40,8,8,0,4,4,500.", "m.igb,DXT1,16,16,40,8,8,0,4,4,500.\n"},
           // a slot with only an offset or only a height is not all zero
           Case{"a.igb,DXT1,16,16,5,0,0,9.", "a.igb,DXT1,16,16,5,0,0,9.\n"},
           Case{"a.igb,DXT1,16,16,5,0,8,0.", "a.igb,DXT1,16,16,5,0,8,0.\n"},
           // all-zero slots after the last used one are left out
           Case{"a.igb,DXT1,16,16,5,8,8,6,0,0,0,0,0,0.", "a.igb,DXT1,16,16,5,8,8,6.\n"},
           Case{"a.igb,DXT1,0,0,0,0,0,0.", "a.igb,DXT1,0,0,0.\n"},
       }) {
    EXPECT_EQ(formatEntryLine(parsed(c.line)), c.written) << c.line;
  }
  // Numbers are written signed, so 4294967295 becomes -1 in the line; reading negates 1 modulo
  // 2^32 and gives 4294967295 again.
  TextureEntry reread = parsed(formatEntryLine(parsed("a.igb,DXT5,16,16,4294967295.")));
  EXPECT_EQ(reread.levels[0].offset, 4294967295u);
  // A name of 600 bytes has to come out uncut, which rules out building the line in a small fixed
  // buffer.
  std::string longName(600, 'n');
  EXPECT_EQ(formatEntryLine(parsed(longName + ",DXT1,1,1,1.")), longName + ",DXT1,1,1,1.\n");
}

TEST(EntryLine, TheWrittenFormReadsBackAsTheSameEntry) {
  // Twelve slots, every third one without a width.
  std::string twelve = "a.igb,-DXT3";
  for (int k = 0; k < 12; ++k) {
    // % binds tighter than >>, so the widths are 64, 0, 16, 8, 0, 2 and then the same six again.
    // Slots of width 0 keep height 4, so they are not all zero and have to be written.
    twelve += "," + std::to_string(k % 3 == 1 ? 0 : 64 >> k % 6) + ",4," + std::to_string(k * 7);
  }
  // The ARGB line has no width in any slot, so its level count is 0, yet the offset 7 in slot 2
  // has to survive.
  for (const std::string& line : {std::string("m.igb,DXT1,16,16,40,8,8,0,4,4,500."),
                                  std::string("a.igb,ARGB,0,0,0,0,0,0,0,0,7."),
                                  std::string("a.igb,DXT5,-1,0x80000000,4294967295,1,1,1."),
                                  std::string("a.igb,RAGB,256,256,0,128,128,0,64,64,0."), twelve + "."}) {
    // Entries are compared, not texts, because the text may change on the way: 0x80000000 is
    // written as -2147483648.
    TextureEntry first = parsed(line);
    TextureEntry again = parsed(formatEntryLine(first));
    EXPECT_EQ(again.fileName, first.fileName) << line;
    EXPECT_EQ(again.type, first.type) << line;
    EXPECT_EQ(again.levelCount, first.levelCount) << line;
    for (int k = 0; k < kLevelSlotCount; ++k) {
      EXPECT_EQ(again.levels[k].width, first.levels[k].width) << line << " slot " << k;
      EXPECT_EQ(again.levels[k].height, first.levels[k].height) << line << " slot " << k;
      EXPECT_EQ(again.levels[k].offset, first.levels[k].offset) << line << " slot " << k;
    }
  }
}
