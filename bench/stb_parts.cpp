// The parts of stb the benchmark compares with and writes its images by, built here: the program
// links no stb library, and its own stb_image holds the BMP and TGA decoders only.
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
