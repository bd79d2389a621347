// A table line: whatever parseEntryLine accepts, formatEntryLine writes a line that reads back as
// the same entry, and writing that entry again gives the same line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  TextureEntry parsed;
  resetEntry(parsed);
  if (parseEntryLine(parsed, line) != 0) return 0;
  const std::string written = formatEntryLine(parsed);
  fuzzCheck(!written.empty() && written.back() == '\n', "a written line ends in a line end");
  TextureEntry reread;
  resetEntry(reread);
  fuzzCheck(parseEntryLine(reread, std::string_view(written).substr(0, written.size() - 1)) == 0,
            "the written line parses");
  fuzzCheck(parsed == reread, "the written line reads back as the same entry");
  fuzzCheck(formatEntryLine(reread) == written, "the entry read back is written the same way");
  return 0;
}
