#pragma once
// Names derived from paths. Both "/" and "\" separate folders, so that paths from either
// platform name the same files.

#include <string>

// Index of the first character of the file name: just after the last separator, or 0.
std::size_t fileNameStart(const std::string& path);

// The file name of a path, without its folders.
std::string fileNameOf(const std::string& path);

// The path with the file name's last "." and what follows replaced by extension; the extension
// is appended when the file name has no ".". "my.dir/tex" gives "my.dir/tex.bmp".
std::string replaceLastExtension(const std::string& path, const std::string& extension);

// The path cut before the first "." of its file name, or the whole path when the name has none.
// "my.dir/1203.igb" gives "my.dir/1203".
std::string cutAtFirstDot(const std::string& path);
