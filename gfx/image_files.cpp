/*
 * Writes images as BMP or PNG and reads image files into RGBA. Reading has two stages:
 * readImageFileHeader picks the format from the first bytes and gets the declared size, then
 * decodeImageFile compares that size with the wanted one and the limit before it hands the file to
 * one decoder. Uncompressed DDS is decoded here, the other formats through image_decoders.h.
 * Decoders take the file by reference so that they can free its bytes.
 */
#include "gfx/image_files.h"

#include <png.h>

#include <algorithm>
#include <memory>

#include "formats/bmp.h"
#include "formats/dds.h"
#include "gfx/image_decoders.h"

namespace {

constexpr std::int32_t kPixelsPerMetre = 2834;  // 72 dots per inch

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A function is needed even with nothing to flush: given null, libpng would use its default, which
// treats the io pointer as a FILE.
void flushNothing(png_structp) {}

}  // namespace

Bytes encodeBmpImage(const Image& image) {
  BmpHeader header = makeBmpHeader(image.width, image.height);
  std::size_t pixelBytes = image.rgba.size();
  // Rounds the length up to a multiple of 4: a 13 x 7 image has 54 + 364 = 418 bytes, so the file
  // gets 420.
  std::size_t length = (kBmpHeaderSize + pixelBytes + 3) / 4 * 4;
  header.fileSize = static_cast<std::uint32_t>(length);
  header.horizontalResolution = kPixelsPerMetre;
  header.verticalResolution = kPixelsPerMetre;
  Bytes file(length, 0);
  auto headerBytes = bmpHeaderBytes(header);
  std::copy(headerBytes.begin(), headerBytes.end(), file.begin());
  std::uint8_t* out = file.data() + kBmpHeaderSize;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const std::uint8_t* in = image.pixel(0, image.height - 1 - row);
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  return file;
}

Bytes encodePngImage(const Image& image, bool withAlpha) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Also true when png is null, which the destroy call accepts.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  const std::size_t channels = withAlpha ? 4 : 3;
  std::vector<std::uint8_t> row(std::size_t{image.width} * channels);
  // libpng errors jump back to here. row is allocated before this point, so the jump skips no
  // destructor, and what out holds by then is discarded.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, image.width, image.height, 8, withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixel(0, y);
    for (std::uint32_t x = 0; x < image.width; ++x) std::copy_n(in + x * 4, channels, row.data() + x * channels);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

constexpr std::uint8_t kDdsMagic[4] = {'D', 'D', 'S', ' '};

// The content of an uncompressed 32-bit DDS, or the problem that makes it no image file.
ImageFileProblem readUncompressedDds(std::span<const std::uint8_t> file, DdsHeader& header, DdsContent& content) {
  std::optional<DdsHeader> read = readDdsHeader(file);
  std::optional<DdsContent> found = read ? readDdsContent(file, *read) : std::nullopt;
  if (!found) return ImageFileProblem::kCutShort;
  // A readable DDS of another kind is no image file here, rather than a damaged one.
  if (found->kind != DdsContent::Kind::kRgba32) return ImageFileProblem::kNotAnImage;
  if (read->width == 0 || read->height == 0) return ImageFileProblem::kDamaged;
  header = *read;
  content = *found;
  return ImageFileProblem::kNone;
}

ImageFileProblem readDdsImageHeader(std::span<const std::uint8_t> file, ImageFileHeader& header) {
  DdsHeader dds;
  DdsContent content;
  if (ImageFileProblem problem = readUncompressedDds(file, dds, content); problem != ImageFileProblem::kNone) {
    return problem;
  }
  header = {ImageFileKind::kDds, dds.width, dds.height};
  return ImageFileProblem::kNone;
}

// Level 0 of an uncompressed DDS, rows top first, width x 4 bytes each.
ImageFileProblem decodeDds(Bytes& file, const ImageFileHeader& header, Image& image) {
  DdsHeader dds;
  DdsContent content;
  if (ImageFileProblem problem = readUncompressedDds(file, dds, content); problem != ImageFileProblem::kNone) {
    return problem;
  }
  const std::uint64_t bytes = std::uint64_t{header.width} * header.height * 4;
  // Checked before the image is allocated; the caller has held both sides to 16384, so bytes is at
  // most 2^30.
  if (bytes > file.size() - content.dataOffset) return ImageFileProblem::kCutShort;
  Image decoded = makeImage(header.width, header.height);
  const std::uint8_t* in = file.data() + content.dataOffset;
  for (std::size_t at = 0; at < decoded.rgba.size(); at += 4, in += 4) {
    decoded.rgba[at] = in[content.redByte];
    decoded.rgba[at + 1] = in[content.greenByte];
    decoded.rgba[at + 2] = in[content.blueByte];
    // A negative alphaByte means the pixels carry no alpha.
    decoded.rgba[at + 3] = content.alphaByte < 0 ? 255 : in[content.alphaByte];
  }
  // Swapping with an empty Bytes frees the memory at once. It must follow the loop, since in
  // points into file, and image is assigned last.
  Bytes().swap(file);
  image = std::move(decoded);
  return ImageFileProblem::kNone;
}

}  // namespace

ImageFileProblem readImageFileHeader(std::span<const std::uint8_t> file, ImageFileHeader& header) {
  if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return readBmpHeader(file, header);
  if (file.size() >= 4 && std::equal(kDdsMagic, kDdsMagic + 4, file.begin())) return readDdsImageHeader(file, header);
  if (hasPngSignature(file)) return readPngHeader(file, header);
  // TGA has no leading signature, so it is tried after the formats that have one.
  if (looksLikeTga(file)) return readTgaHeader(file, header);
  return ImageFileProblem::kNotAnImage;
}

ImageFileProblem decodeImageFile(Bytes&& file, std::uint32_t width, std::uint32_t height, Image& image) {
  ImageFileHeader header;
  if (ImageFileProblem problem = readImageFileHeader(file, header); problem != ImageFileProblem::kNone) {
    return problem;
  }
  // Size comes before the limit: 30000 x 30000 is kWrongSize when 13 x 7 is wanted, and kTooLarge
  // only when asked for as such.
  if (header.width != width || header.height != height) return ImageFileProblem::kWrongSize;
  if (header.width > kMaxImageSide || header.height > kMaxImageSide) return ImageFileProblem::kTooLarge;
  switch (header.kind) {
    case ImageFileKind::kBmp: return decodeBmp(file, header, image);
    case ImageFileKind::kPng: return decodePng(file, header, image);
    case ImageFileKind::kTga: return decodeTga(file, header, image);
    case ImageFileKind::kDds: return decodeDds(file, header, image);
  }
  return ImageFileProblem::kNotAnImage;
}

std::optional<Image> decodeImageFile(const Bytes& file) {
  ImageFileHeader header;
  if (readImageFileHeader(file, header) != ImageFileProblem::kNone) return std::nullopt;
  Image image;
  // The header's own size is passed, so kWrongSize cannot occur but the limit still holds. The
  // copy is needed because decoding consumes the file.
  if (decodeImageFile(Bytes(file), header.width, header.height, image) != ImageFileProblem::kNone) return std::nullopt;
  return image;
}
