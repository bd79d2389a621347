#include "gfx/s3tc.h"

#include <squish.h>

#include <algorithm>
#include <atomic>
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

std::vector<Bytes> encodeLevels(D3DFORMAT format, std::span<const Image> images, unsigned threads) {
  const std::size_t blockBytes = blockBytesOf(format);
  // The work is one row of blocks at a time, taken in turn from one counter by every thread: rows
  // differ a lot in cost (sky against foliage), so fixed shares would leave a thread waiting.
  struct Row {
    std::size_t image;
    std::uint32_t row;
  };
  std::vector<Row> rows;
  std::vector<Bytes> levels(images.size());
  std::uint64_t blockCount = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t across = blocksAcross(images[i].width), down = blocksAcross(images[i].height);
    levels[i].resize(std::size_t{across} * down * blockBytes);
    for (std::uint32_t by = 0; by < down; ++by) rows.push_back({i, by});
    blockCount += std::uint64_t{across} * down;
  }
  std::atomic<std::size_t> nextRow{0};
  auto encodeRows = [&] {
    std::uint8_t rgba[64];
    for (std::size_t r; (r = nextRow.fetch_add(1, std::memory_order_relaxed)) < rows.size();) {
      const Image& image = images[rows[r].image];
      const std::uint32_t across = blocksAcross(image.width), by = rows[r].row;
      std::uint8_t* out = levels[rows[r].image].data() + std::size_t{by} * across * blockBytes;
      for (std::uint32_t bx = 0; bx < across; ++bx) {
        unsigned mask = gatherBlock(image, bx, by, rgba);
        encodeBlock(format, rgba, mask, out + std::size_t{bx} * blockBytes);
      }
    }
  };
  if (threads == 0) threads = usableCoreCount();
  // Small textures are not worth a thread.
  threads = static_cast<unsigned>(std::min<std::uint64_t>({threads, std::max<std::uint64_t>(1, blockCount / 64), rows.size()}));
  if (threads <= 1) {
    encodeRows();
    return levels;
  }
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(encodeRows);
  for (std::thread& worker : workers) worker.join();
  return levels;
}

Bytes encodeLevel(D3DFORMAT format, const Image& image, unsigned threads) {
  return std::move(encodeLevels(format, std::span(&image, 1), threads).front());
}
