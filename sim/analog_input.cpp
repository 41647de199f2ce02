/*
 * Answers the analog-input requests of a simulated card by replaying its acquisition against the
 * simulated clock. A start validates the request, records the run in the card's AiSim and prepares
 * its fill; no sample is produced in the background. Instead, the check, clear, half-ready and
 * status handlers call catchUp first, which turns elapsed time into a sample count, writes the
 * missing samples and updates `acquired` and `stopped`. What they report is derived from those two
 * fields, so reading them before catching up would give stale answers. Single reads bypass the run
 * and use a counter of their own.
 */
#include "sim/analog_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvex-io-sys.h"
#include "sim/ai_fill.h"
#include "sim/families.h"
#include "sim/signals.h"

namespace orvex::sim {

namespace {

// Selects the staircase layout in aiLevel: 7 step bits for these types, 11 for the others.
bool twelveBit(CardType t) {
  return t == CARD_K710_1 || t == CARD_K720 || t == CARD_K730 || t == CARD_K780_1 ||
         t == CARD_K780_2;
}

uint32_t sampleWidth(SimCard& card) {
  const uint16_t bits = hasWideAiSamples(card.type()) ? 32 : card.caps(Family::ai).sampleBits;
  // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
  return (bits + 7u) / 8u;
}

uint32_t capacityOf(SimCard& card) {
  const uint32_t width = sampleWidth(card);
  // Capacity counts samples, not bytes. The zero check avoids a division by zero when the
  // description gives no sample width.
  return width == 0 ? 0 : card.caps(Family::ai).bufferSize / width;
}

bool exchanges(SimCard& card) {
  return isK780(card.type()) && sampleWidth(card) == 2;
}

// Samples acquired between the start and now, at the start's rate.
uint64_t acquiredBy(SimCard& card, const AiSim& ai, int64_t now) {
  // A clock at or before the start yields no samples, which keeps a negative interval out of
  // samplesIn.
  if (ai.divisor == 0 || now <= ai.startedAt) return 0;
  return samplesIn(now - ai.startedAt, card.description().baseClock, ai.divisor);
}

// The range code that the driver setting of a request stands for (0 when none does).
uint16_t rangeOfSetting(SimCard& card, uint16_t setting) {
  const CardInfo& d = card.description();
  // The smaller of the stated count and the table's size bounds the search, so neither can run
  // past the other; the first match wins.
  for (size_t i = 0; i < std::min<size_t>(d.rangeCount, d.rangeTable.size()); ++i) {
    if (d.rangeTable[i].setting == setting) return d.rangeTable[i].code;
  }
  return 0;
}

// The most samples the acquisition will ever hold; none when it runs until the clear.
std::optional<uint64_t> limitOf(const AiSim& ai) {
  // The double-buffer case must come first: such a run can also have syncMode 2, and only
  // stopAfterHalves may end it.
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
  // Once stopped, nothing changes any more, so later requests see the final count however far the
  // clock has moved.
  if (!ai.started || ai.stopped || ai.count == 0) return;
  uint64_t target = acquiredBy(card, ai, clock().now());
  const std::optional<uint64_t> limit = limitOf(ai);
  // Clamping to the limit makes a late look end at the exact last sample.
  if (limit && target >= *limit) {
    target = *limit;
    ai.stopped = true;
  }
  // Older samples would be overwritten within the same look, so they are skipped. In a
  // double-buffered run with count 1000, acquired 500 and target 5000, the window is 2000 and
  // writing starts at 3000.
  const uint64_t window = ai.doubleBufferedRun ? 2ull * ai.count : ai.count;
  fillAi(card, ai, std::max(ai.acquired, target > window ? target - window : 0), target);
  ai.acquired = std::max(ai.acquired, target);
}

uint32_t progressWord(SimCard& card, const AiSim& ai) {
  if (!ai.started || ai.count == 0) return 0;
  const uint64_t total = ai.acquired;
  uint32_t position = 0;
  bool wrapped = false;
  if (ai.doubleBufferedRun) {
    // The second half begins at half the capacity, not at `count`, matching the halfOffset handed
    // to the fill. With capacity 4096, count 1000 and total 3500, half is 1 and the position is
    // 2048 + 500 = 2548.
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
  // The fixed fields may be read only once the block is known to reach the entry list; the exact
  // size depends on the entry count read from them.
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
  std::vector<uint16_t> listed, listedRanges;
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t channel = wire::get(block.data(), s::channelOf(i));
    if (channel >= caps.channelCount) return refuse(block, kAiBadRequest);
    listed.push_back(channel);
    listedRanges.push_back(rangeOfSetting(card, wire::get(block.data(), s::settingOf(i))));
  }
  const bool doubleBuffered = ai.doubleBuffered != 0;
  // Each half must hold a whole block, so double-buffer mode halves the room. A count of 0 is
  // accepted; catchUp and progressWord then return early, before dividing by it.
  const uint64_t room = doubleBuffered ? capacityOf(card) / 2 : capacityOf(card);
  if (divisor == 0 || count > room) return refuse(block, kAiBadRequest);

  std::vector<uint16_t> sequence, ranges;
  // For a single entry of channel 3 with multiChannel set, an ascending card scans 0, 1, 2, 3 and
  // the others 3, 2, 1, 0, except a K780, which samples just the listed channel.
  if (multiChannel == 0) {
    sequence = {listed[0]};
  } else if (entries > 1 || isK780(card.type())) {
    sequence = listed;
    ranges = listedRanges;
  } else if (caps.has(CAP_LIST_ASCENDING)) {
    for (uint16_t c = 0; c <= listed[0]; ++c) sequence.push_back(c);
  } else {
    // The counter is a signed int because an unsigned one would never drop below 0 and the loop
    // would not end.
    for (int c = listed[0]; c >= 0; --c) sequence.push_back(static_cast<uint16_t>(c));
  }

  // Every refusal lies above this point, so a rejected start leaves the previous acquisition
  // untouched.
  ai.started = true;
  ai.stopped = false;
  ai.count = count;
  ai.divisor = divisor;
  ai.syncMode = syncMode;
  ai.sequence = std::move(sequence);
  ranges.resize(ai.sequence.size(), listedRanges[0]);  // a scan uses its entry's range throughout
  ai.ranges = std::move(ranges);
  ai.acquired = 0;
  ai.halvesReported = 0;
  ai.lastHalf = 0;
  ai.startedAt = clock().now();
  ai.doubleBufferedRun = doubleBuffered && syncMode != 1;
  // Must follow the assignments above: prepareAiFill reads the divisor, start time, sequence,
  // ranges and count from `ai`.
  ai.fill = prepareAiFill(card, ai, {sampleWidth(card), capacityOf(card) / 2, exchanges(card)});
  if (syncMode == 1) {
    // The driver completes the request when the whole block is in the buffer.
    clock().pass(durationOf(count, card.description().baseClock, divisor));
    fillAi(card, ai, 0, count);
    ai.acquired = count;
    ai.stopped = true;
  }
  return true;
}

bool progress(SimCard& card, std::span<uint8_t> block, bool clear) {
  if (block.size() != async_progress::size) return refuse(block, kAiBadRequest);
  AiSim& ai = aiSim(card);
  // Catching up before the clear counts the samples acquired until this moment; setting `stopped`
  // first would make catchUp return at once and lose them.
  catchUp(card, ai);
  if (clear) ai.stopped = true;
  wire::put(block.data(), async_progress::progress, progressWord(card, ai));
  wire::put(block.data(), async_progress::stopped, ai.stopped ? 1 : 0);
  return true;
}

bool halfReady(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != half_ready::size) return refuse(block, kAiBadRequest);
  AiSim& ai = aiSim(card);
  catchUp(card, ai);
  uint8_t ready = 0;
  if (ai.doubleBufferedRun && ai.count > 0) {
    // If several halves completed since the last request, one answer covers them all and names the
    // latest. With count 1000 and acquired 3500, completed is 3 and the index is (3 - 1) % 2 = 0.
    // Without a new half, the previous index is returned again.
    const uint64_t completed = ai.acquired / ai.count;
    if (completed > ai.halvesReported) {
      ready = 1;
      ai.halvesReported = completed;
      ai.lastHalf = static_cast<uint16_t>((completed - 1) % 2);
    }
  }
  wire::put(block.data(), half_ready::halfReady, ready);
  wire::put(block.data(), half_ready::halfIndex, ai.lastHalf);
  return true;
}

}  // namespace

// The channel sits above the step bits, so channel 3, sample 130 on a 12-bit card gives 3 x 128 +
// 2 = 386. Channels 32 apart share their levels. prepareAiFill tabulates exactly 128 or 2048
// samples, so a changed step length must be changed there too.
uint32_t aiLevel(CardType type, uint16_t channel, uint64_t i) {
  if (twelveBit(type)) return ((channel & 31u) << 7) | static_cast<uint32_t>(i & 127);
  return ((channel & 31u) << 11) | static_cast<uint32_t>(i & 2047);
}

uint32_t aiRawSample(CardType type, uint16_t channel, uint64_t i) {
  return aiEncode(type, channel, aiLevel(type, channel, i));
}

double aiVolts(CardType type, uint16_t range, uint16_t channel, uint64_t i) {
  const std::optional<LevelRule> rule = levelRule(type, range);
  return rule ? rule->volts(aiLevel(type, channel, i)) : std::numeric_limits<double>::quiet_NaN();
}

AiSim& aiSim(SimCard& card) {
  return card.state<AiSim>();
}

// Both lookups split a run sample by the sequence length: with three entries, sample 7 belongs to
// entry 1 and is that entry's sample 2. The empty case covers a card not yet started.
uint16_t aiChannelOf(const AiSim& ai, uint64_t k) {
  return ai.sequence.empty() ? 0 : ai.sequence[k % ai.sequence.size()];
}

uint64_t aiIndexOf(const AiSim& ai, uint64_t k) {
  return ai.sequence.empty() ? k : k / ai.sequence.size();
}

void installAnalogInput(SimCard& card) {
  // Each handler answers only on a card whose description has analog input.
  auto guarded = [](auto handler) {
    // The handler is captured by value because the returned lambda outlives this call.
    return [handler](SimCard& c, std::span<uint8_t> block) {
      if (!hasAi(c)) return refuse(block, kAiBadRequest);
      return handler(c, block);
    };
  };
  card.on(code::aiConfig, guarded([](SimCard& c, std::span<uint8_t> block) {
            if (block.size() != ai_config::size) return refuse(block, kAiBadRequest);
            // std::copy does not check its destination, so ai_config::size must not exceed the
            // config array.
            std::copy(block.begin(), block.end(), aiSim(c).config.begin());
            return true;
          }));
  card.on(code::aiRead, guarded([](SimCard& c, std::span<uint8_t> block) {
            namespace v = single_value;
            if (block.size() != v::size) return refuse(block, kAiBadRequest);
            const uint16_t channel = wire::get(block.data(), v::channel);
            const uint16_t valueBytes = wire::get(block.data(), v::valueBytes);
            // Cards with wide samples take 2-byte values here, although their buffer samples
            // occupy 4 bytes.
            const uint32_t expected = hasWideAiSamples(c.type()) ? 2 : sampleWidth(c);
            if (channel >= c.caps(Family::ai).channelCount || valueBytes != expected) {
              return refuse(block, kAiBadRequest);
            }
            AiSim& ai = aiSim(c);
            // One counter serves all channels and advances only for accepted requests: reading
            // channel 0 and then channel 1 yields sample 0 of the first and sample 1 of the
            // second.
            const uint64_t n = ai.singleReads++;
            uint32_t value = aiRawSample(c.type(), channel, n);
            const uint16_t range = rangeOfSetting(c, wire::get(block.data(), v::setting));
            // A wired voltage replaces the staircase value only if the range has a rule to convert
            // it to a level.
            if (const auto rule = levelRule(c.type(), range)) {
              if (const auto volts = aiWiredVolts(c, channel, clock().now(), n)) {
                value = aiEncode(c.type(), channel, rule->levelOf(*volts));
              }
            }
            // Keeps the low bytes, 0xFFFF for two. The test excludes 4, where shifting a 32-bit
            // value by 32 would be undefined.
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
            // Takes effect at the next start; a run in progress keeps its own doubleBufferedRun.
            aiSim(c).doubleBuffered = wire::get(block.data(), dbl_buffer_mode::enable);
            return true;
          }));
  card.on(code::aiStatus, guarded([](SimCard& c, std::span<uint8_t> block) {
            if (block.size() != cont_status::size) return refuse(block, kAiBadRequest);
            AiSim& ai = aiSim(c);
            // Needed before the status is built, since it may end the run: a finished single pass
            // reads 2, wrapped and no longer acquiring, with double-buffer mode off.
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
