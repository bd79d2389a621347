#include "scan/single_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "formats/texture_type.h"
#include "gfx/image.h"
#include "scan/drawn_container.h"
#include "scan/level_match.h"
#include "table/entry.h"
#include "tests/test_images.h"

namespace {

// One level each, between filler.
const std::vector<DrawnTexture> kTextures = {
    {kTypeDxt1, 128, 128, 1}, {kTypeDxt5, 128, 64, 1}, {kTypeDxt3, 64, 128, 1},
    {kTypeArgb, 64, 64, 1},   {kTypeRagb, 64, 32, 1},
};
enum { kDxt1, kDxt5, kDxt3, kArgb, kRagb };

std::vector<std::string> faultsOf(const TextureEntry& entry, std::span<const std::uint8_t> data) {
  const LevelSlot& level = entry.levels[0];
  return singleLevelFaults(data, entry.type, level.width, level.height, level.offset);
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += fault + "; ";
  return text;
}

}  // namespace

TEST(SingleLevel, PassesTheTrueLevels) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const DrawnContainer drawn = drawContainer(kTextures, seed);
    for (const TextureEntry& entry : drawn.entries) {
      EXPECT_EQ(joined(faultsOf(entry, drawn.data)), "") << "seed " << seed << ": " << formatEntryLine(entry);
    }
  }
}

TEST(SingleLevel, PassesLevelsThatSayNothing) {
  // Flat bytes read alike every way, and noise is as rough every way: neither is refused.
  std::mt19937 random(5);
  Bytes noise(200000);
  const Bytes& noisy = noise;
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
  const Bytes zeros(200000, 0);
  for (std::int32_t type : {kTypeDxt1, kTypeDxt3, kTypeDxt5, kTypeArgb, kTypeRagb}) {
    for (const Bytes* data : {&zeros, &noisy}) {
      EXPECT_EQ(joined(singleLevelFaults(*data, type, 64, 64, 5000)), "") << typeName(type);
    }
  }
}

// One level of the type between stretches of noise; the level's offset comes back in offset.
Bytes levelInNoise(std::int32_t type, const Image& image, std::uint64_t& offset) {
  std::mt19937 random(7);
  Bytes data(6000);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
  offset = data.size() - 3;
  data.resize(offset);
  const Bytes level = storedLevelBytes(type, image);
  data.insert(data.end(), level.begin(), level.end());
  for (int i = 0; i < 6000; ++i) data.push_back(static_cast<std::uint8_t>(random()));
  return data;
}

TEST(SingleLevel, PassesPicturesThatLookLikeAWrongReading) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* rgba)> draw;
    // Still refused this many bytes off (a pixel off, a picture that tiles gives up and takes in
    // too little to tell; a grainy one, a few bytes off, looks as grainy).
    std::vector<std::int64_t> shifts = {-256, -12, 8, 88, 256};
  };
  const Case cases[] = {
      // Sides that tile and one vertical edge: the rows' break costs no more than a column
      // inside, and the edge, like a break, more.
      {"tiled with an edge", kTypeArgb,
       [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
         const int grain = static_cast<int>((x * 73856093u ^ y * 19349663u) % 17) - 8;
         const double base = 120 + 60 * std::sin(x * 2 * 3.14159265 / 64) + 40 * std::sin(y * 0.21) + grain;
         const bool stripe = x >= 20 && x < 22;
         p[0] = static_cast<std::uint8_t>(base + (stripe ? 30 : 0)), p[1] = static_cast<std::uint8_t>(base);
         p[2] = static_cast<std::uint8_t>(base / 2), p[3] = 255;
       }},
      // A few saturated colours on a clear ground: green and alpha alike, blue apart from the
      // others, though only a little.
      {"saturated colours", kTypeArgb,
       [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
         // Most of it clear: two parts in twenty-four green, one yellow, one red.
         const std::uint32_t cell = (x / 4 * 7 + y / 4 * 3) % 24;
         static const std::uint8_t kColours[5][4] = {
             {0, 255, 0, 255}, {0, 255, 0, 255}, {255, 229, 3, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}};
         const std::uint8_t* c = kColours[std::min<std::uint32_t>(cell, 4)];
         std::copy(c, c + 4, p);
       }},
      // Thin grey lines on white, clear everywhere (a mask kept in the colours): read a few bytes
      // on, the colours go flat and alpha alone takes the lines.
      {"lines, clear everywhere", kTypeDxt5,
       [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
         const double curve = 32 + 20 * std::sin(y * 0.19) + 6 * std::sin(y * 0.57 + x * 0.05);
         const bool line = std::abs(x - curve) < 0.8 || std::abs(x - curve + 17) < 0.8 || (y % 23 == 5 && x % 9 < 4);
         std::fill_n(p, 3, line ? 40 : 255);
         p[3] = 0;
       }},
      // A grainy opaque picture (snow): read as DXT1, its unchanging alpha halves are one flat
      // block between every two of the colours'.
      {"grain, opaque", kTypeDxt5,
       [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
         const int grain = static_cast<int>((x * 73856093u ^ y * 19349663u) % 61) - 30;
         const double base = 228 + 8 * std::sin(x * 0.13) * std::sin(y * 0.11) + grain;
         auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
         p[0] = channel(base - 10), p[1] = channel(base - 3), p[2] = channel(base + 20), p[3] = 255;
       },
       {-256, -8, 8, 88, 256}},
  };
  for (const Case& c : cases) {
    Image image = makeImage(64, 64);
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) c.draw(x, y, image.pixel(x, y));
    }
    std::uint64_t offset = 0;
    const Bytes data = levelInNoise(c.type, image, offset);
    EXPECT_EQ(joined(singleLevelFaults(data, c.type, 64, 64, offset)), "") << c.what;
    for (std::int64_t shift : c.shifts) {
      EXPECT_NE(joined(singleLevelFaults(data, c.type, 64, 64, offset + shift)), "") << c.what << " " << shift;
    }
  }
}

TEST(SingleLevel, RefusesAHeightThatTheLevelsOwnSpreadHides) {
  // A picture whose top rows are flat: a tenth of its rows gain nothing, like filler, yet listed
  // at twice its height it ends halfway down all the same.
  Image image = drawTestImage(TestPattern::kPhoto, 64, 128, 1);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) std::fill_n(image.pixel(x, y), 3, 90);
  }
  std::uint64_t offset = 0;
  const Bytes data = levelInNoise(kTypeDxt1, image, offset);
  EXPECT_EQ(joined(singleLevelFaults(data, kTypeDxt1, 64, 128, offset)), "");
  EXPECT_NE(joined(singleLevelFaults(data, kTypeDxt1, 64, 256, offset)).find("the picture ends halfway down"),
            std::string::npos);
}

TEST(SingleLevel, RefusesEachWrongField) {
  struct Case {
    std::string what;
    std::vector<int> textures;
    std::function<void(TextureEntry&)> change;
    const char* fault;  // a clause the faults must hold
  };
  auto shifted = [](int bytes) { return [=](TextureEntry& e) { e.levels[0].offset += bytes; }; };
  std::vector<Case> cases;
  for (int sign : {-1, 1}) {
    for (int d : {1, 2, 3}) {
      cases.push_back({"phase " + std::to_string(sign * d), {kDxt1, kDxt5, kDxt3}, shifted(sign * d),
                       "bytes on the blocks decode smoother"});
      // Raw pixels read a byte or more off put a colour in alpha's place.
      cases.push_back({"raw phase " + std::to_string(sign * d), {kArgb, kRagb}, shifted(sign * d),
                       "of each pixel looks more like alpha"});
    }
    for (int d : {5, 7}) {
      cases.push_back({"phase " + std::to_string(sign * d), {kDxt5, kDxt3}, shifted(sign * d),
                       "bytes on the blocks decode smoother"});
    }
    // Whole rows off: the picture goes on past one end of the level.
    for (int d : {1024, 4096}) {
      cases.push_back({"rows " + std::to_string(sign * d), {kDxt5, kDxt3, kArgb}, shifted(sign * d), "the picture"});
    }
  }
  cases.push_back({"width halved", {kDxt1, kDxt5, kDxt3, kArgb, kRagb}, [](TextureEntry& e) { e.levels[0].width /= 2; },
                   "rows line up better"});
  cases.push_back({"width doubled", {kDxt5, kArgb}, [](TextureEntry& e) { e.levels[0].width *= 2; },
                   "rows line up better"});
  cases.push_back({"height halved", {kDxt1, kDxt5, kDxt3, kArgb}, [](TextureEntry& e) { e.levels[0].height /= 2; },
                   "the picture goes on past the level's end"});
  cases.push_back({"height doubled", {kDxt1, kDxt5, kDxt3, kArgb}, [](TextureEntry& e) { e.levels[0].height *= 2; },
                   "the picture ends halfway down"});
  cases.push_back({"DXT3 for DXT1", {kDxt1}, [](TextureEntry& e) { e.type = kTypeDxt3; }, "read as DXT1"});
  cases.push_back({"DXT1 for DXT5", {kDxt5}, [](TextureEntry& e) { e.type = kTypeDxt1; }, "read as DXT5"});
  cases.push_back({"DXT1 for DXT3", {kDxt3}, [](TextureEntry& e) { e.type = kTypeDxt1; }, "read as DXT3"});
  cases.push_back({"RAGB for ARGB", {kArgb}, [](TextureEntry& e) { e.type = kTypeRagb; }, "looks more like alpha"});
  cases.push_back({"ARGB for RAGB", {kRagb}, [](TextureEntry& e) { e.type = kTypeArgb; }, "looks more like alpha"});

  const DrawnContainer drawn = drawContainer(kTextures);
  for (const Case& c : cases) {
    for (int index : c.textures) {
      TextureEntry wrong = drawn.entries[index];
      c.change(wrong);
      const std::string faults = joined(faultsOf(wrong, drawn.data));
      EXPECT_NE(faults.find(c.fault), std::string::npos) << c.what << ": " << formatEntryLine(wrong) << faults;
    }
  }
}
