/*
 * Draws repeatable pictures, measures how far two pictures differ, and builds containers whose
 * levels hold such a picture in the entry's own format. The random numbers come from the seed
 * alone, so the same arguments give the same bytes on each run. makeSampleContainer sizes the file
 * from the entry's levels, fills it with noise and then writes each level over that at its offset.
 */
#include "tests/test_images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/bmp.h"
#include "formats/texture_type.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "table/entry.h"

namespace {

// Rounds before it clamps, so -3.2 gives 0, 99.5 gives 100 and 270 gives 255.
std::uint8_t clampByte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

Image drawTestImage(TestPattern pattern, std::uint32_t width, std::uint32_t height, unsigned seed) {
  Image image = makeImage(width, height);
  std::uint32_t state = seed * 747796405u + 2891336453u;
  // Gives -0.5 to 0.5 from the top byte of the state. Each call moves the state on, so the order
  // and number of calls per pixel decide the picture.
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 24) / 255.0 - 0.5;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pixel centres, so u and v stay inside 0 and 1: a width of 4 gives 0.125 to 0.875.
      double u = (x + 0.5) / width, v = (y + 0.5) / height;
      std::uint8_t* p = image.pixel(x, y);
      switch (pattern) {
        case TestPattern::kPhoto: {
          double ring = std::sin(20 * std::hypot(u - 0.4, v - 0.6));
          bool square = u > 0.55 && u < 0.85 && v > 0.15 && v < 0.45;
          p[0] = clampByte(128 + 90 * ring + 20 * noise() + (square ? 60 : 0));
          p[1] = clampByte(200 * v + 15 * noise());
          p[2] = clampByte(square ? 30 : 220 * u + 10 * noise());
          p[3] = 255;
          break;
        }
        case TestPattern::kGradient:
          p[0] = clampByte(255 * u);
          p[1] = clampByte(255 * v);
          p[2] = clampByte(128 + 100 * std::sin(6 * u + 3 * v));
          p[3] = 255;
          break;
        case TestPattern::kCutOut: {
          double r = std::hypot(u - 0.5, v - 0.5);
          p[0] = clampByte(255 * u);
          p[1] = clampByte(100 + 100 * std::cos(9 * v));
          p[2] = clampByte(60 + 40 * noise());
          // Opaque up to radius 0.25, then a ramp down to 0 at 0.4; outside it, 8x8 squares
          // alternate between 200 and 0.
          p[3] = r < 0.25 ? 255 : r < 0.4 ? clampByte(255 * (0.4 - r) / 0.15) : (x / 8 + y / 8) % 2 ? 0 : 200;
          break;
        }
      }
    }
  }
  return image;
}

double psnr(const Image& a, const Image& b, bool alpha) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    // Compares either alpha alone or the three colours without it. b must have at least as many
    // bytes as a.
    for (int ch = alpha ? 3 : 0; ch < (alpha ? 4 : 3); ++ch) {
      double d = double(a.rgba[i + ch]) - double(b.rgba[i + ch]);
      sum += d * d;
      ++count;
    }
  }
  // Equal pictures would divide by zero below, and so would empty ones, whose count is 0. A
  // difference of 1 in every value gives about 48.1 dB.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / (sum / count));
}

std::vector<std::uint8_t> makeSampleContainer(const TextureEntry& entry, unsigned seed) {
  std::uint64_t length = 64;
  for (const LevelSlot& slot : entry.levels) {
    std::uint64_t size = isRawType(entry.type) ? rawLevelByteSize(slot.width, slot.height)
                                               : levelByteSize(entry.type, slot.width, slot.height);
    // Leaves 64 bytes of noise after the level that ends last. A slot of width 0 is unused, and
    // its offset must not lengthen the file.
    if (slot.width != 0) length = std::max<std::uint64_t>(length, slot.offset + size + 64);
  }
  std::vector<std::uint8_t> container(length);
  std::uint32_t state = seed;
  for (auto& byte : container) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  for (const LevelSlot& slot : entry.levels) {
    if (slot.width == 0 || slot.height == 0) continue;
    Image image = drawTestImage(TestPattern::kPhoto, slot.width, slot.height, seed);
    if (isSwappedType(entry.type) || isRawType(entry.type)) {
      // Exchanges red and blue before the level is encoded or stored, since the picture is drawn
      // as R G B A.
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
    }
    Bytes level;
    if (isRawType(entry.type)) {
      level = image.rgba;  // now B G R A, as a BMP holds it
      if (entry.type == kTypeRagb) permuteRagb(level);
    } else {
      level = encodeLevel(textureFormatOf(entry.type), image);
      level.resize(levelByteSize(entry.type, slot.width, slot.height));
    }
    // Fits because length covers each slot's end. Where levels overlap, the later slot overwrites
    // the earlier one.
    std::copy(level.begin(), level.end(), container.begin() + slot.offset);
  }
  return container;
}
