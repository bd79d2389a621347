#include "import/import_texture.h"

CommandOutcome importTexture(const TextureTable& table, GraphicsDevice&, const std::string& containerPath,
                             const std::string& imagePath, bool, std::ostream& out) {
  out << "Importing " << imagePath << " to " << containerPath << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  return {1, "Import of " + std::string(typeName(table.entries[*index].type)) + " textures is not supported yet\n"};
}
