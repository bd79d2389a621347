#pragma once
// Image files of every common kind, written by hand (PNG through libpng) from an image, for the
// tests of the decoders and of the import. Each writer returns nothing when the image cannot be
// written that way (too many colours for a palette, colours a grey file cannot hold).

#include <array>
#include <cstdint>
#include <vector>

#include "formats/bytes.h"
#include "gfx/image.h"

struct BmpLayout {
  int bitsPerPixel = 32;               // 1, 4, 8 (a palette), 16, 24 or 32
  bool topDown = false;                // rows top first, the height negative
  bool rgb565 = false;                 // 16 bits: bit fields 5:6:5 rather than 5:5:5
  std::uint32_t infoHeaderSize = 40;   // 12 (OS/2), 40 or 124; 124 gives 16- and 32-bit bit fields
  std::uint32_t alphaMask = 0;         // of a 124-byte header, for 16 and 32 bits
};
Bytes bmpFileOf(const Image& image, const BmpLayout& layout);

struct TgaLayout {
  int bitsPerPixel = 32;       // 32, 24, 16 (5:5:5) or 8 (grey, or indices into a colour map)
  bool colourMapped = false;   // 8-bit indices into a map of 24-bit (or, with alpha, 32-bit) colours
  bool runLength = false;
  bool topLeft = false;        // rows top first; else bottom first
  bool rightToLeft = false;
};
Bytes tgaFileOf(const Image& image, const TgaLayout& layout);

enum class PngColour { kGrey, kGreyAlpha, kRgb, kRgba, kPalette };
struct PngLayout {
  PngColour colour = PngColour::kRgba;
  int bitDepth = 8;          // 1, 2, 4 (grey and palette), 8 or 16 (not palette)
  bool transparency = false; // a palette's alphas in a tRNS chunk
  bool interlaced = false;
};
Bytes pngFileOf(const Image& image, const PngLayout& layout);

enum class DdsPixels { kA8R8G8B8, kX8R8G8B8, kA8B8G8R8 };
// An uncompressed 32-bit DDS of one level; X8R8G8B8 stores alpha bytes of 0x5A, which mean nothing.
Bytes ddsFileOf(const Image& image, DdsPixels layout);

// An image of width x height whose pixels take the given colours (RGBA) in a pattern with
// edges and runs, so that every colour is used.
Image paletteImage(std::uint32_t width, std::uint32_t height, const std::vector<std::array<std::uint8_t, 4>>& colours);

// count opaque colours whose channels a 5-bit field holds exactly (so 5:5:5 and 8-bit palette
// files hold them too); with rgb565, green a 6-bit field's.
std::vector<std::array<std::uint8_t, 4>> fiveBitColours(std::size_t count, unsigned seed, bool rgb565 = false);
