// Little-endian encoding of driver request blocks. Blocks are byte arrays of a size fixed at
// compile time; fields are read and written by offset, never by laying a struct over the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex::wire {

inline uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The width of a field that holds a NUL-terminated name.
inline constexpr size_t kNameWidth = 16;

// One field of a request block: its name (as a decoder shows it), its offset and its width in
// bytes: 1, 2 or 4 for a number, kNameWidth for a name.
// A field does not convert to its offset: get() and put() read and write its width, and code
// that addresses the bytes themselves (a name, a patch of a reply) says `.offset`.
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  bool isSigned = false;

  constexpr size_t end() const { return offset + width; }
  // The same bytes under another name (a code that gives the field another meaning).
  constexpr Field named(const char* other) const { return {other, offset, width, isSigned}; }
};

// The number in a field of 1, 2 or 4 bytes at `block` (a name field reads as 0).
inline uint32_t get(const uint8_t* block, const Field& f) {
  switch (f.width) {
    case 1:
      return block[f.offset];
    case 2:
      return get16(block + f.offset);
    case 4:
      return get32(block + f.offset);
    default:
      return 0;
  }
}

// Writes the low bytes of `v` into a field of 1, 2 or 4 bytes (a name field is left alone).
inline void put(uint8_t* block, const Field& f, uint32_t v) {
  switch (f.width) {
    case 1:
      block[f.offset] = static_cast<uint8_t>(v);
      return;
    case 2:
      put16(block + f.offset, static_cast<uint16_t>(v));
      return;
    case 4:
      put32(block + f.offset, v);
      return;
    default:
      return;
  }
}

// One request block of N bytes, all zero when made. Offset 0 holds the driver's status word.
template <size_t N>
struct Block {
  static constexpr size_t size = N;
  std::array<uint8_t, N> bytes{};

  uint8_t u8(size_t at) const { return bytes[at]; }
  uint16_t u16(size_t at) const { return get16(&bytes[at]); }
  uint32_t u32(size_t at) const { return get32(&bytes[at]); }
  int16_t status() const { return static_cast<int16_t>(u16(0)); }

  void set8(size_t at, uint8_t v) { bytes[at] = v; }
  void set16(size_t at, uint16_t v) { put16(&bytes[at], v); }
  void set32(size_t at, uint32_t v) { put32(&bytes[at], v); }

  uint32_t get(const Field& f) const { return wire::get(bytes.data(), f); }
  void set(const Field& f, uint32_t v) { wire::put(bytes.data(), f, v); }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

}  // namespace orvex::wire
