#pragma once
// Stand-in for the D3DX 9 texture utilities the program uses: a texture loaded from a DDS or an
// image file (S3TC-encoded, with its mip chain), and saved as BMP, PNG or DDS.

#include <cstdint>
#include <span>
#include <string>

#include "formats/bytes.h"
#include "gfx/image.h"
#include "platform/d3d9.h"

enum D3DPOOL : std::uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };
enum D3DXIMAGE_FILEFORMAT : std::uint32_t { D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3, D3DXIFF_DDS = 4 };

constexpr std::uint32_t D3DX_DEFAULT = 0xFFFFFFFF;
constexpr std::uint32_t D3DX_FILTER_NONE = 1;

// Failures of the load and the save, beside D3DERR_INVALIDCALL (no device, no texture).
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);        // the file cannot be read
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);    // not a readable image
constexpr HRESULT kErrWrongImageSize = static_cast<HRESULT>(0x88760B60u);     // not the requested size
constexpr HRESULT kErrWrongFormat = static_cast<HRESULT>(0x88760B61u);        // a DDS of another format
constexpr HRESULT kErrDataMissing = static_cast<HRESULT>(0x88760B62u);        // a DDS shorter than its levels
constexpr HRESULT kErrCannotWrite = static_cast<HRESULT>(0x88760B63u);        // the save's file cannot be written
constexpr HRESULT kErrImageCutShort = static_cast<HRESULT>(0x88760B64u);      // an image shorter than its pixels
constexpr HRESULT kErrImageDamaged = static_cast<HRESULT>(0x88760B65u);       // an image its decoder refuses
constexpr HRESULT kErrImageTooLarge = static_cast<HRESULT>(0x88760B66u);      // an image past the largest size
constexpr HRESULT kErrBmpRle8 = static_cast<HRESULT>(0x88760B67u);            // BMP compressions not read
constexpr HRESULT kErrBmpRle4 = static_cast<HRESULT>(0x88760B68u);
constexpr HRESULT kErrBmpCompressed = static_cast<HRESULT>(0x88760B69u);

// The Direct3D format of a compressed texture type, whose codes are the FourCC codes themselves.
D3DFORMAT textureFormatOf(std::int32_t type);

struct D3DXIMAGE_INFO {
  UINT Width = 0;
  UINT Height = 0;
  UINT Depth = 1;
  UINT MipLevels = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  D3DXIMAGE_FILEFORMAT ImageFileFormat = D3DXIFF_BMP;
};

// Loads a texture of exactly width x height in an S3TC format. mipLevels 0 asks for the full chain
// down to 1x1. A DDS file of S3TC data (a legacy header, or a DX10 header of BC1, BC2 or BC3)
// gives its levels as they stand and must be of the requested format and size; an image (BMP,
// PNG, TGA, or an uncompressed 32-bit DDS) is never scaled: one of another size is refused from
// its header, before any pixel is decoded. On success the new texture is in *texture; on failure
// (a negative result) *texture stays as it was. srcInfo, when given, receives the file's size and
// kind even when the size is refused.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const std::string& file, UINT width, UINT height,
                                     UINT mipLevels, std::uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                                     std::uint32_t filter, std::uint32_t mipFilter, std::uint32_t colorKey,
                                     D3DXIMAGE_INFO* srcInfo, void* palette, IDirect3DTexture9** texture);

// The first step of the load above for an image: decodes the bytes of an image file (BMP, PNG,
// TGA or an uncompressed 32-bit DDS) of exactly width x height, with the same results and
// srcInfo; D3DXERR_INVALIDDATA for any other file, a compressed DDS too.
HRESULT loadImageFromFileInMemory(Bytes&& data, UINT width, UINT height, Image& image, D3DXIMAGE_INFO* srcInfo);

// The second: a texture of an S3TC format made from an image, with mipLevels levels of its mip
// chain (0: the full chain). Stands in for D3DXCreateTexture, D3DXLoadSurfaceFromMemory of its
// pixels and D3DXFilterTexture.
HRESULT createTextureFromImage(IDirect3DDevice9* device, Image&& image, UINT mipLevels, D3DFORMAT format,
                               IDirect3DTexture9** texture);

// Saves a texture: BMP and PNG hold its decoded level 0, DDS every level. Creates or replaces the
// file, which is either complete or untouched.
HRESULT D3DXSaveTextureToFileA(const std::string& file, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DTexture9* texture,
                               void* palette);

// The file that D3DXSaveTextureToFileA writes, in memory.
HRESULT D3DXSaveTextureToFileInMemory(Bytes& out, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DTexture9* texture,
                                      void* palette);

// What a failure of the load or the save means, in a few words.
std::string textureServiceErrorText(HRESULT result);
