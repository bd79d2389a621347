// The image decoding of an import: readImageFileHeader, then decodeImageFile at the sizes the
// import asks for (those of fixed entries, and the declared size when it is small enough for an
// entry), each either a whole image of exactly that size or a refusal that leaves the image as it
// was; a declared size past the largest side is refused before it is allocated.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "gfx/image_files.h"

namespace {

// The largest image decoded at its own declared size: the decoders' paths for every size are
// reached, with no allocation that stops the fuzzer.
constexpr std::uint64_t kLargestDeclaredPixels = 512 * 512;

ImageFileProblem decodeAt(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height) {
  Image image = makeImage(1, 1);
  const Image before = image;
  const ImageFileProblem problem = decodeImageFile(Bytes(data, data + size), width, height, image);
  if (problem != ImageFileProblem::kNone) {
    fuzzCheck(image.width == before.width && image.height == before.height && image.rgba == before.rgba,
              "a refused image is left as it was");
    return problem;
  }
  fuzzCheck(image.width == width && image.height == height, "a decoded image has the size asked for");
  fuzzCheck(image.rgba.size() == std::size_t{width} * height * 4, "a decoded image holds every pixel");
  return problem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes file(data, data + size);
  ImageFileHeader header;
  const ImageFileProblem problem = readImageFileHeader(file, header);
  if (problem == ImageFileProblem::kNone) {
    fuzzCheck(header.width > 0 && header.height > 0, "a header declares a size");
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) {
      // Refused from the header alone, before anything of its size is allocated.
      fuzzCheck(decodeAt(data, size, header.width, header.height) == ImageFileProblem::kTooLarge,
                "an image larger than the largest side is refused as such");
    } else if (std::uint64_t{header.width} * header.height <= kLargestDeclaredPixels) {
      decodeAt(data, size, header.width, header.height);
    }
  }
  decodeAt(data, size, 16, 16);
  decodeAt(data, size, 4, 4);
  return 0;
}
