// BMP files, the common layouts read here and the others by stb_image's BMP decoder: every
// header field either relies on is checked here first,
// so that it is only given files whose pixels and palette lie in the file and whose palette
// covers every index, and never one whose size allocation was not asked for.
//
// The information header follows the 14-byte file header; its first field is its own size:
//   12 (OS/2):  width u16 at 18, height u16 at 20, planes at 22, bits per pixel at 24; palette
//               entries of 3 bytes
//   40 and up:  width i32 at 18, height i32 at 22 (< 0: rows top first), planes at 26, bits per
//               pixel at 28, compression at 30; palette entries of 4 bytes; a 40-byte header with
//               bit fields is followed by the red, green and blue masks
// The pixel array starts at the offset at 10; each row is padded to a multiple of 4 bytes.
#include <cstdlib>

#include "gfx/image_decoders.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBitFieldsMasksSize = 12;

// The header sizes the decoder reads.
bool isKnownInfoHeaderSize(std::uint32_t size) {
  return size == kCoreHeaderSize || size == kInfoHeaderSize || size == 56 || size == 108 || size == 124;
}

enum BmpCompression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

struct BmpInfo {
  std::uint32_t pixelOffset = 0;
  std::uint32_t infoSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // < 0: rows top first
  std::uint16_t planes = 0;
  std::uint16_t bitsPerPixel = 0;
  std::uint32_t compression = kRgb;
};

// The fields of the header, or why they cannot be had.
ImageFileProblem readBmpInfo(std::span<const std::uint8_t> file, BmpInfo& info) {
  if (file.size() < kFileHeaderSize + 4) return ImageFileProblem::kCutShort;
  info.pixelOffset = readU32(file, 10);
  info.infoSize = readU32(file, 14);
  if (!isKnownInfoHeaderSize(info.infoSize)) return ImageFileProblem::kDamaged;
  if (file.size() < kFileHeaderSize + info.infoSize) return ImageFileProblem::kCutShort;
  if (info.infoSize == kCoreHeaderSize) {
    info.width = readU16(file, 18);
    info.height = readU16(file, 20);
    info.planes = readU16(file, 22);
    info.bitsPerPixel = readU16(file, 24);
  } else {
    info.width = readI32(file, 18);
    info.height = readI32(file, 22);
    info.planes = readU16(file, 26);
    info.bitsPerPixel = readU16(file, 28);
    info.compression = readU32(file, 30);
  }
  return ImageFileProblem::kNone;
}

std::uint64_t rowBytes(const BmpInfo& info) {
  return (static_cast<std::uint64_t>(info.width) * info.bitsPerPixel + 31) / 32 * 4;
}

// Palette entries as the decoder counts them: those between the headers and the pixel offset.
// (It counts 4 fewer in an OS/2 file than the file holds, so that the last four are never used.)
std::int64_t paletteEntries(const BmpInfo& info) {
  std::int64_t between = static_cast<std::int64_t>(info.pixelOffset) - static_cast<std::int64_t>(kFileHeaderSize);
  if (info.infoSize == kCoreHeaderSize) return (between - 24) / 3;
  return (between - info.infoSize) / 4;
}

// True when every pixel of a palette image names an entry of its palette.
bool indicesWithinPalette(std::span<const std::uint8_t> file, const BmpInfo& info, std::int64_t entries) {
  const std::uint64_t bytesPerRow = rowBytes(info);
  const std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(info.height));
  const unsigned bits = info.bitsPerPixel;
  const unsigned mask = (1u << bits) - 1;
  if (entries >= (1 << bits)) return true;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint8_t* at = file.data() + info.pixelOffset + row * bytesPerRow;
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(info.width); ++x) {
      std::uint64_t bit = x * bits;
      unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      if (((at[bit / 8] >> shift) & mask) >= entries) return false;
    }
  }
  return true;
}

// One row of 3-byte or 4-byte pixels (blue, green, red[, alpha]) into RGBA; the alpha seen, or-ed.
template <unsigned kStep>
std::uint8_t convertRow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  std::uint8_t anyAlpha = 0;
  for (std::uint32_t x = 0; x < width; ++x, in += kStep, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = kStep == 4 ? in[3] : 255;
    anyAlpha |= out[3];
  }
  return anyAlpha;
}

// The two layouts nearly every BMP has, 24-bit and 32-bit without bit fields, read a row at a
// time (the general decoder reads them a byte at a time). Their rules are the general decoder's:
// a 32-bit file whose alpha is 0 everywhere is opaque.
void decodeUncompressedRgb(std::span<const std::uint8_t> file, const BmpInfo& info, Image& image) {
  image = makeImage(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(std::llabs(info.height)));
  const std::uint64_t bytesPerRow = rowBytes(info);
  std::uint8_t anyAlpha = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint32_t fileRow = info.height > 0 ? image.height - 1 - y : y;
    const std::uint8_t* in = file.data() + info.pixelOffset + fileRow * bytesPerRow;
    anyAlpha |= info.bitsPerPixel == 32 ? convertRow<4>(in, image.pixel(0, y), image.width)
                                        : convertRow<3>(in, image.pixel(0, y), image.width);
  }
  if (anyAlpha == 0) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  }
}

}  // namespace

ImageFileProblem readBmpHeader(std::span<const std::uint8_t> file, ImageFileHeader& header) {
  BmpInfo info;
  if (ImageFileProblem problem = readBmpInfo(file, info); problem != ImageFileProblem::kNone) return problem;
  if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN) return ImageFileProblem::kDamaged;
  header = {ImageFileKind::kBmp, static_cast<std::uint32_t>(info.width),
            static_cast<std::uint32_t>(std::llabs(info.height))};
  return ImageFileProblem::kNone;
}

ImageFileProblem decodeBmp(Bytes& file, const ImageFileHeader& header, Image& image) {
  BmpInfo info;
  if (ImageFileProblem problem = readBmpInfo(file, info); problem != ImageFileProblem::kNone) return problem;
  switch (info.compression) {
    case kRgb: break;
    case kBitFields:
      if (info.bitsPerPixel != 16 && info.bitsPerPixel != 32) return ImageFileProblem::kDamaged;
      break;
    case kRle8: return ImageFileProblem::kBmpRle8;
    case kRle4: return ImageFileProblem::kBmpRle4;
    default: return ImageFileProblem::kBmpCompressed;
  }
  const std::uint16_t bits = info.bitsPerPixel;
  if (info.planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return ImageFileProblem::kDamaged;
  }
  std::uint64_t headersEnd = kFileHeaderSize + info.infoSize;
  if (info.infoSize == kInfoHeaderSize && info.compression == kBitFields) headersEnd += kBitFieldsMasksSize;
  if (headersEnd > file.size()) return ImageFileProblem::kCutShort;
  std::int64_t entries = 0;
  if (bits <= 8) {
    entries = paletteEntries(info);
    if (entries <= 0 || entries > 256) return ImageFileProblem::kDamaged;
  } else if (info.pixelOffset != headersEnd) {
    return ImageFileProblem::kDamaged;  // the decoder takes the pixels to follow the headers
  }
  if (info.pixelOffset < headersEnd) return ImageFileProblem::kDamaged;
  std::uint64_t pixelBytes = rowBytes(info) * static_cast<std::uint64_t>(std::llabs(info.height));
  if (info.pixelOffset > file.size() || pixelBytes > file.size() - info.pixelOffset) return ImageFileProblem::kCutShort;
  if (bits <= 8 && !indicesWithinPalette(file, info, entries)) return ImageFileProblem::kDamaged;
  if (info.compression == kRgb && info.width > 0 && info.height != 0 && info.height != INT32_MIN &&
      (bits == 24 || (bits == 32 && info.infoSize != kCoreHeaderSize))) {
    decodeUncompressedRgb(file, info, image);
    Bytes().swap(file);
    return ImageFileProblem::kNone;
  }
  return decodeWithStb(file, header, image) ? ImageFileProblem::kNone : ImageFileProblem::kDamaged;
}
