#pragma once
// Images drawn for tests and the benchmark, and how close two images are.

#include <cstdint>
#include <vector>

#include "gfx/image.h"

enum class TestPattern {
  kPhoto,     // smooth shapes, edges and noise, opaque
  kGradient,  // slow ramps in every channel, opaque
  kCutOut,    // a shape with soft and hard alpha edges on a transparent ground
};

Image drawTestImage(TestPattern pattern, std::uint32_t width, std::uint32_t height, unsigned seed = 1);

// Peak signal-to-noise ratio in dB over the red, green and blue channels, or over alpha alone.
double psnr(const Image& a, const Image& b, bool alpha);

struct TextureEntry;

// A container for the entry, of the length its levels need and a little more: every level holds
// a drawn picture (its mip chain, S3TC-encoded; raw pixels for ARGB and RAGB, red and blue
// swapped for -DXT1 and -DXT3, as a game would store them), every other byte a pattern.
std::vector<std::uint8_t> makeSampleContainer(const TextureEntry& entry, unsigned seed = 1);
