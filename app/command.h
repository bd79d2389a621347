#pragma once
// The front end: the command line, the banner, the usage text and the one command of a run.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// The command a run carries out, as the options choose it. The export modes' values are the
// export's own.
enum RunMode : std::int32_t {
  kRunExportDds = 1,             // -xdds
  kRunExportLevelBmps = 2,       // -xbmp, and no option
  kRunExportLevelPngs = 3,       // -xpng
  kRunExportFirstBmp = 4,        // -xxbmp
  kRunExportFirstBmpAndDds = -4, // +xxbmp
  kRunFind = 5,                  // -find
  kRunAdd = 6,                   // -add
  kRunScan = 7,                  // -scan
  kRunCheck = 8,                 // -check
};

// What the options set.
struct RunSettings {
  RunMode runMode = kRunExportLevelBmps;
  std::int32_t deviceChoice = 0;
  bool keepTemporaryFiles = false;  // "-d"
};

struct OptionsRead {
  RunSettings settings;
  bool help = false;       // "-h" was read: show the usage text and stop
  std::size_t next = 0;    // index of the first argument that is no option
};

// Reads options while more than one argument remains; every option but "-v" must match the whole
// argument. The last argument is never an option.
OptionsRead readOptions(const std::vector<std::string>& arguments);

void printBanner(std::ostream& out);

// Prints the usage text, pausing twice for a character from in.
void printUsage(std::ostream& out, std::istream& in);

// Runs the one command of the command line (the program's name first) and gives its result,
// the exit status. Ends the process itself for the usage text and an unreadable table.
int runCommand(const std::vector<std::string>& arguments);

// Ends the run after a failure: prints the line, flushes standard output and aborts.
[[noreturn]] void endRun(const std::string& line);
