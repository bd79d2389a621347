#pragma once
// Mip chains: each level the 2x2 box average of the one above.

#include <cstdint>
#include <vector>

#include "gfx/image.h"

// The number of levels down to 1x1, each axis halved on its own and never below 1.
std::uint32_t fullMipChainLength(std::uint32_t width, std::uint32_t height);

// The rounded mean of one channel of four pixels: the 2x2 box average that each level takes.
inline std::uint8_t boxMean(int a, int b, int c, int d) { return static_cast<std::uint8_t>((a + b + c + d + 2) / 4); }

// The next smaller level. An axis of odd length drops its last row or column of the pair it
// cannot fill, never reading outside the level; an axis of length 1 stays 1.
Image halveImage(const Image& image);
// The same into half, every pixel written, its buffer kept when it is large enough.
void halveImageInto(const Image& image, Image& half);

// halfWidth pixels of a row of the half from two rows of 4-byte pixels (the image's rows 2y and
// 2y + 1, at least 2 * halfWidth pixels long): each byte the box mean of its place in two pixels
// side by side in both rows, whichever channel it holds. halveImage's rows, for pixels whose
// channels lie in another order.
void halvePixelRows(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, std::uint32_t halfWidth);

// The image and levels below it, levelCount levels in all.
std::vector<Image> buildMipChain(Image top, std::uint32_t levelCount);
