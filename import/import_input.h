#pragma once
// What an import's input file is, told by its file name's extension in any case: an image to
// convert or a DDS file to take as it is. "my1203.BMP" is an image, "x.bmp.dds" and
// "pics.bmp/tex.dds" are DDS files.

#include <string>

#include "formats/failure.h"

enum class ImportInput { kBmp, kPng, kTga, kDds };

// The input the path names, or the line that lists the extensions an import takes.
Failure importInputOf(const std::string& path, ImportInput& input);
