// PNG files by libpng: every bit depth and colour type, with alpha or a tRNS chunk, into 8-bit
// RGBA. The IHDR chunk, which must come first, is read here before libpng is started:
//   0   8  signature 89 50 4E 47 0D 0A 1A 0A
//   8   4  chunk length, 13 (big-endian)      16  4  width          24  1  bit depth
//   12  4  chunk type "IHDR"                  20  4  height         25  1  colour type ...
#include <png.h>

#include <algorithm>
#include <csetjmp>

#include "gfx/image_decoders.h"

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIhdrEnd = 29;  // the signature, the chunk's length and type and its 13 bytes

std::uint32_t readBigEndianU32(std::span<const std::uint8_t> data, std::size_t at) {
  return (static_cast<std::uint32_t>(data[at]) << 24) | (static_cast<std::uint32_t>(data[at + 1]) << 16) |
         (static_cast<std::uint32_t>(data[at + 2]) << 8) | data[at + 3];
}

// What libpng reads: the rest of the file, and whether it asked for more than there is.
struct PngSource {
  std::span<const std::uint8_t> rest;
  bool ranOut = false;
};

void readFromSource(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->rest.size()) {
    source->ranOut = true;
    png_error(png, "cut short");
  }
  std::copy_n(source->rest.begin(), length, data);
  source->rest = source->rest.subspan(length);
}

// libpng's messages are not printed: the caller reports the failure in its own words.
void stopQuietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// The decode itself, apart from any C++ object, so that libpng's jump out of it skips no
// destructor. Fills rows, one pointer per row of the wanted size.
ImageFileProblem readPngRows(png_structp png, png_infop info, PngSource& source, const ImageFileHeader& header,
                             png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return source.ranOut ? ImageFileProblem::kCutShort : ImageFileProblem::kDamaged;
  png_set_read_fn(png, &source, readFromSource);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  if (width != header.width || height != header.height) return ImageFileProblem::kDamaged;
  png_set_expand(png);  // palettes to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) return ImageFileProblem::kDamaged;
  png_read_image(png, rows);
  return ImageFileProblem::kNone;
}

}  // namespace

bool hasPngSignature(std::span<const std::uint8_t> file) {
  std::size_t compared = std::min(file.size(), sizeof kSignature);
  return file.size() >= 4 && std::equal(kSignature, kSignature + compared, file.begin());
}

ImageFileProblem readPngHeader(std::span<const std::uint8_t> file, ImageFileHeader& header) {
  if (file.size() < kIhdrEnd) return ImageFileProblem::kCutShort;
  if (!std::equal(kSignature, kSignature + 8, file.begin())) return ImageFileProblem::kNotAnImage;
  const std::uint8_t ihdr[4] = {'I', 'H', 'D', 'R'};
  if (readBigEndianU32(file, 8) != 13 || !std::equal(ihdr, ihdr + 4, file.begin() + 12)) {
    return ImageFileProblem::kDamaged;
  }
  std::uint32_t width = readBigEndianU32(file, 16), height = readBigEndianU32(file, 20);
  if (width == 0 || height == 0) return ImageFileProblem::kDamaged;
  header = {ImageFileKind::kPng, width, height};
  return ImageFileProblem::kNone;
}

ImageFileProblem decodePng(Bytes& file, const ImageFileHeader& header, Image& image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopQuietly, ignoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return ImageFileProblem::kDamaged;
  }
  Image decoded = makeImage(header.width, header.height);
  std::vector<png_bytep> rows(header.height);
  for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = decoded.pixel(0, y);
  PngSource source{file};
  ImageFileProblem problem = readPngRows(png, info, source, header, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  if (problem != ImageFileProblem::kNone) return problem;
  Bytes().swap(file);
  image = std::move(decoded);
  return ImageFileProblem::kNone;
}
