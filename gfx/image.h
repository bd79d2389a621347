#pragma once
// An 8-bit RGBA image in memory, rows top first, alpha straight (not premultiplied).

#include <cstdint>
#include <vector>

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel: red, green, blue, alpha

  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t{y} * width + x) * 4; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (std::size_t{y} * width + x) * 4;
  }
};

Image makeImage(std::uint32_t width, std::uint32_t height);

// True when every pixel's alpha is 255.
bool isOpaque(const Image& image);
