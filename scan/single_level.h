#pragma once
// What -check can tell about a level from its own bytes, with no level below it to match: the
// listed reading against the readings next to it. A picture's neighbouring pixels look alike, so
// the right offset, width, height and type give the smoothest picture of all those near them:
//   - phase: the offset moved by less than a block decodes rougher (for raw pixels: the byte that
//     stands apart from the other three, alpha, is in alpha's place);
//   - placement: moved by whole rows, up to 4096 bytes, the picture would go on past one end of
//     the level; moved by less than a row, the rows would break at another column than the
//     listed start (and the level moved to start there would hold more picture), or the level
//     would hold clearly more picture;
//   - width: rows one under the other line up better at the listed width than at half or twice it
//     over the same bytes;
//   - height: the picture neither ends halfway down the level nor goes on past its end (by the
//     seam across it, or by the rows after it);
//   - type: DXT1 and DXT3/DXT5 read from the same bytes, the listed one smoother.
// A DXT3 or DXT5 level whose every block has the same alpha half (alpha that never changes) is
// taken at the listed phase and type: read otherwise, those bytes turn flat, smoother than any
// picture, and at a wrong phase they would hold colour bytes, which vary.
// Each test fails only when another reading is clearly better, so pictures that say little (flat,
// sparse or noisy) pass.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The failed tests of a level listed at offset, each a clause with its figures ("the picture
// goes on past the level's end (...)"); empty when the level looks right, or lies past the end
// of data.
std::vector<std::string> singleLevelFaults(std::span<const std::uint8_t> data, std::int32_t type,
                                           std::uint32_t width, std::uint32_t height, std::uint64_t offset);
