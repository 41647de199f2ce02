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

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

}  // namespace orvex::wire
