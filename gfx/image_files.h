#pragma once
// Image files of the texture service: BMP and PNG written from an image, and BMP, PNG and TGA
// files and uncompressed 32-bit DDS files read into one. Each format has its own decoder, and a file reaches only the decoder of the
// format its first bytes show; the size its header declares is known before any pixel is decoded.

#include <cstdint>
#include <optional>
#include <span>

#include "formats/bytes.h"
#include "gfx/image.h"

// A 32-bit BMP: 54-byte header, 2834 pixels per metre, rows bottom first, pixels B G R A, then
// zero bytes up to a length that is a multiple of 4, counted in the size field.
Bytes encodeBmpImage(const Image& image);

// An 8-bit PNG without interlace or ancillary chunks: RGB, alpha dropped, or RGBA when withAlpha.
// Empty on failure.
Bytes encodePngImage(const Image& image, bool withAlpha = false);

enum class ImageFileKind { kBmp, kPng, kTga, kDds };

// The larger side of the images that are decoded; a larger declared size is refused unread.
constexpr std::uint32_t kMaxImageSide = 16384;

// What an image file's header declares.
struct ImageFileHeader {
  ImageFileKind kind = ImageFileKind::kBmp;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Why an image file was not decoded.
enum class ImageFileProblem {
  kNone,
  kNotAnImage,      // neither "BM", the PNG signature, a consistent TGA header nor an uncompressed DDS
  kCutShort,        // its header or its pixels run past the end of the file
  kWrongSize,       // its declared size is not the one asked for
  kTooLarge,        // wider or higher than kMaxImageSide
  kDamaged,         // a header or data of its format that its decoder refuses
  kBmpRle8,         // BMP compressions the decoder does not read
  kBmpRle4,
  kBmpCompressed,   // a BMP holding JPEG or PNG data, or compressed in another way
};

// Which format the file is and the size its header declares; reads the header only.
ImageFileProblem readImageFileHeader(std::span<const std::uint8_t> file, ImageFileHeader& header);

// Decodes the file into an 8-bit RGBA image of exactly width x height. The header is read and
// its size compared, and the format's own checks of the header and of the data's length are
// made, before any pixel is decoded or allocated. A 32-bit BMP whose alpha bytes are all 0 is
// taken as opaque; alpha is kept from 32-bit BMPs, TGAs and PNGs; other images are opaque. The
// file's bytes are released once decoded. On failure the image is left as it was.
ImageFileProblem decodeImageFile(Bytes&& file, std::uint32_t width, std::uint32_t height, Image& image);

// The image of a file at the size its header declares, or nothing when it cannot be decoded.
std::optional<Image> decodeImageFile(const Bytes& file);
