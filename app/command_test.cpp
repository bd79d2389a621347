/*
 * Tests option reading and the usage text's pauses without loading a table or starting a device.
 * The option test runs readOptions over a list of cases and compares each resulting field. The
 * usage test gives printUsage an input that records the output's length at each read, then matches
 * those lengths to the prompts' positions.
 */
#include "app/command.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(Options, ReadInOrderWholeAndNeverLast) {
  struct Case {
    std::vector<std::string> arguments;
    // Held as a plain number, so a changed RunMode value fails here too.
    std::int32_t runMode;
    std::int32_t deviceChoice;
    bool keep;
    bool help;
    std::size_t next;
  };
  // The odd device choices are character arithmetic: "-v" gives 0 - 48 = -48 and "-vx" gives 120 -
  // 48 = 72.
  const Case cases[] = {
      {{"1203.igb"}, 2, 0, false, false, 0},
      {{"-h"}, 2, 0, false, false, 0},          // the last argument is never an option
      {{"-xdds"}, 2, 0, false, false, 0},
      {{"-h", "a.igb"}, 2, 0, false, true, 0},
      {{"-d", "-h", "a.igb"}, 2, 0, true, true, 1},
      {{"-xdds", "-xpng", "a.igb"}, 3, 0, false, false, 2},  // the last one wins
      {{"-find", "-add", "a.igb"}, 6, 0, false, false, 2},
      {{"-scan", "a.igb"}, 7, 0, false, false, 1},
      {{"-check", "a.igb"}, 8, 0, false, false, 1},
      {{"-scan", "-check", "a.igb"}, 8, 0, false, false, 2},
      {{"-SCAN", "a.igb"}, 2, 0, false, false, 0},
      {{"+xxbmp", "a.igb"}, -4, 0, false, false, 1},
      {{"-xxbmp", "a.igb"}, 4, 0, false, false, 1},
      {{"-xbmp", "a.igb"}, 2, 0, false, false, 1},
      {{"a.igb", "-xdds"}, 2, 0, false, false, 0},  // an image path named like an option
      {{"-hx", "a.igb"}, 2, 0, false, false, 0},    // options match whole arguments only
      {{"-XDDS", "a.igb"}, 2, 0, false, false, 0},
      {{"-xdds1", "a.igb"}, 2, 0, false, false, 0},
      {{"-v1", "a.igb"}, 2, 1, false, false, 1},
      {{"-v2", "-v", "a.igb"}, 2, -48, false, false, 2},
      {{"-v9", "a.igb"}, 2, 9, false, false, 1},
      {{"-vx", "a.igb"}, 2, 72, false, false, 1},
      {{"-v1tex.igb", "a.bmp"}, 2, 1, false, false, 1},  // "-v" looks at two characters only
      {{}, 2, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    OptionsRead read = readOptions(c.arguments);
    // Cases with the same first argument share a label; front() needs the check for an empty list.
    std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(read.settings.runMode, c.runMode) << label;
    EXPECT_EQ(read.settings.deviceChoice, c.deviceChoice) << label;
    EXPECT_EQ(read.settings.keepTemporaryFiles, c.keep) << label;
    EXPECT_EQ(read.help, c.help) << label;
    EXPECT_EQ(read.next, c.next) << label;
  }
}

namespace {

// Standard input that notes how much output had been written at each character read.
struct PauseRecorder : std::streambuf {
  explicit PauseRecorder(const std::ostringstream& out) : out(out) {}
  // Peeking records nothing, so only consumed characters count as pauses.
  int_type underflow() override { return '\n'; }
  // No get area is ever set, so each character taken by get() comes through here.
  int_type uflow() override {
    pausesAt.push_back(out.str().size());
    return '\n';
  }
  const std::ostringstream& out;
  std::vector<std::size_t> pausesAt;
};

}  // namespace

TEST(Usage, PausesAfterEachHitEnterLine) {
  std::ostringstream out;
  PauseRecorder recorder(out);
  std::istream in(&recorder);
  printUsage(out, in);
  const std::string text = out.str();
  const std::string hit = "Hit ENTER key to continue...\n";
  std::size_t first = text.find(hit), second = text.rfind(hit);
  // Also fails when the prompt is missing, as both searches then give npos.
  ASSERT_NE(first, second);
  // Requires exactly two reads, each made just after a prompt's newline was written.
  EXPECT_EQ(recorder.pausesAt, (std::vector<std::size_t>{first + hit.size(), second + hit.size()}));
  EXPECT_EQ(second + hit.size(), text.size());
}
