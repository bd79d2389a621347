#pragma once
// Image files of the texture service: BMP and PNG written from an image, and common image files
// (BMP of every usual kind, PNG, TGA, JPEG) decoded into one.

#include <optional>
#include <string>

#include "formats/bytes.h"
#include "gfx/image.h"

// A 32-bit BMP: 54-byte header, 2834 pixels per metre, rows bottom first, pixels B G R A, then
// zero bytes up to a length that is a multiple of 4, counted in the size field.
Bytes encodeBmpImage(const Image& image);

// An 8-bit RGB PNG without interlace or ancillary chunks; alpha is dropped. Empty on failure.
Bytes encodePngImage(const Image& image);

enum class ImageDecode { kDecoded, kNotAnImage, kCutShort };

// The image in a file's bytes. A 32-bit BMP whose alpha bytes are all 0 is taken as opaque. An
// uncompressed BMP whose pixels run past the file's end is refused (kCutShort) rather than filled.
// The file's bytes are released as soon as they are decoded.
ImageDecode decodeImageFile(Bytes&& file, Image& image);
std::optional<Image> decodeImageFile(const Bytes& file);
