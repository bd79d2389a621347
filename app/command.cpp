/*
 * Reads the command line into settings, then dispatches through the kCommands table to one
 * handler. runCommand sets the order: load the table, read the options, start the graphics device,
 * then call the handler, whose result becomes the exit status. Handlers get all they need through
 * a CommandCall, except the graphics device, which transfers fetch themselves. Transfer failures
 * leave through endRun, which aborts instead of returning.
 */
#include "app/command.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <iostream>

#include "export/export_texture.h"
#include "formats/failure.h"
#include "formats/whole_file.h"
#include "gfx/graphics_device.h"
#include "import/import_texture.h"
#include "platform/module_path.h"
#include "scan/table_check.h"
#include "scan/texture_scan.h"
#include "table/table.h"

namespace {

constexpr char kRule[] = "=======================================================\n";

// The run's table lives until the process ends.
TextureTable& theTable() {
  static TextureTable table;
  return table;
}

// What a run's command is handed: the table, the settings, the container path and the arguments
// after it.
struct CommandCall {
  // These members borrow from runCommand's locals and the long-lived table, so a CommandCall must
  // not be kept after runCommand returns.
  TextureTable& table;
  const RunSettings& settings;
  const std::string& containerPath;
  std::span<const std::string> following;
};

// Dereferences the failure, so callers must first test that there is one.
[[noreturn]] void endRunOn(const Failure& failure) { endRun(*failure); }

// The container's entry, or nothing after the line that says it has none.
const TextureEntry* entryForCommand(const CommandCall& call) {
  std::optional<std::size_t> index = findEntry(call.table, call.containerPath);
  // The pointer refers into the table's own entries; don't hold it across a change to them.
  if (index) return &call.table.entries[*index];
  std::cout << formatLine("CFG file missing %s\n", call.containerPath.c_str());
  return nullptr;
}

// One file: the export by the run mode; two: the import of the second into the first.
int runTransfer(const CommandCall& call) {
  // A second path alone selects import and the export mode is then ignored: "-xpng a.igb b.bmp"
  // imports b.bmp. Paths after the second are not used.
  const bool importing = !call.following.empty();
  if (importing) {
    std::cout << "Importing " << call.following[0] << " to " << call.containerPath << "\n";
  } else {
    // The mode prints as its number, for example 2 for -xbmp or -4 for +xxbmp.
    std::cout << "Exporting " << call.containerPath << " to " << call.settings.runMode << "\n";
  }
  const TextureEntry* entry = entryForCommand(call);
  if (!entry) return -1;
  // Collects the files the run reads, so that no output may replace one of them. The table's path
  // joins only when it is set.
  std::vector<std::string> inputs = {call.containerPath};
  if (!call.table.path.empty()) inputs.push_back(call.table.path);
  if (importing) inputs.push_back(call.following[0]);
  // The cast to ExportMode relies on kCommands pairing runTransfer only with the export modes,
  // whose values match the export's own.
  const std::vector<std::string> outputs =
      importing ? importOutputs(*entry, call.containerPath, call.following[0], call.settings.keepTemporaryFiles)
                : exportOutputs(*entry, call.containerPath, static_cast<ExportMode>(call.settings.runMode));
  // Must come before the transfer, so that a clash ends the run while the inputs are still
  // untouched.
  if (Failure clash = checkOutputsSpareInputs(outputs, inputs)) endRunOn(clash);
  Failure failure = importing ? importTexture(*entry, theGraphicsDevice(), call.containerPath, call.following[0],
                                              call.settings.keepTemporaryFiles)
                              : exportTexture(*entry, theGraphicsDevice(), call.containerPath,
                                              static_cast<ExportMode>(call.settings.runMode));
  if (failure) endRunOn(failure);
  return 0;
}

int runFind(const CommandCall& call) { return findCommand(call.table, call.containerPath, std::cout); }

int runAdd(const CommandCall& call) {
  // The text to add is the argument after the container path; without it the result is -1 and
  // nothing is printed here.
  if (call.following.empty()) return -1;
  return addCommand(call.table, call.containerPath, call.following[0], std::cout);
}

// Uses no table entry, yet an unreadable table still stops a scan, because runCommand loads the
// table first.
int runScan(const CommandCall& call) { return scanCommand(call.containerPath, std::cout); }

int runCheck(const CommandCall& call) { return checkCommand(call.table, call.containerPath, std::cout); }

// Every command: the option that chooses it, its run mode and what runs it; with no such option
// the run mode is -xbmp's.
struct CommandRow {
  const char* option;
  RunMode runMode;
  int (*run)(const CommandCall&);
};
// Row 1 must stay -xbmp, since commandOfRunMode falls back to it by index.
constexpr CommandRow kCommands[] = {
    {"-xdds", kRunExportDds, runTransfer},
    {"-xbmp", kRunExportLevelBmps, runTransfer},
    {"-xpng", kRunExportLevelPngs, runTransfer},
    {"-xxbmp", kRunExportFirstBmp, runTransfer},
    {"+xxbmp", kRunExportFirstBmpAndDds, runTransfer},
    {"-find", kRunFind, runFind},
    {"-add", kRunAdd, runAdd},
    {"-scan", kRunScan, runScan},
    {"-check", kRunCheck, runCheck},
};

// The comparison is exact and case-sensitive. A null result lets readOptions go on to try "-v"
// before it stops at the argument.
const CommandRow* commandOfOption(const std::string& argument) {
  for (const CommandRow& row : kCommands) {
    if (argument == row.option) return &row;
  }
  return nullptr;
}

const CommandRow& commandOfRunMode(RunMode runMode) {
  for (const CommandRow& row : kCommands) {
    if (row.runMode == runMode) return row;
  }
  return kCommands[1];
}

}  // namespace

OptionsRead readOptions(const std::vector<std::string>& arguments) {
  OptionsRead read;
  // An alias of the result's index, so wherever the loop stops is already recorded in what is
  // returned.
  std::size_t& at = read.next;
  // The subtraction can't wrap: at starts at 0 and stops with one argument left. For "-xdds -xpng
  // a.igb" the differences are 3, 2 and 1, so next ends at 2; an empty list gives 0 and skips the
  // loop.
  for (; arguments.size() - at > 1; ++at) {
    const std::string& argument = arguments[at];
    if (argument == "-h") {
      // Returns without advancing, so next stays on "-h" and later options go unread, while
      // earlier ones keep their effect.
      read.help = true;
      return read;
    }
    if (argument == "-d") {
      read.settings.keepTemporaryFiles = true;
    } else if (const CommandRow* command = commandOfOption(argument)) {
      // Each command option overwrites the one before, so the last wins.
      read.settings.runMode = command->runMode;
    } else if (argument.compare(0, 2, "-v") == 0) {
      // The character after "-v" as a digit; the end of a bare "-v" counts as character 0.
      read.settings.deviceChoice = static_cast<signed char>(argument.c_str()[2]) - '0';
    } else {
      break;
    }
  }
  return read;
}

void printBanner(std::ostream& out) {
  out << kRule;
  out << "QUOSSEL version 2.7 MUA-XML2 formats\n";
  out << "Texture export and import for .igb containers, by the ORVELTAX developers\n";
  out << "S3TC by our own encoder and decoder, PNG by libpng, images by stb_image\n";
  out << kRule << "\n";
  out.flush();
}

void printUsage(std::ostream& out, std::istream& in) {
  out << "Usage: ORVELTAX filename.igb [options]\n"
         "Version 2.7\n"
         "ORVELTAX [-v0|-v1|-v2] [-d -h] [+-xxbmp|-xdds|-xbmp|-xpng|-find|-add cfgstring] xxx.igb "
         "[xxx.dds|xxx.bmp]\n"
         "        -xdds extract max res dds xxx.igb,\n"
         "        -xbmp extract each defined res in ORVELTAX.CFG as BMP,\n"
         "        -v0 -v1 -v2 try options for create dev error,\n"
         "        -xpng extract each defined res in ORVELTAX.CFG as PNG,\n\n"
         " The key to this program working is to have the ORVELTAX.CFG defined as Tamberlis guide in xmen2."
         " The cfg format is:\n\n"
         "filename.igb,-DXT1|DXT1|DXT3|DTX5|RAGB|ARGB,resx,resy,offset,resx2,resry2,offset2,etc.\n"
         "\n*** the -DXT1 is used to do RGB BGR flipping. RAGB automatically flips Red and Alpha also, so yu can "
         "have your input BMP with regular colors\n"
         "\nAn example ORVELTAX.CFG provided has 1203.igb and 7801.igb drstr_icons.igb examples:\n\n"
         "1203.igb,-DXT1,512,512,192183,256,256,323255.\n"
         "7801.igb,dxt3,256,256,72953,128,128,47577,64,64,21801.\n"
         "0120-bump-example.igb,DXT5,256,256,35677.\n"
         "drstr_icons.igb,RAGB,256,256,6217.\n"
         "\nHit ENTER key to continue...\n";
  // Flushed so that the prompt shows before the wait, whether or not the input stream is tied to
  // this output.
  out.flush();
  // One character ends the pause, and so does the end of input, so a closed input can't hang the
  // run.
  in.get();
  out << "\n\nOnce these are defined you can run:\n"
         "   the command to export DDS and BMPs:\n"
         "ORVELTAX 1203.igb\n"
         "   the command to import:\n"
         "ORVELTAX 1203.igb my1203.bmp\n"
         "   where my1203.bmp is the max mip res image like 512x512. it will be automatically color flipped and "
         "mips generated for you\n"
         "\nUse at your own risk and caution. backup all your files and test thoroughly\n"
         "\nHit ENTER key to continue...\n";
  out.flush();
  in.get();
}

void endRun(const std::string& line) {
  std::cout << line;
  // Both flushes must precede abort, which runs no destructors or exit handlers. The stream goes
  // first because it may pass its text on to stdout's buffer.
  std::cout.flush();
  std::fflush(stdout);
  std::abort();
}

int runCommand(const std::vector<std::string>& arguments) {
  TextureTable& table = theTable();
  // Only kUnreadable ends the run here; with other results a missing entry is left for the command
  // to report.
  if (loadTable(table, GetModuleFileNameA()) == TableLoad::kUnreadable) {
    std::cout << formatLine("Bad file %s\n", table.path.c_str()) << std::flush;
    std::exit(1);
  }
  // Drops the program's name; the guard keeps the start within range when the list is empty.
  std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  OptionsRead options = readOptions(rest);
  if (options.help) {
    printUsage(std::cout, std::cin);
    std::exit(1);
  }
  const RunSettings& settings = options.settings;
  // Has to precede the command, because runTransfer asks for theGraphicsDevice(). Help has already
  // exited by now, so it starts no device.
  startGraphicsDevice(settings.deviceChoice);
  // Standard error keeps the banner out of redirected command output.
  printBanner(std::cerr);
  // True only when no arguments were given, as readOptions leaves the last one unread: a lone
  // "-xdds" is taken as the container path.
  if (options.next >= rest.size()) {
    printUsage(std::cout, std::cin);
    std::exit(1);
  }
  const std::string& containerPath = rest[options.next];
  // With "-d a.igb b.bmp", next is 1, the path is a.igb and following holds b.bmp. When the path
  // comes last, the subspan starts at the end and is empty.
  const CommandCall call{table, settings, containerPath, std::span(rest).subspan(options.next + 1)};
  return commandOfRunMode(settings.runMode).run(call);
}
