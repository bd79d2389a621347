/*
 * Builds a container in memory along with the table of what lies in it. drawContainer alternates
 * filler with the stored levels of each texture's mip chain, noting every level's size and offset
 * as it goes. One generator, seeded once, drives the filler and the gaps, so adding, dropping or
 * reordering a draw changes the bytes that follow for the same seed.
 */
#include "scan/drawn_container.h"

#include <cmath>
#include <cstring>
#include <random>

#include "formats/texture_type.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "tests/test_images.h"

namespace {

// Appends exactly length bytes in pieces of 64 to 1563 bytes, the last one cut to what remains,
// each of a randomly picked kind.
void appendFiller(std::mt19937& random, std::size_t length, Bytes& out) {
  const std::size_t end = out.size() + length;
  while (out.size() < end) {
    std::size_t piece = std::min<std::size_t>(end - out.size(), 64 + random() % 1500);
    switch (random() % 4) {
      case 0:  // noise
        for (std::size_t i = 0; i < piece; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        break;
      case 1: {  // smooth floats, as vertex arrays hold
        float phase = static_cast<float>(random() % 100);
        for (std::size_t i = 0; i < piece; i += 4) {
          float value = std::sin(phase + 0.01f * static_cast<float>(i));
          std::uint32_t bits;
          std::memcpy(&bits, &value, 4);
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
        }
        break;
      }
      case 2: {  // 16-bit indices
        std::uint16_t index = static_cast<std::uint16_t>(random() % 1000);
        for (std::size_t i = 0; i < piece; i += 2) {
          index = static_cast<std::uint16_t>(index + random() % 5);
          out.push_back(static_cast<std::uint8_t>(index));
          out.push_back(static_cast<std::uint8_t>(index >> 8));
        }
        break;
      }
      default:
        out.insert(out.end(), piece, 0);
    }
  }
  // Floats are written four bytes at a time and indices two, so a last piece of 65 bytes can grow
  // to 68; this trims the excess.
  out.resize(end);
}

}  // namespace

// Raw types keep four bytes a pixel, reordered from the image's RGBA; other types go through the
// block encoder. A pixel 1, 2, 3, 4 becomes 3, 2, 1, 4 as ARGB and 2, 3, 4, 1 as RAGB.
Bytes storedLevelBytes(std::int32_t type, const Image& image) {
  if (!isRawType(type)) return encodeLevel(textureFormatOf(type), image, 1);
  Bytes bytes(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint8_t* p = &image.rgba[i];
    const bool argb = type == kTypeArgb;
    // ARGB pixels are stored blue, green, red, alpha; RAGB ones green, blue, alpha, red.
    bytes[i] = argb ? p[2] : p[1];
    bytes[i + 1] = argb ? p[1] : p[2];
    bytes[i + 2] = argb ? p[0] : p[3];
    bytes[i + 3] = argb ? p[3] : p[0];
  }
  return bytes;
}

DrawnContainer drawContainer(const std::vector<DrawnTexture>& textures, unsigned seed) {
  DrawnContainer drawn;
  std::mt19937 random(seed);
  appendFiller(random, 3001 + random() % 500, drawn.data);
  for (const DrawnTexture& texture : textures) {
    // The picture's seed moves on with each texture, so equal sizes still get different seeds.
    Image top = drawTestImage(TestPattern::kPhoto, texture.width, texture.height, seed + drawn.entries.size());
    if (textureFormatOf(texture.type) != D3DFMT_DXT1) {
      // Alpha that varies smoothly, so the alpha half of DXT3 and DXT5 blocks tells them apart.
      for (std::uint32_t y = 0; y < top.height; ++y) {
        for (std::uint32_t x = 0; x < top.width; ++x) top.pixel(x, y)[3] = static_cast<std::uint8_t>(128 + x + y);
      }
    }
    TextureEntry entry;
    resetEntry(entry);
    entry.fileName = "drawn.igb";
    entry.type = texture.type;
    std::vector<Image> chain = buildMipChain(top, texture.levels);
    for (std::size_t k = 0; k < chain.size(); ++k) {
      // The gap is 0 to 300 bytes, so levels may also touch, and nothing rounds the offset.
      if (k > 0) appendFiller(random, random() % 301, drawn.data);
      // The offset is the data's size at this moment, so this must come after the gap and before
      // the level's bytes are appended.
      entry.levels[k] = {chain[k].width, chain[k].height, static_cast<std::uint32_t>(drawn.data.size())};
      Bytes bytes = storedLevelBytes(texture.type, chain[k]);
      drawn.data.insert(drawn.data.end(), bytes.begin(), bytes.end());
    }
    countLevels(entry);
    drawn.entries.push_back(entry);
    // Filler also follows the last texture, so no level ends flush with the container.
    appendFiller(random, 2001 + random() % 3000, drawn.data);
  }
  return drawn;
}
