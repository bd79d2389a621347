#pragma once
// Little-endian fields of file headers, read and written one byte at a time. Decoders of outside
// bytes use the checked readers, which give nothing where the field would run past the data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Unchecked: for buffers whose length the caller has made sure of.
inline std::uint16_t readU16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

inline std::int32_t readI32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::int32_t>(readU32(data, at));
}

// Checked: nothing when the field does not lie wholly inside data.
inline std::optional<std::uint16_t> readU16At(std::span<const std::uint8_t> data, std::size_t at) {
  if (at > data.size() || data.size() - at < 2) return std::nullopt;
  return readU16(data, at);
}

inline std::optional<std::uint32_t> readU32At(std::span<const std::uint8_t> data, std::size_t at) {
  if (at > data.size() || data.size() - at < 4) return std::nullopt;
  return readU32(data, at);
}

inline std::optional<std::int32_t> readI32At(std::span<const std::uint8_t> data, std::size_t at) {
  if (std::optional<std::uint32_t> value = readU32At(data, at)) return static_cast<std::int32_t>(*value);
  return std::nullopt;
}

inline void writeU16(std::span<std::uint8_t> data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
