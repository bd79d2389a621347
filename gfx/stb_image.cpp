// stb_image built with its BMP and TGA decoders only, so that no other format's decoder can ever
// be reached from a file, and with the sizes it allocates for bounded.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "gfx/image_decoders.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 16384
#include <stb_image.h>

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide);

bool decodeWithStb(Bytes& file, const ImageFileHeader& header, Image& image) {
  if (file.size() > INT32_MAX) return false;
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4),
      stbi_image_free);
  // The file's bytes go before the image is copied out, so that two copies at most are held.
  Bytes().swap(file);
  if (!pixels || width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) != header.width ||
      static_cast<std::uint32_t>(height) != header.height) {
    return false;
  }
  Image decoded = makeImage(header.width, header.height);
  std::copy_n(pixels.get(), decoded.rgba.size(), decoded.rgba.begin());
  image = std::move(decoded);
  return true;
}
