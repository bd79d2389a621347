#include "scan/first_look.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/cpu.h"

namespace {

// The copies give the same sums and the same offsets passed, over stretches that end inside a
// vector step and with numbers of samples that take passes of eight, of four, and leave some after.
TEST(FirstLook, CopiesAgree) {
  if (!avx2CopiesRun()) GTEST_SKIP() << "this machine runs the baseline copy only";
  std::mt19937 random(3);
  std::vector<float> features(6000);
  for (float& f : features) f = static_cast<float>(random() % 511);
  for (std::size_t samples : {6, 12, 16, 19}) {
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
      std::vector<std::uint8_t> passedA(length), passedB(length);
      first_look_baseline::firstLookStretch(features.data(), at, x, xx, 0.2f, length, &a[0], &a[length], &a[2 * length],
                                            passedA.data());
      first_look_avx2::firstLookStretch(features.data(), at, x, xx, 0.2f, length, &b[0], &b[length], &b[2 * length],
                                        passedB.data());
      EXPECT_EQ(a, b) << samples << " samples, " << length << " offsets";
      EXPECT_EQ(passedA, passedB) << samples << " samples, " << length << " offsets";
    }
  }
}

// The later looks' sums, eight offsets a step, are those of one offset at a time, in every copy:
// over counts of offsets that leave some after the steps, at scattered and neighbouring offsets
// (eight neighbours in a step are read at once).
// Whole features and predictions in halves keep every sum exact, whatever the order.
TEST(FirstLook, CorrelationSumsAreEachOffsetsOwn) {
  std::mt19937 random(5);
  std::vector<float> features(6000);
  for (float& f : features) f = static_cast<float>(random() % 511);
  std::vector<std::uint64_t> at;
  std::vector<float> x;
  for (std::size_t i = 0; i < 37; ++i) {
    at.push_back(random() % 3000);
    x.push_back(static_cast<float>(static_cast<int>(random() % 281) - 140) / 2.0f);
  }
  for (std::size_t count : {3, 8, 21, 29}) {
    // Pairs of neighbours, or (29) runs of them long enough for whole steps of eight.
    std::vector<std::uint64_t> offsets;
    for (std::size_t j = 0; j < count; ++j) {
      const bool next = count == 29 ? j % 10 != 0 : j % 2 != 0;
      offsets.push_back(next ? offsets.back() + 1 : random() % 2900);
    }
    std::vector<float> one(3 * count);
    for (std::size_t j = 0; j < count; ++j) {
      float a = 0, b = 0, c = 0;
      for (std::size_t i = 0; i < at.size(); ++i) {
        const float y = features[offsets[j] + at[i]];
        a += y, b += y * y, c += x[i] * y;
      }
      one[j] = a, one[count + j] = b, one[2 * count + j] = c;
    }
    for (bool avx2 : {false, true}) {
      if (avx2 && !avx2CopiesRun()) continue;
      std::vector<float> lanes(3 * count);
      (avx2 ? first_look_avx2::correlationSums : first_look_baseline::correlationSums)(
          features.data(), offsets, at, x, &lanes[0], &lanes[count], &lanes[2 * count]);
      EXPECT_EQ(lanes, one) << count << " offsets, " << (avx2 ? "AVX2" : "baseline");
    }
  }
}

// The search above's whole-number sums are exact in every copy: small values, which sum samples
// two at a time in 16-bit lanes (an odd one left over) before each 64-bit sum, and values that 16
// bits cannot hold, over stretches that end inside a vector step.
TEST(FirstLook, WholeSumsAreExact) {
  std::mt19937 random(7);
  struct Case {
    std::int32_t largest;
    std::size_t samples;
  };
  for (const auto [largest, samples] : {Case{2040, 300}, Case{2040, 301}, Case{65535, 300}}) {
    std::vector<std::uint16_t> q(6000);
    for (std::uint16_t& v : q) v = static_cast<std::uint16_t>(random() % (largest + 1));
    std::vector<std::uint64_t> at;
    std::vector<std::int32_t> x;
    for (std::size_t i = 0; i < samples; ++i) {
      at.push_back(random() % 3000);
      x.push_back(static_cast<std::int32_t>(random() % (2 * largest + 1)) - largest);
    }
    for (std::uint64_t length : {1, 37, 2048}) {
      std::vector<std::int64_t> one(3 * length);
      for (std::uint64_t k = 0; k < length; ++k) {
        for (std::size_t i = 0; i < at.size(); ++i) {
          const std::int64_t y = q[at[i] + k];
          one[k] += y, one[length + k] += y * y, one[2 * length + k] += x[i] * y;
        }
      }
      for (bool avx2 : {false, true}) {
        if (avx2 && !avx2CopiesRun()) continue;
        std::vector<std::int64_t> sums(3 * length);
        (avx2 ? first_look_avx2::wholeSums : first_look_baseline::wholeSums)(
            q.data(), at, x, largest, largest, length, &sums[0], &sums[length], &sums[2 * length]);
        EXPECT_EQ(sums, one) << "values up to " << largest << ", " << samples << " samples, " << length << " offsets, "
                             << (avx2 ? "AVX2" : "baseline");
      }
    }
  }
}

}  // namespace
