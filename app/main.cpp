#include <new>
#include <stdexcept>
#include <vector>

#include "app/command.h"
#include "formats/failure.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  // No application framework to start; only what the system must be told first. Whatever
  // escapes the run still ends it with one line.
  startPlatform();
  try {
    return runCommand(std::vector<std::string>(argv, argv + argc));
  } catch (const std::bad_alloc&) {
    endRun("Out of memory.\n");
  } catch (const std::exception& error) {
    endRun(formatLine("Error: %s\n", error.what()));
  }
}
