#include "import/import_texture.h"

#include "formats/texture_type.h"
#include "import/import_raw.h"

CommandOutcome importTexture(const TextureTable& table, GraphicsDevice&, const std::string& containerPath,
                             const std::string& imagePath, bool, std::ostream& out) {
  out << "Importing " << imagePath << " to " << containerPath << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  const TextureEntry& entry = table.entries[*index];
  if (isRawType(entry.type)) return {0, importRawTexture(containerPath, entry, imagePath)};
  return {1, "Import of " + std::string(typeName(entry.type)) + " textures is not supported yet\n"};
}
