// The image decoding of an import: any bytes either decode into a whole image or are refused.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "gfx/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Image image;
  if (decodeImageFile(Bytes(data, data + size), image) != ImageDecode::kDecoded) return 0;
  fuzzCheck(image.width > 0 && image.height > 0, "a decoded image has pixels");
  fuzzCheck(image.rgba.size() == std::size_t{image.width} * image.height * 4, "a decoded image holds every pixel");
  return 0;
}
