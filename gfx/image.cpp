/*
 * Makes fully clear images and checks images for opacity; an image without pixels counts as
 * opaque.
 */
#include "gfx/image.h"

Image makeImage(std::uint32_t width, std::uint32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.assign(std::size_t{width} * height * 4, 0);
  return image;
}

bool isOpaque(const Image& image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != 255) return false;
  }
  return true;
}
