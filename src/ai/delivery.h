// The delivery rule: how samples leave the driver's acquisition buffer, into a caller's buffer
// or into the text writer. One block is the samples in acquisition order, held by the buffer in
// up to two contiguous parts (a wrapped buffer is read from the oldest sample on, then from its
// start). On the K780 cards the hardware stores each pair of 16-bit samples exchanged, and a
// delivery exchanges them back: destination position j receives block sample j + 1 when j is
// even and j - 1 when j is odd, counted from the start of the block through both parts. A
// position whose partner lies outside the block (the last one of an odd count) receives its
// own sample, so nothing is read outside the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::ai {

struct SampleBlock {
  const uint8_t* first = nullptr;  // block samples 0 .. firstCount - 1
  size_t firstCount = 0;
  const uint8_t* second = nullptr;  // block samples firstCount .. count() - 1
  size_t secondCount = 0;
  size_t width = 2;  // bytes per sample
  bool exchange = false;

  size_t count() const { return firstCount + secondCount; }
};

// A block of `count` samples from `start`.
inline SampleBlock plainBlock(const uint8_t* start, size_t count, size_t width, bool exchange) {
  return {start, count, nullptr, 0, width, exchange};
}

// Writes destination positions [from, to) of the block to `out` (which receives position
// `from` first). `to` must not exceed block.count().
void copyOut(const SampleBlock& block, size_t from, size_t to, uint8_t* out);

inline void deliver(const SampleBlock& block, void* destination) {
  copyOut(block, 0, block.count(), static_cast<uint8_t*>(destination));
}

}  // namespace orvex::ai
