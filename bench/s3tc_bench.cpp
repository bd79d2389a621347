// Encoder benchmark: the texture service's S3TC encoder (one thread and all cores) against
// libsquish's cluster fit and stb_dxt's high-quality mode, on the same images. Prints RGB and
// alpha PSNR and megapixels a second per format.
//
//   orveltax_bench [IMAGE...]         images to add to the drawn ones; when they hold more than
//                                     12 megapixels, an even spread of them that holds about 12
//   orveltax_bench --psnr DDS IMAGE   PSNR of a DDS file's first level against an image
#include <squish.h>
#include <stb_dxt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "formats/dds.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "tests/test_images.h"

namespace {

struct NamedImage {
  std::string name;
  Image image;
};

using Encoder = std::function<Bytes(D3DFORMAT, const Image&)>;

// Blocks of an image, one at a time, with the edge texels repeated where a block passes the
// image's edge (for encoders that take whole blocks only).
template <typename EncodeBlock>
Bytes encodeByBlocks(D3DFORMAT format, const Image& image, EncodeBlock encodeBlock) {
  std::uint32_t across = (image.width + 3) / 4, down = (image.height + 3) / 4;
  Bytes blocks(std::size_t{across} * down * blockBytesOf(format));
  std::uint8_t rgba[64];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      unsigned mask = 0;
      for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
          std::uint32_t px = std::min(bx * 4 + x, image.width - 1), py = std::min(by * 4 + y, image.height - 1);
          std::copy_n(image.pixel(px, py), 4, rgba + (y * 4 + x) * 4);
          if (bx * 4 + x < image.width && by * 4 + y < image.height) mask |= 1u << (y * 4 + x);
        }
      }
      encodeBlock(rgba, mask, blocks.data() + (std::size_t{by} * across + bx) * blockBytesOf(format));
    }
  }
  return blocks;
}

Bytes squishEncode(D3DFORMAT format, const Image& image) {
  int flags = squish::kColourClusterFit |
              (format == D3DFMT_DXT1 ? squish::kDxt1 : format == D3DFMT_DXT3 ? squish::kDxt3 : squish::kDxt5);
  return encodeByBlocks(format, image, [&](const std::uint8_t* rgba, unsigned mask, std::uint8_t* block) {
    squish::CompressMasked(rgba, static_cast<int>(mask), block, flags);
  });
}

// stb_dxt has no DXT3 and no 1-bit alpha: its DXT3 blocks take the 4-bit alphas beside its
// colour block.
Bytes stbEncode(D3DFORMAT format, const Image& image) {
  return encodeByBlocks(format, image, [&](const std::uint8_t* rgba, unsigned, std::uint8_t* block) {
    if (format == D3DFMT_DXT5) {
      stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
    } else if (format == D3DFMT_DXT1) {
      stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
    } else {
      for (int i = 0; i < 8; ++i) {
        block[i] = static_cast<std::uint8_t>(((rgba[8 * i + 3] + 8) / 17) | (((rgba[8 * i + 7] + 8) / 17) << 4));
      }
      stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
    }
  });
}

// PSNR over the texels that show: for DXT1 those with alpha of 128 or more.
double visiblePsnr(const Image& source, const Image& decoded, bool alpha, bool dxt1) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < source.rgba.size(); i += 4) {
    if (dxt1 && source.rgba[i + 3] < 128) continue;
    for (int ch = alpha ? 3 : 0; ch < (alpha ? 4 : 3); ++ch) {
      double d = double(source.rgba[i + ch]) - double(decoded.rgba[i + ch]);
      sum += d * d;
      ++count;
    }
  }
  if (count == 0) return 99;
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

struct Result {
  double rgbPsnr = 0, alphaPsnr = 0, megapixelsPerSecond = 0;
};

Result measure(const Encoder& encode, D3DFORMAT format, const std::vector<NamedImage>& images) {
  Result result;
  double seconds = 0, pixels = 0;
  for (const NamedImage& named : images) {
    auto start = std::chrono::steady_clock::now();
    Bytes blocks = encode(format, named.image);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pixels += double(named.image.width) * named.image.height;
    Image decoded = decodeLevel(format, blocks, named.image.width, named.image.height);
    result.rgbPsnr += visiblePsnr(named.image, decoded, false, format == D3DFMT_DXT1);
    result.alphaPsnr += visiblePsnr(named.image, decoded, true, false);
  }
  result.rgbPsnr /= images.size();
  result.alphaPsnr /= images.size();
  result.megapixelsPerSecond = pixels / seconds / 1e6;
  return result;
}

int psnrOfDds(const char* ddsPath, const char* imagePath) {
  Bytes dds, file;
  if (readWholeFile(ddsPath, dds) || readWholeFile(imagePath, file)) return 1;
  std::optional<DdsHeader> header = readDdsHeader(dds);
  std::optional<Image> image = decodeImageFile(file);
  if (!header || !image) return 1;
  D3DFORMAT format = static_cast<D3DFORMAT>(header->pixelFormat.fourCC);
  std::uint64_t size = s3tcLevelBytes(format, header->width, header->height);
  if (dds.size() < kDdsPrefixSize + size) return 1;
  Image decoded = decodeLevel(format, std::span(dds).subspan(kDdsPrefixSize, size), header->width, header->height);
  std::printf("%.2f\n", visiblePsnr(*image, decoded, false, false));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--psnr") return psnrOfDds(argv[2], argv[3]);
  std::vector<NamedImage> images;
  for (int i = 1; i < argc; ++i) {
    Bytes file;
    if (readWholeFile(argv[i], file)) continue;
    std::optional<Image> image = decodeImageFile(file);
    // Icons of a few texels say little about an encoder.
    if (image && image->width * image->height >= 64 * 64) images.push_back({argv[i], std::move(*image)});
  }
  const char* limit = std::getenv("ORVELTAX_BENCH_MEGAPIXELS");
  const double kFileMegapixels = limit ? std::atof(limit) : 12;
  double fileMegapixels = 0;
  for (const NamedImage& named : images) fileMegapixels += double(named.image.width) * named.image.height / 1e6;
  if (fileMegapixels > kFileMegapixels) {
    std::sort(images.begin(), images.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::vector<NamedImage> spread;
    double step = fileMegapixels / kFileMegapixels, next = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
      if (i >= next) {
        spread.push_back(std::move(images[i]));
        next += step;
      }
    }
    images = std::move(spread);
  }
  std::size_t files = images.size();
  images.push_back({"drawn cut-out 512x512", drawTestImage(TestPattern::kCutOut, 512, 512)});
  images.push_back({"drawn photo 509x381", drawTestImage(TestPattern::kPhoto, 509, 381)});
  images.push_back({"drawn photo 2048x2048", drawTestImage(TestPattern::kPhoto, 2048, 2048, 3)});
  double megapixels = 0;
  for (const NamedImage& named : images) megapixels += double(named.image.width) * named.image.height / 1e6;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%zu images (%zu files, 3 drawn), %.1f megapixels; %u cores\n\n", images.size(), files, megapixels, cores);

  struct Named {
    const char* name;
    Encoder encode;
  };
  const Named encoders[] = {
      {"orveltax, 1 thread", [](D3DFORMAT f, const Image& i) { return encodeLevel(f, i, 1); }},
      {"orveltax, all cores", [](D3DFORMAT f, const Image& i) { return encodeLevel(f, i, 0); }},
      {"libsquish cluster fit", squishEncode},
      {"stb_dxt high quality", stbEncode},
  };
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    std::printf("%s%s\n", fourCCText(format).c_str(), format == D3DFMT_DXT1 ? " (PSNR over texels with alpha >= 128)" : "");
    std::printf("  %-24s %9s %9s %9s   %s\n", "encoder", "RGB dB", "alpha dB", "MP/s", "vs libsquish: dB, speed");
    Result results[4];
    for (int e = 0; e < 4; ++e) results[e] = measure(encoders[e].encode, format, images);
    for (int e = 0; e < 4; ++e) {
      const Result& r = results[e];
      std::printf("  %-24s %9.3f %9.3f %9.2f   %+.3f, x%.2f\n", encoders[e].name, r.rgbPsnr,
                  format == D3DFMT_DXT1 ? 0.0 : r.alphaPsnr, r.megapixelsPerSecond, r.rgbPsnr - results[2].rgbPsnr,
                  r.megapixelsPerSecond / results[2].megapixelsPerSecond);
    }
    std::printf("  orveltax 1 thread against stb_dxt: %+.3f dB, x%.2f speed\n\n", results[0].rgbPsnr - results[3].rgbPsnr,
                results[0].megapixelsPerSecond / results[3].megapixelsPerSecond);
  }
  return 0;
}
