#include <squish.h>

#include "gfx/s3tc.h"

void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  int flags = squish::kColourClusterFit;
  flags |= format == D3DFMT_DXT3 ? squish::kDxt3 : format == D3DFMT_DXT5 ? squish::kDxt5 : squish::kDxt1;
  squish::CompressMasked(rgba, static_cast<int>(mask), block, flags);
}
