#include "gfx/mipmap.h"

#include <algorithm>

std::uint32_t fullMipChainLength(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++levels;
  }
  return levels;
}

Image halveImage(const Image& image) {
  Image half = makeImage(std::max(1u, image.width / 2), std::max(1u, image.height / 2));
  for (std::uint32_t y = 0; y < half.height; ++y) {
    std::uint32_t y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
    for (std::uint32_t x = 0; x < half.width; ++x) {
      std::uint32_t x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
      const std::uint8_t* a = image.pixel(x0, y0);
      const std::uint8_t* b = image.pixel(x1, y0);
      const std::uint8_t* c = image.pixel(x0, y1);
      const std::uint8_t* d = image.pixel(x1, y1);
      std::uint8_t* out = half.pixel(x, y);
      for (int channel = 0; channel < 4; ++channel) {
        out[channel] = static_cast<std::uint8_t>((a[channel] + b[channel] + c[channel] + d[channel] + 2) / 4);
      }
    }
  }
  return half;
}

std::vector<Image> buildMipChain(Image top, std::uint32_t levelCount) {
  std::vector<Image> chain;
  chain.reserve(levelCount);
  chain.push_back(std::move(top));
  while (chain.size() < levelCount) chain.push_back(halveImage(chain.back()));
  return chain;
}
