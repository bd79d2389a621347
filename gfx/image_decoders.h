#pragma once
// The decoders behind decodeImageFile, one for each format, for image_files.cpp only. Each reads
// the header of a file that begins as its format does; each decode is given a file whose header it
// has read and whose size the caller has compared with the one wanted and with kMaxImageSide.

#include <cstdint>
#include <span>

#include "formats/bytes.h"
#include "gfx/image.h"
#include "gfx/image_files.h"

bool hasPngSignature(std::span<const std::uint8_t> file);
bool looksLikeTga(std::span<const std::uint8_t> file);

ImageFileProblem readBmpHeader(std::span<const std::uint8_t> file, ImageFileHeader& header);
ImageFileProblem readPngHeader(std::span<const std::uint8_t> file, ImageFileHeader& header);
ImageFileProblem readTgaHeader(std::span<const std::uint8_t> file, ImageFileHeader& header);

ImageFileProblem decodeBmp(Bytes& file, const ImageFileHeader& header, Image& image);
ImageFileProblem decodePng(Bytes& file, const ImageFileHeader& header, Image& image);
ImageFileProblem decodeTga(Bytes& file, const ImageFileHeader& header, Image& image);

// stb_image's BMP or TGA decoder (whichever format the file is), into an image of the header's
// size; false when it refuses the file. The file's bytes are released before the image is filled.
bool decodeWithStb(Bytes& file, const ImageFileHeader& header, Image& image);
