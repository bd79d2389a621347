#pragma once
// The statistical stage of "-scan": a coherence score at every byte position for three kinds of
// data (DXT1 colour halves, DXT3/DXT5 colour halves, raw bytes) and each power-of-two width,
// summed per row and phase; runs of good rows become hypotheses of a top level (kind, size,
// offset, score), and an index of the runs tells the chain stage where rows of each width looked
// like a picture.

#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace scan_statistics {

// The three kinds of data told apart by the statistical stage. DXT3 and DXT5 share one: their
// colour halves sit alike; the alpha halves tell them apart later.
enum class Kind { kDxt1, kDxt35, kRaw };

struct Shape {
  Kind kind;
  int unit;      // bytes of one block or pixel
  int colourAt;  // where a block's two 5:6:5 endpoints begin
};

inline constexpr Shape kShapes[] = {{Kind::kDxt1, 8, 0}, {Kind::kDxt35, 16, 8}, {Kind::kRaw, 4, 0}};

// Widths and heights a top level may have: game textures have power-of-two sides.
inline constexpr std::uint32_t kSides[] = {16, 32, 64, 128, 256, 512, 1024};
inline constexpr std::uint32_t kMaximumAspect = 8;

// The per-position score: how much more alike a block (or byte) is to the one a row away than
// to the one half a row away, minus penalties for noise along the row and for flat runs. Two
// sets of weights, for the 2-byte distances of S3TC endpoints and for single raw bytes.
struct Weights {
  int clamp, noisyAlong, noisyPenalty, flatPenalty, bias;
};
inline constexpr Weights kS3tcWeights{48, 96, 24, 3, 2};
inline constexpr Weights kRawWeights{24, 40, 10, 1, 1};
inline constexpr int kFar = 510;  // the distance of a neighbour outside the container

// The kind whose scores find textures of the type.
Kind kindOfType(std::int32_t type);

const Shape& shapeOf(Kind kind);

// Brightness of every 5:6:5 colour.
const std::array<std::uint8_t, 65536>& lumaOf565();

// lumaOf565 of the little-endian word at each of count bytes from bytes (which holds count + 1),
// worked out in vector code rather than looked up.
void wordLumas(const std::uint8_t* bytes, std::uint8_t* out, std::int64_t count);

// Distances between the brightness of the two endpoints of two S3TC colour halves, or between two
// raw bytes; kFar when q lies outside.
struct Scorer {
  std::span<const std::uint8_t> data;
  Shape shape;
  std::int64_t rowLag;  // bytes from a unit to the one a row down
  Weights weights;

  int distance(std::int64_t p, std::int64_t q) const;
  int nearest(std::int64_t p, std::int64_t lag) const;

  // The score of one position (a block start, or one raw byte).
  int positionScore(std::int64_t p) const;

  // The score of one unit starting at p: a raw pixel sums its four bytes.
  int unitScore(std::int64_t p) const;

  // unitScore of count units from first, stride bytes apart: the same sums from the brightness
  // (or byte) at each position read once, not once per neighbour that reads it.
  // The scores fit 16 bits (a raw pixel's four at most 4 * 36 from 0); the brightness is read a
  // stretch of units at a time, so that a large level needs no copy of its bytes.
  std::vector<std::int16_t> unitScores(std::int64_t first, std::int64_t stride, std::int64_t count) const;

  void scoreUnits(std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out) const;
};

Scorer scorerFor(std::span<const std::uint8_t> data, Kind kind, std::uint32_t width);

// A hypothesis of the matched filter: a top level of this kind and size at offset, and its summed
// score.
struct Hypothesis {
  Kind kind;
  std::uint32_t width, height;
  std::uint64_t offset;
  std::uint64_t bytes;
  std::int64_t score;
};

// Offsets from..to, both included, where a level may start.
struct Window {
  std::uint64_t from, to;
};

// Where the statistical stage saw rows of one width score as a picture: every run of two rows
// or more, by kind and width, in order of start. A texture's next level lies in one of the runs
// of half its width, so a chain is searched only where they are.
struct Run {
  std::uint64_t begin, end;
};

// The runs of one kind and width, in order of start, packed: each run as the bytes from the
// previous run's start and its length, in 7-bit groups (a large container has runs by the
// million, and 16 bytes each would be a tenth of the container again). Every kRunsPerMark-th run
// is marked with its start and place, where a search starts reading.
struct RunMark {
  std::uint64_t begin;
  std::size_t at;
};
inline constexpr std::size_t kRunsPerMark = 32;
struct RunList {
  std::vector<std::uint8_t> packed;
  std::vector<RunMark> marks;
  std::size_t count = 0;
  std::uint64_t lastBegin = 0;
  std::uint64_t longest = 0;  // bytes of the longest run
};

// Adds a run that starts after every run of the list.
void appendRun(RunList& list, Run run);

// Reads the runs of a list in order, from the first that starts at or after a given offset.
struct RunReader {
  const RunList* list;
  std::size_t at, left;  // the place of the next run, and the runs from it on
  std::uint64_t begin;   // the start of the run before the next, or of the next when it is marked
  bool marked;

  // The next run, or false after the last.
  bool next(Run& run);
};
RunReader runsFrom(const RunList& list, std::uint64_t from);

// Every run of the list, in order.
std::vector<Run> allRuns(const RunList& list);

struct RunIndex {
  std::vector<RunList> lists;  // per kind and width, kind * std::size(kSides) + the width's index

  RunList& of(Kind kind, std::size_t side) { return lists[static_cast<std::size_t>(kind) * std::size(kSides) + side]; }
  const RunList* find(Kind kind, std::uint32_t width) const {
    for (std::size_t side = 0; side < std::size(kSides); ++side) {
      if (kSides[side] == width) return &lists[static_cast<std::size_t>(kind) * std::size(kSides) + side];
    }
    return nullptr;
  }
};

// The stretches of from..to where a level of the kind and width, levelBytes long, may start and
// overlap a run of that width by a quarter of itself (or the whole run, when shorter), widened by
// rowBytes each way and merged, in order. All of from..to for a width the stage does not score.
std::vector<Window> runWindows(const RunIndex& index, Kind kind, std::uint32_t width, std::uint64_t levelBytes,
                               std::uint64_t rowBytes, std::uint64_t from, std::uint64_t to);

// Every hypothesis tried costs a decode and a search; filler that looks like pictures must not
// make a scan slow.
std::size_t attemptBudget(std::size_t bytes);

// The hypotheses best first, as many as kHypothesesPerAttempt times the attempts; fills index
// with the runs of every kind and width.
std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index);

// The loops over the container's bytes, compiled once for each instruction set they may run on:
// the baseline of the machine's kind and, on x86-64, AVX2; both give the same results. The
// functions above run the copy that the machine can.
namespace statistics_baseline {
void wordLumas(const std::uint8_t* bytes, std::uint8_t* out, std::int64_t count);
void scoreUnits(const Scorer& scorer, std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out);
std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index);
}  // namespace statistics_baseline

namespace statistics_avx2 {
void wordLumas(const std::uint8_t* bytes, std::uint8_t* out, std::int64_t count);
void scoreUnits(const Scorer& scorer, std::int64_t first, std::int64_t stride, std::int64_t count, std::int16_t* out);
std::vector<Hypothesis> findHypotheses(std::span<const std::uint8_t> data, RunIndex& index);
}  // namespace statistics_avx2

}  // namespace scan_statistics
