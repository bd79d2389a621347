// ARGB and RAGB textures out of a container into a BMP and back, and every refusal on the way.
#include <gtest/gtest.h>
#include <filesystem>

#include <csignal>
#include <functional>

#include "tests/process.h"
#include "tests/test_support.h"

namespace {

// Where the 256x256 entries of the table put slot 0. With kLevel, its size at four bytes a pixel,
// slot 0 ends at 6217 + 262144 = 268361.
constexpr std::size_t kOffset = 6217;
constexpr std::size_t kLevel = 256 * 256 * 4;

// Each entry gives name, type, width, height and offset, with further levels after that. The
// second level of argb.igb starts at offset 5 and so overlaps slot 0, which shows up if a run
// touches more than slot 0.
const char kTable[] =
    "drstr_icons.igb,RAGB,256,256,6217.\n"
    "argb.igb,ARGB,256,256,6217,128,128,5.\n"
    "tiny.igb,RAGB,1,1,3.\n"
    "tex,ARGB,2,2,0.\n"
    "short.igb,ARGB,256,256,6217.\n"
    "empty.igb,ARGB,0,0,8.\n"
    "version,ARGB,1,1,0.\n";

// Swaps the bytes within each pair, so 11 22 33 44 becomes 22 11 44 33. The swap is its own
// inverse, so the tests use it for export and import alike. Bytes after the last whole pixel stay
// as they are.
Bytes ragbToBgra(Bytes pixels) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 1]);
    std::swap(pixels[i + 2], pixels[i + 3]);
  }
  return pixels;
}

}  // namespace

TEST(RawTexture, ExportGivesOneBmpOfSlotZero) {
  ProgramUnderTest orveltax(kTable);
  // The 100 bytes after the level make a wrong end visible: an export that ran to the end of the
  // file would not match the slice.
  const Bytes container = patternBytes(kOffset + kLevel + 100, 1);
  for (const char* name : {"drstr_icons.igb", "argb.igb"}) writeFile(orveltax.at(name), container);
  // The mode makes no difference for a raw texture: even -xdds and -xpng have to give the same
  // BMP.
  for (std::string mode : {"-xdds", "-xbmp", "-xpng", "-xxbmp", "+xxbmp"}) {
    RunResult run = orveltax.run({mode, "drstr_icons.igb"});
    ASSERT_EQ(run.exitCode, 0) << mode << run.out;
    EXPECT_EQ(run.out.rfind("Exporting drstr_icons.igb to ", 0), 0u) << run.out;
    Bytes bmp = readFile(orveltax.at("drstr_icons.bmp"));
    EXPECT_EQ(bmp, makeBmpFile(256, 256, 32, ragbToBgra(slice(container, kOffset, kLevel)))) << mode;
  }
  ASSERT_EQ(orveltax.run({"argb.igb"}).exitCode, 0);
  EXPECT_EQ(readFile(orveltax.at("argb.bmp")), makeBmpFile(256, 256, 32, slice(container, kOffset, kLevel)));
  // The whole listing is compared, so a stray .dds, .png, backup or per-level file fails the test
  // too.
  EXPECT_EQ(listFolder(orveltax.work.path()),
            (std::vector<std::string>{"argb.bmp", "argb.igb", "drstr_icons.bmp", "drstr_icons.igb"}));
  EXPECT_EQ(readFile(orveltax.at("drstr_icons.igb")), container);

  // Three bytes of padding up to the entry's offset 3, then a single pixel whose four different
  // values show the exact byte order.
  writeFile(orveltax.at("tiny.igb"), {0, 0, 0, 0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(orveltax.run({"tiny.igb"}).exitCode, 0);
  EXPECT_EQ(readFile(orveltax.at("tiny.bmp")), makeBmpFile(1, 1, 32, {0x22, 0x11, 0x44, 0x33}));
}

TEST(RawTexture, OutputNamesComeFromTheFileName) {
  ProgramUnderTest orveltax(kTable);
  struct Case { const char* folder; const char* container; const char* bmp; };
  // The container has no extension, so the dot in "my.dir" must not be taken for the start of one,
  // which would give my.bmp. The entry "tex" has to be found behind a backslash as well as behind
  // a slash.
  for (Case c : {Case{"my.dir", "my.dir/tex", "my.dir/tex.bmp"}, Case{"plain", "plain/tex", "plain/tex.bmp"},
                 Case{"back", "back\\tex", "back\\tex.bmp"}}) {
    std::filesystem::create_directory(orveltax.at(c.folder));
    // 2x2 pixels of four bytes at offset 0 fill the file exactly: 16 bytes.
    writeFile(orveltax.at(c.container), patternBytes(16, 2));
    RunResult run = orveltax.run({c.container});
    ASSERT_EQ(run.exitCode, 0) << c.container << run.out;
    EXPECT_EQ(readFile(orveltax.at(c.bmp)), makeBmpFile(2, 2, 32, patternBytes(16, 2))) << c.container;
  }
}

TEST(RawTexture, RoundTripLeavesTheContainerAsItWas) {
  ProgramUnderTest orveltax(kTable);
  const Bytes container = patternBytes(kOffset + kLevel + 100, 3);
  // One name of each type: RAGB has its bytes reordered on the way out and again on the way in,
  // ARGB goes through unchanged.
  for (const char* name : {"drstr_icons", "argb"}) {
    std::string igb = std::string(name) + ".igb", bmp = std::string(name) + ".bmp";
    writeFile(orveltax.at(igb), container);
    ASSERT_EQ(orveltax.run({igb}).exitCode, 0);
    RunResult run = orveltax.run({igb, bmp});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Importing " + bmp + " to " + igb + "\n");
    EXPECT_EQ(readFile(orveltax.at(igb)), container) << name;
    EXPECT_EQ(readFile(orveltax.at(igb + ".bak")), container) << name;
  }
}

TEST(RawTexture, ImportWritesSlotZeroAndKeepsTheFirstBackup) {
  ProgramUnderTest orveltax(kTable);
  const Bytes container = patternBytes(kOffset + kLevel + 100, 4);
  writeFile(orveltax.at("drstr_icons.igb"), container);
  const Bytes pixels = patternBytes(kLevel, 5);
  writeFile(orveltax.at("mine.bmp"), makeBmpFile(256, 256, 32, pixels));
  ASSERT_EQ(orveltax.run({"drstr_icons.igb", "mine.bmp"}).exitCode, 0);
  // Only the bytes of slot 0 differ from the old container, so the comparison also covers the 6217
  // bytes before it and the 100 after it.
  Bytes expected = container;
  Bytes stored = ragbToBgra(pixels);
  std::copy(stored.begin(), stored.end(), expected.begin() + kOffset);
  EXPECT_EQ(readFile(orveltax.at("drstr_icons.igb")), expected);

  // A second import finds the backup and leaves it as the container was before the first.
  writeFile(orveltax.at("other.bmp"), makeBmpFile(256, 256, 32, patternBytes(kLevel, 6)));
  ASSERT_EQ(orveltax.run({"drstr_icons.igb", "other.bmp"}).exitCode, 0);
  // A backup renewed by the second import would hold the pixels of mine.bmp here, and the original
  // container would be lost.
  EXPECT_EQ(readFile(orveltax.at("drstr_icons.igb.bak")), container);
}

TEST(RawTexture, RefusalsLeaveTheContainerAsItWas) {
  ProgramUnderTest orveltax(kTable);
  const Bytes container = patternBytes(kOffset + kLevel + 100, 7);
  const Bytes goodBmp = makeBmpFile(256, 256, 32, patternBytes(kLevel, 8));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // Runs just before the program, after the shared containers have been reset, so it may replace
    // one of them.
    std::function<void()> prepare;
    std::string line;  // the last line of standard output
    bool needsSymbolicLinks = false;
  };
  auto put = [&](const char* name, const Bytes& data) { writeFile(orveltax.at(name), data); };
  const std::string work = orveltax.work.path();
  // The sizes in the messages follow from the cuts made here. One byte less than slot 0 needs is
  // 6217 + 262144 - 1 = 268360, and a BMP that loses its last four bytes has 54 + 262144 - 4 =
  // 262194.
  const Case cases[] = {
      {"export from a short container", {"short.igb"}, [&] { put("short.igb", slice(container, 0, kOffset + kLevel - 1)); },
       "Container 'short.igb' is too short: slot 0 needs 262144 bytes from offset 6217, the file has 268360\n"},
      {"import into a short container", {"short.igb", "in.bmp"},
       [&] { put("short.igb", slice(container, 0, kOffset + 10)); put("in.bmp", goodBmp); },
       "Container 'short.igb' is too short: slot 0 needs 262144 bytes from offset 6217, the file has 6227\n"},
      {"truncated BMP", {"argb.igb", "in.bmp"}, [&] { put("in.bmp", slice(goodBmp, 0, goodBmp.size() - 4)); },
       "BMP file 'in.bmp' is too short: its pixels need 262144 bytes from offset 54, the file has 262194\n"},
      {"24-bit BMP", {"argb.igb", "in.bmp"}, [&] { put("in.bmp", makeBmpFile(256, 256, 24, Bytes(256 * 256 * 3))); },
       "BMP file 'in.bmp' has 24 bits per pixel; a raw texture needs a 32-bit BMP\n"},
      {"wrong size", {"argb.igb", "in.bmp"}, [&] { put("in.bmp", makeBmpFile(256, 128, 32, Bytes(kLevel / 2))); },
       "wxh not resxy 256 128\n"},
      {"top-down", {"argb.igb", "in.bmp"}, [&] { put("in.bmp", makeBmpFile(256, -256, 32, Bytes(kLevel))); },
       "wxh not resxy 256 -256\n"},
      {"not a BMP", {"argb.igb", "in.bmp"}, [&] { put("in.bmp", Bytes(300, 'D')); }, "not BMP file\n"},
      {"a DDS", {"argb.igb", "in.dds"}, [&] { put("in.dds", Bytes(300, 'D')); },
       "Cannot import 'in.dds': a raw texture takes a .bmp, .png or .tga image\n"},
      {"missing image", {"argb.igb", "none.bmp"}, [] {}, "Cannot open file 'none.bmp'\n"},
      {"no pixels", {"empty.igb", "in.bmp"}, [&] { put("empty.igb", container); put("in.bmp", makeBmpFile(0, 0, 32, {})); },
       "Slot 0 is 0x0: a raw texture needs pixels\n"},
      {"missing container whose backup exists", {"gone.igb", "in.bmp"},
       [&] { put("gone.igb.bak", container); put("in.bmp", goodBmp); }, "fname gone.igb bad\n"},
      {"a folder as container", {"folder.igb", "in.bmp"},
       [&] { std::filesystem::create_directory(orveltax.at("folder.igb")); put("folder.igb.bak", {}); }, "fname folder.igb bad\n"},
      {"a backup that cannot be written", {"linked.igb", "in.bmp"},
       [&] {
         put("in.bmp", goodBmp);
         put("linked.igb", container);
         // The link points into a folder that does not exist, so creating the backup through it
         // fails. The import must then stop before it writes to the container.
         std::filesystem::create_symlink(orveltax.at("no-such-folder/backup"), orveltax.at("linked.igb.bak"));
       },
       "Cannot write backup 'linked.igb.bak': No such file or directory\n", true},
  };
  std::string table = kTable;
  // These three names need entries too, or their runs would stop at the table lookup and not at
  // the refusal under test.
  writeText(orveltax.table, table + "gone.igb,ARGB,256,256,6217.\nfolder.igb,ARGB,256,256,6217.\nlinked.igb,ARGB,256,256,6217.\n");
  for (const Case& c : cases) {
    if (c.needsSymbolicLinks && !testsCanMakeSymbolicLinks()) continue;
    // Every case starts from whole containers, whatever the one before it left. Image files do
    // stay in the folder, so a case that reads in.bmp writes its own first.
    for (const char* name : {"argb.igb", "short.igb", "empty.igb"}) put(name, container);
    c.prepare();
    // Read after prepare, since some cases shorten this container on purpose: the run has to leave
    // it as prepare did, not as the full pattern.
    Bytes before = fileExists(orveltax.at("short.igb")) ? readFile(orveltax.at("short.igb")) : Bytes{};
    RunResult run = orveltax.run(c.arguments);
    // A refusal ends in abort(), not in an exit status. The Windows runner turns status 3 into
    // SIGABRT, so the check holds there too.
    EXPECT_EQ(run.signal, SIGABRT) << c.what;
    // Compares only as many characters as the expected line has, so text after it does not fail
    // the case.
    EXPECT_EQ(lastLine(run.out).substr(0, c.line.size()), c.line) << c.what << ": " << run.out;
    EXPECT_EQ(readFile(orveltax.at("argb.igb")), container) << c.what;
    EXPECT_EQ(readFile(orveltax.at("empty.igb")), container) << c.what;
    EXPECT_EQ(readFile(orveltax.at("short.igb")), before) << c.what;
    // A backup without its container must neither be restored nor lead to a new container.
    EXPECT_FALSE(fileExists(orveltax.at("gone.igb"))) << c.what;
    // A refused export must not leave a partial image behind.
    EXPECT_FALSE(fileExists(orveltax.at("short.bmp"))) << c.what;
  }
}
