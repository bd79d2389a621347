#include <new>
#include <stdexcept>
#include <vector>

#include "app/command.h"
#include "formats/failure.h"

int main(int argc, char** argv) {
  // This platform has no application framework to start. Whatever escapes the run still ends it
  // with one line.
  try {
    return runCommand(std::vector<std::string>(argv, argv + argc));
  } catch (const std::bad_alloc&) {
    endRun("Out of memory.\n");
  } catch (const std::exception& error) {
    endRun(formatLine("Error: %s\n", error.what()));
  }
}
