#include "tests/image_file_writers.h"

#include <png.h>

#include <algorithm>
#include <map>

namespace {

void put(Bytes& file, std::size_t at, std::uint32_t value, int bytes) {
  if (file.size() < at + bytes) file.resize(at + bytes, 0);
  for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append(Bytes& file, std::uint32_t value, int bytes) { put(file, file.size(), value, bytes); }

using Colour = std::array<std::uint8_t, 4>;

Colour colourAt(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// The image's distinct colours in order of first use, and each pixel's index; nothing when
// there are more than limit.
bool makePalette(const Image& image, std::size_t limit, std::vector<Colour>& palette, std::vector<std::uint32_t>& indices) {
  std::map<Colour, std::uint32_t> seen;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      Colour c = colourAt(image, x, y);
      auto [it, added] = seen.emplace(c, static_cast<std::uint32_t>(palette.size()));
      if (added) palette.push_back(c);
      indices.push_back(it->second);
    }
  }
  return palette.size() <= limit;
}

std::uint32_t pack16(const Colour& c, bool rgb565) {
  if (rgb565) return (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3;
  return (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
}

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Everything libpng is given, made before it may jump out of writePng.
struct PngPlan {
  std::uint32_t width, height;
  int depth, colourType;
  bool interlaced, paletted, transparency;
  std::vector<png_color>& entries;
  std::vector<png_byte>& alphas;
  std::vector<png_bytep>& rows;
};

bool writePng(png_structp png, png_infop info, PngPlan& plan, Bytes& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, appendPngBytes, nullptr);
  png_set_IHDR(png, info, plan.width, plan.height, plan.depth, plan.colourType,
               plan.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (plan.paletted) png_set_PLTE(png, info, plan.entries.data(), static_cast<int>(plan.entries.size()));
  if (plan.paletted && plan.transparency) {
    png_set_tRNS(png, info, plan.alphas.data(), static_cast<int>(plan.alphas.size()), nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, plan.rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Bytes bmpFileOf(const Image& image, const BmpLayout& layout) {
  const int bits = layout.bitsPerPixel;
  const bool core = layout.infoHeaderSize == 12;
  std::vector<Colour> palette;
  std::vector<std::uint32_t> indices;
  if (bits <= 8 && !makePalette(image, std::size_t{1} << bits, palette, indices)) return {};
  const bool bitFields = (bits == 16 && layout.rgb565) || (layout.infoHeaderSize >= 108 && (bits == 16 || bits == 32));
  Bytes file;
  put(file, 0, 'B', 1);
  put(file, 1, 'M', 1);
  put(file, 14, layout.infoHeaderSize, 4);
  std::int64_t height = layout.topDown ? -std::int64_t{image.height} : image.height;
  if (core) {
    put(file, 18, image.width, 2);
    put(file, 20, image.height, 2);
    put(file, 22, 1, 2);
    put(file, 24, static_cast<std::uint32_t>(bits), 2);
  } else {
    put(file, 18, image.width, 4);
    put(file, 22, static_cast<std::uint32_t>(height), 4);
    put(file, 26, 1, 2);
    put(file, 28, static_cast<std::uint32_t>(bits), 2);
    put(file, 30, bitFields ? 3 : 0, 4);
    put(file, 14 + layout.infoHeaderSize - 1, 0, 1);  // the rest of the header
  }
  std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, layout.alphaMask};
  if (bits == 16) {
    masks[0] = layout.rgb565 ? 0xF800 : 0x7C00;
    masks[1] = layout.rgb565 ? 0x07E0 : 0x03E0;
    masks[2] = 0x1F;
  }
  if (bitFields && layout.infoHeaderSize == 40) {
    for (int i = 0; i < 3; ++i) append(file, masks[i], 4);
  } else if (bitFields) {
    for (int i = 0; i < 4; ++i) put(file, 54 + 4 * i, masks[i], 4);
  }
  if (bits <= 8) {
    // An OS/2 reader of this kind counts four entries fewer than there are: four spare ones.
    std::size_t entries = palette.size() + (core ? 4 : 0);
    palette.resize(entries, Colour{0, 0, 0, 255});
    for (const Colour& c : palette) {
      append(file, c[2], 1);
      append(file, c[1], 1);
      append(file, c[0], 1);
      if (!core) append(file, 0, 1);
    }
    if (!core) put(file, 46, static_cast<std::uint32_t>(palette.size()), 4);
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
  put(file, 10, offset, 4);
  const std::size_t rowBytes = (std::size_t{image.width} * bits + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::uint32_t y = layout.topDown ? row : image.height - 1 - row;
    Bytes line(rowBytes, 0);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      Colour c = colourAt(image, x, y);
      switch (bits) {
        case 1: case 4: case 8: {
          std::size_t bit = std::size_t{x} * bits;
          line[bit / 8] |= static_cast<std::uint8_t>(indices[std::size_t{y} * image.width + x] << (8 - bits - bit % 8));
          break;
        }
        case 16: put(line, x * 2, pack16(c, layout.rgb565) | (layout.alphaMask && c[3] ? 0x8000 : 0), 2); break;
        case 24: line[x * 3] = c[2]; line[x * 3 + 1] = c[1]; line[x * 3 + 2] = c[0]; break;
        case 32: put(line, x * 4, c[2] | c[1] << 8 | c[0] << 16 | std::uint32_t{c[3]} << 24, 4); break;
      }
    }
    file.insert(file.end(), line.begin(), line.end());
  }
  put(file, 2, static_cast<std::uint32_t>(file.size()), 4);
  if (!core) put(file, 34, static_cast<std::uint32_t>(file.size() - offset), 4);
  return file;
}

Bytes tgaFileOf(const Image& image, const TgaLayout& layout) {
  const int bits = layout.bitsPerPixel;
  std::vector<Colour> palette;
  std::vector<std::uint32_t> indices;
  if (layout.colourMapped && !makePalette(image, 256, palette, indices)) return {};
  const bool mapAlpha = layout.colourMapped && !isOpaque(image);
  const bool grey = bits == 8 && !layout.colourMapped;
  Bytes file(18, 0);
  file[0] = 3;  // an ID of three bytes, which the reader skips
  file[1] = layout.colourMapped ? 1 : 0;
  file[2] = static_cast<std::uint8_t>((layout.colourMapped ? 1 : grey ? 3 : 2) + (layout.runLength ? 8 : 0));
  if (layout.colourMapped) {
    put(file, 5, static_cast<std::uint32_t>(palette.size()), 2);
    file[7] = mapAlpha ? 32 : 24;
  }
  put(file, 12, image.width, 2);
  put(file, 14, image.height, 2);
  file[16] = static_cast<std::uint8_t>(bits);
  file[17] = static_cast<std::uint8_t>((bits == 32 || mapAlpha ? 8 : 0) | (layout.rightToLeft ? 0x10 : 0) |
                                       (layout.topLeft ? 0x20 : 0));
  file.insert(file.end(), {'i', 'd', '!'});
  for (const Colour& c : palette) {
    file.insert(file.end(), {c[2], c[1], c[0]});
    if (mapAlpha) file.push_back(c[3]);
  }
  // Every pixel in stored order, each as its bytes.
  std::vector<Bytes> pixels;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::uint32_t y = layout.topLeft ? row : image.height - 1 - row;
    for (std::uint32_t column = 0; column < image.width; ++column) {
      std::uint32_t x = layout.rightToLeft ? image.width - 1 - column : column;
      Colour c = colourAt(image, x, y);
      Bytes pixel;
      if (layout.colourMapped) {
        pixel = {static_cast<std::uint8_t>(indices[std::size_t{y} * image.width + x])};
      } else if (grey) {
        if (c[0] != c[1] || c[1] != c[2]) return {};
        pixel = {c[0]};
      } else if (bits == 16) {
        std::uint32_t v = pack16(c, false);
        pixel = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
      } else {
        pixel = {c[2], c[1], c[0]};
        if (bits == 32) pixel.push_back(c[3]);
      }
      pixels.push_back(pixel);
    }
  }
  if (!layout.runLength) {
    for (const Bytes& pixel : pixels) file.insert(file.end(), pixel.begin(), pixel.end());
    return file;
  }
  // Runs of two or more as repeat packets, the rest as raw packets; packets cross rows.
  for (std::size_t at = 0; at < pixels.size();) {
    std::size_t run = 1;
    while (at + run < pixels.size() && run < 128 && pixels[at + run] == pixels[at]) ++run;
    if (run >= 2) {
      file.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      file.insert(file.end(), pixels[at].begin(), pixels[at].end());
      at += run;
      continue;
    }
    std::size_t raw = 1;
    while (at + raw < pixels.size() && raw < 128 &&
           (at + raw + 1 >= pixels.size() || pixels[at + raw] != pixels[at + raw + 1])) {
      ++raw;
    }
    file.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) file.insert(file.end(), pixels[at + k].begin(), pixels[at + k].end());
    at += raw;
  }
  return file;
}

Bytes pngFileOf(const Image& image, const PngLayout& layout) {
  std::vector<Colour> palette;
  std::vector<std::uint32_t> indices;
  const bool paletted = layout.colour == PngColour::kPalette;
  if (paletted && !makePalette(image, std::size_t{1} << std::min(layout.bitDepth, 8), palette, indices)) return {};
  const bool grey = layout.colour == PngColour::kGrey || layout.colour == PngColour::kGreyAlpha;
  const int depth = layout.bitDepth;
  if (grey) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      std::uint8_t v = image.rgba[i];
      if (v != image.rgba[i + 1] || v != image.rgba[i + 2]) return {};
      if (depth < 8 && (v >> (8 - depth)) * (255 / ((1 << depth) - 1)) != v) return {};
    }
  }
  const int channels[] = {1, 2, 3, 4, 1};
  const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA,
                             PNG_COLOR_TYPE_PALETTE};
  const int kind = static_cast<int>(layout.colour);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Rows packed as the file holds them, made before libpng may jump.
  const std::size_t rowBytes = (std::size_t{image.width} * channels[kind] * depth + 7) / 8;
  std::vector<Bytes> rows(image.height, Bytes(rowBytes, 0));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      std::vector<std::uint32_t> samples;
      switch (layout.colour) {
        case PngColour::kGrey: samples = {p[0]}; break;
        case PngColour::kGreyAlpha: samples = {p[0], p[3]}; break;
        case PngColour::kRgb: samples = {p[0], p[1], p[2]}; break;
        case PngColour::kRgba: samples = {p[0], p[1], p[2], p[3]}; break;
        case PngColour::kPalette: samples = {indices[std::size_t{y} * image.width + x]}; break;
      }
      for (std::size_t s = 0; s < samples.size(); ++s) {
        std::size_t bit = (std::size_t{x} * samples.size() + s) * depth;
        std::uint32_t v = samples[s];
        if (depth == 16) {
          rows[y][bit / 8] = static_cast<std::uint8_t>(v);  // v * 257, big-endian: the byte twice
          rows[y][bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else if (depth == 8) {
          rows[y][bit / 8] = static_cast<std::uint8_t>(v);
        } else {
          if (!paletted) v >>= 8 - depth;
          rows[y][bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
        }
      }
    }
  }
  std::vector<png_color> entries;
  std::vector<png_byte> alphas;
  for (const Colour& c : palette) {
    entries.push_back({c[0], c[1], c[2]});
    alphas.push_back(c[3]);
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  PngPlan plan{image.width, image.height, depth, colourTypes[kind], layout.interlaced, paletted, layout.transparency,
               entries, alphas, pointers};
  bool written = writePng(png, info, plan, out);
  png_destroy_write_struct(&png, &info);
  return written ? out : Bytes{};
}

Bytes ddsFileOf(const Image& image, DdsPixels layout) {
  const bool abgr = layout == DdsPixels::kA8B8G8R8, alpha = layout != DdsPixels::kX8R8G8B8;
  Bytes file(128, 0);
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {0, 0x20534444}, {4, 124}, {8, 0x100F}, {12, image.height}, {16, image.width}, {20, image.width * 4},
      {76, 32}, {80, alpha ? 0x41u : 0x40u}, {88, 32}, {92, abgr ? 0xFFu : 0xFF0000u}, {96, 0xFF00},
      {100, abgr ? 0xFF0000u : 0xFFu}, {104, alpha ? 0xFF000000u : 0}, {108, 0x1000},
  };
  for (auto [at, value] : fields) put(file, at, value, 4);
  for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
    const std::uint8_t* p = image.rgba.data() + at;
    std::uint8_t a = alpha ? p[3] : 0x5A;
    if (abgr) {
      file.insert(file.end(), {p[0], p[1], p[2], a});
    } else {
      file.insert(file.end(), {p[2], p[1], p[0], a});
    }
  }
  return file;
}

Image paletteImage(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& colours) {
  Image image = makeImage(width, height);
  const std::size_t n = colours.size();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Bands and blocks, with the index of each pixel counting up along the rows, so that
      // every colour appears when there are at least as many pixels.
      std::size_t index = (std::size_t{y} * width + x) < n ? std::size_t{y} * width + x : (x / 3 + y / 2 * 5 + x * y) % n;
      const Colour& c = colours[index];
      std::copy(c.begin(), c.end(), image.pixel(x, y));
    }
  }
  return image;
}

std::vector<Colour> fiveBitColours(std::size_t count, unsigned seed, bool rgb565) {
  std::vector<Colour> colours;
  unsigned state = seed * 2654435761u + 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345;
    return (state >> 16) & 0x7FFF;
  };
  auto five = [](unsigned v) { return static_cast<std::uint8_t>((v & 31) << 3 | (v & 31) >> 2); };
  auto six = [](unsigned v) { return static_cast<std::uint8_t>((v & 63) << 2 | (v & 63) >> 4); };
  while (colours.size() < count) {
    Colour c = {five(next()), rgb565 ? six(next()) : five(next()), five(next()), 255};
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  return colours;
}
