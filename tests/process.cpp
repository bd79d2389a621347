// Running the program, the same on every system over the system's own start, kill and wait.
#include "tests/process.h"

#include <thread>

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                     const std::string& input, const std::string& tmpdir) {
  TempDir scratch;
  // "in" has to exist before the start, because startProgram opens it for reading and the program
  // does not run without it.
  writeText(scratch.file("in"), input);
  return waitForProgram(startProgram(program, arguments, folder, tmpdir, scratch), scratch);
}

RunResult runProgramKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& folder, const std::string& tmpdir, std::chrono::microseconds delay) {
  TempDir scratch;
  writeText(scratch.file("in"), "");
  StartedProgram started = startProgram(program, arguments, folder, tmpdir, scratch);
  std::this_thread::sleep_for(delay);
  // The wait still follows the kill: it collects the ended process and tells whether the kill came
  // in time or the program had already ended.
  killProgram(started);
  return waitForProgram(started, scratch);
}
