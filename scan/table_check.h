#pragma once
// "-check": a table entry tested against the container's bytes before it is used. Each level must
// lie inside the file, share no byte with another level, be half the size of the level above, and
// match the level above box-downsampled better than it would at any phase within a unit, or one
// or two units or one row away (so an offset off by any amount, or a wrong size or type, is
// refused). DXT1 levels are matched by their one bit of alpha. A level listed alone has only
// its own bytes to go by: no other phase, placement, width, height or type may read clearly
// smoother. The top level of a chain, from 16x16, is judged so as well.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "scan/level_match.h"
#include "table/table.h"

struct LevelCheck {
  int slot = 0;
  LevelSlot level;
  bool inside = false;        // every byte inside the container
  bool overlapFree = true;    // no byte shared with another level
  bool halfSize = true;       // half the level above, each side at least 1
  std::optional<LevelMatch> match;      // against the level above, box-downsampled
  bool bestNearby = true;     // no nearby offset of this level or the one above matches better
  std::optional<double> rowCoherence;   // a raw level alone, for the record
  // A level with no other to match: what its own bytes say against it (see single_level.h).
  std::optional<std::vector<std::string>> aloneFaults;
  bool consistent = false;
};

struct EntryCheck {
  std::vector<LevelCheck> levels;  // the listed slots, largest first
  bool consistent = false;         // every level consistent
};

EntryCheck checkEntry(const TextureEntry& entry, std::span<const std::uint8_t> data);

// One level's line, line end included.
std::string levelCheckLine(const LevelCheck& check);

// "-check": one line per level, then the verdict: 0 when every level is consistent, 1 otherwise,
// 1 with one line naming the container when it cannot be read, and -1 after "CFG file missing"
// when the table has no entry for it.
int checkCommand(const TextureTable& table, const std::string& containerPath, std::ostream& out);
