#pragma once
// "-scan": candidate table lines for a container, found from its bytes alone. The tool still
// never parses a container's format; it uses what every texture has: neighbouring blocks and
// pixels look alike, one row down looks alike more than half a row along, and each mip level is a
// 2x2 box-filtered copy of the one above.
//
// Stages: a coherence score at every byte position for each kind of data (S3TC colour halves of
// DXT1 and of DXT3/DXT5 blocks, raw 32-bit pixels) and each width; stretches where a row of that
// width scores well; a matched filter per (kind, width, height) over each stretch from one
// strided running sum; the exact phase of the best hypotheses; then the mip chain, each level
// searched at every offset after the one above and accepted only when it matches the level above
// box-downsampled. The first level below a hypothesis is searched only where the statistical stage
// saw rows of half its width. The chain also fixes the top level's exact start.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "scan/level_match.h"

struct ScanLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t offset = 0;
  LevelMatch match;  // against the level above, box-downsampled; zeros for the top level
};

struct ScanCandidate {
  std::int32_t type = 0;          // DXT1, DXT3, DXT5, ARGB or RAGB ("-DXT1" cannot be told from the bytes)
  std::vector<ScanLevel> levels;  // largest first
  int confirmedLevels = 0;        // levels below the top that passed the downsample check
  double confidence = 0;          // 0 to 1
  std::string alternative;        // another reading of the same bytes, or ""
};

struct ScanSettings {
  int minimumConfirmedLevels = 2;  // candidates with fewer are not given (at least 1)
  std::uint32_t minimumTopSide = 32;  // nor those whose top level is smaller: most are pieces
};

// The candidates of a container's bytes, best first, no two sharing a byte.
std::vector<ScanCandidate> scanContainer(std::span<const std::uint8_t> data, const ScanSettings& settings = {});

// A candidate as a table line for the container's file name, followed after the full stop by a
// comment without commas (so that "-add" takes the line as it stands), line end included.
std::string candidateLine(const ScanCandidate& candidate, const std::string& fileName);

// "-scan": prints every candidate's line, best first, and writes no file: 0, or 1 with one line
// naming the container when it cannot be read.
int scanCommand(const std::string& containerPath, std::ostream& out);
