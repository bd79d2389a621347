// Makes a sample container for one line of a texture table, so that the tool can be tried
// without a game file: make_sample_container TABLE NAME OUTPUT
#include <iostream>

#include "formats/whole_file.h"
#include "tests/test_images.h"
#include "table/table.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_sample_container TABLE NAME OUTPUT\n";
    return 2;
  }
  TextureTable table;
  if (loadTableFile(table, argv[1]) != TableLoad::kLoaded) {
    std::cerr << "Cannot read the table " << argv[1] << "\n";
    return 1;
  }
  std::optional<std::size_t> index = findEntry(table, argv[2]);
  if (!index) {
    std::cerr << "No entry for " << argv[2] << " in " << argv[1] << "\n";
    return 1;
  }
  if (Failure failure = writeWholeFileSafely(argv[3], makeSampleContainer(table.entries[*index]))) {
    std::cerr << *failure;
    return 1;
  }
  std::cout << "Made " << argv[3] << " for the entry " << formatEntryLine(table.entries[*index]);
  return 0;
}
