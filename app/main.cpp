#include <vector>

#include "app/command.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  // No application framework to start; only what the system must be told first.
  startPlatform();
  return runCommand(std::vector<std::string>(argv, argv + argc));
}
