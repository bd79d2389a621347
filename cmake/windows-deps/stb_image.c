// The implementation of Debian's stb_image, for the Windows build (on Linux it comes in libstb).
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
