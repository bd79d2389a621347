#include "gfx/texture_service.h"

#include <algorithm>

#include "formats/dds.h"
#include "formats/texture_type.h"
#include "formats/whole_file.h"
#include "gfx/image_files.h"
#include "gfx/mipmap.h"
#include "gfx/s3tc.h"

namespace {

bool isS3tc(D3DFORMAT format) { return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5; }

}  // namespace

D3DFORMAT textureFormatOf(std::int32_t type) { return static_cast<D3DFORMAT>(fourCCOf(type)); }

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const std::string& file, UINT width, UINT height,
                                     UINT mipLevels, std::uint32_t /*usage*/, D3DFORMAT format, D3DPOOL /*pool*/,
                                     std::uint32_t /*filter*/, std::uint32_t /*mipFilter*/, std::uint32_t /*colorKey*/,
                                     D3DXIMAGE_INFO* srcInfo, void* /*palette*/, IDirect3DTexture9** texture) {
  if (!device || !texture || !isS3tc(format) || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  Bytes data;
  if (readWholeFile(file, data)) return D3DERR_NOTFOUND;
  UINT fullChain = fullMipChainLength(width, height);
  UINT levelCount = mipLevels == 0 || mipLevels == D3DX_DEFAULT ? fullChain : std::min(mipLevels, fullChain);

  D3DXIMAGE_INFO info;
  std::vector<TextureLevel> levels;
  if (std::optional<DdsHeader> header = readDdsHeader(data)) {
    info = {header->width, header->height, 1, std::max(1u, header->mipMapCount),
            static_cast<D3DFORMAT>(header->pixelFormat.fourCC), D3DXIFF_DDS};
    if (srcInfo) *srcInfo = info;
    if (header->width != width || header->height != height) return kErrWrongImageSize;
    if (header->pixelFormat.fourCC != static_cast<std::uint32_t>(format)) return kErrWrongFormat;
    std::optional<std::vector<DdsLevel>> found = readDdsLevels(data, *header, levelCount);
    if (!found) return kErrDataMissing;
    for (const DdsLevel& level : *found) {
      levels.push_back({level.width, level.height, Bytes(level.blocks.begin(), level.blocks.end())});
    }
  } else {
    const D3DXIMAGE_FILEFORMAT kind = data.size() >= 2 && data[0] == 'B' && data[1] == 'M' ? D3DXIFF_BMP : D3DXIFF_PNG;
    std::optional<Image> image = Image{};
    switch (decodeImageFile(std::move(data), *image)) {
      case ImageDecode::kDecoded: break;
      case ImageDecode::kNotAnImage: return D3DXERR_INVALIDDATA;
      case ImageDecode::kCutShort: return kErrImageCutShort;
    }
    info = {image->width, image->height, 1, 1, D3DFMT_A8R8G8B8, kind};
    if (srcInfo) *srcInfo = info;
    if (image->width != width || image->height != height) return kErrWrongImageSize;
    for (Image& level : buildMipChain(std::move(*image), levelCount)) {
      levels.push_back({level.width, level.height, encodeLevel(format, level)});
    }
  }
  *texture = new IDirect3DTexture9{format, std::move(levels)};
  return D3D_OK;
}

HRESULT D3DXSaveTextureToFileA(const std::string& file, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DTexture9* texture,
                               void* /*palette*/) {
  if (!texture || texture->levels.empty()) return D3DERR_INVALIDCALL;
  const TextureLevel& top = texture->levels.front();
  Bytes out;
  switch (fileFormat) {
    case D3DXIFF_BMP: out = encodeBmpImage(decodeLevel(texture->format, top.blocks, top.width, top.height)); break;
    case D3DXIFF_PNG:
      out = encodePngImage(decodeLevel(texture->format, top.blocks, top.width, top.height));
      if (out.empty()) return kErrCannotWrite;
      break;
    case D3DXIFF_DDS: {
      auto prefix = ddsPrefixBytes(makeMipChainDdsHeader(texture->format, top.width, top.height,
                                                         static_cast<std::uint32_t>(texture->levels.size())));
      out.assign(prefix.begin(), prefix.end());
      for (const TextureLevel& level : texture->levels) out.insert(out.end(), level.blocks.begin(), level.blocks.end());
      break;
    }
    default: return D3DERR_INVALIDCALL;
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
  }
  return "failed";
}
