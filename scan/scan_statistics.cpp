// The statistical stage of -scan. Its loops over every byte of the container are compiled once for
// each instruction set that the dispatch picks from, each copy in a namespace of its own; all copies
// work in whole numbers and give the same hypotheses, runs and scores.

#include "scan/scan_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "formats/texture_type.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "platform/cpu.h"
#include "scan/level_match.h"

#ifndef SCAN_STATISTICS_COPY
#define SCAN_STATISTICS_COPY statistics_baseline
#define SCAN_STATISTICS_VECTOR_BYTES 16
#define SCAN_STATISTICS_DISPATCH
#endif

namespace scan_statistics {

namespace {

// Mean score per unit that a row must reach for a stretch, and that a whole hypothesis must reach
// to be tried.
constexpr int kRowMeanS3tc = 4, kRowMeanRaw = 4;

std::uint32_t rowsOf(Kind kind, std::uint32_t height) { return kind == Kind::kRaw ? height : height / 4; }

}  // namespace

#ifdef SCAN_STATISTICS_DISPATCH

Kind kindOfType(std::int32_t type) {
  if (isRawType(type)) return Kind::kRaw;
  return textureFormatOf(type) == D3DFMT_DXT1 ? Kind::kDxt1 : Kind::kDxt35;
}


const Shape& shapeOf(Kind kind) { return kShapes[static_cast<int>(kind)]; }

const std::array<std::uint8_t, 65536>& lumaOf565() {
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::uint32_t c = 0; c < 65536; ++c) {
      int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
      t[c] = static_cast<std::uint8_t>(lumaOf(widen5(r), widen6(g), widen5(b)));
    }
    return t;
  }();
  return table;
}

int Scorer::distance(std::int64_t p, std::int64_t q) const {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  if (shape.kind == Kind::kRaw) {
    if (q < 0 || q >= n) return kFar;
    return std::abs(data[p] - data[q]);
  }
  std::int64_t a = p + shape.colourAt, b = q + shape.colourAt;
  if (b < 0 || b + 4 > n) return kFar;
  const auto& luma = lumaOf565();
  return std::abs(luma[data[a] | (data[a + 1] << 8)] - luma[data[b] | (data[b + 1] << 8)]) +
         std::abs(luma[data[a + 2] | (data[a + 3] << 8)] - luma[data[b + 2] | (data[b + 3] << 8)]);
}

int Scorer::nearest(std::int64_t p, std::int64_t lag) const { return std::min(distance(p, p + lag), distance(p, p - lag)); }

int Scorer::positionScore(std::int64_t p) const {
  int along = nearest(p, shape.unit), down = nearest(p, rowLag), half = nearest(p, rowLag / 2);
  int score = std::clamp(half - down, -weights.clamp, weights.clamp) - weights.bias;
  if (along > weights.noisyAlong) score -= weights.noisyPenalty;
  if (half == 0) score -= weights.flatPenalty;
  return score;
}

int Scorer::unitScore(std::int64_t p) const {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  const int span = shape.kind == Kind::kRaw ? 4 : shape.colourAt + 4;
  if (p < 0 || p + span > n) return -weights.clamp;
  if (shape.kind != Kind::kRaw) return positionScore(p);
  return positionScore(p) + positionScore(p + 1) + positionScore(p + 2) + positionScore(p + 3);
}

std::vector<std::int16_t> Scorer::unitScores(std::int64_t first, std::int64_t stride, std::int64_t count) const {
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
  constexpr std::int64_t kUnitsAtOnce = 1 << 14;
  for (std::int64_t done = 0; done < count; done += kUnitsAtOnce) {
    scoreUnits(first + done * stride, stride, std::min(kUnitsAtOnce, count - done), out.data() + done);
  }
  return out;
}

Scorer scorerFor(std::span<const std::uint8_t> data, Kind kind, std::uint32_t width) {
  const Shape& shape = shapeOf(kind);
  std::int64_t unitsPerRow = kind == Kind::kRaw ? width : width / 4;
  return {data, shape, unitsPerRow * shape.unit, kind == Kind::kRaw ? kRawWeights : kS3tcWeights};
}

namespace {

void appendGroups(std::vector<std::uint8_t>& packed, std::uint64_t value) {
  while (value >= 0x80) {
    packed.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  packed.push_back(static_cast<std::uint8_t>(value));
}

std::uint64_t readGroups(const std::uint8_t* packed, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t group = packed[at++];
    value |= static_cast<std::uint64_t>(group & 0x7f) << shift;
    if (group < 0x80) return value;
  }
}

}  // namespace

void appendRun(RunList& list, Run run) {
  if (list.count % kRunsPerMark == 0) list.marks.push_back({run.begin, list.packed.size()});
  appendGroups(list.packed, run.begin - list.lastBegin);
  appendGroups(list.packed, run.end - run.begin);
  list.lastBegin = run.begin;
  list.longest = std::max(list.longest, run.end - run.begin);
  ++list.count;
}

bool RunReader::next(Run& run) {
  if (left == 0) return false;
  const std::uint64_t step = readGroups(list->packed.data(), at);
  const std::uint64_t length = readGroups(list->packed.data(), at);
  begin = marked ? begin : begin + step;
  marked = false;
  run = {begin, begin + length};
  --left;
  return true;
}

RunReader runsFrom(const RunList& list, std::uint64_t from) {
  if (list.marks.empty()) return {&list, 0, 0, 0, false};
  // From the last mark before from, past the runs that start before it.
  auto mark = std::lower_bound(list.marks.begin(), list.marks.end(), from,
                               [](const RunMark& m, std::uint64_t at) { return m.begin < at; });
  if (mark != list.marks.begin()) --mark;
  const std::size_t first = static_cast<std::size_t>(mark - list.marks.begin()) * kRunsPerMark;
  RunReader reader{&list, mark->at, list.count - first, mark->begin, true};
  for (;;) {
    const RunReader before = reader;
    Run run;
    if (!reader.next(run) || run.begin >= from) return before;
  }
}

std::vector<Run> allRuns(const RunList& list) {
  std::vector<Run> runs;
  RunReader reader = runsFrom(list, 0);
  for (Run run; reader.next(run);) runs.push_back(run);
  return runs;
}

std::vector<Window> runWindows(const RunIndex& index, Kind kind, std::uint32_t width, std::uint64_t levelBytes,
                               std::uint64_t rowBytes, std::uint64_t from, std::uint64_t to) {
  const RunList* runs = index.find(kind, width);
  if (!runs) return {{from, to}};
  std::vector<Window> windows;
  const std::uint64_t longest = runs->longest;
  const std::uint64_t firstBegin = from > longest ? from - longest : 0;
  RunReader reader = runsFrom(*runs, firstBegin);
  for (Run run; reader.next(run) && run.begin <= to + levelBytes;) {
    const std::uint64_t overlap = std::min(levelBytes / 4, run.end - run.begin);
    const std::uint64_t low = run.begin + overlap > levelBytes + rowBytes ? run.begin + overlap - levelBytes - rowBytes : 0;
    const std::uint64_t high = run.end - overlap + rowBytes;
    const std::uint64_t a = std::max(low, from), b = std::min(high, to);
    if (a > b) continue;
    if (!windows.empty() && a <= windows.back().to + 1) {
      windows.back().to = std::max(windows.back().to, b);
    } else {
      windows.push_back({a, b});
    }
  }
  // Runs sorted by start may end out of order: merge what overlaps.
  std::sort(windows.begin(), windows.end(), [](const Window& x, const Window& y) { return x.from < y.from; });
  std::vector<Window> merged;
  for (const Window& window : windows) {
    if (!merged.empty() && window.from <= merged.back().to + 1) {
      merged.back().to = std::max(merged.back().to, window.to);
    } else {
      merged.push_back(window);
    }
  }
  return merged;
}

std::size_t attemptBudget(std::size_t bytes) { return 160 + bytes / (32 * 1024); }

// The copy that the machine can run.
void wordLumas(const std::uint8_t* bytes, std::uint8_t* out, std::int64_t count) {
  if (avx2CopiesRun()) return statistics_avx2::wordLumas(bytes, out, count);
  statistics_baseline::wordLumas(bytes, out, count);
}

void Scorer::scoreUnits(std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out) const {
  if (avx2CopiesRun()) return statistics_avx2::scoreUnits(*this, first, stride, count, out);
  statistics_baseline::scoreUnits(*this, first, stride, count, out);
}

std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index) {
  if (avx2CopiesRun()) return statistics_avx2::findHypotheses(data, index);
  return statistics_baseline::findHypotheses(data, index);
}

#endif

namespace SCAN_STATISTICS_COPY {

// Bytes of the copy's vector registers.
constexpr int kVectorBytes = SCAN_STATISTICS_VECTOR_BYTES;


// The brightness of a 5:6:5 colour, as lumaOf565 gives it, in 16-bit arithmetic, so that a loop
// of them becomes vector code.
inline std::uint8_t lumaOfWord(std::uint16_t c) {
  const std::uint16_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  const std::uint16_t r8 = static_cast<std::uint16_t>((r << 3) | (r >> 2)),
                      g8 = static_cast<std::uint16_t>((g << 2) | (g >> 4));
  const std::uint16_t b8 = static_cast<std::uint16_t>((b << 3) | (b >> 2));
  return static_cast<std::uint8_t>(lumaOf(r8, g8, b8));
}

typedef std::uint16_t WordLanes __attribute__((vector_size(kVectorBytes)));

// The weights of lumaOf in lanes.
struct LumaWeights {
  WordLanes red, green, blue;
};

// lumaOfWord of each lane.
inline WordLanes lumasOfLanes(WordLanes c, const LumaWeights& w) {
  const WordLanes r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  const WordLanes r8 = (r << 3) | (r >> 2), g8 = (g << 2) | (g >> 4), b8 = (b << 3) | (b >> 2);
  return (r8 * w.red + g8 * w.green + b8 * w.blue) >> 8;
}

void wordLumas(const std::uint8_t* __restrict bytes, std::uint8_t* __restrict out, std::int64_t count) {
  std::int64_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The words at the even positions of a stretch are the lanes of one load, those at the odd
    // ones of a load a byte on, and their brightness the low and the high bytes of one vector of
    // 16-bit lanes: no word is built from two bytes, nor the results packed. The weights are
    // kept from the compiler, which would shift and add for each of them where a multiply of
    // 16-bit lanes is one step.
    std::uint16_t red = kLumaRed, green = kLumaGreen, blue = kLumaBlue;
    asm("" : "+r"(red), "+r"(green), "+r"(blue));
    const LumaWeights w{red - WordLanes{}, green - WordLanes{}, blue - WordLanes{}};
    constexpr std::int64_t kStretch = kVectorBytes;
    auto stretch = [&](std::int64_t at) {
      WordLanes even, odd;
      std::memcpy(&even, bytes + at, sizeof even);
      std::memcpy(&odd, bytes + at + 1, sizeof odd);
      const WordLanes lumas = lumasOfLanes(even, w) | (lumasOfLanes(odd, w) << 8);
      std::memcpy(out + at, &lumas, sizeof lumas);
    };
    for (; i + kStretch <= count; i += kStretch) stretch(i);
    // The last bytes as a stretch that ends with them, again over some done before.
    if (i < count && count >= kStretch) stretch(count - kStretch), i = count;
  }
  for (; i < count; ++i) out[i] = lumaOfWord(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
}

namespace {

// lumaOfWord of each of count words.
[[gnu::noinline]] void lumasOfWords(const std::uint16_t* __restrict words, std::uint8_t* __restrict out,
                                    std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) out[i] = lumaOfWord(words[i]);
}

}  // namespace


namespace {

// The statistical stage over the whole container, one kind at a time, in chunks: the features
// (bytes, or the brightness of 5:6:5 words) of a chunk are read once; then a block of positions at
// a time, the nearer distance at every lag it needs (the lag of one width's row is the half-row
// lag of the width twice as large), and from those each width's scores, summed per row of that
// width and phase. Runs of rows whose mean score is good become hypotheses, each with the height
// whose rows hold the most score (the matched filter, at row steps: the chain fixes the exact
// start). Hypotheses are pruned, and the rows of each width judged, a chunk at a time.
constexpr std::int64_t kChunk = 1 << 16;

// Positions whose distances are held at once: those at every lag stay in the second-level cache
// while each width's scores read them. A multiple of every row's bytes, so that rows never
// straddle two blocks.
constexpr std::int64_t kBlock = 1 << 13;
constexpr std::int64_t kLongestRow = 4096;  // bytes of the longest row of any kind
static_assert(kBlock % kLongestRow == 0 && kChunk % kBlock == 0);

constexpr std::int64_t kBadRowsInRun = 2;
constexpr int kMostPhases = 16;  // the unit of DXT3/DXT5 blocks

// A height that a level of a pass's width may have: its side's index, its rows, and the root of
// the units of such a level, by which its score is ranked.
struct Height {
  std::uint8_t side;
  std::int64_t rows;
  double rootOfUnits;
};

struct WidthPass {
  std::uint32_t width = 0;
  std::uint8_t side = 0;  // the width's index in kSides
  std::int64_t rowLag = 0;
  std::vector<Height> heights;  // in the order of kSides, worked out once for every run closed
  const std::int16_t* along = nullptr;  // the nearer distances of the block at each lag
  const std::int16_t* down = nullptr;
  const std::int16_t* half = nullptr;
  std::int64_t currentRow = -1;  // the first row not yet judged, which the next row completes
  // Per phase, the open run of rows above the threshold, or none: where it began, and the rows
  // at its end below the threshold (a picture has flat or busy rows of its own: a run ends after
  // a few bad rows).
  std::array<std::int64_t, kMostPhases> firstRow{};
  std::array<std::int32_t, kMostPhases> open{}, badRows{};
  // A bit for each phase above the threshold, of each row judged from the last six of the chunk
  // before on (see judgeRows).
  std::vector<std::uint32_t> above;
  // The bits of the phases whose runs begin and end at each row judged, and the rows where any do.
  std::vector<std::uint32_t> opening, ending, changing;
  // The sums of every phase of the rows from historyFirst on: those of the open runs' rows, which
  // a run's hypothesis reads when it closes, then the chunk's, which scoreBlock writes at chunkSums.
  std::vector<std::int32_t> history;
  std::int64_t historyFirst = 0;
  std::int32_t* chunkSums = nullptr;
  // The runs not yet in the index: the last one closed, which the next may still widen, and
  // those that a run still open may start before (runs close in order of end, not of start).
  std::optional<Run> lastRun;
  std::vector<Run> unsettled;
};

// A hypothesis with its rank, worked out once: pruning and sorting compare them many times. Held
// by the hundred thousand, so packed: the sides by their index in kSides, the bytes left to
// follow from them, and the score in 32 bits (a level has at most 1024 * 1024 units, each
// scoring less than 2^8 either way).
struct RankedHypothesis {
  double rank;
  std::uint64_t offset;
  std::int32_t score;
  std::uint8_t kind, widthSide, heightSide;
};
static_assert(sizeof(RankedHypothesis) <= 24);

std::size_t sideIndex(std::uint32_t side) {
  return static_cast<std::size_t>(std::find(std::begin(kSides), std::end(kSides), side) - std::begin(kSides));
}

double rootOfUnits(const Hypothesis& h);

// A bit for each of the phases whose sum of a row lies above the threshold.
template <int kPhases>
std::uint32_t phasesAbove(const std::int32_t* sums, std::int32_t threshold) {
  std::uint32_t above = 0;
#if defined(__AVX2__)
  if constexpr (kPhases % 8 == 0) {
    const __m256i limit = _mm256_set1_epi32(threshold);
    for (int phase = 0; phase < kPhases; phase += 8) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + phase));
      above |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(eight, limit))))
               << phase;
    }
    return above;
  }
#endif
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi32(threshold);
  for (int phase = 0; phase < kPhases; phase += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + phase));
    above |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(four, limit)))) << phase;
  }
#else
  for (int phase = 0; phase < kPhases; ++phase) above |= static_cast<std::uint32_t>(sums[phase] > threshold) << phase;
#endif
  return above;
}

// Closes the phase's run with its rows up to lastRow: a run of two rows or more goes into the
// index, and one of four or more gives the hypothesis of the height whose rows hold the most.
[[gnu::noinline]] void closeRun(Kind kind, WidthPass& pass, int phase, int unit, std::int64_t lastRow,
                                std::vector<RankedHypothesis>& hypotheses, std::vector<std::int64_t>& sums) {
  const std::int64_t firstRow = pass.firstRow[phase];
  const std::int64_t rows = lastRow - firstRow + 1;
  if (rows >= 2) {
    const std::uint64_t begin = static_cast<std::uint64_t>(firstRow * pass.rowLag + phase);
    const std::uint64_t end = begin + static_cast<std::uint64_t>(rows * pass.rowLag);
    // The phases of one stretch give runs over nearly the same rows, closed one after another:
    // one run over them all is as good a sign and keeps the index small.
    std::optional<Run>& last = pass.lastRun;
    if (last && begin < last->end + pass.rowLag && last->begin < end + pass.rowLag) {
      last->begin = std::min(last->begin, begin);
      last->end = std::max(last->end, end);
    } else {
      if (last) pass.unsettled.push_back(*last);
      last = Run{begin, end};
    }
  }
  if (rows >= 4) {
    // Grown, never shrunk: a resize to more would fill the rows that follow again.
    if (sums.size() < static_cast<std::size_t>(rows + 1)) sums.resize(static_cast<std::size_t>(rows + 1));
    sums[0] = 0;
    const std::int32_t* rowSums = pass.history.data() + (firstRow - pass.historyFirst) * unit + phase;
    for (std::int64_t row = 0; row < rows; ++row) sums[row + 1] = sums[row] + rowSums[row * unit];
    const Height* best = nullptr;
    std::int64_t bestScore = 0, bestRow = 0;
    for (const Height& height : pass.heights) {
      const std::int64_t count = height.rows;
      if (count > rows + 2) continue;
      // A level longer than the run (by at most two rows) can only start with it.
      std::int64_t bestSum = sums[std::min(rows, count)], bestStart = 0;
      for (std::int64_t k = 1; k + count <= rows; ++k) {
        const std::int64_t sum = sums[k + count] - sums[k];
        const bool better = sum > bestSum;  // without a branch: sums of a picture rise and fall
        bestSum = better ? sum : bestSum;
        bestStart = better ? k : bestStart;
      }
      if (!best || bestSum > bestScore) best = &height, bestScore = bestSum, bestRow = firstRow + bestStart;
    }
    if (best) {
      hypotheses.push_back({static_cast<double>(bestScore) / best->rootOfUnits,
                            static_cast<std::uint64_t>(bestRow * pass.rowLag + phase),
                            static_cast<std::int32_t>(bestScore), static_cast<std::uint8_t>(kind), pass.side,
                            best->side});
    }
  }
  pass.open[phase] = 0;
  pass.badRows[phase] = 0;
}

// The bits of the phases whose runs begin (opening) and end (ending) at each of count rows, from
// the bits of the phases above in each row (a, from the first row on) and the rows around it.
[[gnu::noinline]] void rowChanges(const std::uint32_t* __restrict a, std::uint32_t* __restrict opening,
                                  std::uint32_t* __restrict ending, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    opening[k] = a[k] & ~(a[k - 1] | a[k - 2] | a[k - 3]) & (a[k + 1] | a[k + 2] | a[k + 3]);
    ending[k] = a[k - 3] & ~(a[k - 2] | a[k - 1] | a[k]) & (a[k - 4] | a[k - 5] | a[k - 6]);
  }
}

// Judges the rows of a chunk, each when the next begins: from the row before the chunk's first,
// whose sums the history kept, to the one before its last. A phase's run begins at a row above the
// threshold with none of the three before it above, and ends, with its last row above, at the
// third row after that below. Only runs of two rows or more count, which have another row above
// among the three after the first and the three before the last. The rows where such a run
// begins or ends are found from the bits of the phases above in each row and the rows around it,
// and only they are looked at phase by phase.
template <int kPhases>
void judgeRows(Kind kind, WidthPass& pass, std::int64_t chunkRow, std::int64_t rowsInChunk, std::int32_t threshold,
               std::vector<RankedHypothesis>& hypotheses, std::vector<std::int64_t>& prefixSums) {
  static_assert(kBadRowsInRun == 2);
  constexpr std::int64_t kBefore = 2 * (kBadRowsInRun + 1), kAfter = kBadRowsInRun + 1;
  const std::int64_t first = pass.currentRow >= 0 ? pass.currentRow : chunkRow, end = chunkRow + rowsInChunk - 1;
  const std::int64_t rows = end - first;
  // The rows before the first (none above before the container's first row), the rows judged,
  // and after them rows not yet known, taken as above: a run that begins there is followed.
  std::vector<std::uint32_t>& above = pass.above;
  if (above.size() < static_cast<std::size_t>(kBefore + rows + kAfter)) above.resize(static_cast<std::size_t>(kBefore + rows + kAfter));
  const std::int32_t* sums = pass.history.data() + (first - pass.historyFirst) * kPhases;
  for (std::int64_t k = 0; k < rows; ++k) above[kBefore + k] = phasesAbove<kPhases>(sums + k * kPhases, threshold);
  for (std::int64_t k = 0; k < kAfter; ++k) above[kBefore + rows + k] = ~0u;
  // The bits of the phases whose runs begin and end at each row, in a loop of vector code, and
  // the rows where any does, listed without a branch: which rows those are follows the data, and
  // a branch on each row would be mispredicted half the time.
  const std::size_t judged = static_cast<std::size_t>(rows);
  if (pass.opening.size() < judged) pass.opening.resize(judged), pass.ending.resize(judged), pass.changing.resize(judged);
  rowChanges(above.data() + kBefore, pass.opening.data(), pass.ending.data(), rows);
  std::size_t changes = 0;
  for (std::size_t k = 0; k < judged; ++k) {
    pass.changing[changes] = static_cast<std::uint32_t>(k);
    changes += (pass.opening[k] | pass.ending[k]) != 0;
  }
  for (std::size_t c = 0; c < changes; ++c) {
    const std::uint32_t k = pass.changing[c];
    const std::int64_t row = first + k;
    for (std::uint32_t bits = pass.opening[k]; bits != 0; bits &= bits - 1) pass.firstRow[std::countr_zero(bits)] = row;
    for (std::uint32_t bits = pass.ending[k]; bits != 0; bits &= bits - 1) {
      closeRun(kind, pass, std::countr_zero(bits), kPhases, row - (kBadRowsInRun + 1), hypotheses, prefixSums);
    }
  }
  const std::uint32_t* a = above.data() + kBefore - first;  // indexed by row
  const std::uint32_t last = a[end - 1], second = a[end - 2], third = a[end - 3];
  std::copy(above.begin() + rows, above.begin() + rows + kBefore, above.begin());
  pass.currentRow = end;
  for (int phase = 0; phase < kPhases; ++phase) {
    const std::uint32_t bit = 1u << phase;
    pass.open[phase] = ((last | second | third) & bit) != 0;
    pass.badRows[phase] = !pass.open[phase] ? 0 : (last & bit) ? 0 : (second & bit) ? 1 : 2;
  }
}

// Moves into the list the pass's runs that start before every run still to be closed, which
// starts at an open run's first row or at a row not yet judged; all of them when none is left.
void settleRuns(WidthPass& pass, int unit, bool finished, RunList& list) {
  std::uint64_t before = UINT64_MAX;
  if (!finished) {
    std::int64_t firstRow = pass.currentRow;
    for (int phase = 0; phase < unit; ++phase) {
      if (pass.open[phase]) firstRow = std::min(firstRow, pass.firstRow[phase]);
    }
    before = static_cast<std::uint64_t>(std::max<std::int64_t>(0, firstRow) * pass.rowLag);
    // The last run may yet be widened to an earlier start, but no earlier than those to close.
    if (pass.lastRun) before = std::min(before, pass.lastRun->begin);
  } else if (pass.lastRun) {
    pass.unsettled.push_back(*pass.lastRun);
    pass.lastRun.reset();
  }
  if (pass.unsettled.empty()) return;
  // The starts of a pass's runs differ (each begins at its own row and phase): their order is one.
  std::sort(pass.unsettled.begin(), pass.unsettled.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
  std::size_t settled = 0;
  while (settled < pass.unsettled.size() && pass.unsettled[settled].begin < before) appendRun(list, pass.unsettled[settled++]);
  pass.unsettled.erase(pass.unsettled.begin(), pass.unsettled.begin() + static_cast<std::ptrdiff_t>(settled));
}

// The loops over a block's positions are plain loops the compiler turns into vector code, each
// kept out of line ([[gnu::noinline]]): inlined into the stage's loop, the compiler no longer
// trusts their __restrict pointers and gives slower code.

// The distance of two features, in a form that stays in byte lanes: one of the differences from
// the smaller is 0.
inline std::uint8_t featureDistance(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t smaller = std::min(a, b);
  return static_cast<std::uint8_t>((a - smaller) | (b - smaller));
}

// The distance of each of count features to the one lag ahead.
[[gnu::noinline]] void featureDistances(const std::uint8_t* __restrict f, std::int64_t lag,
                                        std::uint8_t* __restrict out, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) out[i] = featureDistance(f[i], f[i + lag]);
}

// The nearer of the distances ahead and behind of count positions: of bytes, from the bytes
// themselves (f at the first position); or of the brightness of a block's two endpoints (the
// features at 0 and 2), from the distances e of features lag apart from lag before the first.
[[gnu::noinline]] void nearestByteDistances(const std::uint8_t* __restrict f, std::int64_t lag,
                                            std::int16_t* __restrict out, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    out[i] = std::min(featureDistance(f[i], f[i + lag]), featureDistance(f[i - lag], f[i]));
  }
}

[[gnu::noinline]] void nearestWordDistances(const std::uint8_t* __restrict e, std::int64_t lag,
                                            std::int16_t* __restrict out, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int16_t ahead = static_cast<std::int16_t>(e[i + lag] + e[i + lag + 2]);
    const std::int16_t behind = static_cast<std::int16_t>(e[i] + e[i + 2]);
    out[i] = std::min(ahead, behind);
  }
}

// The weights as 16-bit values, the width of the lanes the scores are worked out in.
struct LaneWeights {
  std::int16_t clampHigh, clampLow, bias, noisyAlong, noisyPenalty, flatPenalty;
};

LaneWeights laneWeightsOf(const Weights& weights) {
  return {static_cast<std::int16_t>(weights.clamp),        static_cast<std::int16_t>(-weights.clamp),
          static_cast<std::int16_t>(weights.bias),         static_cast<std::int16_t>(weights.noisyAlong),
          static_cast<std::int16_t>(weights.noisyPenalty), static_cast<std::int16_t>(weights.flatPenalty)};
}

// The score of one position from its nearer distances one unit along, one row down and half a
// row along.
inline std::int16_t scoreOf(std::int16_t along, std::int16_t down, std::int16_t half, const LaneWeights& w) {
  const std::int16_t difference = std::max(w.clampLow, std::min(w.clampHigh, static_cast<std::int16_t>(half - down)));
  return static_cast<std::int16_t>(difference - w.bias - (along > w.noisyAlong ? w.noisyPenalty : 0) -
                                   (half == 0 ? w.flatPenalty : 0));
}

// Rows of rowLength positions each (a multiple of 16), each row's scores summed into 16 lanes by
// position modulo 16: the part that depends on the width, how much nearer the row down is than
// half a row along, and the count of flat half rows, whose penalty is weighed later. A row of at
// most kLongestRow positions puts at most 256 values of at most 48 each way into a lane, which 16
// bits hold. The lanes are vectors of the compiler's, as wide as the copy's registers, which it
// keeps in registers: as an array they went through memory, and the loads of a row's first sums
// waited for the stores before.
constexpr int kLanes = 16;
constexpr int kVectorLanes = kVectorBytes / 2;
typedef std::int16_t Lanes __attribute__((vector_size(kVectorBytes)));
[[gnu::noinline]] void sumRowScores(const std::int16_t* __restrict down, const std::int16_t* __restrict half,
                                    std::int64_t rowLength, std::int64_t rows, const LaneWeights& weights,
                                    std::int16_t* __restrict nearerOut, std::int16_t* __restrict flatOut) {
  constexpr int kVectors = kLanes / kVectorLanes;
  Lanes high, low;
  for (int lane = 0; lane < kVectorLanes; ++lane) high[lane] = weights.clampHigh, low[lane] = weights.clampLow;
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int16_t* d = down + row * rowLength;
    const std::int16_t* h = half + row * rowLength;
    Lanes nearer[kVectors] = {}, flat[kVectors] = {};
    for (std::int64_t g = 0; g < rowLength; g += kLanes) {
      for (int v = 0; v < kVectors; ++v) {
        Lanes halfLanes, downLanes;
        std::memcpy(&halfLanes, h + g + v * kVectorLanes, sizeof halfLanes);
        std::memcpy(&downLanes, d + g + v * kVectorLanes, sizeof downLanes);
        Lanes difference = halfLanes - downLanes;
        difference = difference > high ? high : difference;
        nearer[v] += difference < low ? low : difference;
        flat[v] -= halfLanes == 0;  // a lane that is true is -1
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      std::memcpy(nearerOut + row * kLanes + v * kVectorLanes, &nearer[v], sizeof(Lanes));
      std::memcpy(flatOut + row * kLanes + v * kVectorLanes, &flat[v], sizeof(Lanes));
    }
  }
}

// The part of the scores that is the same for every width, summed into 16 lanes of each row as
// sumRowScores sums the rest: the bias, and the penalty for a position far from the unit along,
// weighed once a row from the count of such positions in each lane.
[[gnu::noinline]] void sumAlongRows(const std::int16_t* __restrict along, std::int64_t rowLength, std::int64_t rows,
                                    const LaneWeights& weights, std::int16_t* __restrict out) {
  constexpr int kVectors = kLanes / kVectorLanes;
  Lanes noisyAlong, penalty, biasOfRow;
  for (int lane = 0; lane < kVectorLanes; ++lane) {
    noisyAlong[lane] = weights.noisyAlong, penalty[lane] = weights.noisyPenalty;
    biasOfRow[lane] = static_cast<std::int16_t>(weights.bias * (rowLength / kLanes));
  }
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int16_t* a = along + row * rowLength;
    Lanes busy[kVectors] = {};
    for (std::int64_t g = 0; g < rowLength; g += kLanes) {
      for (int v = 0; v < kVectors; ++v) {
        Lanes alongLanes;
        std::memcpy(&alongLanes, a + g + v * kVectorLanes, sizeof alongLanes);
        busy[v] -= alongLanes > noisyAlong;  // a lane that is true is -1
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      const Lanes lanes = -biasOfRow - penalty * busy[v];
      std::memcpy(out + row * kLanes + v * kVectorLanes, &lanes, sizeof(Lanes));
    }
  }
}

// The sums of each phase of rows of 16 lanes, the phase being the position modulo the unit: the
// nearer lanes, the along lanes, less the penalty of the flat ones.
// A lane of all three fits 16 bits (at most 256 scores of at most 77 each way).
template <int kPhases>
[[gnu::noinline]] void foldLanes(const std::int16_t* __restrict nearer, const std::int16_t* __restrict along,
                                 const std::int16_t* __restrict flat, std::int64_t rows, std::int16_t flatPenalty,
                                 std::int32_t* __restrict out) {
  for (std::int64_t row = 0; row < rows; ++row) {
    std::int16_t lanes[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const std::int64_t k = row * kLanes + lane;
      lanes[lane] = static_cast<std::int16_t>(nearer[k] + along[k] - flatPenalty * flat[k]);
    }
    for (int phase = 0; phase < kPhases; ++phase) {
      std::int32_t sum = 0;
      for (int lane = phase; lane < kLanes; lane += kPhases) sum += lanes[lane];
      out[row * kPhases + phase] = sum;
    }
  }
}

// The lanes of rows of a DXT3/DXT5 width from those of the DXT1 width twice as wide, whose rows
// are as long and whose distances it reads 8 positions on (see findS3tcHypotheses): a DXT3/DXT5
// row holds the DXT1 row's positions but its first 8, and the next row's first 8, so that its
// lanes are the DXT1 lanes 8 on, those 8 taken away and the next ones added. down and half are the
// DXT3/DXT5 pass's, from 8 before its first position.
[[gnu::noinline]] void movedRowLanes(const std::int16_t* __restrict nearer, const std::int16_t* __restrict flat,
                                     const std::int16_t* __restrict down, const std::int16_t* __restrict half,
                                     std::int64_t rowLength, std::int64_t rows, const LaneWeights& weights,
                                     std::int16_t* __restrict nearerOut, std::int16_t* __restrict flatOut) {
  constexpr int kMoved = kLanes / 2;
  static_assert(kShapes[static_cast<int>(Kind::kDxt35)].colourAt == kMoved);
  const LaneWeights w = weights;
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int16_t* n = nearer + row * kLanes;
    const std::int16_t* f = flat + row * kLanes;
    std::int16_t* nOut = nearerOut + row * kLanes;
    std::int16_t* fOut = flatOut + row * kLanes;
    const std::int64_t gone = row * rowLength - kMoved, added = gone + rowLength;
    for (int k = 0; k < kMoved; ++k) nOut[k] = n[kMoved + k], fOut[k] = f[kMoved + k];
    for (int k = 0; k < kMoved; ++k) {
      auto nearerOf = [&](std::int64_t i) -> std::int16_t {
        return std::max(w.clampLow, std::min(w.clampHigh, static_cast<std::int16_t>(half[i] - down[i])));
      };
      nOut[kMoved + k] = static_cast<std::int16_t>(n[k] - nearerOf(gone + k) + nearerOf(added + k));
      fOut[kMoved + k] = static_cast<std::int16_t>(f[k] - (half[gone + k] == 0) + (half[added + k] == 0));
    }
  }
}

// Lanes of rows twice as long, from pairs of rows.
[[gnu::noinline]] void sumRowPairs(const std::int16_t* __restrict lanes, std::int64_t rows,
                                   std::int16_t* __restrict out) {
  for (std::int64_t row = 0; row < rows; ++row) {
    for (int lane = 0; lane < kLanes; ++lane) {
      out[row * kLanes + lane] =
          static_cast<std::int16_t>(lanes[2 * row * kLanes + lane] + lanes[(2 * row + 1) * kLanes + lane]);
    }
  }
}

// The hypotheses kept for the chains: the best, a few times as many as the attempts. The others
// would be tried only as alternatives of better ones, which spends the attempts on them; and a
// container of busy filler gives hypotheses by the hundred thousand.
constexpr std::size_t kHypothesesPerAttempt = 16;

// Hypotheses a chunk may add between prunings, mostly: few runs of four rows or more close in
// a chunk.
constexpr std::size_t kRoomForAChunk = 8192;

// Hypotheses rank by their summed score over the square root of their units: filler that scores
// a little above nothing on average gives large sums over large stretches, and the sum over the
// root says how far the mean stands above nothing for the units summed.
double rootOfUnits(const Hypothesis& h) {
  return std::sqrt(static_cast<double>(std::max<std::uint64_t>(1, h.bytes / shapeOf(h.kind).unit)));
}

bool hasHigherScore(const RankedHypothesis& a, const RankedHypothesis& b) { return a.rank > b.rank; }

// Keeps the best count of the hypotheses found so far, once there are twice as many.
void pruneHypotheses(std::vector<RankedHypothesis>& hypotheses, std::size_t count) {
  if (hypotheses.size() < 2 * count) return;
  std::nth_element(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(count), hypotheses.end(),
                   hasHigherScore);
  hypotheses.resize(count);
}

// One kind's statistical stage: its widths' passes, the lags whose nearer distances they read, and
// the buffers of a chunk and of a block. The positions of a block whose distances are worked out,
// and the lags, may be more than the kind's passes read: the DXT1 stage works out those of the
// DXT3/DXT5 stage too (see findS3tcHypotheses).
struct KindStage {
  Kind kind;
  bool raw;
  Weights weights;
  LaneWeights laneWeights;
  std::int64_t n;
  int unit;
  // A distance reads the features at a unit's position + colourAt (and + 2 for S3TC), and a
  // distance is far unless both positions lie at 0 or later and span bytes from each fit.
  std::int64_t at, span;
  std::vector<std::int64_t> lags;  // in bytes: one unit along, then a row of each width and half of it
  std::vector<WidthPass> passes;
  std::int64_t blockPositions;
  std::vector<std::int16_t> nearest;  // blockPositions per lag
  std::vector<std::uint8_t> distances;
  // The lanes of each row of a block (rows are at least 16 long), per width as alongLanes.
  std::vector<std::int16_t> nearerLanes, flatLanes;
  // The DXT1 stage whose lanes a DXT3/DXT5 block's widths move, when it reads that stage's
  // distances (see movedRowLanes).
  const KindStage* movedFrom = nullptr;
  // The lanes of the along scores per row of each width, one width after another.
  std::vector<std::size_t> alongLanesAt;
  std::vector<std::int16_t> alongLanes;
  // The features of positions featureLo .. featureLo + features.size(), 0 outside the container,
  // at chunkFeatures: the container's own bytes, for raw data whose chunk and margins lie inside.
  std::int64_t featureMargin, featureLo;
  std::vector<std::uint8_t> features;
  const std::uint8_t* chunkFeatures = nullptr;
};

// The scores of a block's positions and the 3 after them (a raw pixel's last bytes).
constexpr std::int64_t kBlockPositions = kBlock + 3;

// The lags of the kind's passes, in order: one unit along, then a row of each width and half of it.
std::vector<std::int64_t> lagsOf(Kind kind, std::int64_t n) {
  const bool raw = kind == Kind::kRaw;
  const std::int64_t unit = shapeOf(kind).unit;
  std::vector<std::int64_t> lags{unit};
  for (std::uint32_t width : kSides) {
    std::int64_t rowLag = (raw ? width : width / 4) * unit;
    if (rowLag * 4 > n) continue;
    for (std::int64_t lag : {rowLag / 2, rowLag}) {
      if (std::find(lags.begin(), lags.end(), lag) == lags.end()) lags.push_back(lag);
    }
  }
  return lags;
}

// The stage of a kind over n bytes, which also works out the distances at moreLags and of
// morePositions more positions a block. No passes when the container is too small for any width.
KindStage stageOf(Kind kind, std::int64_t n, const std::vector<std::int64_t>& moreLags, std::int64_t morePositions) {
  KindStage s;
  s.kind = kind;
  s.raw = kind == Kind::kRaw;
  s.weights = s.raw ? kRawWeights : kS3tcWeights;
  s.laneWeights = laneWeightsOf(s.weights);
  s.n = n;
  s.unit = shapeOf(kind).unit;
  s.at = s.raw ? 0 : shapeOf(kind).colourAt;
  s.span = s.raw ? 1 : shapeOf(kind).colourAt + 4;
  const int unit = s.unit;
  for (std::uint32_t width : kSides) {
    std::int64_t rowLag = (s.raw ? width : width / 4) * unit;
    if (rowLag * 4 > n) continue;
    WidthPass pass;
    pass.width = width;
    pass.side = static_cast<std::uint8_t>(sideIndex(width));
    pass.rowLag = rowLag;
    // The heights of the width's aspects whose levels have four rows or more.
    for (std::uint32_t height : kSides) {
      if (height > width * kMaximumAspect || width > height * kMaximumAspect) continue;
      const std::int64_t count = rowsOf(kind, height);
      if (count < 4) continue;
      const Hypothesis level{kind, width, height, 0, static_cast<std::uint64_t>(count * rowLag), 0};
      pass.heights.push_back({static_cast<std::uint8_t>(sideIndex(height)), count, rootOfUnits(level)});
    }
    s.passes.push_back(std::move(pass));
  }
  if (s.passes.empty()) return s;
  s.lags = lagsOf(kind, n);
  for (std::int64_t lag : moreLags) {
    if (std::find(s.lags.begin(), s.lags.end(), lag) == s.lags.end()) s.lags.push_back(lag);
  }
  const std::int64_t maximumLag = *std::max_element(s.lags.begin(), s.lags.end());
  s.blockPositions = kBlockPositions + morePositions;
  s.nearest.resize(s.lags.size() * static_cast<std::size_t>(s.blockPositions));
  s.distances.resize(static_cast<std::size_t>(s.blockPositions + maximumLag + 2));
  s.alongLanesAt = {0};
  for (const WidthPass& pass : s.passes) s.alongLanesAt.push_back(s.alongLanesAt.back() + kBlock / pass.rowLag * kLanes);
  s.alongLanes.resize(s.alongLanesAt.back());
  s.nearerLanes.resize(s.alongLanesAt.back());
  s.flatLanes.resize(s.alongLanesAt.back());
  s.featureMargin = maximumLag + 16 + morePositions;
  s.features.resize(static_cast<std::size_t>(kChunk + 2 * s.featureMargin + s.at + 4));
  return s;
}

// The nearer distances of the stage at a lag, of the block's positions.
const std::int16_t* nearestAt(const KindStage& s, std::int64_t lag) {
  const std::size_t l = static_cast<std::size_t>(std::find(s.lags.begin(), s.lags.end(), lag) - s.lags.begin());
  return s.nearest.data() + l * static_cast<std::size_t>(s.blockPositions);
}

// Each pass reads its kind's distances: from moved positions on at the lags of from's stage.
void pointPasses(KindStage& s, const KindStage& from, std::int64_t moved) {
  for (WidthPass& pass : s.passes) {
    pass.along = nearestAt(from, s.unit) + moved;
    pass.down = nearestAt(from, pass.rowLag) + moved;
    pass.half = nearestAt(from, pass.rowLag / 2) + moved;
  }
}

// The features of the chunk and the margins around it.
void readFeatures(KindStage& s, std::span<const std::uint8_t> data, std::int64_t chunk) {
  const std::int64_t n = s.n;
  s.featureLo = chunk + s.at - s.featureMargin;
  const std::int64_t featureLo = s.featureLo;
  const std::int64_t featureHi = featureLo + static_cast<std::int64_t>(s.features.size());
  const std::int64_t from = std::max<std::int64_t>(featureLo, 0), to = std::min(featureHi, n);
  if (s.raw && from == featureLo && to == featureHi) {
    s.chunkFeatures = data.data() + featureLo;
    return;
  }
  s.chunkFeatures = s.features.data();
  std::uint8_t* out = s.features.data() - featureLo;  // indexed by position
  std::fill(s.features.begin(), s.features.begin() + (from - featureLo), 0);
  if (s.raw) {
    std::copy(data.begin() + from, data.begin() + to, out + from);
  } else {
    const std::int64_t words = std::min(to, n - 1);
    wordLumas(data.data() + from, out + from, words - from);
    for (std::int64_t q = std::max(from, words); q < to; ++q) out[q] = 0;
  }
  std::fill(s.features.begin() + std::max<std::int64_t>(0, to - featureLo), s.features.end(), 0);
}

// The nearer distances at every lag of the stage, of the block's positions that lie inside.
void nearestOfBlock(KindStage& s, std::int64_t block) {
  const std::int64_t n = s.n, span = s.span;
  const bool raw = s.raw;
  const std::int64_t count = std::min(n, block + s.blockPositions) - block;
  const std::uint8_t* f = s.chunkFeatures + (block + s.at - s.featureLo);
  auto distance = [&](std::int64_t p, std::int64_t q) -> int {
    // p and q relative to f; only called for neighbours inside.
    if (raw) return featureDistance(f[p], f[q]);
    return featureDistance(f[p], f[q]) + featureDistance(f[p + 2], f[q + 2]);
  };
  for (std::size_t l = 0; l < s.lags.size(); ++l) {
    const std::int64_t lag = s.lags[l];
    std::int16_t* out = s.nearest.data() + l * static_cast<std::size_t>(s.blockPositions);
    // Positions whose neighbours at lag ahead and behind are both inside, then the others.
    const std::int64_t first = std::clamp<std::int64_t>(lag - block, 0, count);
    const std::int64_t last = std::clamp<std::int64_t>(n - lag - span + 1 - block, first, count);
    if (first < last) {
      if (raw) {
        nearestByteDistances(f + first, lag, out + first, last - first);
      } else {
        // The distances ahead of positions first - lag .. last, and 2 more.
        featureDistances(f + first - lag, lag, s.distances.data(), last - first + lag + 2);
        nearestWordDistances(s.distances.data(), lag, out + first, last - first);
      }
    }
    auto edge = [&](std::int64_t i) {
      const std::int64_t p = block + i;
      const int ahead = p + lag + span <= n ? distance(i, i + lag) : kFar;
      const int behind = p >= lag && p + span <= n ? distance(i - lag, i) : kFar;
      out[i] = static_cast<std::int16_t>(std::min(ahead, behind));
    };
    for (std::int64_t i = 0; i < first; ++i) edge(i);
    for (std::int64_t i = last; i < count; ++i) edge(i);
  }
}

// Each width's row sums per phase of the block, from the distances its passes point at.
void scoreBlock(KindStage& s, std::int64_t chunk, std::int64_t block) {
  const std::int64_t n = s.n, hi = std::min(n, chunk + kChunk);
  const int unit = s.unit;
  const LaneWeights& laneWeights = s.laneWeights;
  std::vector<WidthPass>& passes = s.passes;
  // The along scores summed per row of each width, from those of the narrowest width's rows.
  const std::int64_t inside = std::min(n, block + kBlock) - block;
  sumAlongRows(passes[0].along, passes[0].rowLag, inside / passes[0].rowLag, laneWeights, s.alongLanes.data());
  for (std::size_t w = 1; w < passes.size(); ++w) {
    sumRowPairs(s.alongLanes.data() + s.alongLanesAt[w - 1], inside / passes[w].rowLag,
                s.alongLanes.data() + s.alongLanesAt[w]);
  }
  // Each width's row sums per phase, of the rows that lie wholly inside the container.
  for (std::size_t w = 0; w < passes.size(); ++w) {
    WidthPass& pass = passes[w];
    const std::int64_t rowLag = pass.rowLag;
    const std::int64_t firstRow = (block - chunk) / rowLag;
    const std::int64_t rows = inside / rowLag;
    std::int32_t* sums = pass.chunkSums + firstRow * unit;
    const std::int16_t* alongRows = s.alongLanes.data() + s.alongLanesAt[w];
    std::int16_t* nearer = s.nearerLanes.data() + s.alongLanesAt[w];
    std::int16_t* flat = s.flatLanes.data() + s.alongLanesAt[w];
    // The DXT1 width whose rows are as long, when the lanes can be moved from its.
    std::size_t wide = 0;
    const KindStage* from = s.movedFrom;
    while (from && wide < from->passes.size() && from->passes[wide].rowLag != rowLag) ++wide;
    if (from && wide < from->passes.size()) {
      const std::size_t at = from->alongLanesAt[wide];
      movedRowLanes(from->nearerLanes.data() + at, from->flatLanes.data() + at, pass.down, pass.half, rowLag, rows,
                    laneWeights, nearer, flat);
    } else {
      sumRowScores(pass.down, pass.half, rowLag, rows, laneWeights, nearer, flat);
    }
    const std::int16_t flatPenalty = laneWeights.flatPenalty;
    switch (unit) {
      case 16: foldLanes<16>(nearer, alongRows, flat, rows, flatPenalty, sums); break;
      case 8: foldLanes<8>(nearer, alongRows, flat, rows, flatPenalty, sums); break;
      default: foldLanes<4>(nearer, alongRows, flat, rows, flatPenalty, sums); break;
    }
    if (s.raw) {
      // A pixel's score sums its four bytes: the phase's pixels cover the row's positions
      // moved on by the phase, which takes the scores of the first three bytes of each row and
      // of the row after.
      auto scoreAt = [&](std::int64_t i) -> int {
        if (block + i >= n) return -s.weights.clamp;
        // scoreOf, with the penalties by masks: whether a byte is flat or busy changes from row to row.
        const LaneWeights& w = laneWeights;
        const int difference = std::max<int>(w.clampLow, std::min<int>(w.clampHigh, pass.half[i] - pass.down[i]));
        return difference - w.bias - (w.noisyPenalty & -static_cast<int>(pass.along[i] > w.noisyAlong)) -
               (w.flatPenalty & -static_cast<int>(pass.half[i] == 0));
      };
      int next[3] = {scoreAt(0), scoreAt(1), scoreAt(2)};
      for (std::int64_t row = 0; row < rows; ++row) {
        const int start[3] = {next[0], next[1], next[2]};
        const std::int64_t after = (row + 1) * rowLag;
        for (int k = 0; k < 3; ++k) next[k] = scoreAt(after + k);
        constexpr int kPixel = kShapes[static_cast<int>(Kind::kRaw)].unit;
        std::int32_t* rowSums = sums + row * kPixel;
        int total = 0;
        for (int lane = 0; lane < kPixel; ++lane) total += rowSums[lane];
        int moved = 0;
        for (int phase = 0; phase < kPixel; ++phase) {
          rowSums[phase] = total + moved;
          if (phase < kPixel - 1) moved += next[phase] - start[phase];
        }
      }
    }
    // The last row, which no row follows to judge it.
    const std::int64_t rowsInBlock = (std::min(hi, block + kBlock) - block + rowLag - 1) / rowLag;
    std::fill(sums + rows * unit, sums + rowsInBlock * unit, 0);
  }
}

// Where scoreBlock writes each width's sums of the chunk's rows: in the history, after the rows of
// the runs still open and the row not yet judged. The rows before those are dropped once they are
// as many as the rows kept, so that the rows of a long run are not moved again for every chunk.
void beginChunk(KindStage& s, std::int64_t chunk) {
  const std::size_t unit = static_cast<std::size_t>(s.unit);
  for (WidthPass& pass : s.passes) {
    const std::int64_t chunkRow = chunk / pass.rowLag;
    std::int64_t earliest = pass.currentRow >= 0 ? pass.currentRow : chunkRow;
    for (std::size_t phase = 0; phase < unit; ++phase) {
      if (pass.open[phase]) earliest = std::min(earliest, pass.firstRow[phase]);
    }
    if (earliest - pass.historyFirst >= chunkRow - earliest) {
      std::copy(pass.history.begin() + static_cast<std::ptrdiff_t>((earliest - pass.historyFirst) * unit),
                pass.history.begin() + static_cast<std::ptrdiff_t>((chunkRow - pass.historyFirst) * unit),
                pass.history.begin());
      pass.historyFirst = earliest;
    }
    const std::size_t needed = static_cast<std::size_t>(chunkRow + kChunk / pass.rowLag - pass.historyFirst) * unit;
    if (pass.history.size() < needed) pass.history.resize(std::max(needed, 2 * pass.history.size()));
    pass.chunkSums = pass.history.data() + (chunkRow - pass.historyFirst) * static_cast<std::int64_t>(unit);
  }
}

// Judges the rows of each width in the chunk and settles the runs it can.
void judgeChunk(KindStage& s, std::int64_t chunk, std::vector<RankedHypothesis>& hypotheses,
                std::vector<std::int64_t>& prefixSums, RunIndex& index) {
  const std::int64_t hi = std::min(s.n, chunk + kChunk);
  const int unit = s.unit;
  for (WidthPass& pass : s.passes) {
    const std::int64_t rowLag = pass.rowLag;
    const std::int64_t unitsPerRow = rowLag / unit;
    const std::int32_t threshold = static_cast<std::int32_t>(unitsPerRow * (s.raw ? kRowMeanRaw * 4 : kRowMeanS3tc));
    const std::int64_t rowsInChunk = (hi - chunk + rowLag - 1) / rowLag, chunkRow = chunk / rowLag;
    switch (unit) {
      case 16: judgeRows<16>(s.kind, pass, chunkRow, rowsInChunk, threshold, hypotheses, prefixSums); break;
      case 8: judgeRows<8>(s.kind, pass, chunkRow, rowsInChunk, threshold, hypotheses, prefixSums); break;
      default: judgeRows<4>(s.kind, pass, chunkRow, rowsInChunk, threshold, hypotheses, prefixSums); break;
    }
    settleRuns(pass, unit, false, index.of(s.kind, pass.side));
  }
}

// The last row is never judged: the runs still open end at the row before it.
void finishStage(KindStage& s, std::vector<RankedHypothesis>& hypotheses, std::vector<std::int64_t>& prefixSums,
                 RunIndex& index) {
  for (WidthPass& pass : s.passes) {
    for (int phase = 0; phase < s.unit; ++phase) {
      if (!pass.open[phase]) continue;
      closeRun(s.kind, pass, phase, s.unit, pass.currentRow - 1 - pass.badRows[phase], hypotheses, prefixSums);
    }
    settleRuns(pass, s.unit, true, index.of(s.kind, pass.side));
  }
}

void findKindHypotheses(std::span<const std::uint8_t> data, Kind kind, std::size_t kept,
                        std::vector<RankedHypothesis>& hypotheses, RunIndex& index) {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  KindStage s = stageOf(kind, n, {}, 0);
  if (s.passes.empty()) return;
  pointPasses(s, s, 0);
  std::vector<std::int64_t> prefixSums;
  for (std::int64_t chunk = 0; chunk < n; chunk += kChunk) {
    pruneHypotheses(hypotheses, kept);
    readFeatures(s, data, chunk);
    beginChunk(s, chunk);
    for (std::int64_t block = chunk; block < std::min(n, chunk + kChunk); block += kBlock) {
      nearestOfBlock(s, block);
      scoreBlock(s, chunk, block);
    }
    judgeChunk(s, chunk, hypotheses, prefixSums, index);
  }
  finishStage(s, hypotheses, prefixSums, index);
}

// Drops from the waiting hypotheses those that count others outrank: each pruning keeps the best
// count, so these could never be kept, and a container of hundreds of MB would otherwise hold
// its every hypothesis of DXT3/DXT5 until the end. Those left keep their order, and those that
// tie with the count-th all stay; only which of a tie a pruning keeps at its edge may change.
void dropBeaten(std::vector<RankedHypothesis>& later, std::vector<std::size_t>& laterOfChunk, std::size_t count) {
  std::vector<RankedHypothesis> ranks = later;
  std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(count - 1), ranks.end(), hasHigherScore);
  const RankedHypothesis least = ranks[count - 1];
  std::size_t kept = 0;
  for (std::size_t c = 0; c < laterOfChunk.size(); ++c) {
    const std::size_t end = c + 1 < laterOfChunk.size() ? laterOfChunk[c + 1] : later.size();
    const std::size_t begin = laterOfChunk[c];
    laterOfChunk[c] = kept;
    for (std::size_t i = begin; i < end; ++i) {
      if (!hasHigherScore(least, later[i])) later[kept++] = later[i];
    }
  }
  later.resize(kept);
}

// The DXT1 and DXT3/DXT5 stages side by side, with the hypotheses they would give one after the
// other. Both read the brightness of the same 5:6:5 words, a DXT3/DXT5 block's 8 bytes on from a
// DXT1 block's, and their lags are all but one the same: the DXT1 stage works out the distances
// of 8 more positions a block and at the other kind's lags too, which the DXT3/DXT5 stage reads
// 8 positions on. Not in the blocks at the container's ends, where the two differ in which
// neighbours lie inside: there the DXT3/DXT5 stage works out its own. Its hypotheses wait until
// the DXT1 stage's are all in, each chunk's to be pruned where they would have been.
void findS3tcHypotheses(std::span<const std::uint8_t> data, std::size_t kept, std::vector<RankedHypothesis>& hypotheses,
                        RunIndex& index) {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  const std::int64_t moved = shapeOf(Kind::kDxt35).colourAt;
  KindStage dxt35 = stageOf(Kind::kDxt35, n, {}, 0);
  KindStage dxt1 = stageOf(Kind::kDxt1, n, dxt35.lags, moved);
  if (dxt1.passes.empty()) return findKindHypotheses(data, Kind::kDxt35, kept, hypotheses, index);
  pointPasses(dxt1, dxt1, 0);
  std::vector<std::int64_t> prefixSums;
  std::vector<RankedHypothesis> later;
  std::vector<std::size_t> laterOfChunk;  // where each chunk's hypotheses of DXT3/DXT5 begin
  const std::int64_t longestLag = dxt35.passes.empty() ? 0 : *std::max_element(dxt35.lags.begin(), dxt35.lags.end());
  auto shared = [&](std::int64_t block) { return block >= longestLag && block + kBlockPositions + moved <= n; };
  for (std::int64_t chunk = 0; chunk < n; chunk += kChunk) {
    pruneHypotheses(hypotheses, kept);
    const std::int64_t hi = std::min(n, chunk + kChunk);
    readFeatures(dxt1, data, chunk);
    const std::int64_t lastBlock = chunk + (hi - 1 - chunk) / kBlock * kBlock;
    const bool ownFeatures = !dxt35.passes.empty() && (!shared(chunk) || !shared(lastBlock));
    if (ownFeatures) readFeatures(dxt35, data, chunk);
    beginChunk(dxt1, chunk);
    if (!dxt35.passes.empty()) beginChunk(dxt35, chunk);
    for (std::int64_t block = chunk; block < hi; block += kBlock) {
      nearestOfBlock(dxt1, block);
      scoreBlock(dxt1, chunk, block);
      if (dxt35.passes.empty()) continue;
      if (shared(block)) {
        pointPasses(dxt35, dxt1, moved);
        dxt35.movedFrom = &dxt1;
      } else {
        nearestOfBlock(dxt35, block);
        pointPasses(dxt35, dxt35, 0);
        dxt35.movedFrom = nullptr;
      }
      scoreBlock(dxt35, chunk, block);
    }
    judgeChunk(dxt1, chunk, hypotheses, prefixSums, index);
    if (dxt35.passes.empty()) continue;
    laterOfChunk.push_back(later.size());
    judgeChunk(dxt35, chunk, later, prefixSums, index);
    if (later.size() >= 2 * kept + kRoomForAChunk) dropBeaten(later, laterOfChunk, kept);
  }
  finishStage(dxt1, hypotheses, prefixSums, index);
  if (dxt35.passes.empty()) return;
  laterOfChunk.push_back(later.size());
  finishStage(dxt35, later, prefixSums, index);
  laterOfChunk.push_back(later.size());
  for (std::size_t c = 0; c + 1 < laterOfChunk.size(); ++c) {
    if (c + 2 < laterOfChunk.size()) pruneHypotheses(hypotheses, kept);
    hypotheses.insert(hypotheses.end(), later.begin() + static_cast<std::ptrdiff_t>(laterOfChunk[c]),
                      later.begin() + static_cast<std::ptrdiff_t>(laterOfChunk[c + 1]));
  }
}

// The score of each of count raw bytes from e, whose neighbours at the lags all lie inside.
[[gnu::noinline]] void rawByteScores(const std::uint8_t* __restrict e, std::int64_t unitLag, std::int64_t rowDown,
                                     std::int64_t halfRow, const LaneWeights& weights, std::int16_t* __restrict out,
                                     std::int64_t count) {
  const LaneWeights w = weights;
  for (std::int64_t i = 0; i < count; ++i) {
    auto near = [&](std::int64_t lag) -> std::int16_t {
      return std::min(featureDistance(e[i], e[i + lag]), featureDistance(e[i - lag], e[i]));
    };
    out[i] = scoreOf(near(unitLag), near(rowDown), near(halfRow), w);
  }
}

// The score of each of count S3TC blocks from the brightness of their first and second endpoints,
// first and second, whose neighbours a block (unitLag on), a row (rowLag) and half a row away all
// lie inside.
[[gnu::noinline]] void wordUnitScores(const std::uint8_t* __restrict first, const std::uint8_t* __restrict second,
                                      std::int64_t unitLag, std::int64_t rowLag, const LaneWeights& weights,
                                      std::int16_t* __restrict out, std::int64_t count) {
  const LaneWeights w = weights;
  for (std::int64_t i = 0; i < count; ++i) {
    auto near = [&](std::int64_t lag) -> std::int16_t {
      const std::int16_t ahead = static_cast<std::int16_t>(featureDistance(first[i], first[i + lag]) +
                                                           featureDistance(second[i], second[i + lag]));
      const std::int16_t behind = static_cast<std::int16_t>(featureDistance(first[i - lag], first[i]) +
                                                            featureDistance(second[i - lag], second[i]));
      return std::min(ahead, behind);
    };
    out[i] = scoreOf(near(unitLag), near(rowLag), near(rowLag / 2), w);
  }
}

}  // namespace

void scoreUnits(const Scorer& scorer, std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out) {
  const std::span<const std::uint8_t> data = scorer.data;
  const Shape& shape = scorer.shape;
  const std::int64_t rowLag = scorer.rowLag;
  const Weights& weights = scorer.weights;
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  const bool raw = shape.kind == Kind::kRaw;
  const std::int64_t at = raw ? 0 : shape.colourAt, span = raw ? 4 : shape.colourAt + 4;
  // The units all of whose neighbours lie inside the container, [inner, outer): scored with no
  // check on the way, a plain loop that becomes vector code when the units follow each other.
  const std::int64_t lowest = raw ? rowLag : rowLag - at, highest = n - (raw ? rowLag + 4 : rowLag + at + 4);
  std::int64_t inner = lowest > first ? (lowest - first + stride - 1) / stride : 0;
  std::int64_t outer = highest >= first ? (highest - first) / stride + 1 : 0;
  inner = std::min(inner, count), outer = std::clamp(outer, inner, count);
  const std::int64_t unitLag = shape.unit, rowDown = rowLag, halfRow = rowLag / 2;
  const bool gathered = !raw && stride == unitLag && rowDown % (2 * unitLag) == 0 && outer > inner;
  // The features, indexed by container position: a raw unit's bytes are read only inside the
  // container, and so are the words of S3TC units. Their brightness is worked out at every byte
  // unless only units a block apart and far from the ends are scored, whose endpoints are read
  // from the container on their own.
  const std::uint8_t* f = data.data();
  std::vector<std::uint8_t> feature;
  if (!raw && (!gathered || inner > 0 || outer < count)) {
    const std::int64_t lastPosition = first + (count - 1) * stride;
    const std::int64_t lo = first + at - rowLag, hi = lastPosition + at + rowLag + 4;
    feature.assign(static_cast<std::size_t>(hi - lo), 0);
    const std::int64_t begin = std::max<std::int64_t>(lo, 0), end = std::min(hi, n);
    // Each word that lies inside the container, by the loop of vector code; the last byte's
    // word would pass the end.
    const std::int64_t words = std::min(end, n - 1) - begin;
    if (words > 0) wordLumas(data.data() + begin, feature.data() + (begin - lo), words);
    f = feature.data() - lo;
  }
  auto distance = [&](std::int64_t p, std::int64_t q) -> int {
    if (raw) return q < 0 || q >= n ? kFar : std::abs(f[p] - f[q]);
    const std::int64_t a = p + at, b = q + at;
    if (b < 0 || b + 4 > n) return kFar;
    return std::abs(f[a] - f[b]) + std::abs(f[a + 2] - f[b + 2]);
  };
  auto nearestAt = [&](std::int64_t p, std::int64_t lag) { return std::min(distance(p, p + lag), distance(p, p - lag)); };
  auto scoreAt = [&](std::int64_t p) {
    int along = nearestAt(p, shape.unit), down = nearestAt(p, rowLag), half = nearestAt(p, rowLag / 2);
    int score = std::clamp(half - down, -weights.clamp, weights.clamp) - weights.bias;
    if (along > weights.noisyAlong) score -= weights.noisyPenalty;
    if (half == 0) score -= weights.flatPenalty;
    return score;
  };
  auto scoreOfUnit = [&](std::int64_t k) {
    const std::int64_t p = first + k * stride;
    const int score = p < 0 || p + span > n ? -weights.clamp
                      : raw                   ? scoreAt(p) + scoreAt(p + 1) + scoreAt(p + 2) + scoreAt(p + 3)
                                              : scoreAt(p);
    out[k] = static_cast<std::int16_t>(score);
  };
  for (std::int64_t k = 0; k < inner; ++k) scoreOfUnit(k);
  const Weights w = weights;
  if (raw) {
    auto inside = [=](const std::uint8_t* e) {
      auto near = [=](std::int64_t lag) { return std::min(std::abs(e[0] - e[lag]), std::abs(e[0] - e[-lag])); };
      const int along = near(unitLag), down = near(rowDown), half = near(halfRow);
      return std::clamp(half - down, -w.clamp, w.clamp) - w.bias - (along > w.noisyAlong ? w.noisyPenalty : 0) -
             (half == 0 ? w.flatPenalty : 0);
    };
    if (stride == 1 || stride == unitLag) {
      // Each byte that the units cover scored once, in a loop of vector code, and each unit's four
      // added: the units overlap (a byte apart) or follow each other (a pixel apart).
      const std::int64_t from = first + inner * stride;
      const std::int64_t positions = outer > inner ? (outer - 1 - inner) * stride + 4 : 0;
      std::vector<std::int16_t> byteScores(static_cast<std::size_t>(positions));
      rawByteScores(f + from, unitLag, rowDown, halfRow, laneWeightsOf(w), byteScores.data(), positions);
      const std::int16_t* b = byteScores.data() - inner * stride;
      if (stride == 1) {
        for (std::int64_t k = inner; k < outer; ++k) out[k] = static_cast<std::int16_t>(b[k] + b[k + 1] + b[k + 2] + b[k + 3]);
      } else {
        for (std::int64_t k = inner; k < outer; ++k) {
          out[k] = static_cast<std::int16_t>(b[4 * k] + b[4 * k + 1] + b[4 * k + 2] + b[4 * k + 3]);
        }
      }
    } else {
      for (std::int64_t k = inner; k < outer; ++k) {
        const std::uint8_t* e = f + first + k * stride;
        out[k] = static_cast<std::int16_t>(inside(e) + inside(e + 1) + inside(e + 2) + inside(e + 3));
      }
    }
  } else if (gathered) {
    // Units a block apart, whose neighbours a block, a row and half a row away are units of the
    // same stride: the words of their two endpoints gathered side by side, from a row before the
    // first to a row after the last (all inside the container), their brightness worked out, and
    // scored in loops of vector code.
    const std::int64_t unitsPerRow = rowDown / unitLag, units = outer - inner + 2 * unitsPerRow;
    std::vector<std::uint16_t> words(static_cast<std::size_t>(2 * units));
    const std::uint8_t* e = data.data() + first + (inner - unitsPerRow) * stride + at;
    for (std::int64_t m = 0; m < units; ++m) {
      const std::uint8_t* endpoints = e + m * stride;
      words[m] = static_cast<std::uint16_t>(endpoints[0] | (endpoints[1] << 8));
      words[units + m] = static_cast<std::uint16_t>(endpoints[2] | (endpoints[3] << 8));
    }
    std::vector<std::uint8_t> lumas(words.size());
    lumasOfWords(words.data(), lumas.data(), 2 * units);
    wordUnitScores(lumas.data() + unitsPerRow, lumas.data() + units + unitsPerRow, 1, unitsPerRow, laneWeightsOf(w),
                   out + inner, outer - inner);
  } else if (stride == 1) {
    // Units a byte apart: the same loop, over the brightness at every byte.
    const std::uint8_t* e = f + first + inner + at;
    wordUnitScores(e, e + 2, unitLag, rowDown, laneWeightsOf(w), out + inner, outer - inner);
  } else {
    for (std::int64_t k = inner; k < outer; ++k) {
      const std::uint8_t* e = f + first + k * stride + at;
      auto near = [=](std::int64_t lag) {
        return std::min(std::abs(e[0] - e[lag]) + std::abs(e[2] - e[lag + 2]),
                        std::abs(e[0] - e[-lag]) + std::abs(e[2] - e[-lag + 2]));
      };
      const int along = near(unitLag), down = near(rowDown), half = near(halfRow);
      out[k] = static_cast<std::int16_t>(std::clamp(half - down, -w.clamp, w.clamp) - w.bias -
                                         (along > w.noisyAlong ? w.noisyPenalty : 0) - (half == 0 ? w.flatPenalty : 0));
    }
  }
  for (std::int64_t k = outer; k < count; ++k) scoreOfUnit(k);
}

std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index) {
  std::size_t kept = kHypothesesPerAttempt * attemptBudget(data.size());
  // Pruned to kept at a chunk's start once twice as many: room for those and a chunk's more,
  // without the doubling of a growing vector.
  std::vector<RankedHypothesis> ranked;
  ranked.reserve(2 * kept + kRoomForAChunk);
  index.lists.assign(std::size(kShapes) * std::size(kSides), {});
  findS3tcHypotheses(data, kept, ranked, index);
  findKindHypotheses(data, Kind::kRaw, kept, ranked, index);
  for (RunList& list : index.lists) list.packed.shrink_to_fit();
  std::sort(ranked.begin(), ranked.end(), hasHigherScore);
  if (ranked.size() > kept) ranked.resize(kept);
  ranked.shrink_to_fit();
  std::vector<Hypothesis> hypotheses;
  hypotheses.reserve(ranked.size());
  for (const RankedHypothesis& h : ranked) {
    const Kind kind = static_cast<Kind>(h.kind);
    const std::uint32_t width = kSides[h.widthSide], height = kSides[h.heightSide];
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(kind == Kind::kRaw ? width : width / 4) * shapeOf(kind).unit;
    hypotheses.push_back({kind, width, height, h.offset, rowsOf(kind, height) * rowBytes, h.score});
  }
  return hypotheses;
}

}  // namespace SCAN_STATISTICS_COPY

}  // namespace scan_statistics
