#include "sim/analog_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvex-io-sys.h"
#include "sim/families.h"

namespace orvex::sim {

namespace {

bool twelveBit(CardType t) {
  return t == CARD_K710_1 || t == CARD_K720 || t == CARD_K730 || t == CARD_K780_1 ||
         t == CARD_K780_2;
}

double fullScale(uint16_t range) {
  switch (range) {
    case 1:
    case 15:
      return 10;
    case 2:
    case 16:
      return 5;
    case 3:
    case 17:
      return 2.5;
    case 4:
    case 18:
      return 1.25;
    case 5:
      return 0.625;
    case 7:
      return 0.5;
    case 8:
      return 0.05;
    case 9:
      return 0.005;
    case 10:
    case 19:
      return 1;
    case 11:
    case 20:
      return 0.1;
    case 12:
    case 21:
      return 0.01;
    default:
      return 0;
  }
}

uint32_t sampleWidth(SimCard& card) {
  const uint16_t bits = hasWideAiSamples(card.type()) ? 32 : card.caps(Family::ai).sampleBits;
  return (bits + 7u) / 8u;
}

uint32_t capacityOf(SimCard& card) {
  const uint32_t width = sampleWidth(card);
  return width == 0 ? 0 : card.caps(Family::ai).bufferSize / width;
}

bool exchanges(SimCard& card) {
  return isK780(card.type()) && sampleWidth(card) == 2;
}

// Samples acquired between the start and now, at the start's rate.
uint64_t acquiredBy(SimCard& card, const AiSim& ai, int64_t now) {
  if (ai.divisor == 0 || now <= ai.startedAt) return 0;
  return samplesIn(now - ai.startedAt, card.description().baseClock, ai.divisor);
}

// Where acquisition sample k lands in the buffer (in samples).
size_t positionOf(SimCard& card, const AiSim& ai, uint64_t k) {
  size_t p = static_cast<size_t>(k % ai.count);
  if (exchanges(card) && (p ^ 1) < ai.count) p ^= 1;
  if (ai.doubleBufferedRun && (k / ai.count) % 2 == 1) p += capacityOf(card) / 2;
  return p;
}

void writeSample(SimCard& card, const AiSim& ai, uint64_t k) {
  const std::span<uint8_t> buffer = card.buffer(Family::ai);
  const uint32_t width = sampleWidth(card);
  const size_t at = positionOf(card, ai, k) * width;
  if (width == 0 || at + width > buffer.size()) return;
  const uint32_t raw = aiRawSample(card.type(), aiChannelOf(ai, k), aiIndexOf(ai, k));
  for (uint32_t b = 0; b < width; ++b)
    buffer[at + b] = b < 4 ? static_cast<uint8_t>(raw >> (8 * b)) : 0;
}

// The most samples the acquisition will ever hold; none when it runs until the clear.
std::optional<uint64_t> limitOf(const AiSim& ai) {
  if (ai.doubleBufferedRun) {
    if (ai.stopAfterHalves == 0) return std::nullopt;
    return ai.stopAfterHalves * ai.count;
  }
  if (ai.syncMode == 2) return std::nullopt;
  return ai.count;
}

// Brings the buffer up to the clock: writes what was acquired since the last look (only the
// samples that can still be in the buffer).
void catchUp(SimCard& card, AiSim& ai) {
  if (!ai.started || ai.stopped || ai.count == 0) return;
  uint64_t target = acquiredBy(card, ai, clock().now());
  const std::optional<uint64_t> limit = limitOf(ai);
  if (limit && target >= *limit) {
    target = *limit;
    ai.stopped = true;
  }
  const uint64_t window = ai.doubleBufferedRun ? 2ull * ai.count : ai.count;
  for (uint64_t k = std::max(ai.acquired, target > window ? target - window : 0); k < target; ++k) {
    writeSample(card, ai, k);
  }
  ai.acquired = std::max(ai.acquired, target);
}

uint32_t progressWord(SimCard& card, const AiSim& ai) {
  if (!ai.started || ai.count == 0) return 0;
  const uint64_t total = ai.acquired;
  uint32_t position = 0;
  bool wrapped = false;
  if (ai.doubleBufferedRun) {
    const uint64_t half = (total / ai.count) % 2;
    position = static_cast<uint32_t>(half * (capacityOf(card) / 2) + total % ai.count);
    wrapped = total >= 2ull * ai.count;
  } else {
    position = static_cast<uint32_t>(total % ai.count);
    wrapped = total >= ai.count;
  }
  return (position & async_progress::positionMask) | (wrapped ? async_progress::wrappedBit : 0);
}

bool hasAi(SimCard& card) {
  return card.caps(Family::ai).has(CAP_SUPPORTED);
}

bool start(SimCard& card, std::span<uint8_t> block) {
  namespace s = start_request;
  if (block.size() < s::entryList) return refuse(block, kAiBadRequest);
  AiSim& ai = aiSim(card);
  const FunctionCaps& caps = card.caps(Family::ai);
  const uint16_t entries = wire::get(block.data(), s::entries);
  if (entries == 0 || entries > s::maxEntries || block.size() != s::sizeFor(entries)) {
    return refuse(block, kAiBadRequest);
  }
  const uint32_t count = wire::get(block.data(), s::count);
  const uint32_t divisor = wire::get(block.data(), s::divisor);
  const uint16_t multiChannel = wire::get(block.data(), s::multiChannel);
  const uint16_t syncMode = wire::get(block.data(), s::syncMode);
  std::vector<uint16_t> listed;
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t channel = wire::get(block.data(), s::channelOf(i));
    if (channel >= caps.channelCount) return refuse(block, kAiBadRequest);
    listed.push_back(channel);
  }
  const bool doubleBuffered = ai.doubleBuffered != 0;
  const uint64_t room = doubleBuffered ? capacityOf(card) / 2 : capacityOf(card);
  if (divisor == 0 || count > room) return refuse(block, kAiBadRequest);

  std::vector<uint16_t> sequence;
  if (multiChannel == 0) {
    sequence = {listed[0]};
  } else if (entries > 1 || isK780(card.type())) {
    sequence = listed;
  } else if (caps.has(CAP_LIST_ASCENDING)) {
    for (uint16_t c = 0; c <= listed[0]; ++c) sequence.push_back(c);
  } else {
    for (int c = listed[0]; c >= 0; --c) sequence.push_back(static_cast<uint16_t>(c));
  }

  ai.started = true;
  ai.stopped = false;
  ai.count = count;
  ai.divisor = divisor;
  ai.syncMode = syncMode;
  ai.sequence = std::move(sequence);
  ai.acquired = 0;
  ai.halvesReported = 0;
  ai.lastHalf = 0;
  ai.startedAt = clock().now();
  ai.doubleBufferedRun = doubleBuffered && syncMode != 1;
  if (syncMode == 1) {
    // The driver completes the request when the whole block is in the buffer.
    clock().pass(durationOf(count, card.description().baseClock, divisor));
    for (uint64_t k = 0; k < count; ++k) writeSample(card, ai, k);
    ai.acquired = count;
    ai.stopped = true;
  }
  return true;
}

bool progress(SimCard& card, std::span<uint8_t> block, bool clear) {
  if (block.size() != async_progress::size) return refuse(block, kAiBadRequest);
  AiSim& ai = aiSim(card);
  catchUp(card, ai);
  if (clear) ai.stopped = true;
  wire::put(block.data(), async_progress::progress, progressWord(card, ai));
  block[async_progress::stopped] = ai.stopped ? 1 : 0;
  return true;
}

bool halfReady(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != half_ready::size) return refuse(block, kAiBadRequest);
  AiSim& ai = aiSim(card);
  catchUp(card, ai);
  uint8_t ready = 0;
  if (ai.doubleBufferedRun && ai.count > 0) {
    const uint64_t completed = ai.acquired / ai.count;
    if (completed > ai.halvesReported) {
      ready = 1;
      ai.halvesReported = completed;
      ai.lastHalf = static_cast<uint16_t>((completed - 1) % 2);
    }
  }
  block[half_ready::halfReady] = ready;
  wire::put(block.data(), half_ready::halfIndex, ai.lastHalf);
  return true;
}

}  // namespace

uint32_t aiLevel(CardType type, uint16_t channel, uint64_t i) {
  if (twelveBit(type)) return ((channel & 31u) << 7) | static_cast<uint32_t>(i & 127);
  return ((channel & 31u) << 11) | static_cast<uint32_t>(i & 2047);
}

uint32_t aiRawSample(CardType type, uint16_t channel, uint64_t i) {
  const uint32_t level = aiLevel(type, channel, i);
  switch (type) {
    case CARD_K710_1:  // 12-bit two's complement, left-aligned; the low bits carry noise
      return static_cast<uint16_t>((static_cast<int32_t>(level) - 2048) * 16) | (channel & 0xFu);
    case CARD_K720:
    case CARD_K780_1:
    case CARD_K780_2:  // 12-bit offset binary, left-aligned
      return (level << 4) | (channel & 0xFu);
    case CARD_K730:  // 12-bit offset binary in a 32-bit word; the upper half tags the channel
      return level | (uint32_t{channel} << 16);
    case CARD_K740_1:
    case CARD_K740_2:  // 16-bit two's complement, sign-extended to a 32-bit word
      return static_cast<uint32_t>(static_cast<int32_t>(level) - 32768);
    case CARD_K710_2:
    case CARD_K780_3:  // 16-bit two's complement
      return static_cast<uint16_t>(static_cast<int32_t>(level) - 32768);
    default:  // K850: 16-bit unsigned
      return level & 0xFFFF;
  }
}

double aiVolts(CardType type, uint16_t range, uint16_t channel, uint64_t i) {
  const int64_t level = aiLevel(type, channel, i);
  const bool unipolar = range >= 15;
  const double fs = fullScale(range);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (fs == 0) return nan;
  switch (type) {
    case CARD_K710_1:
      return unipolar ? nan : static_cast<double>(level - 2048) * (fs / 2048);
    case CARD_K710_2:
    case CARD_K740_1:
    case CARD_K740_2:
      return unipolar ? nan : static_cast<double>(level - 32768) * (fs / 32768);
    case CARD_K720:
    case CARD_K730:
    case CARD_K780_1:
    case CARD_K780_2:
      return unipolar ? static_cast<double>(level) * (fs / 4095)
                      : static_cast<double>(level - 2048) * (fs / 2048);
    case CARD_K780_3:
      return unipolar ? static_cast<double>(level) * (fs / 65535)
                      : static_cast<double>(level - 32768) * (fs / 32768);
    case CARD_K850_1:
      return static_cast<double>(level) * (fs / 512);
    case CARD_K850_2:
      return static_cast<double>(level) * (fs / 2048);
    default:
      return nan;
  }
}

AiSim& aiSim(SimCard& card) {
  return card.state<AiSim>();
}

uint16_t aiChannelOf(const AiSim& ai, uint64_t k) {
  return ai.sequence.empty() ? 0 : ai.sequence[k % ai.sequence.size()];
}

uint64_t aiIndexOf(const AiSim& ai, uint64_t k) {
  return ai.sequence.empty() ? k : k / ai.sequence.size();
}

void installAnalogInput(SimCard& card) {
  // Each handler answers only on a card whose description has analog input.
  auto guarded = [](auto handler) {
    return [handler](SimCard& c, std::span<uint8_t> block) {
      if (!hasAi(c)) return refuse(block, kAiBadRequest);
      return handler(c, block);
    };
  };
  card.on(code::aiConfig, guarded([](SimCard& c, std::span<uint8_t> block) {
            if (block.size() != ai_config::size) return refuse(block, kAiBadRequest);
            std::copy(block.begin(), block.end(), aiSim(c).config.begin());
            return true;
          }));
  card.on(code::aiRead, guarded([](SimCard& c, std::span<uint8_t> block) {
            namespace v = single_value;
            if (block.size() != v::size) return refuse(block, kAiBadRequest);
            const uint16_t channel = wire::get(block.data(), v::channel);
            const uint16_t valueBytes = wire::get(block.data(), v::valueBytes);
            const uint32_t expected = hasWideAiSamples(c.type()) ? 2 : sampleWidth(c);
            if (channel >= c.caps(Family::ai).channelCount || valueBytes != expected) {
              return refuse(block, kAiBadRequest);
            }
            AiSim& ai = aiSim(c);
            uint32_t value = aiRawSample(c.type(), channel, ai.singleReads++);
            if (valueBytes < 4) value &= (1u << (8 * valueBytes)) - 1;
            wire::put(block.data(), v::value, value);
            return true;
          }));
  card.on(code::aiStart, guarded(start));
  card.on(code::aiAsyncCheck,
          guarded([](SimCard& c, std::span<uint8_t> block) { return progress(c, block, false); }));
  card.on(code::aiAsyncClear,
          guarded([](SimCard& c, std::span<uint8_t> block) { return progress(c, block, true); }));
  card.on(code::aiHalfReady, guarded(halfReady));
  card.on(code::aiDblBufferMode, guarded([](SimCard& c, std::span<uint8_t> block) {
            if (block.size() != dbl_buffer_mode::size) return refuse(block, kAiBadRequest);
            aiSim(c).doubleBuffered = wire::get(block.data(), dbl_buffer_mode::enable);
            return true;
          }));
  card.on(code::aiStatus, guarded([](SimCard& c, std::span<uint8_t> block) {
            if (block.size() != cont_status::size) return refuse(block, kAiBadRequest);
            AiSim& ai = aiSim(c);
            catchUp(c, ai);
            // bit 0: acquiring, bit 1: the buffer has wrapped, bit 2: double-buffer mode
            const uint16_t status =
                static_cast<uint16_t>((ai.started && !ai.stopped ? 1 : 0) |
                                      ((progressWord(c, ai) & async_progress::wrappedBit) ? 2 : 0) |
                                      (ai.doubleBuffered != 0 ? 4 : 0));
            wire::put(block.data(), cont_status::hardwareStatus, status);
            return true;
          }));
}

}  // namespace orvex::sim
