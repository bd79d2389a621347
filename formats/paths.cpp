/*
 * Splits paths by text alone, without asking the file system; the other functions rely on
 * fileNameStart to keep folder names out of the search for a ".".
 */
#include "formats/paths.h"

std::size_t fileNameStart(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string fileNameOf(const std::string& path) { return path.substr(fileNameStart(path)); }

std::string replaceLastExtension(const std::string& path, const std::string& extension) {
  std::size_t dot = path.rfind('.');
  // In "my.dir/tex" the dot is at 2 and the name starts at 7, so the dot belongs to the folder and
  // the extension is appended.
  if (dot == std::string::npos || dot < fileNameStart(path)) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string cutAtFirstDot(const std::string& path) {
  std::size_t dot = path.find('.', fileNameStart(path));
  return dot == std::string::npos ? path : path.substr(0, dot);
}
