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

namespace {

// Row y of the half from rows 2y and 2y + 1, each pixel with the one step bytes after it.
template <std::size_t step>
void halveRow(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, std::uint32_t width) {
  // Byte by byte over whole rows, so that the compiler can do many at once.
  for (std::uint32_t x = 0; x < width; ++x, row0 += 2 * step, row1 += 2 * step, out += 4) {
    for (int channel = 0; channel < 4; ++channel) {
      out[channel] = boxMean(row0[channel], row0[step + channel], row1[channel], row1[step + channel]);
    }
  }
}

}  // namespace

void halvePixelRows(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, std::uint32_t halfWidth) {
  halveRow<4>(row0, row1, out, halfWidth);
}

Image halveImage(const Image& image) {
  Image half;
  halveImageInto(image, half);
  return half;
}

void halveImageInto(const Image& image, Image& half) {
  half.width = std::max(1u, image.width / 2);
  half.height = std::max(1u, image.height / 2);
  half.rgba.resize(std::size_t{half.width} * half.height * 4);
  // A one-pixel-wide image pairs each pixel with itself; otherwise an odd last column is left
  // out, as an odd last row is.
  for (std::uint32_t y = 0; y < half.height; ++y) {
    const std::uint8_t* row0 = image.pixel(0, std::min(2 * y, image.height - 1));
    const std::uint8_t* row1 = image.pixel(0, std::min(2 * y + 1, image.height - 1));
    if (image.width == 1) halveRow<0>(row0, row1, half.pixel(0, y), half.width);
    else halveRow<4>(row0, row1, half.pixel(0, y), half.width);
  }
}

std::vector<Image> buildMipChain(Image top, std::uint32_t levelCount) {
  std::vector<Image> chain;
  chain.reserve(levelCount);
  chain.push_back(std::move(top));
  while (chain.size() < levelCount) chain.push_back(halveImage(chain.back()));
  return chain;
}
