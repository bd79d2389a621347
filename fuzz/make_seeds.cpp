// Writes the seed corpora of the fuzz targets: small files of the kinds each target reads, made by
// the program's own writers and the test images. make_fuzz_seeds FOLDER writes FOLDER/<target>/.
#include <filesystem>
#include <iostream>
#include <string>

#include "formats/bmp.h"
#include "formats/dds.h"
#include "fuzz/fuzz_support.h"
#include "gfx/image_files.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"
#include "gfx/texture_service.h"
#include "tests/image_file_writers.h"
#include "tests/test_images.h"

namespace {

// A literal passed here goes through std::string, so its closing zero byte is not part of the
// seed.
Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A DDS of the type with its whole mip chain, as the conversion of an import writes one.
Bytes ddsFile(std::int32_t type, TestPattern pattern, std::uint32_t width, std::uint32_t height) {
  // The header and the chain are given the same count, so the file declares the levels that follow
  // it.
  const std::uint32_t levels = fullMipChainLength(width, height);
  auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(fourCCOf(type), width, height, levels));
  Bytes file(prefix.begin(), prefix.end());
  // Levels are appended without gaps. A 16x16 DXT1 file has 8 bytes for each 4x4 block: 128, 32,
  // 8, 8 and 8 bytes for sides 16 down to 1, which is 184 after the 128 bytes of headers, 312 in
  // all.
  for (const Image& level : buildMipChain(drawTestImage(pattern, width, height), levels)) {
    Bytes blocks = encodeLevel(textureFormatOf(type), level, 1);
    file.insert(file.end(), blocks.begin(), blocks.end());
  }
  return file;
}

// An uncompressed BMP of 24 or 32 bits a pixel, rows padded to 4 bytes, top first when topDown.
Bytes bmpFile(const Image& image, int bitsPerPixel, bool topDown) {
  const std::size_t pixelBytes = static_cast<std::size_t>(bitsPerPixel / 8);
  // Rounds up to a multiple of 4: 5 pixels of 3 bytes take 15 and become 16. The seeds' 24-bit
  // rows of 4 and 8 pixels take 12 and 24, which need no padding.
  const std::size_t rowBytes = (image.width * pixelBytes + 3) / 4 * 4;
  BmpHeader header = makeBmpHeader(image.width, image.height);
  // makeBmpHeader is not told the depth, so the fields that depend on it are set here. fileSize is
  // computed from imageSize and has to come after it.
  header.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
  header.imageSize = static_cast<std::uint32_t>(rowBytes * image.height);
  header.fileSize = static_cast<std::uint32_t>(kBmpHeaderSize + header.imageSize);
  // A negative height is how a BMP says that its first row is the top one; it must agree with the
  // row order in the loop below.
  if (topDown) header.height = -header.height;
  auto headerBytes = bmpHeaderBytes(header);
  Bytes file(headerBytes.begin(), headerBytes.end());
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Bottom first, an image 8 high starts with y = 8 - 1 - 0 = 7 and ends with y = 0.
    const std::uint32_t y = topDown ? row : image.height - 1 - row;
    Bytes line(rowBytes, 0);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      std::uint8_t* out = line.data() + x * pixelBytes;
      // The image holds red, green, blue, alpha, while a BMP stores blue first, so the first and
      // third bytes change places.
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      if (pixelBytes == 4) out[3] = p[3];
    }
    file.insert(file.end(), line.begin(), line.end());
  }
  return file;
}

// The same levels behind a DX10 header that names them by their DXGI format.
Bytes dx10DdsFile(std::int32_t type, std::uint32_t dxgiFormat, TestPattern pattern, std::uint32_t width,
                  std::uint32_t height) {
  Bytes legacy = ddsFile(type, pattern, width, height);
  // Byte 84 is the fourCC: 4 bytes of magic, 72 up to the pixel format, 8 into it. DX10 there
  // sends a reader to the second header for the format, so type and dxgiFormat must name the same
  // compression.
  writeU32(legacy, 84, kFourCCDx10);
  Bytes second(kDdsDx10HeaderSize, 0);
  writeU32(second, 0, dxgiFormat);
  writeU32(second, 4, kDx10Texture2d);
  writeU32(second, 12, 1);  // one texture, no array
  // Goes between the first header and the level data, which moves back unchanged by the second
  // header's size.
  legacy.insert(legacy.begin() + kDdsPrefixSize, second.begin(), second.end());
  return legacy;
}

Bytes firstBytes(Bytes file, std::size_t length) {
  // Cut to 200 bytes, the 16x16 DXT1 seed keeps its 128 bytes of headers and 72 of the 128 in its
  // first level. A length past the end would pad with zeros instead.
  file.resize(length);
  return file;
}

// target is the folder and name the file in it, so two seeds with the same pair would overwrite
// each other.
struct Seed {
  const char* target;
  const char* name;
  Bytes bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds FOLDER\n";
    return 2;
  }
  // 16x16 is the first level of the import target's DXT1 entries and 4x4 the slot of the raw
  // import's, so these images fit them; the 8x8 one fits neither.
  const Image photo16 = drawTestImage(TestPattern::kPhoto, 16, 16);
  const Image cutOut8 = drawTestImage(TestPattern::kCutOut, 8, 8);
  const Image gradient4 = drawTestImage(TestPattern::kGradient, 4, 4);
  const Seed seeds[] = {
      {"table_line", "levels", textBytes(kDxt1EntryLine)},
      {"table_line", "empty_middle_slot", textBytes("m.igb,DXT1,16,16,40,8,8,0,4,4,500.")},
      {"table_line", "prefixes_and_signs", textBytes("r.igb,argb,0x4,04,-32. trailing words")},
      {"table_line", "twelve_slots",
       textBytes(" x.igb,-DXT3,2048,2048,1,1024,1024,2,512,512,3,256,256,4,128,128,5,64,64,6,32,32,7,"
                 "16,16,8,8,8,9,4,4,10,2,2,11,1,1,4294967296.")},
      {"table_file", "comments_crlf",
       textBytes("# textures of the game\r\na.igb,DXT1,16,16,64.\r\n\r\nf.igb,DXT5,8,8,0.\r\nnot an entry\r\n")},
      {"table_file", "lf_last_line_open", textBytes("f.igb,DXT1,4,4,0.\nb.igb,RAGB,4,4,0.\nlast,line")},
      {"table_file", "cr_at_the_end", textBytes("a.igb,ARGB,2,2,0.\nf.igb,-DXT1,8,8,16.\r")},
      {"dds_check", "dxt1_16x16.dds", ddsFile(kTypeDxt1, TestPattern::kPhoto, 16, 16)},
      {"dds_check", "dxt5_8x8.dds", ddsFile(kTypeDxt5, TestPattern::kCutOut, 8, 8)},
      {"dds_check", "dxt3_8x8.dds", ddsFile(kTypeDxt3, TestPattern::kGradient, 8, 8)},
      {"dds_check", "dxt1_cut.dds", firstBytes(ddsFile(kTypeDxt1, TestPattern::kPhoto, 16, 16), 200)},
      {"dds_check", "dx10_bc3_8x8.dds", dx10DdsFile(kTypeDxt5, kDxgiBc3Unorm, TestPattern::kCutOut, 8, 8)},
      {"image_decode", "photo32.bmp", encodeBmpImage(photo16)},
      {"image_decode", "cutout24_top_first.bmp", bmpFile(cutOut8, 24, true)},
      {"image_decode", "cutout32.bmp", bmpFile(cutOut8, 32, false)},
      {"image_decode", "photo.png", encodePngImage(photo16)},
      {"image_decode", "cutout_palette.png", pngFileOf(cutOut8, {PngColour::kPalette, 8, true, false})},
      {"image_decode", "cutout_rle_top_left.tga", tgaFileOf(cutOut8, {32, false, true, true, false})},
      {"image_decode", "photo16_565.bmp", bmpFileOf(photo16, {16, false, true, 40, 0})},
      {"image_decode", "cutout_v5_header.bmp", bmpFileOf(cutOut8, {32, true, false, 124, 0xFF000000})},
      {"image_decode", "cutout_a8r8g8b8.dds", ddsFileOf(cutOut8, DdsPixels::kA8R8G8B8)},
      {"import", "dxt1_16x16.dds", ddsFile(kTypeDxt1, TestPattern::kPhoto, 16, 16)},
      {"import", "dxt5_16x16.dds", ddsFile(kTypeDxt5, TestPattern::kPhoto, 16, 16)},
      {"import", "photo16.bmp", encodeBmpImage(photo16)},
      {"import", "cutout8.bmp", bmpFile(cutOut8, 32, false)},
      {"import", "photo16.png", encodePngImage(photo16, true)},
      {"import", "photo16.tga", tgaFileOf(photo16, {24, false, false, false, false})},
      {"import", "photo16_a8r8g8b8.dds", ddsFileOf(photo16, DdsPixels::kA8R8G8B8)},
      {"import", "dx10_bc1_16x16.dds", dx10DdsFile(kTypeDxt1, kDxgiBc1Unorm, TestPattern::kPhoto, 16, 16)},
      {"raw_import", "gradient32.bmp", bmpFile(gradient4, 32, false)},
      {"raw_import", "gradient32_top_first.bmp", bmpFile(gradient4, 32, true)},
      {"raw_import", "gradient24.bmp", bmpFile(gradient4, 24, false)},
      {"raw_import", "gradient_bit_fields.bmp", bmpFileOf(gradient4, {32, false, false, 124, 0xFF000000})},
      {"raw_import", "gradient.png", encodePngImage(gradient4, true)},
      {"raw_import", "gradient_rle.tga", tgaFileOf(gradient4, {32, false, true, false, false})},
  };
  for (const Seed& seed : seeds) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / seed.target;
    std::filesystem::create_directories(folder);
    // The file is opened truncated, so a second run replaces its seeds. A failed write aborts
    // before the count below is printed.
    writeFuzzFile((folder / seed.name).string(), seed.bytes);
  }
  std::cout << "Wrote " << std::size(seeds) << " seeds under " << argv[1] << "\n";
  return 0;
}
