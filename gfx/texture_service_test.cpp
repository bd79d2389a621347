/*
 * Loads and saves textures through the D3DX-style functions, using real files in a temporary
 * folder. A test builds a picture or raw file bytes, writes them out, loads them with the shared
 * load helper and checks the result code, the levels, their compressed blocks or the reported
 * image information. Expected bytes come from known header fields, or from loading the same
 * picture as a 32-bit BMP. The tests share one device object, and textures expected to load sit in
 * a wrapper that releases them even when an assertion ends the test early.
 */
#include "gfx/texture_service.h"

#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "formats/dds.h"
#include "gfx/image_files.h"
#include "gfx/s3tc.h"
#include "tests/image_file_writers.h"
#include "tests/test_images.h"
#include "tests/test_support.h"

namespace {

IDirect3DDevice9 aDevice;

// Passing 0 for levels asks for the full chain down to 1x1, and 1 for the top level alone. The
// device is a parameter only so that a failing case can pass null.
HRESULT load(const std::string& file, UINT width, UINT height, UINT levels, D3DFORMAT format,
             IDirect3DTexture9** texture, D3DXIMAGE_INFO* info = nullptr, IDirect3DDevice9* device = &aDevice) {
  return D3DXCreateTextureFromFileExA(device, file, width, height, levels, 0, format, D3DPOOL_SCRATCH, D3DX_FILTER_NONE,
                                      D3DX_DEFAULT, 0, info, nullptr, texture);
}

// A BMP of the image as image editors write it: 32-bit, bottom row first.
Bytes bmpOf(const Image& image) {
  Bytes pixels;
  // The condition compares before it decrements, so the body sees height - 1 down to 0. Testing
  // row >= 0 on this unsigned counter would never end the loop.
  for (std::uint32_t row = image.height; row-- > 0;) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, row);
      // Pixels are held as red, green, blue, alpha; a BMP stores blue first.
      pixels.insert(pixels.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return makeBmpFile(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 32, pixels);
}

// Owns one reference to a loaded texture. The pointer is open so that its address can be the
// output of load. Use a new object for each load, since a second result would overwrite the first
// unreleased, and do not copy it, since both copies would release the same reference.
struct Texture {
  IDirect3DTexture9* pointer = nullptr;
  ~Texture() {
    if (pointer) pointer->Release();
  }
};

}  // namespace

TEST(TextureService, LoadsAnImageWithItsFullChain) {
  TempDir dir;
  Image image = drawTestImage(TestPattern::kPhoto, 12, 4);
  writeFile(dir.file("a.bmp"), bmpOf(image));
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    Texture texture;
    ASSERT_EQ(load(dir.file("a.bmp"), 12, 4, 0, format, &texture.pointer), D3D_OK);
    ASSERT_NE(texture.pointer, nullptr);
    EXPECT_EQ(texture.pointer->format, format);
    // Both sides halve at each level, rounded down but never below 1, so the height stays at 1
    // while the width goes from 3 to 1.
    const std::pair<UINT, UINT> sizes[] = {{12, 4}, {6, 2}, {3, 1}, {1, 1}};
    // This has to stop the test on failure, because the loop below indexes four levels.
    ASSERT_EQ(texture.pointer->levels.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      const TextureLevel& level = texture.pointer->levels[k];
      EXPECT_EQ(level.width, sizes[k].first);
      EXPECT_EQ(level.height, sizes[k].second);
      // Sizes count whole 4x4 blocks: 12x4 is 3 blocks, which is 24 bytes in DXT1 and 48 in DXT3
      // or DXT5, and 3x1 still takes one full block.
      EXPECT_EQ(level.blocks.size(), s3tcLevelBytes(format, level.width, level.height));
    }
  }
}

// One picture in three BMP layouts must give identical compressed blocks. DXT5 stores alpha, so a
// layout whose alpha was read wrongly would show up too.
TEST(TextureService, ReadsEveryCommonBmp) {
  TempDir dir;
  Image image = drawTestImage(TestPattern::kGradient, 8, 8);
  Bytes rgb, topDown;
  for (std::uint32_t row = 8; row-- > 0;) {
    // Eight pixels of 3 bytes make 24 bytes, already a multiple of 4, so these rows need no
    // padding.
    for (std::uint32_t x = 0; x < 8; ++x) rgb.insert(rgb.end(), {image.pixel(x, row)[2], image.pixel(x, row)[1], image.pixel(x, row)[0]});
  }
  for (std::uint32_t row = 0; row < 8; ++row) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint8_t* p = image.pixel(x, row);
      topDown.insert(topDown.end(), {p[2], p[1], p[0], 0});  // alpha all 0: opaque
    }
  }
  writeFile(dir.file("rgb.bmp"), makeBmpFile(8, 8, 24, rgb));
  // A negative height marks a BMP whose top row comes first.
  writeFile(dir.file("top.bmp"), makeBmpFile(8, -8, 32, topDown));
  writeFile(dir.file("bottom.bmp"), bmpOf(image));
  Texture reference;
  ASSERT_EQ(load(dir.file("bottom.bmp"), 8, 8, 1, D3DFMT_DXT5, &reference.pointer), D3D_OK);
  for (const char* name : {"rgb.bmp", "top.bmp"}) {
    Texture texture;
    ASSERT_EQ(load(dir.file(name), 8, 8, 1, D3DFMT_DXT5, &texture.pointer), D3D_OK) << name;
    EXPECT_EQ(texture.pointer->levels[0].blocks, reference.pointer->levels[0].blocks) << name;
  }
}

TEST(TextureService, FailedLoadsLeaveTheSlotAsItWas) {
  TempDir dir;
  writeFile(dir.file("a.bmp"), bmpOf(drawTestImage(TestPattern::kPhoto, 16, 8)));
  writeFile(dir.file("junk.bmp"), Bytes(100, 'x'));
  auto prefix = ddsPrefixBytes(makeDdsHeader(5, 8, 8, 1));
  Bytes dxt5(prefix.begin(), prefix.end());
  // The prefix is 128 bytes, and an 8x8 DXT5 level is 4 blocks of 16 bytes, which gives the 64.
  // The file is therefore exactly long enough, and one byte less cuts its level short.
  dxt5.resize(128 + 64, 0x11);
  writeFile(dir.file("dxt5.dds"), dxt5);
  writeFile(dir.file("short.dds"), Bytes(dxt5.begin(), dxt5.end() - 1));
  // The last two fields are the size that the image information must report: the file's own size
  // once its header has been read, and 0 when the load fails before that.
  struct Case {
    const char* what;
    std::string file;
    UINT width, height;
    D3DFORMAT format;
    IDirect3DDevice9* device;
    HRESULT result;
    UINT infoWidth, infoHeight;
  };
  // Each case departs in one respect from a load that would work, so the result code can have only
  // one cause. The DDS of another size, for example, is asked for in its own format.
  const Case cases[] = {
      {"no device", dir.file("a.bmp"), 16, 8, D3DFMT_DXT1, nullptr, D3DERR_INVALIDCALL, 0, 0},
      {"missing file", dir.file("none.bmp"), 16, 8, D3DFMT_DXT1, &aDevice, D3DERR_NOTFOUND, 0, 0},
      {"not an image", dir.file("junk.bmp"), 16, 8, D3DFMT_DXT1, &aDevice, D3DXERR_INVALIDDATA, 0, 0},
      {"image of another size", dir.file("a.bmp"), 8, 8, D3DFMT_DXT1, &aDevice, kErrWrongImageSize, 16, 8},
      {"DDS of another format", dir.file("dxt5.dds"), 8, 8, D3DFMT_DXT1, &aDevice, kErrWrongFormat, 8, 8},
      {"DDS of another size", dir.file("dxt5.dds"), 8, 4, D3DFMT_DXT5, &aDevice, kErrWrongImageSize, 8, 8},
      {"DDS cut short", dir.file("short.dds"), 8, 8, D3DFMT_DXT5, &aDevice, kErrDataMissing, 8, 8},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    EXPECT_EQ(load(c.file, c.width, c.height, 1, c.format, &texture, &info, c.device), c.result) << c.what;
    EXPECT_EQ(texture, nullptr) << c.what;
    EXPECT_EQ(info.Width, c.infoWidth) << c.what;
    EXPECT_EQ(info.Height, c.infoHeight) << c.what;
  }
  // The file refused twice above loads when asked for with its own size and format, and its blocks
  // arrive unchanged.
  Texture good;
  ASSERT_EQ(load(dir.file("dxt5.dds"), 8, 8, 1, D3DFMT_DXT5, &good.pointer), D3D_OK);
  EXPECT_EQ(good.pointer->levels[0].blocks, Bytes(64, 0x11));
}

TEST(TextureService, SavesDdsBmpAndPngOfWhatWasLoaded) {
  TempDir dir;
  Image image = drawTestImage(TestPattern::kCutOut, 20, 12);
  writeFile(dir.file("a.bmp"), bmpOf(image));
  Texture texture;
  ASSERT_EQ(load(dir.file("a.bmp"), 20, 12, 0, D3DFMT_DXT3, &texture.pointer), D3D_OK);
  const IDirect3DTexture9& t = *texture.pointer;
  // DXT3 loses detail, so the saved BMP and PNG are compared with the decoded level and not with
  // the picture drawn at the start.
  Image level0 = decodeLevel(D3DFMT_DXT3, t.levels[0].blocks, 20, 12);

  ASSERT_EQ(D3DXSaveTextureToFileA(dir.file("a.dds"), D3DXIFF_DDS, texture.pointer, nullptr), D3D_OK);
  Bytes dds = readFile(dir.file("a.dds"));
  // All header bytes not listed below must be zero, including the pitch field at offset 20.
  Bytes expected(128, 0);
  // Pairs of offset and value. By the DDS layout, 12 and 16 hold the height and width, 28 the
  // number of levels and 84 the characters DXT3.
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {0, 0x20534444}, {4, 124}, {8, 0x21007}, {12, 12}, {16, 20}, {28, 5},
      {76, 32},        {80, 4},  {84, 0x33545844}, {108, 0x401008},
  };
  for (auto [offset, value] : fields) writeU32(expected, offset, value);
  for (const TextureLevel& level : t.levels) expected.insert(expected.end(), level.blocks.begin(), level.blocks.end());
  EXPECT_EQ(dds, expected);
  // In blocks, 20x12 is 5x3, 10x6 is 3x2 and 5x3 is 2x1; the last two levels take one each. That
  // is 25 blocks or 400 bytes, and 528 with the header.
  EXPECT_EQ(dds.size(), 128u + 16 * (15 + 6 + 2 + 1 + 1));  // 20x12, 10x6, 5x3, 2x1, 1x1
  Texture reloaded;
  ASSERT_EQ(load(dir.file("a.dds"), 20, 12, 0, D3DFMT_DXT3, &reloaded.pointer), D3D_OK);
  for (std::size_t k = 0; k < t.levels.size(); ++k) EXPECT_EQ(reloaded.pointer->levels[k].blocks, t.levels[k].blocks);

  ASSERT_EQ(D3DXSaveTextureToFileA(dir.file("b.bmp"), D3DXIFF_BMP, texture.pointer, nullptr), D3D_OK);
  Bytes bmp = readFile(dir.file("b.bmp"));
  // The pixel array of 960 bytes is followed by two more bytes, and the size field at offset 2
  // counts them as well.
  ASSERT_EQ(bmp.size(), 54u + 20 * 12 * 4 + 2);
  EXPECT_EQ(readU32(bmp, 2), bmp.size());
  EXPECT_EQ(readU32(bmp, 10), 54u);
  // Offsets 38 and 42 hold the resolution in pixels per metre; 2834 is about 72 per inch.
  EXPECT_EQ(readU32(bmp, 38), 2834u);
  EXPECT_EQ(readU32(bmp, 42), 2834u);
  EXPECT_EQ(readI32(bmp, 22), 12);
  EXPECT_EQ(readU16(bmp, 28), 32u);
  EXPECT_EQ(bmp[bmp.size() - 1], 0);
  Bytes plain = bmpOf(level0);
  // Only the pixel arrays are compared, so the two trailing bytes are dropped from the saved file.
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end() - 2), Bytes(plain.begin() + 54, plain.end()));

  ASSERT_EQ(D3DXSaveTextureToFileA(dir.file("c.png"), D3DXIFF_PNG, texture.pointer, nullptr), D3D_OK);
  Bytes png = readFile(dir.file("c.png"));
  std::vector<std::string> chunks;
  // Chunks begin after the 8-byte signature. Each has a big-endian length, a 4-byte type, the data
  // and a 4-byte checksum, so the step is 12 plus the length.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    chunks.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    at += 12 + length;
  }
  EXPECT_EQ(chunks.front(), "IHDR");
  for (const std::string& chunk : chunks) EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
  EXPECT_EQ(png[8 + 8 + 9], 2);   // colour type RGB
  EXPECT_EQ(png[8 + 8 + 12], 0);  // no interlace
  std::optional<Image> back = decodeImageFile(png);
  ASSERT_TRUE(back);
  // The PNG is saved without alpha and decodes as opaque, so the expected pixels get alpha 255
  // while their colours stay as decoded.
  Image opaque = level0;
  for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  EXPECT_EQ(back->rgba, opaque.rgba);

  EXPECT_LT(D3DXSaveTextureToFileA(dir.file("d.bmp"), D3DXIFF_BMP, nullptr, nullptr), 0);
  EXPECT_LT(D3DXSaveTextureToFileA(dir.file("no/d.bmp"), D3DXIFF_BMP, texture.pointer, nullptr), 0);
  // The save without a texture must fail before it creates its file.
  EXPECT_FALSE(fileExists(dir.file("d.bmp")));
}

TEST(TextureService, LoadsEveryImageFormatAndDx10Dds) {
  TempDir dir;
  Image image = paletteImage(16, 8, fiveBitColours(30, 2));
  writeFile(dir.file("a.bmp"), bmpFileOf(image, {}));
  writeFile(dir.file("a.png"), pngFileOf(image, {}));
  writeFile(dir.file("a.tga"), tgaFileOf(image, {}));
  writeFile(dir.file("a.dds"), ddsFileOf(image, DdsPixels::kX8R8G8B8));
  Texture reference;
  ASSERT_EQ(load(dir.file("a.bmp"), 16, 8, 0, D3DFMT_DXT1, &reference.pointer), D3D_OK);
  const std::pair<const char*, D3DXIMAGE_FILEFORMAT> files[] = {
      {"a.png", D3DXIFF_PNG}, {"a.tga", D3DXIFF_TGA}, {"a.dds", D3DXIFF_DDS}};
  for (auto [name, kind] : files) {
    Texture texture;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(load(dir.file(name), 16, 8, 0, D3DFMT_DXT1, &texture.pointer, &info), D3D_OK) << name;
    EXPECT_EQ(info.ImageFileFormat, kind) << name;
    // The format describes the pixels in the file, not the DXT1 that was asked for.
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8) << name;
    ASSERT_EQ(texture.pointer->levels.size(), reference.pointer->levels.size()) << name;
    for (std::size_t k = 0; k < texture.pointer->levels.size(); ++k) {
      EXPECT_EQ(texture.pointer->levels[k].blocks, reference.pointer->levels[k].blocks) << name << " " << k;
    }
  }
  // A DX10 header of BC3 gives the blocks that follow it, as DXT5.
  auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(kFourCCDx10, 8, 8, 1));
  Bytes dx10(prefix.begin(), prefix.end());
  // The DX10 extension adds 20 bytes to the 128-byte prefix, so the blocks begin at 148.
  dx10.resize(148 + 64, 0x44);
  // The extension's fields in order: format 77 is BC3, dimension 3 is a 2D texture, and the array
  // size is 1.
  for (auto [at, value] : {std::pair{128, 77u}, {132, 3u}, {136, 0u}, {140, 1u}, {144, 0u}}) writeU32(dx10, at, value);
  writeFile(dir.file("bc3.dds"), dx10);
  Texture bc3;
  D3DXIMAGE_INFO info;
  ASSERT_EQ(load(dir.file("bc3.dds"), 8, 8, 1, D3DFMT_DXT5, &bc3.pointer, &info), D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_DXT5);
  EXPECT_EQ(bc3.pointer->levels[0].blocks, Bytes(64, 0x44));
}

TEST(TextureService, RefusalsNameWhatTheFileIs) {
  TempDir dir;
  Image image = paletteImage(16, 8, fiveBitColours(30, 2));
  // The three BMPs start as the same 8-bit file and differ only in the compression field at offset
  // 30. Their pixels are not really compressed, so the refusal has to come from the header.
  Bytes rle8 = bmpFileOf(image, {.bitsPerPixel = 8}), rle4 = bmpFileOf(image, {.bitsPerPixel = 8}), jpeg = rle8;
  writeU32(rle8, 30, 1);
  writeU32(rle4, 30, 2);
  writeU32(jpeg, 30, 4);
  auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(kFourCCDx10, 16, 8, 1));
  Bytes bc7(prefix.begin(), prefix.end());
  // A 16x8 level is 8 blocks of 16 bytes, so the file is complete and only its format, 98 for BC7,
  // stands against it.
  bc7.resize(148 + 128, 0);
  for (auto [at, value] : {std::pair{128, 98u}, {132, 3u}, {140, 1u}}) writeU32(bc7, at, value);
  Bytes array = bc7;
  // Format 71 is BC1, which matches the DXT1 asked for. That leaves the array size of 2 as the
  // reason to refuse.
  writeU32(array, 128, 71);
  writeU32(array, 140, 2);
  Bytes bigPng = pngFileOf(makeImage(16, 8), {});
  // The DDS cut at 140 bytes ends inside its 20-byte extension. The PNG loses 20 bytes, more than
  // the 12 of its closing IEND chunk, so the chunk before that is damaged too.
  const std::pair<std::string, Bytes> files[] = {
      {"rle8.bmp", rle8}, {"rle4.bmp", rle4}, {"jpeg.bmp", jpeg}, {"bc7.dds", bc7},
      {"cut.dds", Bytes(bc7.begin(), bc7.begin() + 140)}, {"array.dds", array},
      {"short.png", Bytes(bigPng.begin(), bigPng.end() - 20)}};
  for (const auto& [name, bytes] : files) writeFile(dir.file(name), bytes);
  struct Case {
    const char* file;
    D3DFORMAT format;
    HRESULT result;
    const char* text;
  };
  const Case cases[] = {
      {"rle8.bmp", D3DFMT_DXT1, kErrBmpRle8, "a BMP compressed with RLE8, which is not read; save it uncompressed"},
      {"rle4.bmp", D3DFMT_DXT1, kErrBmpRle4, "a BMP compressed with RLE4, which is not read; save it uncompressed"},
      {"jpeg.bmp", D3DFMT_DXT1, kErrBmpCompressed,
       "a BMP holding JPEG, PNG or otherwise compressed data, which is not read"},
      {"bc7.dds", D3DFMT_DXT1, kErrWrongFormat, "a DDS of another format"},
      {"array.dds", D3DFMT_DXT1, kErrWrongFormat, "a DDS of another format"},
      {"cut.dds", D3DFMT_DXT1, kErrDataMissing, "a DDS shorter than its levels"},
      {"short.png", D3DFMT_DXT5, kErrImageCutShort, "an image file cut short"},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    EXPECT_EQ(load(dir.file(c.file), 16, 8, 1, c.format, &texture, &info), c.result) << c.file;
    EXPECT_EQ(texture, nullptr) << c.file;
    EXPECT_EQ(textureServiceErrorText(c.result), c.text) << c.file;
    EXPECT_EQ(info.Width, 16u) << c.file;  // the header was read
  }
}
