#include "export/export_texture.h"

CommandOutcome exportTexture(const TextureTable& table, GraphicsDevice&, const std::string& containerPath, int runMode,
                             std::ostream& out) {
  out << "Exporting " << containerPath << " to " << runMode << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  return {1, "Export of " + std::string(typeName(table.entries[*index].type)) + " textures is not supported yet\n"};
}
