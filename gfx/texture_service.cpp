/*
 * Turns DDS and image files into S3TC textures and writes textures back out as BMP, PNG or DDS. A
 * load first tries the bytes as a DDS whose compressed levels can be taken over unchanged;
 * otherwise they are decoded to an image, expanded into a mip chain and encoded. A save builds the
 * whole file in memory before the disk is touched. Nothing is kept between calls: the texture's
 * format and list of levels, largest first, are what loading hands to saving.
 */
#include "gfx/texture_service.h"

#include <algorithm>

#include "formats/dds.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"

namespace {

// Both ways of creating a texture pass through this test, so later code may assume one of these
// three formats. DXT2 and DXT4, the premultiplied variants, are refused.
bool isS3tc(D3DFORMAT format) { return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5; }

D3DXIMAGE_FILEFORMAT fileFormatOf(ImageFileKind kind) {
  switch (kind) {
    case ImageFileKind::kBmp: return D3DXIFF_BMP;
    case ImageFileKind::kPng: return D3DXIFF_PNG;
    case ImageFileKind::kTga: return D3DXIFF_TGA;
    case ImageFileKind::kDds: return D3DXIFF_DDS;
  }
  return D3DXIFF_BMP;
}

// One table serves both the header check and the decoder, so a problem gives the same result
// whichever of them finds it.
HRESULT imageResult(ImageFileProblem problem) {
  switch (problem) {
    case ImageFileProblem::kNone: return D3D_OK;
    case ImageFileProblem::kNotAnImage: return D3DXERR_INVALIDDATA;
    case ImageFileProblem::kCutShort: return kErrImageCutShort;
    case ImageFileProblem::kWrongSize: return kErrWrongImageSize;
    case ImageFileProblem::kTooLarge: return kErrImageTooLarge;
    case ImageFileProblem::kDamaged: return kErrImageDamaged;
    case ImageFileProblem::kBmpRle8: return kErrBmpRle8;
    case ImageFileProblem::kBmpRle4: return kErrBmpRle4;
    case ImageFileProblem::kBmpCompressed: return kErrBmpCompressed;
  }
  // A value outside the enumerators counts as a failure, so it can never pass for D3D_OK.
  return D3DXERR_INVALIDDATA;
}

// The levels of a DDS as they stand, or the failure for a DDS of another format, size or length.
// Nothing for a file that is no DDS, or a DDS of uncompressed pixels: those are images to compress.
std::optional<HRESULT> levelsOfCompressedDds(const Bytes& data, UINT width, UINT height, UINT levelCount,
                                             D3DFORMAT format, D3DXIMAGE_INFO* srcInfo,
                                             std::vector<TextureLevel>& levels) {
  std::optional<DdsHeader> header = readDdsHeader(data);
  if (!header) return std::nullopt;
  std::optional<DdsContent> content = readDdsContent(data, *header);
  // This leaves before srcInfo is written; the image path fills it in instead.
  if (content && content->kind == DdsContent::Kind::kRgba32) return std::nullopt;
  // D3DFORMAT values for the DXT formats are their FourCC codes, so the cast is enough. Anything
  // else becomes D3DFMT_UNKNOWN, which cannot equal the S3TC format asked for and so fails the
  // format test below.
  const D3DFORMAT held = content && content->kind == DdsContent::Kind::kS3tc ? static_cast<D3DFORMAT>(content->fourCC)
                                                                              : D3DFMT_UNKNOWN;
  // A header may give a mip count of 0 when it holds just the top level; that is reported as 1.
  D3DXIMAGE_INFO info{header->width, header->height, 1, std::max(1u, header->mipMapCount), held, D3DXIFF_DDS};
  if (srcInfo) *srcInfo = info;
  // Size is tested first, so a DDS that is both the wrong size and unreadable in content reports
  // the size.
  if (header->width != width || header->height != height) return kErrWrongImageSize;
  if (!content) return kErrDataMissing;
  if (held != format || !content->unsupportedLayout.empty()) return kErrWrongFormat;
  std::optional<std::vector<DdsLevel>> found =
      readDdsLevels(data, *header, content->fourCC, content->dataOffset, levelCount);
  if (!found) return kErrDataMissing;
  for (const DdsLevel& level : *found) {
    // The blocks are copied because the texture outlives the file's bytes.
    levels.push_back({level.width, level.height, Bytes(level.blocks.begin(), level.blocks.end())});
  }
  return D3D_OK;
}

// Expects a non-zero size and an S3TC format, which its caller has checked.
HRESULT loadTexture(IDirect3DDevice9* device, Bytes&& data, UINT width, UINT height, UINT mipLevels, D3DFORMAT format,
                    D3DXIMAGE_INFO* srcInfo, IDirect3DTexture9** texture) {
  const UINT fullChain = fullMipChainLength(width, height);
  // For 256x64 the full chain is 9 levels, 256 down to 1 on the longer side: a request for 4 gives
  // 4, one for 20 gives 9, and 0 or D3DX_DEFAULT gives 9.
  const UINT levelCount = mipLevels == 0 || mipLevels == D3DX_DEFAULT ? fullChain : std::min(mipLevels, fullChain);
  std::vector<TextureLevel> levels;
  // The condition tests whether there is a result at all, not whether it is a success: D3D_OK
  // enters the branch too. The bytes are only read here, so they are still whole for the move
  // below.
  if (std::optional<HRESULT> result = levelsOfCompressedDds(data, width, height, levelCount, format, srcInfo, levels)) {
    if (*result != D3D_OK) return *result;
    *texture = new IDirect3DTexture9{format, std::move(levels)};
    return D3D_OK;
  }
  Image image;
  if (HRESULT result = loadImageFromFileInMemory(std::move(data), width, height, image, srcInfo); result != D3D_OK) {
    return result;
  }
  return createTextureFromImage(device, std::move(image), levelCount, format, texture);
}

}  // namespace

D3DFORMAT textureFormatOf(std::int32_t type) { return static_cast<D3DFORMAT>(fourCCOf(type)); }

// The parameters without names have no effect on the result.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const std::string& file, UINT width, UINT height,
                                     UINT mipLevels, std::uint32_t /*usage*/, D3DFORMAT format, D3DPOOL /*pool*/,
                                     std::uint32_t /*filter*/, std::uint32_t /*mipFilter*/, std::uint32_t /*colorKey*/,
                                     D3DXIMAGE_INFO* srcInfo, void* /*palette*/, IDirect3DTexture9** texture) {
  if (!device || !texture || !isS3tc(format) || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  Bytes data;
  // A true return means the read failed.
  if (readWholeFile(file, data)) return D3DERR_NOTFOUND;
  return loadTexture(device, std::move(data), width, height, mipLevels, format, srcInfo, texture);
}

HRESULT loadImageFromFileInMemory(Bytes&& data, UINT width, UINT height, Image& image, D3DXIMAGE_INFO* srcInfo) {
  ImageFileHeader declared;
  // A header that cannot be accepted returns here, leaving srcInfo as it was.
  if (HRESULT result = imageResult(readImageFileHeader(data, declared)); result != D3D_OK) return result;
  // Format describes the decoded pixels, not how the file stored them, so a file of any depth
  // reports A8R8G8B8 and one level.
  D3DXIMAGE_INFO info{declared.width, declared.height, 1, 1, D3DFMT_A8R8G8B8, fileFormatOf(declared.kind)};
  if (srcInfo) *srcInfo = info;
  return imageResult(decodeImageFile(std::move(data), width, height, image));
}

HRESULT createTextureFromImage(IDirect3DDevice9* device, Image&& image, UINT mipLevels, D3DFORMAT format,
                               IDirect3DTexture9** texture) {
  // The checks are repeated because this can be called directly with an image that came from
  // elsewhere.
  if (!device || !texture || !isS3tc(format) || image.width == 0 || image.height == 0) return D3DERR_INVALIDCALL;
  const UINT fullChain = fullMipChainLength(image.width, image.height);
  const UINT levelCount = mipLevels == 0 || mipLevels == D3DX_DEFAULT ? fullChain : std::min(mipLevels, fullChain);
  const std::vector<Image> chain = buildMipChain(std::move(image), levelCount);
  std::vector<Bytes> encoded = encodeLevels(format, chain);
  std::vector<TextureLevel> levels;
  // Entry i of both lists is the same level. The pixel size has to be stored because the block
  // data does not reveal it: in DXT1, levels of 4x4, 2x2 and 1x1 all take one 8-byte block.
  for (std::size_t i = 0; i < chain.size(); ++i) levels.push_back({chain[i].width, chain[i].height, std::move(encoded[i])});
  *texture = new IDirect3DTexture9{format, std::move(levels)};
  return D3D_OK;
}

HRESULT D3DXSaveTextureToFileInMemory(Bytes& out, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DTexture9* texture,
                                      void* /*palette*/) {
  // Reading the front of an empty list would be undefined, so a texture without levels stops here.
  if (!texture || texture->levels.empty()) return D3DERR_INVALIDCALL;
  const TextureLevel& top = texture->levels.front();
  switch (fileFormat) {
    case D3DXIFF_BMP: out = encodeBmpImage(decodeLevel(texture->format, top.blocks, top.width, top.height)); break;
    case D3DXIFF_PNG:
      out = encodePngImage(decodeLevel(texture->format, top.blocks, top.width, top.height));
      // Empty output is how the PNG encoder's failure shows.
      if (out.empty()) return kErrCannotWrite;
      break;
    case D3DXIFF_DDS: {
      // The header's level count comes from the same list that is written after it, so the two
      // agree. Levels follow from largest to smallest with nothing between them, the order DDS
      // readers rely on.
      auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(texture->format, top.width, top.height,
                                                         static_cast<std::uint32_t>(texture->levels.size())));
      out.assign(prefix.begin(), prefix.end());
      for (const TextureLevel& level : texture->levels) out.insert(out.end(), level.blocks.begin(), level.blocks.end());
      break;
    }
    // TGA ends here as well: it can be loaded but not saved.
    default: return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT D3DXSaveTextureToFileA(const std::string& file, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DTexture9* texture,
                               void* palette) {
  Bytes out;
  // An encoding failure returns before the file is opened, so an existing file survives it.
  if (HRESULT result = D3DXSaveTextureToFileInMemory(out, fileFormat, texture, palette); result != D3D_OK) {
    return result;
  }
  return writeWholeFileSafely(file, out) ? kErrCannotWrite : D3D_OK;
}

std::string textureServiceErrorText(HRESULT result) {
  switch (result) {
    case D3D_OK: return "no error";
    case D3DERR_INVALIDCALL: return "no graphics device or no texture";
    case D3DERR_NOTFOUND: return "the file cannot be read";
    case D3DXERR_INVALIDDATA: return "not an image that can be read";
    case kErrWrongImageSize: return "not of the requested size";
    case kErrWrongFormat: return "a DDS of another format";
    case kErrDataMissing: return "a DDS shorter than its levels";
    case kErrCannotWrite: return "the file cannot be written";
    case kErrImageCutShort: return "an image file cut short";
    case kErrImageDamaged: return "an image file whose header or data its decoder refuses";
    case kErrImageTooLarge: return "an image larger than 16384 pixels a side";
    case kErrBmpRle8: return "a BMP compressed with RLE8, which is not read; save it uncompressed";
    case kErrBmpRle4: return "a BMP compressed with RLE4, which is not read; save it uncompressed";
    case kErrBmpCompressed: return "a BMP holding JPEG, PNG or otherwise compressed data, which is not read";
  }
  // Reached for any result not listed, such as one from another Direct3D call.
  return "failed";
}
