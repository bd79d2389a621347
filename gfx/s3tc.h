#pragma once
// S3TC (DXT1, DXT3, DXT5) levels: 4x4 blocks, rows of blocks top first, 8 bytes a block for DXT1
// and 16 for DXT3 and DXT5 (8 bytes of alpha, then the colour block).

#include <cstdint>
#include <span>
#include <vector>

#include "formats/bytes.h"
#include "gfx/image.h"
#include "platform/d3d9.h"

constexpr std::size_t blockBytesOf(D3DFORMAT format) { return format == D3DFMT_DXT1 ? 8 : 16; }

// Bytes of an S3TC level: ceil(w/4) x ceil(h/4) blocks.
std::uint64_t s3tcLevelBytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height);

// A 5:6:5 colour's 5-bit or 6-bit channel as 8 bits, its top bits repeated below: what every
// decoder makes of a block's endpoints.
constexpr int widen5(int v) { return (v << 3) | (v >> 2); }
constexpr int widen6(int v) { return (v << 2) | (v >> 4); }

// Decodes one block into 16 RGBA pixels, row by row.
void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]);

// Decodes count blocks that follow each other, each into its 16 RGBA pixels row by row, 64 bytes
// a block: decodeBlock over a run of blocks, its kind chosen once.
void decodeBlockRun(D3DFORMAT format, const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba);

// The alpha of one block's 16 pixels, row by row, as decodeBlock gives them, without the work of
// its colours (DXT3 and DXT5; DXT1's come from its colours).
void decodeBlockAlpha(D3DFORMAT format, const std::uint8_t* block, std::uint8_t alpha[16]);

// Decodes a whole level; blocks must hold s3tcLevelBytes.
Image decodeLevel(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height);
// The same into image, every pixel written: its buffer is kept when it is large enough, so that a
// loop over bands of a level allocates once.
void decodeLevelInto(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height,
                     Image& image);

// decodeBlock, decodeBlockRun and decodeLevelInto compiled once for each instruction set they may
// run on: the baseline of the machine's kind and, on x86-64, AVX2; every copy gives the same
// pixels, and the functions above run the one that the machine can.
namespace s3tc_decode_baseline {
void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]);
void decodeBlockRun(D3DFORMAT format, const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba);
void decodeLevelInto(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height,
                     Image& image);
}
namespace s3tc_decode_avx2 {
void decodeBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]);
void decodeBlockRun(D3DFORMAT format, const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba);
void decodeLevelInto(D3DFORMAT format, std::span<const std::uint8_t> blocks, std::uint32_t width, std::uint32_t height,
                     Image& image);
}

// Copies the 4x4 pixels of block (bx, by) of an image, row by row, and returns a mask with a bit
// for each pixel inside the image; the others are zeros.
unsigned gatherBlock(const Image& image, std::uint32_t bx, std::uint32_t by, std::uint8_t rgba[64]);

// Encodes one block from 16 RGBA pixels; pixels whose bit in mask is 0 lie outside the image and
// do not count. DXT1 makes pixels with alpha below 128 transparent.
void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block);

// Encodes a whole level on up to threads threads (0: all cores); the bytes do not depend on the
// number of threads.
Bytes encodeLevel(D3DFORMAT format, const Image& image, unsigned threads = 0);
// The same for the levels of a chain at once, so that no thread waits between levels.
std::vector<Bytes> encodeLevels(D3DFORMAT format, std::span<const Image> images, unsigned threads = 0);
