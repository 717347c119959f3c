#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

// Little-endian fields of on-disk structures and of the blocks the system's
// disk services exchange: the one reader of the engine. Every read names the
// bytes it reads from. A field at an offset found at run time fails, leaving
// `out` untouched, when it does not lie wholly inside them: a damaged or
// hostile boot sector, MFT record or run list can make a scan judge a
// structure bad, never read past a buffer, and a field that is not there is
// never taken for a zero. A field at a fixed offset of a block of fixed size
// is checked when the program is compiled (Field, Store).
namespace le {

[[nodiscard]] inline bool Fits(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  return offset <= bytes.size() && width <= bytes.size() - offset;
}

// An unsigned field of `width` bytes (0 to 8; a width of 0 reads as 0).
[[nodiscard]] inline bool ReadUnsigned(std::span<const uint8_t> bytes, size_t offset, size_t width,
                                       uint64_t& out) {
  if (width > 8 || !Fits(bytes, offset, width)) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  out = value;
  return true;
}

[[nodiscard]] inline bool U8(std::span<const uint8_t> bytes, size_t offset, uint8_t& out) {
  if (!Fits(bytes, offset, 1)) return false;
  out = bytes[offset];
  return true;
}

[[nodiscard]] inline bool U16(std::span<const uint8_t> bytes, size_t offset, uint16_t& out) {
  uint64_t v;
  if (!ReadUnsigned(bytes, offset, 2, v)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

[[nodiscard]] inline bool U32(std::span<const uint8_t> bytes, size_t offset, uint32_t& out) {
  uint64_t v;
  if (!ReadUnsigned(bytes, offset, 4, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

[[nodiscard]] inline bool U64(std::span<const uint8_t> bytes, size_t offset, uint64_t& out) {
  return ReadUnsigned(bytes, offset, 8, out);
}

// The size of a block known when the program is compiled: an array, or a
// span of fixed extent (a span of dynamic extent gives std::dynamic_extent).
template <typename Block>
constexpr size_t FixedSize() {
  using B = std::remove_cvref_t<Block>;
  if constexpr (std::is_array_v<B>) {
    return std::extent_v<B>;
  } else {
    return B::extent;
  }
}

// A field at a fixed offset of a block of fixed size (a boot-sector copy, a
// register block, a disk I/O packet): whether it lies inside the block is
// checked when the program is compiled, so the read cannot fail and never
// stands in a zero for a field that is not there.
template <size_t Offset, size_t Width, typename Block>
constexpr uint64_t Field(const Block& block) {
  constexpr size_t size = FixedSize<Block>();
  static_assert(size != std::dynamic_extent, "a field at a fixed offset needs a block of fixed size");
  static_assert(Width <= 8 && Offset <= size && Width <= size - Offset, "the field lies outside the block");
  uint64_t value = 0;
  for (size_t i = 0; i < Width; ++i) value |= static_cast<uint64_t>(block[Offset + i]) << (8 * i);
  return value;
}
template <size_t Offset, typename Block>
constexpr uint8_t Field8(const Block& block) {
  return static_cast<uint8_t>(Field<Offset, 1>(block));
}
template <size_t Offset, typename Block>
constexpr uint16_t Field16(const Block& block) {
  return static_cast<uint16_t>(Field<Offset, 2>(block));
}
template <size_t Offset, typename Block>
constexpr uint32_t Field32(const Block& block) {
  return static_cast<uint32_t>(Field<Offset, 4>(block));
}
template <size_t Offset, typename Block>
constexpr uint64_t Field64(const Block& block) {
  return Field<Offset, 8>(block);
}

// Writes the low `Width` bytes of `value` as the field at `Offset`, checked
// as Field is.
template <size_t Offset, size_t Width, typename Block>
constexpr void Store(Block&& block, uint64_t value) {
  constexpr size_t size = FixedSize<Block>();
  static_assert(size != std::dynamic_extent, "a field at a fixed offset needs a block of fixed size");
  static_assert(Width <= 8 && Offset <= size && Width <= size - Offset, "the field lies outside the block");
  for (size_t i = 0; i < Width; ++i) block[Offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace le
