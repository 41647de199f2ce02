// Continuous analog input into memory: the three starts with their channel-list rules, the
// asynchronous check and clear, the status word and the buffer size. The start sequence and
// the blocks of the acquisition buffer are shared with the file starts and double buffering.
#include <algorithm>

#include "ai/ai.h"
#include "ai/text_writer.h"
#include "core/guard.h"

namespace orvex::ai {
namespace {

// count x sample width, for the guard; 0 for a handle the guard will refuse anyway.
uint64_t transferBytes(CardHandle card, uint32_t count) {
  if (card >= kSlotCount) return 0;
  return uint64_t{count} * sampleBytes(slotOf(card).info.aiCaps);
}

// On the K850 cards, bits 8-9 of the configuration word at 2 select the fixed divisor 2, and
// the sample rate is then neither converted nor tested.
bool fixedDivisor(const CardSlot& slot) {
  return isK850(slot.cardType) &&
         (slot.aiOp.configCopy.get(ai_config::configWord) & 0x300) == 0x200;
}

// The divisor of a start, or none when the rate is refused.
std::optional<uint32_t> startDivisor(const CardSlot& slot, double sampleRate) {
  if (fixedDivisor(slot)) return 2;
  return rateToDivisor(slot, sampleRate);
}

// Whether the driver's view holds what a start will deliver: the whole block of a
// single-buffered run, or either half of a double-buffered one. A start that delivers nothing
// the library knows of (a null buffer, or a double-buffered memory start, whose buffers come
// with each transfer) is not held to it.
bool viewHoldsDelivery(const CardSlot& slot, uint32_t count) {
  const ContOpState& op = slot.aiOp;
  if (count == 0) return true;
  if (op.doubleBuffered == 0) {
    return (op.toFile == 0 && op.target == nullptr) || bufferBlock(slot, count).first != nullptr;
  }
  return op.toFile == 0 ||
         (halfBlock(slot, 0, count).first != nullptr && halfBlock(slot, 1, count).first != nullptr);
}

// The stored configuration, then the start request.
StatusCode startDriver(const CardSlot& slot, const StartPlan& plan, uint32_t count,
                       uint32_t divisor, uint16_t syncMode) {
  ConfigBlock config = slot.aiOp.configCopy;  // the reply is not stored
  if (StatusCode rc = send(slot, code::aiConfig, config)) return rc;

  namespace s = start_request;
  s::Block block;
  block.set(s::count, count);
  block.set(s::divisor, divisor);
  block.set(s::multiChannel, plan.multiChannel);
  block.set(s::syncMode, syncMode);
  block.set(s::entries, plan.entryCount);
  for (size_t i = 0; i < plan.entryCount; ++i) {
    block.set(s::channelOf(i), plan.entries[i].channel);
    block.set(s::settingOf(i), plan.entries[i].setting);
  }
  return send(slot, code::aiStart, block, s::sizeFor(plan.entryCount));
}

// The access count that the check reports, and the clear in double-buffer mode.
uint32_t accessCount(const CardSlot& slot, const Progress& progress) {
  const ContOpState& op = slot.aiOp;
  if (op.doubleBuffered == 0) return progress.wrapped() ? op.count : progress.position();
  const uint32_t h = halfCapacity(slot.info.aiCaps);
  const uint32_t position = progress.position();
  if (position < h) return position;
  if (position == h) return op.count;
  return position - h;
}

}  // namespace

// ---- Blocks of the acquisition buffer ----

SampleBlock bufferBlock(const CardSlot& slot, uint32_t count) {
  const FunctionCaps& caps = slot.info.aiCaps;
  const size_t width = sampleBytes(caps);
  const size_t n = std::min(count, capacity(caps));
  // n x width never exceeds bufferSize: the size fits in 32 bits on every build.
  const uint8_t* start = bufferView(caps, n * width);
  if (start == nullptr) return {};
  return plainBlock(start, n, width, exchangesPairs(slot));
}

SampleBlock rotatedBlock(const CardSlot& slot, uint32_t count, uint32_t position) {
  SampleBlock block = bufferBlock(slot, count);
  const size_t p = std::min<size_t>(position, block.firstCount);
  block.second = block.first;
  block.secondCount = p;
  block.first += p * block.width;
  block.firstCount -= p;
  return block;
}

SampleBlock halfBlock(const CardSlot& slot, uint16_t half, uint32_t count) {
  const FunctionCaps& caps = slot.info.aiCaps;
  const size_t width = sampleBytes(caps);
  const size_t n = std::min(count, halfCapacity(caps));
  const uint8_t* start = halfView(caps, half, n * width);
  if (start == nullptr) return {};
  return plainBlock(start, n, width, exchangesPairs(slot));
}

// ---- Start checks ----

StatusCode planSingle(CardHandle card, uint16_t channel, uint16_t range, uint32_t count,
                      StartPlan& plan) {
  if (StatusCode rc = checkRequest(kCaps, card, {&channel, 1}, transferBytes(card, count), true)) {
    return rc;
  }
  const std::optional<uint16_t> setting = lookupRange(slotOf(card), range);
  if (!setting) return ERR_BAD_RANGE;
  plan.entries[0] = {channel, *setting};
  plan.entryCount = 1;
  plan.multiChannel = 0;
  plan.channelsPerScan = 1;
  return NO_ERROR;
}

StatusCode planList(CardHandle card, uint16_t entries, const uint16_t* channels,
                    const uint16_t* ranges, uint32_t count, StartPlan& plan) {
  // The list's shape is checked before anything reads it: an empty or missing list, or a
  // per-entry list longer than the request holds, is refused with ERR_BAD_CHANNEL.
  if (StatusCode rc = checkRequest(kCaps, card, {}, 0, false)) return rc;
  const CardSlot& slot = slotOf(card);
  const FunctionCaps& caps = slot.info.aiCaps;
  const bool perEntry = caps.rangeListSize > 1;
  if (entries == 0 || channels == nullptr || ranges == nullptr ||
      (perEntry && entries > start_request::maxEntries)) {
    return ERR_BAD_CHANNEL;
  }
  if (StatusCode rc =
          checkRequest(kCaps, card, {channels, entries}, transferBytes(card, count), true)) {
    return rc;
  }
  if (!caps.has(CAP_LIST)) return ERR_NOT_SUPPORTED;
  const size_t last = entries - 1u;
  if (caps.has(CAP_LIST_ZERO_END) && channels[0] != 0 && channels[last] != 0) {
    return ERR_LAST_CHANNEL_NONZERO;
  }
  if (perEntry) {
    for (size_t i = 0; i < entries; ++i) {
      const std::optional<uint16_t> setting = lookupRange(slot, ranges[i]);
      if (!setting) return ERR_BAD_RANGE;
      plan.entries[i] = {channels[i], *setting};
    }
    plan.entryCount = entries;
  } else {
    for (size_t i = 1; i < entries; ++i) {
      if (ranges[i] != ranges[0]) return ERR_MIXED_RANGES;
    }
    const std::optional<uint16_t> setting = lookupRange(slot, ranges[0]);
    if (!setting) return ERR_BAD_RANGE;
    const bool ascending = caps.has(CAP_LIST_ASCENDING);
    for (size_t i = 1; i < entries; ++i) {
      const int step = channels[i] - channels[i - 1];
      if (ascending && step != 1) return ERR_NOT_ASCENDING;
      if (!ascending && step != -1) return ERR_NOT_DESCENDING;
    }
    // One entry: the highest channel, except on the K780 cards, which take the first.
    const uint16_t channel = isK780(slot.cardType) || !ascending ? channels[0] : channels[last];
    plan.entries[0] = {channel, *setting};
    plan.entryCount = 1;
  }
  plan.multiChannel = 1;
  plan.channelsPerScan = entries;
  return NO_ERROR;
}

StatusCode planScan(CardHandle card, uint16_t lastChannel, uint16_t range, uint32_t count,
                    StartPlan& plan) {
  if (StatusCode rc =
          checkRequest(kCaps, card, {&lastChannel, 1}, transferBytes(card, count), true)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  if (!slot.info.aiCaps.has(CAP_LIST)) return ERR_NOT_SUPPORTED;
  const std::optional<uint16_t> setting = lookupRange(slot, range);
  if (!setting) return ERR_BAD_RANGE;
  plan.entries[0] = {lastChannel, *setting};
  plan.entryCount = 1;
  plan.multiChannel = 1;
  plan.channelsPerScan = static_cast<uint16_t>(lastChannel + 1u);
  return NO_ERROR;
}

ScanList::ScanList(uint16_t lastChannel, uint16_t range)
    : channels_(size_t{lastChannel} + 1), ranges_(size_t{lastChannel} + 1, range) {
  for (size_t i = 0; i < channels_.size(); ++i) channels_[i] = static_cast<uint16_t>(i);
}

StatusCode checkListScan(CardHandle card, uint16_t lastChannel, bool& asList) {
  asList = false;
  if (StatusCode rc = checkHandle(card)) return rc;
  const CardSlot& slot = slotOf(card);
  if (!isK780(slot.cardType)) return NO_ERROR;
  asList = true;
  if (lastChannel >= slot.info.aiCaps.channelCount) return ERR_BAD_CHANNEL;
  return NO_ERROR;
}

// ---- The start sequence ----

StatusCode runStart(CardHandle card, const StartPlan& plan, uint32_t count, double sampleRate,
                    uint16_t syncMode, const Sink& sink) {
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.aiOp;
  if (op.doubleBuffered != 0) count /= 2;
  platform::Handle file = nullptr;
  if (sink.toFile) {
    file = openReplacingFile(op, sink.fileName, platform::FileKind::text);
    if (file == nullptr) return ERR_FILE_OPEN;
  } else {
    closeFile(op);  // a file that the replaced operation left open is not written again
  }
  op.toFile = sink.toFile ? 1 : 0;
  op.count = count;
  op.target = sink.toFile ? nullptr : sink.buffer;
  op.file = file;
  if (sink.toFile) {
    op.channelsPerScan = plan.channelsPerScan;
    op.column = 0;
  }

  // Refused before anything is sent: the rate, a delivery the driver's view cannot make, and a
  // file that cannot be emptied. The file is emptied only once the start goes ahead.
  StatusCode rc = NO_ERROR;
  const std::optional<uint32_t> divisor = startDivisor(slot, sampleRate);
  if (!divisor) {
    rc = ERR_BAD_RATE;
  } else if (!viewHoldsDelivery(slot, count)) {
    rc = ERR_COUNT_TOO_LARGE;
  } else if (sink.toFile && sink.append == 0 && !platform::truncateFile(op.file)) {
    rc = ERR_FILE_OPEN;
  } else {
    rc = startDriver(slot, plan, count, *divisor, syncMode);
  }
  if (rc != NO_ERROR) {
    closeFile(op);  // the failed start keeps no handle
    // Nor the caller's buffer: the caller takes the start as never made and may free it.
    op.target = nullptr;
    return rc;
  }
  if (op.doubleBuffered == 0 && syncMode == 1) {
    const SampleBlock block = bufferBlock(slot, count);
    const bool delivered = count == 0 || block.first != nullptr;
    bool written = true;
    if (sink.toFile) {
      if (delivered) written = writeText(op, block);
      written = closeFile(op) && written;
    } else if (op.target != nullptr) {
      if (delivered) deliver(block, op.target);
      op.target = nullptr;  // delivered: the caller may free the buffer now
    }
    // The run is over; its samples are in a buffer the library can no longer read.
    if (!delivered && (sink.toFile || sink.buffer != nullptr)) return ERR_DELIVERY_FAILED;
    if (!written) return ERR_FILE_WRITE;
  }
  return NO_ERROR;
}

}  // namespace orvex::ai

using namespace orvex;

StatusCode ORVEX_CALL AI_ContReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                         void* buffer, uint32_t count, double sampleRate,
                                         uint16_t syncMode) {
  ai::StartPlan plan;
  if (StatusCode rc = ai::planSingle(card, channel, range, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {buffer, nullptr, 0, false});
}

StatusCode ORVEX_CALL AI_ContReadMultiChannels(CardHandle card, uint16_t entries,
                                               const uint16_t* channels, const uint16_t* ranges,
                                               void* buffer, uint32_t count, double sampleRate,
                                               uint16_t syncMode) {
  ai::StartPlan plan;
  if (StatusCode rc = ai::planList(card, entries, channels, ranges, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {buffer, nullptr, 0, false});
}

StatusCode ORVEX_CALL AI_ContScanChannels(CardHandle card, uint16_t lastChannel, uint16_t range,
                                          void* buffer, uint32_t count, double sampleRate,
                                          uint16_t syncMode) {
  bool asList = false;
  if (StatusCode rc = ai::checkListScan(card, lastChannel, asList)) return rc;
  if (asList) {
    const ai::ScanList list(lastChannel, range);
    return AI_ContReadMultiChannels(card, list.entries(), list.channels(), list.ranges(), buffer,
                                    count, sampleRate, syncMode);
  }
  ai::StartPlan plan;
  if (StatusCode rc = ai::planScan(card, lastChannel, range, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {buffer, nullptr, 0, false});
}

StatusCode ORVEX_CALL AI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* accessCount) {
  if (StatusCode rc = checkRequest(ai::kCaps, card, {}, 0, true)) return rc;
  const CardSlot& slot = slotOf(card);
  Progress progress;
  if (StatusCode rc = requestProgress(slot, code::aiAsyncCheck, progress)) return rc;
  store(stopped, progress.stopped);
  store(accessCount, ai::accessCount(slot, progress));
  return NO_ERROR;
}

StatusCode ORVEX_CALL AI_AsyncClear(CardHandle card, uint32_t* accessCount) {
  if (StatusCode rc = checkRequest(ai::kCaps, card, {}, 0, true)) return rc;
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.aiOp;
  Progress progress;
  if (StatusCode rc = requestProgress(slot, code::aiAsyncClear, progress)) return rc;
  if (op.doubleBuffered != 0) {
    // Halves that were not transferred are not saved.
    store(accessCount, ai::accessCount(slot, progress));
    // The transferred halves wait in the file's buffer until it is closed.
    const bool written = op.toFile == 0 || closeFile(op);
    op.target = nullptr;  // a buffer from a start before the mode was on is the caller's again
    return written ? NO_ERROR : StatusCode{ERR_FILE_WRITE};
  }
  const bool wrapped = progress.wrapped();
  store(accessCount, wrapped ? op.count : progress.position());
  // Without a wrap the whole recorded count is delivered, whatever the position says.
  const bool toFile = op.toFile != 0;
  // A closed file (or a delivered buffer) gets nothing more.
  if (toFile ? op.file == nullptr : op.target == nullptr) return NO_ERROR;
  const ai::SampleBlock block = wrapped ? ai::rotatedBlock(slot, op.count, progress.position())
                                        : ai::bufferBlock(slot, op.count);
  const bool delivered = op.count == 0 || block.first != nullptr;
  bool written = true;
  if (toFile) {
    if (delivered) {
      // Two blocks, each with its own positions for the pair exchange; the first line starts
      // at the channel of the oldest sample where it can be known, and the position within the
      // scan carries on from the first block to the second.
      const ai::SampleBlock parts[2] = {
          ai::plainBlock(block.first, block.firstCount, block.width, block.exchange),
          ai::plainBlock(block.second, block.secondCount, block.width, block.exchange)};
      if (wrapped)
        ai::startAtBufferPosition(op, static_cast<uint32_t>(block.secondCount), op.count);
      for (const ai::SampleBlock& part : parts) {
        written = ai::writeText(op, part) && written;
      }
    }
    written = closeFile(op) && written;
  } else {
    if (delivered) ai::deliver(block, op.target);
    op.target = nullptr;  // delivered: the caller may free the buffer now
  }
  if (!delivered) return ERR_DELIVERY_FAILED;
  return written ? NO_ERROR : StatusCode{ERR_FILE_WRITE};
}

StatusCode ORVEX_CALL AI_ContStatus(CardHandle card, uint16_t* status) {
  return requestContStatus(card, code::aiStatus, status);
}

StatusCode ORVEX_CALL AI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes) {
  return reportBufferKilobytes(card, ai::kCaps, false, kilobytes);
}
