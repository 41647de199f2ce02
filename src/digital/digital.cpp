#include "digital/digital.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/card_types.h"
#include "core/guard.h"

namespace orvex::digital {

namespace {
constexpr std::array<uint16_t, 6> kWidthCodeBits{0, 4, 8, 16, 24, 32};

// The caller's data into a bounce block (page-aligned). What the driver reads from it, this
// process does not read again: a large block bypasses the cache on the way in, which saves the
// reads of the lines it overwrites and leaves the cache to the caller.
constexpr size_t kStreamingBytes = size_t{1} << 20;

void copyIntoBounce(void* block, const void* memory, size_t bytes) {
#if defined(__SSE2__)
  if (bytes >= kStreamingBytes && (reinterpret_cast<uintptr_t>(block) & 15) == 0) {
    auto* d = static_cast<__m128i*>(block);
    const auto* s = static_cast<const __m128i*>(memory);
    const size_t steps = bytes / 64;
    for (size_t k = 0; k < steps; ++k, d += 4, s += 4) {
      const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                    e = _mm_loadu_si128(s + 3);
      _mm_stream_si128(d, a);
      _mm_stream_si128(d + 1, b);
      _mm_stream_si128(d + 2, c);
      _mm_stream_si128(d + 3, e);
    }
    _mm_sfence();  // the streamed lines are in memory before the driver is told of them
    std::memcpy(d, s, bytes % 64);
    return;
  }
#endif
  if (bytes > 0) std::memcpy(block, memory, bytes);
}
}  // namespace

uint16_t widthCodeBits(uint8_t widthCode) {
  return widthCode < kWidthCodeBits.size() ? kWidthCodeBits[widthCode] : 0;
}

std::optional<uint8_t> widthCodeOf(uint16_t portWidth) {
  switch (portWidth) {
    // Width 0 is accepted, but its samples then count as 0 bytes in sampleWidth and transferBytes.
    case 0:
      return 0;
    case 8:
      return 2;
    case 16:
      return 3;
    case 32:
      return 5;
    default:
      return std::nullopt;
  }
}

ConfigBlock h510Config(uint16_t settingWord, uint16_t options) {
  ConfigBlock block;
  block.set(config::settingWord, settingWord);
  block.set(config::control, static_cast<uint16_t>(options & ~config::longDivisor));
  return block;
}

uint16_t h560Control(uint8_t widthCode, uint16_t selector, uint16_t optionA, uint16_t optionB) {
  // Excess bits are dropped, not refused: selector 5 goes out as 1, optionA 2 as 0.
  return static_cast<uint16_t>(widthCode | ((selector & 3u) << config::selectorShift) |
                               ((optionA & 1u) << config::optionAShift) |
                               ((optionB & 1u) << config::optionBShift));
}

std::optional<ConfigBlock> h560Config(uint16_t portWidth, uint16_t settingWord, uint16_t selector,
                                      uint16_t optionA, uint16_t optionB) {
  const std::optional<uint8_t> widthCode = widthCodeOf(portWidth);
  if (!widthCode) {
    return std::nullopt;
  }
  ConfigBlock block;
  block.set(config::settingWord, settingWord);
  block.set(config::control, h560Control(*widthCode, selector, optionA, optionB));
  return block;
}

uint16_t storedWidthBits(const CardSlot& slot, const Side& side) {
  return widthCodeBits(static_cast<uint8_t>((slot.*side.op).configCopy.get(config::widthCode)));
}

uint32_t sampleWidth(const CardSlot& slot, const Side& side) {
  if (isH560(slot.cardType)) {
    return storedWidthBits(slot, side) / 8u;
  }
  return sampleBytes(slot.info.*side.caps);
}

uint64_t transferBytes(const CardSlot& slot, const Side& side, uint32_t count) {
  if (isH560(slot.cardType)) {
    // Multiplies before dividing, in 64 bits: 1000 samples at 16 bits make 2000 bytes.
    return uint64_t{count} * storedWidthBits(slot, side) / 8u;
  }
  return uint64_t{count} * sampleBytes(slot.info.*side.caps);
}

StatusCode checkStart(CardHandle card, const Side& side, uint16_t port, uint32_t count) {
  // Must come first, because slotOf(card) below is evaluated before checkRequest can look at the
  // handle.
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  const uint16_t channels[] = {port};
  return checkRequest(side.caps, card, channels, transferBytes(slotOf(card), side, count), true);
}

StatusCode sendWithLongDivisor(const CardSlot& slot, const Side& side, uint32_t divisor) {
  ConfigBlock block = (slot.*side.op).configCopy;
  // The bit is decided afresh for each start: divisor 65535 leaves it clear, 65536 sets it.
  uint32_t control = block.get(config::control) & ~uint32_t{config::longDivisor};
  if (divisor > 0xFFFF) {
    control |= config::longDivisor;
  }
  block.set(config::control, control);
  return send(slot, side.configCode, block);
}

StatusCode sendWithBufferAddress(const CardSlot& slot, const Side& side, uint32_t address) {
  ConfigBlock block = (slot.*side.op).configCopy;
  block.set(config::bufferAddress, address);
  return send(slot, side.configCode, block);
}

StatusCode sendBufferAddress(CardSlot& slot, const Side& side, const void* memory, size_t bytes) {
  const uint32_t address = platform::toAddress32(memory, bytes);
  if (address != 0 || memory == nullptr) {
    return sendWithBufferAddress(slot, side, address);
  }
  ContOpState& op = slot.*side.op;
  platform::FixedBlock bounce;
  size_t capacity = bytes;
  if (op.spareBytes >= bytes && op.spare.address != nullptr) {
    bounce = op.spare;
    capacity = op.spareBytes;
    op.spare = {};
    op.spareBytes = 0;
  } else {
    bounce = platform::obtainFixedMemory(bytes);
  }
  const uint32_t bounceAddress = platform::toAddress32(bounce.address, capacity);
  if (bounceAddress == 0) {
    platform::releaseFixedMemory(bounce);
    return ERR_NO_MEMORY;
  }
  copyIntoBounce(bounce.address, memory, bytes);
  if (op.stage.address != nullptr || op.stage.handle != nullptr) op.retired.push_back(op.stage);
  op.stage = bounce;
  op.stageBytes = bytes;
  op.stageCapacity = capacity == 0 ? 1 : capacity;
  return sendWithBufferAddress(slot, side, bounceAddress);
}

void bounceOut(const ContOpState& op, uint64_t bytes) {
  if (op.toFile != 0 || op.target == nullptr || op.stage.address == nullptr) return;
  std::memcpy(op.target, op.stage.address,
              static_cast<size_t>(std::min<uint64_t>(bytes, op.stageBytes)));
}

// For double-buffered input, count is one half: a caller's 1000 arrives as 500, although
// checkStart measured the full 1000.
StatusCode sendStart(const CardSlot& slot, const Side& side, uint32_t count, uint32_t divisor,
                     uint16_t repeatCount, uint16_t syncMode, uint16_t port) {
  start_request::Block block;
  block.set(start_request::count, count);
  block.set(start_request::divisor, divisor);
  block.set(start_request::multiChannel, 0);
  block.set(start_request::repeatCount, repeatCount);
  block.set(start_request::syncMode, syncMode);
  block.set(start_request::entries, 1);
  block.set(start_request::channelOf(0), port);
  block.set(start_request::settingOf(0), 0);
  return send(slot, side.startCode, block);
}

StatusCode portRequest(const CardSlot& slot, uint32_t controlCode, uint16_t port, uint16_t line,
                       uint16_t valueBytes, uint32_t value, uint32_t* reply) {
  single_value::Block block;
  block.set(single_value::channel, port);
  block.set(single_value::setting, line);
  block.set(single_value::valueBytes, valueBytes);
  block.set(single_value::value, value);
  if (StatusCode rc = send(slot, controlCode, block)) {
    return rc;
  }
  // Reached only after the driver accepted the request, so a failure leaves the caller's value
  // untouched.
  store(reply, block.get(single_value::value));
  return NO_ERROR;
}

StatusCode readLine(CardHandle card, const Side& side, uint32_t controlCode, uint16_t port,
                    uint16_t line, uint16_t* state) {
  const uint16_t channels[] = {port};
  // Only the port is checked here; the line number goes to the driver as given.
  if (StatusCode rc = checkRequest(side.caps, card, channels, 0, false)) {
    return rc;
  }
  uint32_t value = 0;
  if (StatusCode rc = portRequest(slotOf(card), controlCode, port, line, 0, 0, &value)) {
    return rc;
  }
  store(state, static_cast<uint16_t>(value));
  return NO_ERROR;
}

}  // namespace orvex::digital
