#pragma once
// The BMP file: a 14-byte file header and a 40-byte information header, then the pixels.
//
//   offset  bytes  field                    offset  bytes  field
//   0       2      signature "BM"           28      2      bits per pixel
//   2       4      file size                30      4      compression (0: none)
//   6       4      reserved                 34      4      image size in bytes
//   10      4      pixel-data offset        38      8      horizontal, vertical resolution
//   14      4      information header size  46      4      colours used
//   18      4      width, signed            50      4      important colours
//   22      4      height, signed (< 0: rows stored top first)
//   26      2      planes
// All numbers are little-endian. A 32-bit pixel is blue, green, red, alpha; a 24-bit one has no
// alpha and each row is padded to a multiple of 4 bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/bytes.h"
#include "formats/failure.h"

constexpr std::size_t kBmpHeaderSize = 54;

struct BmpHeader {
  std::uint32_t fileSize = 0;
  std::uint32_t pixelDataOffset = kBmpHeaderSize;
  std::uint32_t infoHeaderSize = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitsPerPixel = 32;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t horizontalResolution = 0;
  std::int32_t verticalResolution = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t importantColours = 0;
};

// The header of an uncompressed 32-bit BMP of width x height pixels, rows bottom first.
BmpHeader makeBmpHeader(std::uint32_t width, std::uint32_t height);

std::array<std::uint8_t, kBmpHeaderSize> bmpHeaderBytes(const BmpHeader& header);

// The fields this program reads from a BMP: all but the signature need the whole 54 bytes.
struct BmpFields {
  bool signature = false;  // begins with "BM"
  std::uint32_t pixelDataOffset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitsPerPixel = 0;
};
std::optional<BmpFields> readBmpFields(std::span<const std::uint8_t> file);

// Bytes of the pixel array of an uncompressed BMP: its rows, each padded to a multiple of 4 bytes.
std::uint64_t bmpPixelArrayBytes(const BmpFields& fields);

// Where the pixel array of an uncompressed 24- or 32-bit BMP lies.
struct BmpPixels {
  std::size_t offset = 0;
  std::size_t width = 0;
  std::size_t rowBytes = 0;  // padded to 4 bytes
  std::size_t rows = 0;
  std::size_t pixelBytes = 0;  // 3 or 4
};
// Finds it in the file at path, or gives the line that says why it cannot be used (too short a
// file, another bit count).
Failure locateBmpPixels(std::span<const std::uint8_t> file, const std::string& path, BmpPixels& pixels);

// Exchanges red and blue in every pixel of a 24- or 32-bit BMP held in memory; other bit counts and
// files too short for their pixels fail, unchanged, with locateBmpPixels's lines.
Failure swapRedBlueInBmp(std::span<std::uint8_t> file, const std::string& path);

// Whether a raw import can take the pixels of a 32-bit BMP as they stand: its information header
// is of 40 bytes or more, and it is uncompressed or has bit fields of the standard masks (red
// 00FF0000, green 0000FF00, blue 000000FF). The line that names what it has instead, or nothing.
Failure checkRawBmpLayout(std::span<const std::uint8_t> file, const std::string& path);

// Exchanges red and blue in every pixel of the BMP at source and writes the result to
// destination, or back over source when destination is empty. Takes 32-bit and 24-bit BMPs,
// bottom-up or top-down; other bit counts and files too short for their pixels fail.
Failure swapRedBlueInFile(const std::string& source, const std::string& destination = "");

// RAGB order to ordinary colours and back: in each 4-byte pixel bytes 0 and 1 and bytes 2 and 3
// trade places.
void permuteRagb(std::span<std::uint8_t> pixels);
