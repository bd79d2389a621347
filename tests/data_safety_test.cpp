// Runs that could lose a user's data: outputs named like inputs, files that are no regular files,
// tables the user protects, runs killed part-way, leftovers of earlier runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "formats/bmp.h"
#include "gfx/image_files.h"
#include "platform/process.h"
#include "table/entry.h"
#include "tests/process.h"
#include "tests/test_images.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the program on scratch folders and judges it by what is left there: file bytes, folder
// listings, exit status or signal, and the last line of output. A test builds a ProgramUnderTest
// from table text, puts its files in place, and starts the run after that. Listings are compared
// whole, so a stray partial file fails a test just as a missing file does. A refused import or
// export is expected to end by SIGABRT, a table that cannot be written with exit status 1.
Bytes bmpOfSize(std::uint32_t width, std::uint32_t height) {
  return encodeBmpImage(drawTestImage(TestPattern::kPhoto, width, height));
}

}  // namespace

TEST(DataSafety, OutputsNeverReplaceWhatTheRunReads) {
  // A 64x64 DXT1 level takes half a byte per pixel, 2048 bytes, so at offset 1000 it ends at 3048,
  // well inside the 100000-byte containers.
  const char table[] =
      "c.dds,DXT1,64,64,1000.\n"
      "raw.bmp,ARGB,4,4,100.\n"
      "tex.bmp,DXT1,64,64,1000.\n"
      "x.igb,DXT1,64,64,1000.\n";
  const Bytes container = patternBytes(100000, 1);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(const ProgramUnderTest&)> prepare;
    std::string line;  // the refusal, or "" for a run that succeeds
    // Compared as an ordered list, so names must stand in the order listFolder returns them.
    std::vector<std::string> files;  // the working folder afterwards
  };
  // The first two cases differ only in -d. With it the DDS made from c.bmp is kept as c.dds, which
  // is the container itself, so the run must refuse. Without it no DDS is kept, so the import goes
  // ahead and leaves a backup, c.dds.bak.
  const Case cases[] = {
      {"a kept DDS named like the container", {"-d", "c.dds", "c.bmp"}, [](auto&) {},
       "Refusing to write 'c.dds': it is 'c.dds', which this run reads\n", {"c.bmp", "c.dds", "raw.bmp", "tex.bmp"}},
      {"the same import without -d keeps its DDS to itself", {"c.dds", "c.bmp"}, [](auto&) {}, "",
       {"c.bmp", "c.dds", "c.dds.bak", "raw.bmp", "tex.bmp"}},
      {"a raw export over its container", {"raw.bmp"}, [](auto&) {},
       "Refusing to write 'raw.bmp': it is 'raw.bmp', which this run reads\n", {"c.bmp", "c.dds", "raw.bmp", "tex.bmp"}},
      {"a first-level image over its container", {"-xxbmp", "tex.bmp"}, [](auto&) {},
       "Refusing to write 'tex.bmp': it is 'tex.bmp', which this run reads\n", {"c.bmp", "c.dds", "raw.bmp", "tex.bmp"}},
      {"a kept DDS named like the image", {"-d", "x.igb", "x.dds"},
       [&](auto& p) { writeFile(p.at("x.igb"), container); writeFile(p.at("x.dds"), makeDdsFile(1, 64, 64, 2048)); },
       "", {"c.bmp", "c.dds", "raw.bmp", "tex.bmp", "x.dds", "x.igb", "x.igb.bak"}},
      {"a user's file of the derived name is left alone", {"x.igb", "x.bmp"},
       [&](auto& p) {
         writeFile(p.at("x.igb"), container);
         writeFile(p.at("x.bmp"), bmpOfSize(64, 64));
         // Three bytes that are no DDS: x.bmp would give the name x.dds, and without -d this file
         // must come through unchanged.
         writeFile(p.at("x.dds"), {1, 2, 3});
       },
       "", {"c.bmp", "c.dds", "raw.bmp", "tex.bmp", "x.bmp", "x.dds", "x.igb", "x.igb.bak"}},
      {"a folder named like the backup", {"x.igb", "x.dds"},
       [&](auto& p) {
         writeFile(p.at("x.igb"), container);
         writeFile(p.at("x.dds"), makeDdsFile(1, 64, 64, 2048));
         // A folder cannot be overwritten by the backup, so the run has to stop before it touches
         // the container.
         fs::create_directory(p.at("x.igb.bak"));
       },
       "Cannot write backup 'x.igb.bak': it is not a regular file\n",
       {"c.bmp", "c.dds", "raw.bmp", "tex.bmp", "x.dds", "x.igb", "x.igb.bak"}},
  };
  for (const Case& c : cases) {
    // A new set of folders for each case, since one case's backup or image would show up in the
    // next one's listing.
    ProgramUnderTest orveltax(table);
    for (const char* name : {"c.dds", "raw.bmp", "tex.bmp"}) writeFile(orveltax.at(name), container);
    writeFile(orveltax.at("c.bmp"), bmpOfSize(64, 64));
    // Runs after the shared files are written and before the snapshot, so what it adds is also
    // checked for changes.
    c.prepare(orveltax);
    std::map<std::string, Bytes> before;
    for (const std::string& name : listFolder(orveltax.work.path())) {
      // Folders have no bytes to compare; the one named x.igb.bak is covered by the listing.
      if (!fs::is_directory(orveltax.at(name))) before[name] = readFile(orveltax.at(name));
    }
    RunResult run = orveltax.run(c.arguments);
    EXPECT_EQ(listFolder(orveltax.work.path()), c.files) << c.what;
    EXPECT_EQ(listFolder(orveltax.temporary.path()), std::vector<std::string>{}) << c.what;
    if (c.line.empty()) {
      EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.out;
      // A successful import is meant to change its container, so only x.dds is compared. The count
      // comes first because operator[] would add an empty entry for a missing name.
      if (before.count("x.dds")) {
        EXPECT_EQ(readFile(orveltax.at("x.dds")), before["x.dds"]) << c.what;
      }
      continue;
    }
    EXPECT_EQ(run.signal, SIGABRT) << c.what;
    EXPECT_EQ(lastLine(run.out), c.line) << c.what;
    // After a refusal each file that was there before must be the same byte for byte, the
    // container included.
    for (auto& [name, bytes] : before) EXPECT_EQ(readFile(orveltax.at(name)), bytes) << c.what << ": " << name;
  }
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
// program therefore has to look at the file type before it opens the path; otherwise the run would
// hang instead of printing its message.
TEST(DataSafety, FilesThatAreNoRegularFilesAreNeverWaitedOn) {
  ProgramUnderTest orveltax("f.igb,DXT1,8,8,0.\nx.igb,DXT1,8,8,0.\n");
  if (!makeFifo(orveltax.at("f.igb")) || !makeFifo(orveltax.at("in.dds"))) GTEST_SKIP() << "no FIFOs here";
  writeFile(orveltax.at("x.igb"), Bytes(64, 1));
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"f.igb"}, "'f.igb' is not a regular file\n"},
      {{"f.igb", "x.dds"}, "'f.igb' is not a regular file\n"},
      {{"x.igb", "in.dds"}, "'in.dds' is not a regular file\n"},
  };
  for (const Case& c : cases) {
    RunResult run = orveltax.run(c.arguments);
    EXPECT_EQ(run.signal, SIGABRT) << c.arguments[0];
    EXPECT_EQ(lastLine(run.out), c.line) << c.arguments[0];
  }
  EXPECT_EQ(readFile(orveltax.at("x.igb")), Bytes(64, 1));
}

TEST(DataSafety, AMissingTemporaryFolderFallsBackToTheSystemsOwn) {
  ProgramUnderTest orveltax("t.igb,DXT1,8,8,0.\n");
  writeFile(orveltax.at("t.igb"), makeSampleContainer(entryOf("t.igb,DXT1,8,8,0.")));
  // Calls runProgram directly to pass a temporary folder that was not created, in place of the one
  // ProgramUnderTest owns.
  RunResult run = runProgram(orveltax.program, {"t.igb"}, orveltax.work.path(), "", orveltax.at("no-such-folder"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(fileExists(orveltax.at("t.8x8.bmp")));
}

TEST(DataSafety, TheTableIsWrittenOnlyWhereTheUserMayAndKeepsItsFile) {
  const std::string line = "a.igb,DXT1,8,8,1.";
  {
    ProgramUnderTest orveltax(line + "\n");
    // Without the owner's write right the -add must fail and leave the old line, offset 1, in the
    // table.
    fs::permissions(orveltax.table, fs::perms::owner_read | fs::perms::group_read);
    RunResult run = orveltax.run({"-add", "a.igb", "a.igb,DXT1,8,8,2."});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastLine(run.out), "Cannot write table '" + orveltax.table + "': Permission denied\n");
    EXPECT_EQ(readText(orveltax.table), line + "\n");
  }
  if (testsCanMakeSymbolicLinks()) {
    // A table that is a link to the user's own file: the file changes, the link stays, and so do
    // the file's rights.
    ProgramUnderTest orveltax("");
    const std::string real = orveltax.work.file("my-table.cfg");
    writeText(real, line + "\n");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // that forgot to copy the rights would be noticed.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove(orveltax.table);
    fs::create_symlink(real, orveltax.table);
    ASSERT_EQ(orveltax.run({"-add", "a.igb", "a.igb,DXT1,8,8,2."}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(orveltax.table));
    EXPECT_EQ(readText(real), "a.igb,DXT1,8,8,2.\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the program and the link may remain beside the table; a partial file left there
    // would show up here.
    EXPECT_EQ(listFolder(orveltax.home.path()), (std::vector<std::string>{"orveltax", "orveltax.cfg"}));
  }
}

TEST(DataSafety, AContainerKeepsItsRightsAndALinkedOneChangesItsTarget) {
  if (!testsCanMakeSymbolicLinks()) GTEST_SKIP() << "no symbolic links for the tests here";
  ProgramUnderTest orveltax("link.igb,DXT1,64,64,1000.\n");
  const Bytes container = patternBytes(5000, 4);
  const std::string real = orveltax.work.file("real.igb");
  writeFile(real, container);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The target is relative, so it resolves from the link's own folder.
  fs::create_symlink("real.igb", orveltax.at("link.igb"));
  writeFile(orveltax.at("in.dds"), makeDdsFile(1, 64, 64, 2048, 5));
  ASSERT_EQ(orveltax.run({"link.igb", "in.dds"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(orveltax.at("link.igb")));
  // The 2048 bytes of texture land at offset 1000 of the link's target, without the DDS header.
  EXPECT_EQ(slice(readFile(real), 1000, 2048), patternBytes(2048, 5));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The backup takes the name of the link, not of its target, and holds the bytes from before the
  // import.
  EXPECT_EQ(readFile(orveltax.at("link.igb.bak")), container);
}

// The number after "orveltax-partial." is a process number. A leftover may go when no such process
// runs; one whose process is alive may still be in use and must stay.
TEST(DataSafety, LeftoversOfEndedRunsGoWhenTheirFileIsWrittenAgain) {
  ProgramUnderTest orveltax("x.igb,DXT1,64,64,1000.\n");
  writeFile(orveltax.at("x.igb"), patternBytes(5000, 4));
  writeFile(orveltax.at("in.dds"), makeDdsFile(1, 64, 64, 2048, 5));
  // No process has a number this large; the test's own is still running.
  const std::string alive = std::to_string(currentProcessId());
  for (const std::string& name : {std::string("x.igb.orveltax-partial.999999999.a1b2c3"),
                                  std::string("x.igb.bak.orveltax-partial.999999999.d4"),
                                  "x.igb.orveltax-partial." + alive + ".e5f6g7"}) {
    writeFile(orveltax.at(name), Bytes(100, 9));
  }
  writeFile(orveltax.temporary.file("orveltax.orveltax-partial.999999999.h8.dds"), Bytes(10, 9));
  ASSERT_EQ(orveltax.run({"x.igb", "in.dds"}).exitCode, 0);
  EXPECT_EQ(listFolder(orveltax.work.path()),
            (std::vector<std::string>{"in.dds", "x.igb", "x.igb.bak", "x.igb.orveltax-partial." + alive + ".e5f6g7"}));
  // The import above clears the work folder; this export is what must have cleared the leftover
  // DDS from the temporary folder by its end.
  RunResult run = orveltax.run({"-xbmp", "x.igb"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(listFolder(orveltax.temporary.path()), std::vector<std::string>{});
}

TEST(DataSafety, AnImportKilledAtAnyMomentLeavesTheOldContainerOrTheNew) {
  // 40 runs, each killed at a random moment of an import of a 2048x2048 DXT1 DDS.
  const char line[] = "big.igb,DXT1,2048,2048,4096.";
  ProgramUnderTest orveltax(std::string(line) + "\n");
  // The texture is 2048 * 2048 / 2 = 2097152 bytes, with 4096 bytes before and after it, so a
  // write outside its range would also be seen.
  const Bytes old = patternBytes(4096 + 2048 * 2048 / 2 + 4096, 6);
  const Bytes dds = makeDdsFile(1, 2048, 2048, 2048 * 2048 / 2, 7);
  Bytes fresh = old;
  // A DDS file starts with 128 bytes, a 4-byte mark and a 124-byte header, that do not belong in
  // the container.
  std::copy(dds.begin() + 128, dds.end(), fresh.begin() + 4096);
  writeFile(orveltax.at("in.dds"), dds);
  writeFile(orveltax.at("big.igb"), old);

  // Times one complete import, process start included, so that the kills below are spread over the
  // whole length of a run.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(orveltax.run({"big.igb", "in.dds"}).exitCode, 0);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Puts the folder back to its state before the timed run; the loop must start with the old
  // container and no backup.
  fs::remove(orveltax.at("big.igb.bak"));
  writeFile(orveltax.at("big.igb"), old);

  std::mt19937 random(11);
  std::uniform_int_distribution<long long> moment(0, whole.count());
  // The container is not restored between runs. Once one import gets through, later runs start
  // from the new bytes, yet the backup must still hold the old ones and not be replaced by a copy
  // of the new.
  for (int run = 0; run < 40; ++run) {
    runProgramKilledAfter(orveltax.program, {"big.igb", "in.dds"}, orveltax.work.path(), orveltax.temporary.path(),
                          std::chrono::microseconds(moment(random)));
    Bytes now = readFile(orveltax.at("big.igb"));
    EXPECT_TRUE(now == old || now == fresh) << "run " << run;
    // A kill before the backup is finished may leave none, but one that exists under its final
    // name must be complete.
    if (fileExists(orveltax.at("big.igb.bak"))) {
      EXPECT_EQ(readFile(orveltax.at("big.igb.bak")), old) << "run " << run;
    }
  }
  // A run left to finish must also remove the partial files of the killed ones, which the listing
  // below checks.
  ASSERT_EQ(orveltax.run({"big.igb", "in.dds"}).exitCode, 0);
  EXPECT_EQ(listFolder(orveltax.work.path()), (std::vector<std::string>{"big.igb", "big.igb.bak", "in.dds"}));
  EXPECT_EQ(readFile(orveltax.at("big.igb")), fresh);
}
