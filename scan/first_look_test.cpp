#include "scan/first_look.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The copies give the same sums and the same offsets passed, over stretches that end inside a
// vector step and with a number of samples that leaves some after the passes of four.
TEST(FirstLook, CopiesAgree) {
  if (!firstLookAvx2Usable()) GTEST_SKIP() << "this machine runs the baseline copy only";
  std::mt19937 random(3);
  std::vector<float> features(6000);
  for (float& f : features) f = static_cast<float>(random() % 511);
  for (std::size_t samples : {6, 16, 19}) {
    std::vector<std::uint64_t> at;
    std::vector<float> x;
    float xx = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      at.push_back(random() % 3000);
      x.push_back(static_cast<float>(random() % 1000) / 7.0f - 70.0f);
      xx += x.back() * x.back();
    }
    for (std::uint64_t length : {1, 37, 2048}) {
      std::vector<float> a(3 * length), b(3 * length);
      first_look_baseline::firstLookStretch(features.data(), at, x, xx, 0.2f, length, &a[0], &a[length], &a[2 * length]);
      first_look_avx2::firstLookStretch(features.data(), at, x, xx, 0.2f, length, &b[0], &b[length], &b[2 * length]);
      EXPECT_EQ(a, b) << samples << " samples, " << length << " offsets";
    }
  }
}

}  // namespace
