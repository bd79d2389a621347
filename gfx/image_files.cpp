#include "gfx/image_files.h"

#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <memory>

#include "formats/bmp.h"

namespace {

constexpr std::int32_t kPixelsPerMetre = 2834;  // 72 dots per inch

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

}  // namespace

Bytes encodeBmpImage(const Image& image) {
  BmpHeader header = makeBmpHeader(image.width, image.height);
  std::size_t pixelBytes = image.rgba.size();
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

Bytes encodePngImage(const Image& image) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  std::vector<std::uint8_t> row(std::size_t{image.width} * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixel(0, y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      row[x * 3] = in[x * 4];
      row[x * 3 + 1] = in[x * 4 + 1];
      row[x * 3 + 2] = in[x * 4 + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// An uncompressed BMP (no compression, or bit fields) whose pixel rows do not all lie in the file.
bool isCutShortBmp(const Bytes& file) {
  std::optional<BmpFields> fields = readBmpFields(file);
  if (!fields || !fields->signature) return false;
  std::uint32_t compression = readU32(file, 30);
  if (compression != 0 && compression != 3) return false;
  std::uint64_t needed = bmpPixelArrayBytes(*fields);
  return fields->pixelDataOffset > file.size() || needed > file.size() - fields->pixelDataOffset;
}

}  // namespace

ImageDecode decodeImageFile(Bytes&& file, Image& image) {
  if (file.empty() || file.size() > INT32_MAX) return ImageDecode::kNotAnImage;
  if (isCutShortBmp(file)) return ImageDecode::kCutShort;
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4),
      stbi_image_free);
  // The file's bytes go before the image is copied out, so that two copies at most are held.
  Bytes().swap(file);
  if (!pixels || width <= 0 || height <= 0) return ImageDecode::kNotAnImage;
  image = makeImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::copy_n(pixels.get(), image.rgba.size(), image.rgba.begin());
  return ImageDecode::kDecoded;
}

std::optional<Image> decodeImageFile(const Bytes& file) {
  Image image;
  if (decodeImageFile(Bytes(file), image) != ImageDecode::kDecoded) return std::nullopt;
  return image;
}
