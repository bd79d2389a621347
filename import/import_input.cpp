/*
 * Tells an import's kind from the text after the last dot of the file name, lower-cased and looked
 * up in a small table.
 */
#include "import/import_input.h"

#include <cctype>

#include "formats/paths.h"

Failure importInputOf(const std::string& path, ImportInput& input) {
  const std::string name = fileNameOf(path);
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  // tolower accepts only unsigned char values and EOF, so a negative char must be converted first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::pair<const char*, ImportInput> kInputs[] = {
      {".bmp", ImportInput::kBmp}, {".png", ImportInput::kPng}, {".tga", ImportInput::kTga}, {".dds", ImportInput::kDds}};
  for (auto [known, kind] : kInputs) {
    if (extension == known) {
      input = kind;
      return std::nullopt;
    }
  }
  // The output is left unset here, so callers must check the failure before they use it.
  return formatLine("Cannot import '%s': give a .bmp, .png or .tga image or a .dds file\n", path.c_str());
}
