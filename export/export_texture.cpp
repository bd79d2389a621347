#include "export/export_texture.h"

#include "export/export_raw.h"
#include "formats/texture_type.h"

CommandOutcome exportTexture(const TextureTable& table, GraphicsDevice&, const std::string& containerPath, int runMode,
                             std::ostream& out) {
  out << "Exporting " << containerPath << " to " << runMode << "\n";
  std::optional<std::size_t> index = findEntry(table, containerPath);
  if (!index) return {-1, std::nullopt};
  const TextureEntry& entry = table.entries[*index];
  if (isRawType(entry.type)) return {0, exportRawTexture(containerPath, entry)};
  return {1, "Export of " + std::string(typeName(entry.type)) + " textures is not supported yet\n"};
}
