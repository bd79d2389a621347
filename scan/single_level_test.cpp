#include "scan/single_level.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "formats/texture_type.h"
#include "scan/drawn_container.h"
#include "scan/level_match.h"
#include "table/entry.h"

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
