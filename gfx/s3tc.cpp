#include "gfx/s3tc.h"

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "formats/dds.h"
#include "gfx/s3tc_encoder.h"
#include "platform/cpu.h"

namespace {

int squishFlagsOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT3: return squish::kDxt3;
    case D3DFMT_DXT5: return squish::kDxt5;
    default: return squish::kDxt1;
  }
}

std::uint32_t blocksAcross(std::uint32_t size) { return (size + 3) / 4; }

}  // namespace

unsigned gatherBlock(const Image& image, std::uint32_t bx, std::uint32_t by, std::uint8_t rgba[64]) {
  if (bx * 4 + 4 <= image.width && by * 4 + 4 <= image.height) {
    for (std::uint32_t y = 0; y < 4; ++y) std::memcpy(rgba + 16 * y, image.pixel(bx * 4, by * 4 + y), 16);
    return 0xFFFF;
  }
  unsigned mask = 0;
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      std::uint32_t px = bx * 4 + x, py = by * 4 + y;
      std::uint8_t* out = rgba + (y * 4 + x) * 4;
      if (px < image.width && py < image.height) {
        std::copy_n(image.pixel(px, py), 4, out);
        mask |= 1u << (y * 4 + x);
      } else {
        std::fill_n(out, 4, 0);
      }
    }
  }
  return mask;
}

bool avx2EncoderUsable() {
#ifdef ORVELTAX_AVX2_ENCODER
  static const bool usable = __builtin_cpu_supports("avx2");
  return usable;
#else
  return false;
#endif
}

void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
#ifdef ORVELTAX_AVX2_ENCODER
  if (avx2EncoderUsable()) return s3tc_avx2::encodeBlock(format, rgba, mask, block);
#endif
  s3tc_baseline::encodeBlock(format, rgba, mask, block);
}

std::uint64_t s3tcLevelBytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height) {
  return ddsLevelBytes(static_cast<std::uint32_t>(format), width, height);
}

void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]) {
  squish::Decompress(rgba, block, squishFlagsOf(format));
}

Image decodeLevel(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height) {
  Image image = makeImage(width, height);
  std::size_t blockBytes = blockBytesOf(format);
  std::uint8_t rgba[64];
  for (std::uint32_t by = 0; by < blocksAcross(height); ++by) {
    for (std::uint32_t bx = 0; bx < blocksAcross(width); ++bx) {
      decodeBlock(format, blocks.data() + (std::size_t{by} * blocksAcross(width) + bx) * blockBytes, rgba);
      for (std::uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
        for (std::uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
          std::copy_n(rgba + (y * 4 + x) * 4, 4, image.pixel(bx * 4 + x, by * 4 + y));
        }
      }
    }
  }
  return image;
}

Bytes encodeLevel(D3DFORMAT format, const Image& image, unsigned threads) {
  const std::uint32_t across = blocksAcross(image.width), down = blocksAcross(image.height);
  const std::size_t blockBytes = blockBytesOf(format);
  Bytes blocks(std::size_t{across} * down * blockBytes);
  auto encodeRows = [&](std::uint32_t firstRow, std::uint32_t endRow) {
    std::uint8_t rgba[64];
    for (std::uint32_t by = firstRow; by < endRow; ++by) {
      for (std::uint32_t bx = 0; bx < across; ++bx) {
        unsigned mask = gatherBlock(image, bx, by, rgba);
        encodeBlock(format, rgba, mask, blocks.data() + (std::size_t{by} * across + bx) * blockBytes);
      }
    }
  };
  if (threads == 0) threads = usableCoreCount();
  // Small levels are not worth a thread.
  threads = std::min<unsigned>(threads, std::max<std::uint32_t>(1, std::uint64_t{across} * down / 64));
  threads = std::min<unsigned>(threads, down);
  if (threads <= 1) {
    encodeRows(0, down);
    return blocks;
  }
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back(encodeRows, down * t / threads, down * (t + 1) / threads);
  }
  for (std::thread& worker : workers) worker.join();
  return blocks;
}
