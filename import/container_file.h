#pragma once
// A container opened for update in place: it is never truncated and never lengthened.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "formats/failure.h"

struct ContainerFile {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path;
  std::unique_ptr<std::FILE, Closer> file;
  std::uint64_t length = 0;
};

// Opens the container for reading and writing without truncating it: "fname %s bad\n" when it
// cannot be opened (missing, read-only, a folder).
Failure openContainerForUpdate(const std::string& path, ContainerFile& container);

// Moves the file position to offset: false when it cannot be set.
bool seekTo(ContainerFile& container, std::uint64_t offset);

// Writes the bytes at the file position.
Failure writeHere(ContainerFile& container, std::span<const std::uint8_t> bytes);

// Writes the bytes at offset, which the caller has checked against the length.
Failure writeAt(ContainerFile& container, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Closes the container, reporting a failure to write what was buffered.
Failure closeContainer(ContainerFile& container);
