#pragma once
// Images drawn for tests and the benchmark, and how close two images are.

#include "gfx/image.h"

enum class TestPattern {
  kPhoto,     // smooth shapes, edges and noise, opaque
  kGradient,  // slow ramps in every channel, opaque
  kCutOut,    // a shape with soft and hard alpha edges on a transparent ground
};

Image drawTestImage(TestPattern pattern, std::uint32_t width, std::uint32_t height, unsigned seed = 1);

// Peak signal-to-noise ratio in dB over the red, green and blue channels, or over alpha alone.
double psnr(const Image& a, const Image& b, bool alpha);
