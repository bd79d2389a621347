#include "scan/scan_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "formats/texture_type.h"
#include "gfx/texture_service.h"
#include "scan/level_match.h"

namespace scan_statistics {

namespace {

// Mean score per unit that a row must reach for a stretch, and that a whole hypothesis must reach
// to be tried.
constexpr int kRowMeanS3tc = 4, kRowMeanRaw = 4;

std::uint32_t rowsOf(Kind kind, std::uint32_t height) { return kind == Kind::kRaw ? height : height / 4; }

}  // namespace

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
      t[c] = static_cast<std::uint8_t>(lumaOf((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)));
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

void Scorer::scoreUnits(std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out) const {
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  const bool raw = shape.kind == Kind::kRaw;
  const std::int64_t at = raw ? 0 : shape.colourAt, span = raw ? 4 : shape.colourAt + 4;
  const std::int64_t lastPosition = first + (count - 1) * stride + (raw ? 3 : 0);
  const std::int64_t lo = first + at - rowLag, hi = lastPosition + at + rowLag + 4;
  std::vector<std::uint8_t> feature(static_cast<std::size_t>(hi - lo), 0);
  const auto& luma = lumaOf565();
  for (std::int64_t q = std::max<std::int64_t>(lo, 0); q < std::min(hi, n); ++q) {
    feature[q - lo] = raw ? data[q] : q + 1 < n ? luma[data[q] | (data[q + 1] << 8)] : 0;
  }
  const std::uint8_t* f = feature.data() - lo;  // indexed by container position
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
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t p = first + k * stride;
    const int score = p < 0 || p + span > n ? -weights.clamp
                      : raw                   ? scoreAt(p) + scoreAt(p + 1) + scoreAt(p + 2) + scoreAt(p + 3)
                                              : scoreAt(p);
    out[k] = static_cast<std::int16_t>(score);
  }
}

Scorer scorerFor(std::span<const std::uint8_t> data, Kind kind, std::uint32_t width) {
  const Shape& shape = shapeOf(kind);
  std::int64_t unitsPerRow = kind == Kind::kRaw ? width : width / 4;
  return {data, shape, unitsPerRow * shape.unit, kind == Kind::kRaw ? kRawWeights : kS3tcWeights};
}

std::vector<Window> runWindows(const RunIndex& index, Kind kind, std::uint32_t width, std::uint64_t levelBytes,
                               std::uint64_t rowBytes, std::uint64_t from, std::uint64_t to) {
  const std::vector<Run>* runs = index.find(kind, width);
  if (!runs) return {{from, to}};
  std::vector<Window> windows;
  const std::uint64_t longest = index.longest(kind, width);
  const std::uint64_t firstBegin = from > longest ? from - longest : 0;
  auto it = std::lower_bound(runs->begin(), runs->end(), firstBegin, [](const Run& run, std::uint64_t at) { return run.begin < at; });
  for (; it != runs->end() && it->begin <= to + levelBytes; ++it) {
    const std::uint64_t overlap = std::min(levelBytes / 4, it->end - it->begin);
    const std::uint64_t low = it->begin + overlap > levelBytes + rowBytes ? it->begin + overlap - levelBytes - rowBytes : 0;
    const std::uint64_t high = it->end - overlap + rowBytes;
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

namespace {

// The statistical stage over the whole container, one kind at a time, in chunks: the distances
// at every lag it needs are computed once per chunk (the lag of one width's row is the half-row
// lag of the width twice as large), then each width's scores are summed per row of that width and
// phase. Runs of rows whose mean score is good become hypotheses, each with the height whose
// rows hold the most score (the matched filter, at row steps: the chain fixes the exact start).
constexpr std::int64_t kChunk = 1 << 16;

struct RunState {
  std::vector<std::int32_t> rows;  // the sums of the open run's rows, which fit 32 bits
  std::int64_t firstRow = 0;
  std::int64_t badRows = 0;  // rows at the end below the threshold
};
constexpr std::int64_t kBadRowsInRun = 2;

struct WidthPass {
  std::uint32_t width = 0;
  std::int64_t rowLag = 0;
  std::vector<std::int64_t> rowSums;  // per phase, the current row
  std::vector<RunState> runs;         // per phase
  std::int64_t currentRow = -1;
};

std::size_t sideIndex(std::uint32_t side) {
  return static_cast<std::size_t>(std::find(std::begin(kSides), std::end(kSides), side) - std::begin(kSides));
}

void closeRun(Kind kind, WidthPass& pass, int phase, int unit, std::vector<Hypothesis>& hypotheses, RunIndex& index) {
  RunState& run = pass.runs[phase];
  const std::int64_t rows = static_cast<std::int64_t>(run.rows.size());
  const std::int64_t unitsPerRow = pass.rowLag / unit;
  if (rows >= 2) {
    const std::uint64_t begin = static_cast<std::uint64_t>(run.firstRow * pass.rowLag + phase);
    const std::uint64_t end = begin + static_cast<std::uint64_t>(rows * pass.rowLag);
    // The phases of one stretch give runs over nearly the same rows, closed one after another:
    // one run over them all is as good a sign and keeps the index small.
    std::vector<Run>& runs = index.of(kind, sideIndex(pass.width));
    if (!runs.empty() && begin < runs.back().end + pass.rowLag && runs.back().begin < end + pass.rowLag) {
      runs.back().begin = std::min(runs.back().begin, begin);
      runs.back().end = std::max(runs.back().end, end);
    } else {
      runs.push_back({begin, end});
    }
  }
  if (rows >= 4) {
    std::vector<std::int64_t> sums{0};
    for (std::int64_t value : run.rows) sums.push_back(sums.back() + value);
    std::optional<Hypothesis> best;
    for (std::uint32_t height : kSides) {
      if (height > pass.width * kMaximumAspect || pass.width > height * kMaximumAspect) continue;
      const std::int64_t count = rowsOf(kind, height);
      if (count < 4 || count > rows + 2) continue;
      std::int64_t bestSum = INT64_MIN, bestStart = 0;
      for (std::int64_t k = 0; k + std::min(count, rows) <= rows; ++k) {
        std::int64_t sum = sums[std::min(rows, k + count)] - sums[k];
        if (sum > bestSum) bestSum = sum, bestStart = k;
      }
      Hypothesis hypothesis{kind, pass.width, height,
                            static_cast<std::uint64_t>((run.firstRow + bestStart) * pass.rowLag + phase),
                            static_cast<std::uint64_t>(count * unitsPerRow * unit), bestSum};
      if (!best || hypothesis.score > best->score) best = hypothesis;
    }
    if (best) hypotheses.push_back(*best);
  }
  run.rows.clear();
  run.badRows = 0;
}

// Distances between bytes, or between the brightness of two words, at one lag.
void byteDistances(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint16_t* __restrict out,
                   std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(std::abs(a[i] - b[i]));
}

void wordDistances(const std::uint8_t* __restrict a0, const std::uint8_t* __restrict b0,
                   const std::uint8_t* __restrict a1, const std::uint8_t* __restrict b1, std::uint16_t* __restrict out,
                   std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint16_t>(std::abs(a0[i] - b0[i]) + std::abs(a1[i] - b1[i]));
  }
}

// The per-position scores of a stretch of positions from the distances ahead and behind at each
// lag (one unit along, one row down, half a row along): plain loops over 16-bit values, which the
// compiler turns into vector instructions.
void scorePositions(const std::uint16_t* __restrict along, const std::uint16_t* __restrict alongBehind,
                    const std::uint16_t* __restrict down, const std::uint16_t* __restrict downBehind,
                    const std::uint16_t* __restrict half, const std::uint16_t* __restrict halfBehind,
                    std::int16_t* __restrict out, std::int64_t count, const Weights& weights) {
  const std::int16_t clampHigh = static_cast<std::int16_t>(weights.clamp), clampLow = static_cast<std::int16_t>(-weights.clamp);
  const std::int16_t bias = static_cast<std::int16_t>(weights.bias), noisy = static_cast<std::int16_t>(weights.noisyAlong);
  const std::int16_t noisyPenalty = static_cast<std::int16_t>(weights.noisyPenalty);
  const std::int16_t flatPenalty = static_cast<std::int16_t>(weights.flatPenalty);
  for (std::int64_t i = 0; i < count; ++i) {
    std::int16_t a = static_cast<std::int16_t>(std::min(along[i], alongBehind[i]));
    std::int16_t d = static_cast<std::int16_t>(std::min(down[i], downBehind[i]));
    std::int16_t h = static_cast<std::int16_t>(std::min(half[i], halfBehind[i]));
    std::int16_t difference = static_cast<std::int16_t>(h - d);
    difference = std::max(clampLow, std::min(clampHigh, difference));
    std::int16_t score = static_cast<std::int16_t>(difference - bias - (a > noisy ? noisyPenalty : 0) -
                                                   (h == 0 ? flatPenalty : 0));
    out[i] = score;
  }
}

// Adds whole groups of kUnit scores into the lanes of their phases; from k, a multiple of kUnit
// past the row's first phase 0. Gives where it stopped.
template <int kUnit>
std::int64_t sumLanes(const std::int16_t* in, std::int64_t k, std::int64_t length, std::int64_t* lanes) {
  std::array<std::int32_t, kUnit> sums{};
  for (; k + kUnit <= length; k += kUnit) {
    for (int lane = 0; lane < kUnit; ++lane) sums[lane] += in[k + lane];
  }
  for (int lane = 0; lane < kUnit; ++lane) lanes[lane] += sums[lane];
  return k;
}

// The hypotheses kept for the chains: the best, a few times as many as the attempts. The others
// would be tried only as alternatives of better ones, which spends the attempts on them; and a
// container of busy filler gives hypotheses by the hundred thousand.
constexpr std::size_t kHypothesesPerAttempt = 16;

// Hypotheses rank by their summed score over the square root of their units: filler that scores
// a little above nothing on average gives large sums over large stretches, and the sum over the
// root says how far the mean stands above nothing for the units summed.
double rankOf(const Hypothesis& h) {
  return static_cast<double>(h.score) / std::sqrt(static_cast<double>(std::max<std::uint64_t>(1, h.bytes / shapeOf(h.kind).unit)));
}

bool hasHigherScore(const Hypothesis& a, const Hypothesis& b) { return rankOf(a) > rankOf(b); }

// Keeps the best count of the hypotheses found so far, once there are twice as many.
void pruneHypotheses(std::vector<Hypothesis>& hypotheses, std::size_t count) {
  if (hypotheses.size() < 2 * count) return;
  std::nth_element(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(count), hypotheses.end(),
                   hasHigherScore);
  hypotheses.resize(count);
}

void findKindHypotheses(std::span<const std::uint8_t> data, Kind kind, std::size_t kept,
                        std::vector<Hypothesis>& hypotheses, RunIndex& index) {
  const Shape& shape = shapeOf(kind);
  const bool raw = kind == Kind::kRaw;
  const Weights& weights = raw ? kRawWeights : kS3tcWeights;
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  const int unit = shape.unit;
  // Lags in bytes: one unit along, then a row of each width and half of it.
  std::vector<std::int64_t> lags{unit};
  std::vector<WidthPass> passes;
  for (std::uint32_t width : kSides) {
    std::int64_t rowLag = (raw ? width : width / 4) * unit;
    if (rowLag * 4 > n) continue;
    for (std::int64_t lag : {rowLag / 2, rowLag}) {
      if (std::find(lags.begin(), lags.end(), lag) == lags.end()) lags.push_back(lag);
    }
    WidthPass pass;
    pass.width = width;
    pass.rowLag = rowLag;
    pass.rowSums.assign(unit, 0);
    pass.runs.resize(unit);
    passes.push_back(std::move(pass));
  }
  if (passes.empty()) return;
  const std::int64_t maximumLag = *std::max_element(lags.begin(), lags.end());
  const auto& luma = lumaOf565();
  // The feature of each position: its byte (raw), or the brightness of the 5:6:5 word there.
  auto feature = [&](std::int64_t p) -> int {
    if (raw) return data[p];
    return p + 1 < n ? luma[data[p] | (data[p + 1] << 8)] : 0;
  };
  const std::int64_t span = raw ? 1 : shape.colourAt + 4;  // bytes a unit's distance reads
  const std::int64_t margin = maximumLag;
  std::vector<std::uint8_t> features;
  // Forward distances of positions lo - margin .. hi + 3; those before the container are far.
  std::vector<std::vector<std::uint16_t>> forward(lags.size());
  std::vector<std::int16_t> scores;
  const std::int64_t at0 = raw ? 0 : shape.colourAt, at1 = raw ? 0 : shape.colourAt + 2;
  for (std::int64_t chunk = 0; chunk < n; chunk += kChunk) {
    const std::int64_t lo = std::max<std::int64_t>(0, chunk - margin), hi = std::min(n, chunk + kChunk);
    const std::int64_t end = std::min(n, hi + 3);  // positions that get distances: lo .. end
    const std::int64_t featureEnd = std::min(n, end + maximumLag + span);
    features.assign(featureEnd - lo + maximumLag + span, 0);
    for (std::int64_t p = lo; p < featureEnd; ++p) features[p - lo] = static_cast<std::uint8_t>(feature(p));
    const std::uint8_t* f = features.data();
    const std::int64_t pad = margin;  // leading far entries, so that p - lag never leaves the array
    for (std::size_t l = 0; l < lags.size(); ++l) {
      const std::int64_t lag = lags[l];
      std::vector<std::uint16_t>& out = forward[l];
      out.assign(pad + (end - lo), kFar);
      std::uint16_t* o = out.data() + pad;
      // Positions whose neighbour lag ahead lies inside the container.
      const std::int64_t inside = std::clamp<std::int64_t>(n - lag - span + 1 - lo, 0, end - lo);
      if (raw) {
        byteDistances(f, f + lag, o, inside);
      } else {
        wordDistances(f + at0, f + at0 + lag, f + at1, f + at1 + lag, o, inside);
      }
    }
    pruneHypotheses(hypotheses, kept);
    const std::int64_t count = end - chunk;
    scores.resize(count + 4);
    for (WidthPass& pass : passes) {
      const std::size_t rowIndex = std::find(lags.begin(), lags.end(), pass.rowLag) - lags.begin();
      const std::size_t halfIndex = std::find(lags.begin(), lags.end(), pass.rowLag / 2) - lags.begin();
      const std::int64_t rowLag = pass.rowLag, halfLag = rowLag / 2;
      const std::uint16_t* alongAt = forward[0].data() + pad + (chunk - lo);
      const std::uint16_t* downAt = forward[rowIndex].data() + pad + (chunk - lo);
      const std::uint16_t* halfAt = forward[halfIndex].data() + pad + (chunk - lo);
      std::int16_t* sc = scores.data();
      scorePositions(alongAt, alongAt - unit, downAt, downAt - rowLag, halfAt, halfAt - halfLag, sc, count, weights);
      for (std::int64_t i = count; i < count + 4; ++i) sc[i] = static_cast<std::int16_t>(-weights.clamp);
      if (raw) {
        // A pixel's score sums its four bytes.
        for (std::int64_t i = 0; i < count; ++i) sc[i] = static_cast<std::int16_t>(sc[i] + sc[i + 1] + sc[i + 2] + sc[i + 3]);
      }
      const std::int64_t unitsPerRow = rowLag / unit;
      const std::int64_t threshold = unitsPerRow * (raw ? kRowMeanRaw * 4 : kRowMeanS3tc);
      for (std::int64_t p = chunk; p < hi;) {
        const std::int64_t row = p / rowLag, rowEnd = std::min(hi, (row + 1) * rowLag);
        if (row != pass.currentRow) {
          // A row has ended: each phase's run goes on or ends.
          if (pass.currentRow >= 0) {
            for (int phase = 0; phase < unit; ++phase) {
              RunState& run = pass.runs[phase];
              if (pass.rowSums[phase] > threshold) {
                if (run.rows.empty()) run.firstRow = pass.currentRow;
                run.rows.push_back(static_cast<std::int32_t>(pass.rowSums[phase]));
                run.badRows = 0;
              } else if (!run.rows.empty()) {
                // A picture has flat or busy rows of its own: a run ends after a few bad rows.
                run.rows.push_back(static_cast<std::int32_t>(pass.rowSums[phase]));
                if (++run.badRows > kBadRowsInRun) {
                  run.rows.resize(run.rows.size() - run.badRows);
                  closeRun(kind, pass, phase, unit, hypotheses, index);
                }
              }
              pass.rowSums[phase] = 0;
            }
          }
          pass.currentRow = row;
        }
        // Rows start at multiples of the row's bytes, which are multiples of the unit: the
        // phase of p is its position modulo the unit.
        std::array<std::int64_t, 16> lanes{};
        const std::int16_t* in = sc + (p - chunk);
        const std::int64_t length = rowEnd - p;
        const int first = static_cast<int>(p % unit);
        std::int64_t k = 0;
        for (; k < length && (first + k) % unit != 0; ++k) lanes[(first + k) % unit] += in[k];
        switch (unit) {
          case 4: k = sumLanes<4>(in, k, length, lanes.data()); break;
          case 8: k = sumLanes<8>(in, k, length, lanes.data()); break;
          default: k = sumLanes<16>(in, k, length, lanes.data()); break;
        }
        for (; k < length; ++k) lanes[(first + k) % unit] += in[k];
        for (int lane = 0; lane < unit; ++lane) pass.rowSums[lane] += lanes[lane];
        p = rowEnd;
      }
    }
  }
  for (WidthPass& pass : passes) {
    for (int phase = 0; phase < unit; ++phase) {
      RunState& run = pass.runs[phase];
      if (run.rows.empty()) continue;
      run.rows.resize(run.rows.size() - run.badRows);
      closeRun(kind, pass, phase, unit, hypotheses, index);
    }
  }
}

}  // namespace

std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index) {
  std::vector<Hypothesis> hypotheses;
  std::size_t kept = kHypothesesPerAttempt * attemptBudget(data.size());
  index.runs.assign(std::size(kShapes) * std::size(kSides), {});
  for (const Shape& shape : kShapes) findKindHypotheses(data, shape.kind, kept, hypotheses, index);
  index.longestRun.clear();
  for (std::vector<Run>& runs : index.runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    std::uint64_t longest = 0;
    for (const Run& run : runs) longest = std::max(longest, run.end - run.begin);
    index.longestRun.push_back(longest);
  }
  std::sort(hypotheses.begin(), hypotheses.end(), hasHigherScore);
  if (hypotheses.size() > kept) hypotheses.resize(kept);
  return hypotheses;
}

}  // namespace scan_statistics
