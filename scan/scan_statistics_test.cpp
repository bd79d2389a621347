#include "scan/scan_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "formats/texture_type.h"
#include "platform/cpu.h"
#include "scan/drawn_container.h"
#include "table/entry.h"

using namespace scan_statistics;

namespace {

const std::vector<DrawnTexture> kTextures = {
    {kTypeDxt1, 128, 128, 3},
    {kTypeDxt5, 128, 64, 3},
    {kTypeDxt3, 64, 128, 3},
    {kTypeArgb, 64, 64, 3},
};

std::int64_t rowBytesOf(Kind kind, std::uint32_t width) {
  return (kind == Kind::kRaw ? width : width / 4) * static_cast<std::int64_t>(shapeOf(kind).unit);
}

}  // namespace

// Each drawn top level gives a hypothesis of its kind and size that starts in the phase of the
// level within a row of it, and the run index holds rows of half its width where the level
// below lies, which is where the chain looks for it.
TEST(ScanStatistics, EachTextureGivesItsHypothesisAndTheRunsBelow) {
  const DrawnContainer drawn = drawContainer(kTextures);
  RunIndex index;
  const std::vector<Hypothesis> hypotheses = findHypotheses(drawn.data, index);
  for (const TextureEntry& entry : drawn.entries) {
    const Kind kind = kindOfType(entry.type);
    const auto& top = entry.levels[0];
    const std::int64_t rowBytes = rowBytesOf(kind, top.width);
    const bool found = std::any_of(hypotheses.begin(), hypotheses.end(), [&](const Hypothesis& h) {
      const std::int64_t moved = static_cast<std::int64_t>(h.offset) - top.offset;
      return h.kind == kind && h.width == top.width && h.height == top.height && std::abs(moved) < rowBytes &&
             moved % shapeOf(kind).unit == 0;
    });
    EXPECT_TRUE(found) << formatEntryLine(entry);
    const auto& below = entry.levels[1];
    const std::uint64_t belowBytes = static_cast<std::uint64_t>(rowBytesOf(kind, below.width)) *
                                     (kind == Kind::kRaw ? below.height : below.height / 4);
    const std::vector<Window> windows =
        runWindows(index, kind, below.width, belowBytes, rowBytesOf(kind, below.width), below.offset, below.offset);
    EXPECT_EQ(windows.size(), 1u) << formatEntryLine(entry);
  }
}

namespace {

// Checks that each hypothesis far from both ends of the data scores the sum of the plain per-unit
// scores of its rows (of all of them, or of the one or two fewer that a run shorter than the level
// held), and gives how many it checked.
int checkScoresOfHypotheses(std::span<const std::uint8_t> data) {
  RunIndex index;
  const std::vector<Hypothesis> hypotheses = findHypotheses(data, index);
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  int checked = 0;
  for (const Hypothesis& h : hypotheses) {
    const Scorer scorer = scorerFor(data, h.kind, h.width);
    const std::int64_t unit = scorer.shape.unit, unitsPerRow = scorer.rowLag / unit;
    const std::int64_t rows = static_cast<std::int64_t>(h.bytes) / scorer.rowLag;
    // Far from both ends, where a neighbour outside the container would count as far.
    const std::int64_t margin = scorer.rowLag + 16;
    if (static_cast<std::int64_t>(h.offset) < margin || static_cast<std::int64_t>(h.offset + h.bytes) + margin > n) {
      continue;
    }
    const std::vector<std::int16_t> scores =
        scorer.unitScores(static_cast<std::int64_t>(h.offset), unit, rows * unitsPerRow);
    bool matches = false;
    for (std::int64_t fewer = 0; fewer <= 2 && fewer < rows; ++fewer) {
      const std::int64_t sum = std::accumulate(scores.begin(), scores.end() - fewer * unitsPerRow, std::int64_t{0});
      matches = matches || sum == h.score;
    }
    EXPECT_TRUE(matches) << n << " bytes: kind " << static_cast<int>(h.kind) << " " << h.width << "x" << h.height
                         << " at " << h.offset << " score " << h.score;
    ++checked;
  }
  return checked;
}

}  // namespace

// A hypothesis's score is the sum of the plain per-unit scores of its rows: the stage's vector
// loops, its lanes and phases, a raw pixel's four bytes and the DXT3/DXT5 distances read from the
// DXT1 stage's come to what the Scorer says one unit at a time.
TEST(ScanStatistics, ScoresAreTheScorersSumsOfTheRows) {
  const DrawnContainer drawn = drawContainer(kTextures, 3);
  EXPECT_GT(checkScoresOfHypotheses(drawn.data), 100);
}

// The same in containers cut where the blocks at their ends, whose DXT3/DXT5 distances the stage
// works out on its own, meet the textures.
TEST(ScanStatistics, CutContainersScoreAsTheScorerSays) {
  const DrawnContainer drawn = drawContainer(kTextures, 3);
  for (std::size_t size : {std::size_t{16400}, std::size_t{24583}, std::size_t{33000}, drawn.data.size() - 9000}) {
    ASSERT_LE(size, drawn.data.size());
    EXPECT_GT(checkScoresOfHypotheses(std::span(drawn.data).first(size)), 0) << size;
    EXPECT_GT(checkScoresOfHypotheses(std::span(drawn.data).last(size)), 0) << size;
  }
}

// unitScores over a whole small container, from before its start to past its end, and over a
// stretch far from both ends, one byte or one unit apart, gives unitScore of each unit: the units
// far from both ends, scored without a check for neighbours outside, and the units near them agree.
TEST(ScanStatistics, UnitScoresAreTheScoresOfEachUnit) {
  const DrawnContainer drawn = drawContainer({{kTypeDxt5, 32, 32, 2}, {kTypeArgb, 16, 16, 2}});
  const std::span<const std::uint8_t> data =
      std::span(drawn.data).first(std::min<std::size_t>(drawn.data.size(), 6000));
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  for (const Shape& shape : kShapes) {
    for (std::uint32_t width : {16u, 64u}) {
      const Scorer scorer = scorerFor(data, shape.kind, width);
      for (std::int64_t stride : {std::int64_t{1}, std::int64_t{shape.unit}}) {
        for (const bool whole : {true, false}) {
          const std::int64_t margin = 2 * scorer.rowLag + 16;
          const std::int64_t first = whole ? -2 * scorer.rowLag - 3 : margin + 3;
          const std::int64_t count = whole ? (n - first + 40) / stride : (n - 2 * margin) / stride;
          const std::vector<std::int16_t> scores = scorer.unitScores(first, stride, count);
          for (std::int64_t k = 0; k < count; ++k) {
            ASSERT_EQ(scores[k], scorer.unitScore(first + k * stride))
                << "kind " << static_cast<int>(shape.kind) << " width " << width << " stride " << stride << " at "
                << first + k * stride;
          }
        }
      }
    }
  }
}

// Containers cut at sizes around the block, chunk and row sizes (and smaller than any row):
// every hypothesis starts inside, every run lies inside (a run starts at its phase in a row, so it
// may end up to a unit after the last row), in order of start, and the longest run of each list
// is its longest.
TEST(ScanStatistics, CutContainersGiveHypothesesAndRunsInside) {
  const DrawnContainer drawn = drawContainer(kTextures, 2);
  const std::size_t sizes[] = {
      0, 1, 15, 63, 64, 100, 4095, 4097, 8191, 8192, 8195, 65535, 65536, 65539, drawn.data.size()};
  for (std::size_t size : sizes) {
    ASSERT_LE(size, drawn.data.size());
    for (bool fromEnd : {false, true}) {
      const std::span<const std::uint8_t> data =
          fromEnd ? std::span(drawn.data).last(size) : std::span(drawn.data).first(size);
      RunIndex index;
      const std::vector<Hypothesis> hypotheses = findHypotheses(data, index);
      for (const Hypothesis& h : hypotheses) {
        EXPECT_LT(h.offset, size) << size;
        EXPECT_NE(std::find(std::begin(kSides), std::end(kSides), h.width), std::end(kSides)) << size;
      }
      for (const RunList& list : index.lists) {
        std::uint64_t longest = 0, lastBegin = 0;
        const std::vector<scan_statistics::Run> runs = allRuns(list);
        EXPECT_EQ(runs.size(), list.count) << size;
        for (const scan_statistics::Run& run : runs) {
          EXPECT_LT(run.begin, run.end) << size;
          EXPECT_LE(run.end, size + 16) << size;
          EXPECT_LE(lastBegin, run.begin) << size;
          lastBegin = run.begin;
          longest = std::max(longest, run.end - run.begin);
        }
        EXPECT_EQ(list.longest, longest) << size;
      }
    }
  }
}

// The AVX2 copy gives what the baseline gives: the same hypotheses in the same order, the same
// runs, and the same unit scores and brightness, over whole and cut containers.
TEST(ScanStatistics, TheCopiesGiveTheSameHypothesesRunsAndScores) {
  if (!avx2CopiesRun()) GTEST_SKIP() << "this machine runs the baseline copy only";
  const DrawnContainer drawn = drawContainer(kTextures, 2);
  for (std::size_t size : {std::size_t{8195}, std::size_t{65539}, drawn.data.size()}) {
    const std::span<const std::uint8_t> data = std::span(drawn.data).first(size);
    RunIndex baselineIndex, avx2Index;
    const std::vector<Hypothesis> baseline = statistics_baseline::findHypotheses(data, baselineIndex);
    const std::vector<Hypothesis> avx2 = statistics_avx2::findHypotheses(data, avx2Index);
    ASSERT_EQ(avx2.size(), baseline.size()) << size;
    for (std::size_t k = 0; k < baseline.size(); ++k) {
      EXPECT_TRUE(avx2[k].kind == baseline[k].kind && avx2[k].width == baseline[k].width &&
                  avx2[k].height == baseline[k].height && avx2[k].offset == baseline[k].offset &&
                  avx2[k].bytes == baseline[k].bytes && avx2[k].score == baseline[k].score)
          << size << ": hypothesis " << k;
    }
    ASSERT_EQ(avx2Index.lists.size(), baselineIndex.lists.size());
    for (std::size_t l = 0; l < baselineIndex.lists.size(); ++l) {
      EXPECT_EQ(avx2Index.lists[l].packed, baselineIndex.lists[l].packed) << size << ": list " << l;
      EXPECT_EQ(avx2Index.lists[l].count, baselineIndex.lists[l].count) << size << ": list " << l;
    }
    for (const Shape& shape : kShapes) {
      for (std::uint32_t width : {16u, 256u}) {
        const Scorer scorer = scorerFor(data, shape.kind, width);
        const std::int64_t first = -scorer.rowLag - 5, count = static_cast<std::int64_t>(size) + 2 * scorer.rowLag;
        std::vector<std::int16_t> one(static_cast<std::size_t>(count)), other(one.size());
        statistics_baseline::scoreUnits(scorer, first, 1, count, one.data());
        statistics_avx2::scoreUnits(scorer, first, 1, count, other.data());
        EXPECT_EQ(other, one) << size << ": kind " << static_cast<int>(shape.kind) << " width " << width;
      }
    }
    std::vector<std::uint8_t> one(size - 1), other(size - 1);
    statistics_baseline::wordLumas(data.data(), one.data(), static_cast<std::int64_t>(size - 1));
    statistics_avx2::wordLumas(data.data(), other.data(), static_cast<std::int64_t>(size - 1));
    EXPECT_EQ(other, one) << size;
  }
}

// Each copy's brightness of the word at every byte is the table's: every word lies at an even
// position of the bytes, and the words across two of them at the odd ones, at every place in a
// vector's lanes; and so are the last bytes of counts that are no multiple of a vector's.
TEST(ScanStatistics, WordLumasAreTheTablesAtEveryPosition) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t c = 0; c < 65536; ++c) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  }
  bytes.push_back(0);
  const std::int64_t all = static_cast<std::int64_t>(bytes.size()) - 1;
  for (std::int64_t count : {all, all - 1, std::int64_t{45}, std::int64_t{7}}) {
    for (auto lumas : {statistics_baseline::wordLumas, statistics_avx2::wordLumas}) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
      lumas(bytes.data() + (all - count), out.data(), count);
      for (std::int64_t i = all - count; i < all; ++i) {
        ASSERT_EQ(out[i - (all - count)], lumaOf565()[bytes[i] | (bytes[i + 1] << 8)]) << count << ": " << i;
      }
    }
  }
}

// Runs packed into a list read back as they went in, from every start: a list of several marks,
// steps and lengths of one to five 7-bit groups, and starts past 4 GiB.
TEST(ScanStatistics, PackedRunsReadBackFromAnyStart) {
  std::vector<scan_statistics::Run> runs;
  std::uint64_t begin = 5;
  for (std::uint64_t k = 0; k < 3 * kRunsPerMark + 7; ++k) {
    const std::uint64_t length = k % 5 == 0 ? 300000 + k : 64 + k;
    runs.push_back({begin, begin + length});
    begin += k == 40 ? (std::uint64_t{1} << 33) : 1 + (k * 4099) % 20000;
  }
  RunList list;
  for (const scan_statistics::Run& run : runs) appendRun(list, run);
  const std::vector<scan_statistics::Run> read = allRuns(list);
  ASSERT_EQ(read.size(), runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    EXPECT_EQ(read[k].begin, runs[k].begin) << k;
    EXPECT_EQ(read[k].end, runs[k].end) << k;
    // From its own start, and from just after the start of the run before: this run comes first.
    for (std::uint64_t from : {runs[k].begin, k > 0 ? runs[k - 1].begin + 1 : 0}) {
      RunReader reader = runsFrom(list, from);
      scan_statistics::Run first{};
      ASSERT_TRUE(reader.next(first)) << k;
      EXPECT_EQ(first.begin, runs[k].begin) << k << " from " << from;
    }
  }
  RunReader past = runsFrom(list, runs.back().begin + 1);
  scan_statistics::Run none{};
  EXPECT_FALSE(past.next(none));
  const RunList nothing;
  RunReader empty = runsFrom(nothing, 0);
  EXPECT_FALSE(empty.next(none));
}
