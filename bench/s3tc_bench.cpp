// Encoder benchmark: the texture service's S3TC encoder (one thread, all cores, and its baseline
// copy on one thread) against libsquish's cluster fit, stb_dxt's high-quality mode and, where its
// tool is given, rgbcx, on the same images, all decoded by libsquish. Prints RGB and alpha PSNR
// and megapixels a second per format.
//
//   orveltax_bench [--rgbcx BC7ENC] [IMAGE...]
//                                     images to add to the drawn ones; when they hold more than
//                                     12 megapixels, an even spread of them that holds about 12;
//                                     with --rgbcx, rgbcx at levels 10 and 18 through that tool
//   orveltax_bench --psnr DDS IMAGE   PSNR of a DDS file's first level against an image
#include <squish.h>
#include <stb_dxt.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formats/dds.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "gfx/s3tc_encoder.h"
#include "tests/test_images.h"

namespace {

struct NamedImage {
  std::string name;
  Image image;
};

// The blocks of an image and the seconds their encoding took.
struct Encoded {
  Bytes blocks;
  double seconds = 0;
};
using Encoder = std::function<Encoded(D3DFORMAT, const Image&)>;

// An encoder that runs in this process, timed around its call.
Encoder timed(std::function<Bytes(D3DFORMAT, const Image&)> encode) {
  return [encode](D3DFORMAT format, const Image& image) {
    auto start = std::chrono::steady_clock::now();
    Encoded encoded{encode(format, image)};
    encoded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return encoded;
  };
}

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

// The encoder's baseline copy, which machines without AVX2 run, block by block as encodeLevel
// gathers them.
Bytes baselineEncode(D3DFORMAT format, const Image& image) {
  const std::uint32_t across = (image.width + 3) / 4, down = (image.height + 3) / 4;
  Bytes blocks(std::size_t{across} * down * blockBytesOf(format));
  std::uint8_t rgba[64];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const unsigned mask = gatherBlock(image, bx, by, rgba);
      std::uint8_t* block = blocks.data() + (std::size_t{by} * across + bx) * blockBytesOf(format);
      s3tc_baseline::encodeBlock(format, rgba, mask, block);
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

// rgbcx (bc7enc's BC1 to BC5 encoder) through its bc7enc tool: the image goes to a PNG in dir,
// and the tool's whole run, reading the PNG and writing the DDS included, is timed. DXT1 is run
// with -b, so that no opaque texel becomes transparent black; rgbcx has no DXT3, whose blocks take
// its DXT5 colour blocks beside the 4-bit alphas.
Encoder rgbcxEncoder(std::string tool, int level, std::string dir) {
  return [tool, level, dir](D3DFORMAT format, const Image& image) {
    const std::string png = dir + "/in.png", dds = dir + "/out.dds";
    Encoded encoded;
    std::remove(dds.c_str());
    if (!stbi_write_png(png.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                        image.rgba.data(), static_cast<int>(image.width * 4))) {
      return encoded;
    }
    const std::string command = "'" + tool + "' -q -g " + (format == D3DFMT_DXT1 ? "-1 -b" : "-3") + " -L" +
                                std::to_string(level) + " '" + png + "' '" + dds + "' >/dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    encoded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Bytes file;
    const std::uint64_t size = s3tcLevelBytes(format, image.width, image.height);
    if (status != 0 || readWholeFile(dds, file) || file.size() < kDdsPrefixSize + size) {
      std::fprintf(stderr, "rgbcx failed on an image of %ux%u\n", image.width, image.height);
      encoded.blocks.assign(size, 0);
      return encoded;
    }
    encoded.blocks.assign(file.begin() + kDdsPrefixSize, file.begin() + kDdsPrefixSize + size);
    if (format == D3DFMT_DXT3) {
      // Its DXT5 colour blocks beside the alphas that DXT3 stores.
      Bytes alphas = stbEncode(D3DFMT_DXT3, image);
      for (std::size_t at = 0; at < size; at += 16) std::copy_n(alphas.begin() + at, 8, encoded.blocks.begin() + at);
    }
    return encoded;
  };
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

// Each image's PSNR, and the speed over all of them.
struct Result {
  std::vector<double> rgb, alpha;  // alpha only for images that are not opaque
  double seconds = 0, pixels = 0;
  double meanRgb() const { return mean(rgb); }
  double meanAlpha() const { return mean(alpha); }
  double megapixelsPerSecond() const { return pixels / seconds / 1e6; }
  static double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
  }
};

Result measure(const Encoder& encode, D3DFORMAT format, const std::vector<const NamedImage*>& images) {
  Result result;
  for (const NamedImage* named : images) {
    Encoded encoded = encode(format, named->image);
    result.seconds += encoded.seconds;
    result.pixels += double(named->image.width) * named->image.height;
    Image decoded = decodeLevel(format, encoded.blocks, named->image.width, named->image.height);
    result.rgb.push_back(visiblePsnr(named->image, decoded, false, format == D3DFMT_DXT1));
    if (!isOpaque(named->image)) result.alpha.push_back(visiblePsnr(named->image, decoded, true, false));
  }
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
  const char* rgbcx = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rgbcx" && i + 1 < argc) {
      rgbcx = argv[++i];
      continue;
    }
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
    std::string name;
    Encoder encode;
    bool outside = false;  // run as its own process, timed whole
  };
  constexpr std::size_t kSquish = 3, kStb = 4;  // rows of the table
  std::vector<Named> encoders = {
      {"orveltax, 1 thread", timed([](D3DFORMAT f, const Image& i) { return encodeLevel(f, i, 1); })},
      {"orveltax, all cores", timed([](D3DFORMAT f, const Image& i) { return encodeLevel(f, i, 0); })},
      {"orveltax baseline, 1 thread", timed(baselineEncode)},
      {"libsquish cluster fit", timed(squishEncode)},
      {"stb_dxt high quality", timed(stbEncode)},
  };
  std::string dir;
  if (rgbcx) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("orveltax-bench-" + std::to_string(std::random_device{}()));
    std::error_code failed;
    if (!std::filesystem::create_directory(path, failed)) return 1;
    dir = path.string();
    for (int level : {10, 18}) {
      encoders.push_back({"rgbcx level " + std::to_string(level) + " (*)", rgbcxEncoder(rgbcx, level, dir), true});
    }
  }
  std::vector<const NamedImage*> all, opaque, withAlpha;
  for (const NamedImage& named : images) {
    all.push_back(&named);
    (isOpaque(named.image) ? opaque : withAlpha).push_back(&named);
  }
  struct Table {
    D3DFORMAT format;
    const std::vector<const NamedImage*>* images;
    const char* what;
    bool outsideToo;
  };
  const std::string dxt1Opaque = std::to_string(opaque.size()) + " opaque images";
  const std::string dxt1Alpha = std::to_string(withAlpha.size()) + " images with alpha; rgbcx has no alpha threshold";
  const std::string every = "all images; alpha PSNR over the " + std::to_string(withAlpha.size()) + " with alpha";
  const Table tables[] = {{D3DFMT_DXT1, &opaque, dxt1Opaque.c_str(), true},
                          {D3DFMT_DXT1, &withAlpha, dxt1Alpha.c_str(), false},
                          {D3DFMT_DXT3, &all, every.c_str(), true},
                          {D3DFMT_DXT5, &all, every.c_str(), true}};
  std::vector<std::string> gaps;
  for (const Table& table : tables) {
    if (table.images->empty()) continue;
    const bool dxt1 = table.format == D3DFMT_DXT1;
    std::printf("%s, %s%s\n", fourCCText(table.format).c_str(), table.what, dxt1 ? " (PSNR over texels with alpha >= 128)" : "");
    std::printf("  %-26s %9s %9s %9s   %s\n", "encoder", "RGB dB", "alpha dB", "MP/s", "vs libsquish: dB, speed");
    std::vector<Result> results;
    for (const Named& e : encoders) {
      results.push_back(!e.outside || table.outsideToo ? measure(e.encode, table.format, *table.images) : Result{});
    }
    const Result& squish = results[kSquish];
    for (std::size_t e = 0; e < encoders.size(); ++e) {
      const Result& r = results[e];
      if (r.rgb.empty()) continue;
      std::printf("  %-26s %9.3f %9.3f %9.2f   %+.3f, x%.2f\n", encoders[e].name.c_str(), r.meanRgb(),
                  dxt1 ? 0.0 : r.meanAlpha(), r.megapixelsPerSecond(), r.meanRgb() - squish.meanRgb(),
                  r.megapixelsPerSecond() / squish.megapixelsPerSecond());
    }
    // Images where this encoder falls behind libsquish, and by how much at worst.
    int behind = 0;
    double worst = 0;
    for (std::size_t i = 0; i < results[0].rgb.size(); ++i) {
      const double d = results[0].rgb[i] - squish.rgb[i];
      behind += d < -0.1;
      worst = std::min(worst, d);
    }
    std::printf("  orveltax below libsquish by more than 0.1 dB on %d of %zu images (worst %+.3f dB)\n", behind,
                results[0].rgb.size(), worst);
    std::printf("  orveltax 1 thread against stb_dxt: %+.3f dB, x%.2f speed\n", results[0].meanRgb() - results[kStb].meanRgb(),
                results[0].megapixelsPerSecond() / results[kStb].megapixelsPerSecond());
    if (rgbcx && table.outsideToo) {
      const Result& best = results.back();
      char line[300];
      int length = std::snprintf(line, sizeof line, "  %s, %s: RGB %+.3f dB", fourCCText(table.format).c_str(),
                                 table.what, results[0].meanRgb() - best.meanRgb());
      if (!dxt1 && length > 0 && length < int(sizeof line)) {
        std::snprintf(line + length, sizeof line - length, ", alpha %+.3f dB", results[0].meanAlpha() - best.meanAlpha());
      }
      gaps.push_back(line);
    }
    std::printf("\n");
  }
  if (rgbcx) {
    std::printf("(*) rgbcx runs as bc7enc, one process an image, timed whole: reading the PNG and writing the DDS\n"
                "    count. Its DXT3 is its DXT5 colour beside 4-bit alphas.\n\n");
    std::printf("orveltax 1 thread against rgbcx level 18:\n");
    for (const std::string& gap : gaps) std::printf("%s\n", gap.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return 0;
}
