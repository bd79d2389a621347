/*
 * Builds and reads BMP headers and reorders the colour bytes of pixels in memory. Readers go from
 * the header fields to a checked description of the pixel array, and the red-blue swap walks only
 * what that description covers. The functions share no state, and those that can fail return a
 * message naming the file.
 */
#include "formats/bmp.h"

#include <cstdlib>
#include <utility>

#include "formats/whole_file.h"

BmpHeader makeBmpHeader(std::uint32_t width, std::uint32_t height) {
  BmpHeader header;
  // Computed in 32 bits, so callers must keep width times height below 2^30: 65536 by 16384 would
  // wrap to 0.
  std::uint32_t imageSize = 4 * width * height;
  header.fileSize = static_cast<std::uint32_t>(kBmpHeaderSize) + imageSize;
  header.width = static_cast<std::int32_t>(width);
  header.height = static_cast<std::int32_t>(height);
  header.imageSize = imageSize;
  return header;
}

std::array<std::uint8_t, kBmpHeaderSize> bmpHeaderBytes(const BmpHeader& header) {
  // Zero-filled first, because bytes 6 to 9 are never written below.
  std::array<std::uint8_t, kBmpHeaderSize> bytes{};
  bytes[0] = 'B';
  bytes[1] = 'M';
  writeU32(bytes, 2, header.fileSize);
  writeU32(bytes, 10, header.pixelDataOffset);
  writeU32(bytes, 14, header.infoHeaderSize);
  writeU32(bytes, 18, static_cast<std::uint32_t>(header.width));
  writeU32(bytes, 22, static_cast<std::uint32_t>(header.height));
  writeU16(bytes, 26, header.planes);
  writeU16(bytes, 28, header.bitsPerPixel);
  writeU32(bytes, 30, header.compression);
  writeU32(bytes, 34, header.imageSize);
  writeU32(bytes, 38, static_cast<std::uint32_t>(header.horizontalResolution));
  writeU32(bytes, 42, static_cast<std::uint32_t>(header.verticalResolution));
  writeU32(bytes, 46, header.coloursUsed);
  writeU32(bytes, 50, header.importantColours);
  return bytes;
}

// A wrong signature does not make this fail: it comes back as the first field, for the caller to
// judge. Width and height stay signed.
std::optional<BmpFields> readBmpFields(std::span<const std::uint8_t> file) {
  if (file.size() < kBmpHeaderSize) return std::nullopt;
  std::optional<std::uint32_t> pixelDataOffset = readU32At(file, 10);
  std::optional<std::int32_t> width = readI32At(file, 18), height = readI32At(file, 22);
  std::optional<std::uint16_t> bitsPerPixel = readU16At(file, 28);
  if (!pixelDataOffset || !width || !height || !bitsPerPixel) return std::nullopt;
  return BmpFields{file[0] == 'B' && file[1] == 'M', *pixelDataOffset, *width, *height, *bitsPerPixel};
}

namespace {

// Bytes of one row of width pixels, padded to a multiple of 4.
std::uint64_t bmpRowBytes(std::int32_t width, std::uint16_t bitsPerPixel) {
  std::uint64_t columns = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
  // 32 = 3 words, so 12 bytes for 9 bytes of colour.
  return (columns * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace

std::uint64_t bmpPixelArrayBytes(const BmpFields& fields) {
  // A negative height counts by its magnitude. Widening before llabs keeps the lowest 32-bit value
  // from overflowing.
  std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(fields.height)));
  return bmpRowBytes(fields.width, fields.bitsPerPixel) * rows;
}

Failure locateBmpPixels(std::span<const std::uint8_t> file, const std::string& path, BmpPixels& pixels) {
  std::optional<BmpFields> fields = readBmpFields(file);
  if (!fields) {
    return formatLine("BMP file '%s' is %zu bytes long, shorter than a %zu-byte BMP header\n", path.c_str(),
                      file.size(), kBmpHeaderSize);
  }
  // Tested before the size is computed: with at most 4 bytes a pixel, the product of row bytes and
  // rows stays just under 2^64 and cannot wrap.
  if (fields->bitsPerPixel != 32 && fields->bitsPerPixel != 24) {
    return formatLine("BMP file '%s' has %u bits per pixel; only 24- and 32-bit BMP images can be used\n",
                      path.c_str(), fields->bitsPerPixel);
  }
  pixels = {};
  pixels.offset = fields->pixelDataOffset;
  pixels.pixelBytes = fields->bitsPerPixel / 8;
  std::uint64_t needed = bmpPixelArrayBytes(*fields);
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (pixels.offset > file.size() || needed > file.size() - pixels.offset) {
    return formatLine("BMP file '%s' is too short: its pixels need %llu bytes from offset %zu, the file has %zu\n",
                      path.c_str(), static_cast<unsigned long long>(needed), pixels.offset, file.size());
  }
  pixels.width = fields->width > 0 ? static_cast<std::size_t>(fields->width) : 0;
  pixels.rowBytes = static_cast<std::size_t>(bmpRowBytes(fields->width, fields->bitsPerPixel));
  // A row of no pixels holds nothing to visit, however many such rows the header claims.
  pixels.rows = pixels.width == 0 ? 0 : static_cast<std::size_t>(std::llabs(static_cast<long long>(fields->height)));
  return std::nullopt;
}

Failure swapRedBlueInBmp(std::span<std::uint8_t> file, const std::string& path) {
  BmpPixels pixels;
  if (Failure failure = locateBmpPixels(file, path, pixels)) return failure;
  for (std::size_t row = 0; row < pixels.rows; ++row) {
    // Each row starts afresh from rowBytes, which steps over the padding. Only bytes 0 and 2 of a
    // pixel trade places, so a fourth byte is kept and a second swap restores the file.
    std::uint8_t* pixel = file.data() + pixels.offset + row * pixels.rowBytes;
    for (std::size_t x = 0; x < pixels.width; ++x, pixel += pixels.pixelBytes) std::swap(pixel[0], pixel[2]);
  }
  return std::nullopt;
}

Failure checkRawBmpLayout(std::span<const std::uint8_t> file, const std::string& path) {
  constexpr std::uint32_t kInfoHeaderSize = 40, kBitFields = 3;
  constexpr std::size_t kMasksAt = 54, kMasksEnd = 66;
  // Makes the fixed-offset reads at 14 and 30 below stay inside the file.
  if (file.size() < kBmpHeaderSize) {
    return formatLine("BMP file '%s' is %zu bytes long, shorter than a %zu-byte BMP header\n", path.c_str(),
                      file.size(), kBmpHeaderSize);
  }
  const std::uint32_t headerSize = readU32(file, 14);
  if (headerSize < kInfoHeaderSize) {
    return formatLine("BMP file '%s' has a %u-byte header; a raw texture needs a BMP header of 40 bytes or more\n",
                      path.c_str(), headerSize);
  }
  const std::uint32_t compression = readU32(file, 30);
  if (compression == 0) return std::nullopt;
  if (compression != kBitFields) {
    static const char* const kNames[] = {"none", "RLE8", "RLE4", "bit fields", "JPEG", "PNG"};
    // Values past the table's six names are printed as numbers.
    std::string name = compression < 6 ? kNames[compression] : formatLine("compression %u", compression);
    return formatLine("BMP file '%s' is compressed (%s); a raw texture needs an uncompressed 32-bit BMP\n",
                      path.c_str(), name.c_str());
  }
  // The three masks take bytes 54 to 65, so a file can hold a full header and still end before
  // them.
  if (file.size() < kMasksEnd) {
    return formatLine("BMP file '%s' is %zu bytes long, too short for its bit fields\n", path.c_str(), file.size());
  }
  const std::uint32_t red = readU32(file, kMasksAt), green = readU32(file, kMasksAt + 4),
                      blue = readU32(file, kMasksAt + 8);
  // Accepts only blue in the lowest byte, then green, then red.
  if (red != 0x00FF0000 || green != 0x0000FF00 || blue != 0x000000FF) {
    return formatLine("BMP file '%s' has the bit fields red %08X, green %08X, blue %08X; a raw texture needs "
                      "00FF0000, 0000FF00, 000000FF\n",
                      path.c_str(), red, green, blue);
  }
  return std::nullopt;
}

Failure swapRedBlueInFile(const std::string& source, const std::string& destination) {
  Bytes data;
  if (Failure failure = readWholeFile(source, data)) return failure;
  // Swapped in memory before any write, so a file that fails the checks is left as it was. An
  // empty destination means the source is replaced.
  if (Failure failure = swapRedBlueInBmp(data, source)) return failure;
  return writeWholeFileSafely(destination.empty() ? source : destination, data);
}

// Swaps neighbours within each pixel, in place: bytes 10 20 30 40 become 20 10 40 30. Running it
// twice gives back the input, and a tail shorter than four bytes is left alone.
void permuteRagb(std::span<std::uint8_t> pixels) {
  for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
    std::swap(pixels[at], pixels[at + 1]);
    std::swap(pixels[at + 2], pixels[at + 3]);
  }
}
