#include <vector>

#include "app/command.h"

int main(int argc, char** argv) {
  // This platform has no application framework to start.
  return runCommand(std::vector<std::string>(argv, argv + argc));
}
