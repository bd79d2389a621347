// TGA files for stb_image's TGA decoder, which is given only files whose pixels (and colour map)
// the checks here have found in the file. The 18-byte header:
//   0   1  ID length            5   2  colour map length      12  2  width
//   1   1  colour map type      7   1  colour map entry bits  14  2  height
//   2   1  image type           8   4  x and y origin         16  1  bits per pixel
//   3   2  first colour map entry                             17  1  descriptor: bit 4 set, rows
//                                                                    right to left; bit 5 set,
//                                                                    top row first
// Then the ID, the colour map and the pixels: stored, or (image types 9 to 11) in packets of one
// count byte (bit 7 set: one pixel repeated; clear: that many pixels stored) and 1 to 128 pixels.
#include <algorithm>
#include <utility>

#include "gfx/image_decoders.h"

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::uint8_t kRightToLeft = 0x10;
constexpr std::uint8_t kRunLengthTypes = 8;  // added to the image type

enum TgaImageType : std::uint8_t { kColourMapped = 1, kTrueColour = 2, kGrey = 3 };

struct TgaInfo {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;  // without the run-length flag
  bool runLength = false;
  std::uint16_t firstEntry = 0;
  std::uint16_t mapLength = 0;
  std::uint8_t entryBits = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t descriptor = 0;
};

bool isPixelBitCount(unsigned bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The header, when its fields make a TGA the decoder reads. TGA files have no signature: this
// consistency is what tells them from other files.
bool readTgaInfo(std::span<const std::uint8_t> file, TgaInfo& info) {
  if (file.size() < kHeaderSize) return false;
  info.idLength = file[0];
  info.colourMapType = file[1];
  info.runLength = file[2] >= kRunLengthTypes;
  info.imageType = static_cast<std::uint8_t>(file[2] & (kRunLengthTypes - 1));
  info.firstEntry = readU16(file, 3);
  info.mapLength = readU16(file, 5);
  info.entryBits = file[7];
  info.width = readU16(file, 12);
  info.height = readU16(file, 14);
  info.bitsPerPixel = file[16];
  info.descriptor = file[17];
  if (info.imageType == 0 || info.imageType > kGrey || file[2] > kRunLengthTypes + kGrey) return false;
  if (info.width == 0 || info.height == 0) return false;
  if (info.colourMapType == 1) {
    return info.imageType == kColourMapped && isPixelBitCount(info.entryBits) &&
           (info.bitsPerPixel == 8 || info.bitsPerPixel == 16);
  }
  return info.colourMapType == 0 && info.imageType != kColourMapped && isPixelBitCount(info.bitsPerPixel);
}

std::size_t bytesOf(unsigned bits) { return (bits + 7) / 8; }

// True when the packets of a run-length image, from offset at, give every pixel before the file ends.
bool packetsCoverImage(std::span<const std::uint8_t> file, std::size_t at, std::uint64_t pixels,
                       std::size_t pixelBytes) {
  std::uint64_t covered = 0;
  while (covered < pixels) {
    if (at >= file.size()) return false;
    std::uint8_t count = file[at++];
    std::uint64_t inPacket = (count & 0x7F) + 1u;
    std::uint64_t stored = count & 0x80 ? pixelBytes : inPacket * pixelBytes;
    if (stored > file.size() - at) return false;
    at += stored;
    covered += inPacket;
  }
  return true;
}

// The decoder widens 5-bit channels as c * 255 / 31; put them as 5:5:5 BMPs give them, the
// five bits repeated (c << 3 | c >> 2), so that a picture is the same from either.
void widenFiveBitsAsBmp(Image& image) {
  std::uint8_t widened[256] = {};
  for (unsigned c = 0; c < 32; ++c) widened[c * 255 / 31] = static_cast<std::uint8_t>(c << 3 | c >> 2);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) {
    if (i % 4 != 3) image.rgba[i] = widened[image.rgba[i]];
  }
}

}  // namespace

bool looksLikeTga(std::span<const std::uint8_t> file) {
  TgaInfo info;
  return readTgaInfo(file, info);
}

ImageFileProblem readTgaHeader(std::span<const std::uint8_t> file, ImageFileHeader& header) {
  TgaInfo info;
  if (!readTgaInfo(file, info)) return ImageFileProblem::kNotAnImage;
  header = {ImageFileKind::kTga, info.width, info.height};
  return ImageFileProblem::kNone;
}

ImageFileProblem decodeTga(Bytes& file, const ImageFileHeader& header, Image& image) {
  TgaInfo info;
  if (!readTgaInfo(file, info)) return ImageFileProblem::kNotAnImage;
  // The decoder takes the colour map to begin at entry 0, and needs one entry at least.
  if (info.colourMapType == 1 && (info.firstEntry != 0 || info.mapLength == 0)) return ImageFileProblem::kDamaged;
  std::size_t at = kHeaderSize + info.idLength;
  if (info.colourMapType == 1) at += std::size_t{info.mapLength} * bytesOf(info.entryBits);
  if (at > file.size()) return ImageFileProblem::kCutShort;
  const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  const std::size_t pixelBytes = bytesOf(info.bitsPerPixel);
  if (info.runLength) {
    if (!packetsCoverImage(file, at, pixels, pixelBytes)) return ImageFileProblem::kCutShort;
  } else if (pixels * pixelBytes > file.size() - at) {
    return ImageFileProblem::kCutShort;
  }
  const bool rightToLeft = info.descriptor & kRightToLeft;
  const unsigned colourBits = info.colourMapType == 1 ? info.entryBits : info.bitsPerPixel;
  const bool fiveBitChannels = (colourBits == 15 || colourBits == 16) && info.imageType != kGrey;
  if (!decodeWithStb(file, header, image)) return ImageFileProblem::kDamaged;
  if (fiveBitChannels) widenFiveBitsAsBmp(image);
  if (rightToLeft) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t left = 0, right = image.width - 1; left < right; ++left, --right) {
        std::swap_ranges(image.pixel(left, y), image.pixel(left, y) + 4, image.pixel(right, y));
      }
    }
  }
  return ImageFileProblem::kNone;
}
