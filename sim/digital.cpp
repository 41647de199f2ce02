#include "sim/digital.h"

#include <algorithm>
#include <array>

#include "orvex-io-sys.h"
#include "sim/families.h"
#include "sim/signals.h"

namespace orvex::sim {

namespace {

constexpr std::array<uint32_t, 6> kWidthCodeBits{0, 4, 8, 16, 24, 32};

// Holds what differs between the two directions: the family, the member of DigitalState to work on
// and the request codes. Shared code reaches its state as digitalState(card).*d.state.
struct Direction {
  Family family;
  DigitalDirection DigitalState::*state;
  uint32_t config, start, check, clear, dblMode, status;
};
constexpr Direction kIn{
    Family::di,         &DigitalState::in,  code::diConfig,        code::diStart,
    code::diAsyncCheck, code::diAsyncClear, code::diDblBufferMode, code::diStatus};
constexpr Direction kOut{Family::dout,          &DigitalState::out, code::doConfig,
                         code::doStart,         code::doAsyncCheck, code::doAsyncClear,
                         code::doDblBufferMode, code::doStatus};

// Bytes per sample. On the H560 types, width code 3 means 16 bits and gives 2, while a code past
// the table gives 0, for which sampleAt() finds no memory. Elsewhere sampleBits is rounded up to
// whole bytes, so 12 bits take (12 + 7) / 8 = 2.
uint32_t widthOf(SimCard& card, const Direction& d) {
  if (isH560(card.type())) {
    const uint8_t code = (digitalState(card).*d.state).config.get(digital_config::widthCode);
    return code < kWidthCodeBits.size() ? kWidthCodeBits[code] / 8 : 0;
  }
  return (card.caps(d.family).sampleBits + 7u) / 8u;
}

// Samples a run has moved by `now`, from its rate of baseClock kHz / divisor.
uint64_t samplesDue(const SimCard& card, const DigitalRun& run, Clock::Nanos now) {
  const uint64_t baseClock = card.description().baseClock;
  // Without a base clock there is no rate to compute, so everything counts as due at once;
  // moveSamples() then cuts a finite run at its total.
  if (baseClock == 0) {
    return UINT64_MAX;
  }
  return samplesIn(now - run.startedAt, static_cast<uint32_t>(baseClock), run.divisor);
}

// The memory of sample n of a run, or nullptr where the run's memory ends.
uint8_t* sampleAt(SimCard& card, const Direction& d, const DigitalRun& run, uint8_t* external,
                  uint64_t n) {
  if (run.count == 0 || run.width == 0) {
    return nullptr;
  }
  // The remainder makes repeated output read the same block again, and a double-buffered run reuse
  // its halves.
  const uint64_t index = n % run.count;
  if (run.doubleBuffered) {
    std::span<uint8_t> buffer = card.buffer(d.family);
    const size_t half = buffer.size() / 2;
    // Odd rounds go to the second half, which starts at the middle of the buffer whatever the
    // count is. With count 1000, width 4 and a buffer of 1 MiB, sample 1500 is number 500 of the
    // second half, at 524288 + 2000 = 526288.
    const uint64_t offset = (((n / run.count) & 1) != 0 ? half : 0) + index * run.width;
    return offset + run.width <= buffer.size() ? buffer.data() + offset : nullptr;
  }
  if (isH560(card.type())) {
    return external + index * run.width;  // resolved for the whole block
  }
  std::span<uint8_t> buffer = card.buffer(d.family);
  const uint64_t offset = index * run.width;
  return offset + run.width <= buffer.size() ? buffer.data() + offset : nullptr;
}

// The caller's memory of a single-buffered H560 run, resolved for the whole block.
uint8_t* externalMemory(const DigitalRun& run) {
  return static_cast<uint8_t*>(
      simhost::pointerAt(run.bufferAddress, size_t{run.count} * run.width));
}

// Transfers the samples from run.done up to upTo, not including upTo, and ends a finite run when
// its total is reached. Does nothing on an inactive run, so start() has to set active before it
// calls this for a synchronous run.
void moveSamples(SimCard& card, const Direction& d, uint64_t upTo) {
  DigitalState& s = digitalState(card);
  DigitalRun& run = (s.*d.state).run;
  if (!run.active) {
    return;
  }
  if (run.total != 0) {
    upTo = std::min(upTo, run.total);
  }
  // A ring of two input halves holds only its last 2 x count samples.
  if (d.family == Family::di && run.total == 0 && upTo - run.done > 2 * uint64_t{run.count}) {
    // Skipping changes nothing that can still be read: with count 100 and 1000 samples due, 0 to
    // 799 would be overwritten anyway, so only 800 to 999 are written. Output is not shortened
    // this way, because each of its samples must appear in sent.
    run.done = upTo - 2 * uint64_t{run.count};
  }
  uint8_t* external = nullptr;
  if (isH560(card.type()) && !run.doubleBuffered) {
    // Resolved again on every call, because the caller's memory may have gone since the start or
    // the last catch-up.
    external = externalMemory(run);
    if (external == nullptr) {  // the memory went away under the transfer
      run.active = false;
      (s.*d.state).hardwareStatus = static_cast<uint16_t>(kDigitalBadAddress);
      return;
    }
  }
  for (uint64_t n = run.done; n < upTo; ++n) {
    uint8_t* sample = sampleAt(card, d, run, external, n);
    if (d.family == Family::di) {
      // A sample with no place in the buffer is dropped but still counts as moved, since done
      // advances to upTo after the loop.
      if (sample == nullptr) {
        continue;
      }
      const uint32_t value = inputPattern(n);
      for (uint32_t b = 0; b < run.width; ++b) {
        // Low byte first. Sample 1 has the pattern 0xC46D23EB, so a width of 2 stores EB, 23. The
        // test on b avoids shifting a 32-bit value by 32 or more.
        sample[b] = b < 4 ? static_cast<uint8_t>(value >> (8 * b)) : 0;
      }
    } else {
      uint32_t value = 0;
      if (sample != nullptr) {
        for (uint32_t b = 0; b < std::min<uint32_t>(run.width, 4); ++b) {
          value |= uint32_t{sample[b]} << (8 * b);
        }
      }
      // Recorded even when the sample had no memory, then as 0, so sent keeps one entry per output
      // sample.
      s.sent.push_back(value);
    }
  }
  run.done = std::max(run.done, upTo);
  if (run.total != 0 && run.done >= run.total) {
    run.active = false;
  }
}

void catchUp(SimCard& card, const Direction& d) {
  DigitalRun& run = (digitalState(card).*d.state).run;
  if (run.active) {
    moveSamples(card, d, samplesDue(card, run, clock().now()));
  }
}

// Finite runs report the plain number of samples moved; a count of 0 takes the same path to avoid
// a remainder by zero. An endless run reports its position in the ring of two halves: with count
// 100 and 250 samples done, that is 50 with wrappedBit set.
uint32_t progressWord(const DigitalRun& run) {
  if (run.total != 0 || run.count == 0) {
    return static_cast<uint32_t>(run.done);
  }
  const uint64_t ring = 2 * uint64_t{run.count};
  return static_cast<uint32_t>(run.done % ring) |
         (run.done >= ring ? async_progress::wrappedBit : 0);
}

bool start(SimCard& card, const Direction& d, std::span<uint8_t> block) {
  namespace sr = start_request;
  if (block.size() != sr::maxSize) {
    return refuse(block, kDigitalBadRequest);
  }
  const FunctionCaps& caps = card.caps(d.family);
  if (!caps.has(CAP_SUPPORTED) || !caps.has(CAP_CONTINUOUS)) {
    return refuse(block, kDigitalNotSupported);
  }
  const uint8_t* b = block.data();
  if (wire::get(b, sr::entries) != 1) {
    return refuse(block, kDigitalBadRequest);
  }
  const uint16_t port = wire::get(b, sr::channelOf(0));
  if (port >= caps.channelCount) {
    return refuse(block, kDigitalBadPort);
  }

  DigitalState& s = digitalState(card);
  DigitalDirection& dir = s.*d.state;
  DigitalRun run;
  // The run copies the mode, width and address as they are now, so later mode or configuration
  // requests do not disturb it.
  run.doubleBuffered = dir.doubleBuffered;
  run.count = wire::get(b, sr::count);
  run.divisor = wire::get(b, sr::divisor);
  run.repeatCount = wire::get(b, sr::repeatCount);
  run.syncMode = wire::get(b, sr::syncMode);
  run.port = port;
  run.width = widthOf(card, d);
  run.bufferAddress = dir.config.get(digital_config::bufferAddress);
  run.startedAt = clock().now();
  const bool sync = run.syncMode == 1;
  // A synchronous start is finite even in double-buffer mode, because it has to complete within
  // this request.
  if (run.doubleBuffered && !sync) {
    run.total = 0;
  } else {
    // A repeatCount of 0 counts as 1: 100 samples repeated 3 times give 300, repeated 0 times 100.
    // Input ignores the field. The product is taken in 64 bits because it can exceed 32.
    run.total = d.family == Family::dout
                    ? uint64_t{run.count} * std::max<uint16_t>(run.repeatCount, 1)
                    : run.count;
  }
  // Checked before the run is stored, so a refused start leaves the previous run and the starts
  // counter as they were.
  if (isH560(card.type()) && !run.doubleBuffered && run.count != 0 && run.width != 0 &&
      externalMemory(run) == nullptr) {
    return refuse(block, kDigitalBadAddress);
  }
  run.active = run.total != 0 || run.doubleBuffered;
  dir.run = run;
  ++dir.starts;
  if (sync) {
    // All samples move at once, without asking the clock; the time the run would have taken passes
    // afterwards.
    moveSamples(card, d, dir.run.total);
    dir.run.active = false;
    clock().pass(durationOf(dir.run.total, card.description().baseClock, dir.run.divisor));
  }
  return true;
}

bool progress(SimCard& card, const Direction& d, std::span<uint8_t> block, bool clear) {
  if (block.size() != async_progress::size) {
    return refuse(block, kDigitalBadRequest);
  }
  if (!card.caps(d.family).has(CAP_CONTINUOUS)) {
    return refuse(block, kDigitalNotSupported);
  }
  catchUp(card, d);
  DigitalState& s = digitalState(card);
  DigitalRun& run = (s.*d.state).run;
  if (clear) {
    run.active = false;
  }
  wire::put(block.data(), async_progress::progress, progressWord(run));
  wire::put(block.data(), async_progress::stopped, run.active ? 0 : 1);
  return true;
}

bool halfReady(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != half_ready::size) {
    return refuse(block, kDigitalBadRequest);
  }
  if (!card.caps(Family::di).has(CAP_CONTINUOUS)) {
    return refuse(block, kDigitalNotSupported);
  }
  catchUp(card, kIn);
  DigitalState& s = digitalState(card);
  DigitalRun& run = s.in.run;
  uint8_t ready = 0;
  uint16_t index = 0;
  if (run.doubleBuffered && run.count != 0) {
    const uint64_t completed = run.done / run.count;
    if (completed > run.halvesReported) {
      ready = 1;
      index = static_cast<uint16_t>((completed - 1) & 1);  // the half completed last
      run.halvesReported = completed;
    }
  }
  wire::put(block.data(), half_ready::halfReady, ready);
  wire::put(block.data(), half_ready::halfIndex, index);
  return true;
}

// Port value masked to a width in bytes (4 and more: all 32 bits).
uint32_t masked(uint32_t value, uint16_t bytes) {
  // Four bytes need their own case because shifting a 32-bit value by 32 is undefined.
  return bytes >= 4 ? value : value & ((1u << (8 * bytes)) - 1);
}

// The single-value requests: reads of the input ports, writes and read-backs of the output
// ports. Width 0 selects one line.
bool portValue(SimCard& card, Family family, bool write, std::span<uint8_t> block) {
  namespace sv = single_value;
  if (block.size() != sv::size) {
    return refuse(block, kDigitalBadRequest);
  }
  const FunctionCaps& caps = card.caps(family);
  if (!caps.has(CAP_SUPPORTED)) {
    return refuse(block, kDigitalNotSupported);
  }
  uint8_t* b = block.data();
  const uint16_t port = wire::get(b, sv::channel);
  const uint16_t line = wire::get(b, sv::setting);
  const uint16_t bytes = wire::get(b, sv::valueBytes);
  if (port >= caps.channelCount) {
    return refuse(block, kDigitalBadPort);
  }
  if (bytes == 0 && line >= 32) {
    return refuse(block, kDigitalBadRequest);
  }
  DigitalState& s = digitalState(card);
  if (write) {
    uint32_t& out = s.outputPorts[port];
    const uint32_t value = wire::get(b, sv::value);
    if (bytes == 0) {
      out = value != 0 ? out | (1u << line) : out & ~(1u << line);
    } else {
      out = masked(value, bytes);
    }
    return true;
  }
  uint32_t current = 0;
  if (family == Family::di) {
    // A value set by a test comes first, then the wired value, then the pattern. find() is used
    // because operator[] would insert a 0 that later reads would take for a set value.
    auto it = s.inputPorts.find(port);
    if (it != s.inputPorts.end()) {
      current = it->second;
    } else {
      current = diWiredValue(card, port).value_or(inputPattern(port));
    }
  } else {
    current = s.outputPorts[port];
  }
  wire::put(b, sv::value, bytes == 0 ? (current >> line) & 1u : masked(current, bytes));
  return true;
}

// `d` is kIn or kOut, which live as long as the program: held by reference, the handlers are small
// enough for std::function to keep in place rather than on the heap.
void installDirection(SimCard& card, const Direction& d) {
  card.on(d.config, [&d](SimCard& c, std::span<uint8_t> block) {
    if (block.size() != digital_config::size) {
      return refuse(block, kDigitalBadRequest);
    }
    catchUp(c, d);
    std::copy(block.begin(), block.end(), (digitalState(c).*d.state).config.bytes.begin());
    return true;
  });
  card.on(d.start, [&d](SimCard& c, std::span<uint8_t> block) {
    // The old run is caught up first, since a successful start overwrites it and its due samples
    // would be lost.
    catchUp(c, d);
    return start(c, d, block);
  });
  card.on(d.check,
          [&d](SimCard& c, std::span<uint8_t> block) { return progress(c, d, block, false); });
  card.on(d.clear,
          [&d](SimCard& c, std::span<uint8_t> block) { return progress(c, d, block, true); });
  card.on(d.dblMode, [&d](SimCard& c, std::span<uint8_t> block) {
    if (block.size() != dbl_buffer_mode::size) {
      return refuse(block, kDigitalBadRequest);
    }
    if (!c.caps(d.family).has(CAP_CONTINUOUS)) {
      return refuse(block, kDigitalNotSupported);
    }
    (digitalState(c).*d.state).doubleBuffered =
        wire::get(block.data(), dbl_buffer_mode::enable) != 0;
    return true;
  });
  card.on(d.status, [&d](SimCard& c, std::span<uint8_t> block) {
    if (block.size() != cont_status::size) {
      return refuse(block, kDigitalBadRequest);
    }
    if (!c.caps(d.family).has(CAP_SUPPORTED)) {
      return refuse(block, kDigitalNotSupported);
    }
    // Catching up may itself set the bad-address status, so it has to come before the status is
    // read.
    catchUp(c, d);
    wire::put(block.data(), cont_status::hardwareStatus, (digitalState(c).*d.state).hardwareStatus);
    return true;
  });
}

// Only logs the request and the running flag; no samples are moved for a pattern.
bool pattern(SimCard& card, std::span<uint8_t> block, bool begin) {
  if (block.size() != pattern_request::size) {
    return refuse(block, kDigitalBadRequest);
  }
  DigitalState& s = digitalState(card);
  PatternEvent event;
  event.start = begin;
  event.count = wire::get(block.data(), pattern_request::count);
  event.divisor = wire::get(block.data(), pattern_request::divisor);
  if (isH560(card.type())) {
    event.bufferAddress = s.out.config.get(digital_config::bufferAddress);
  }
  s.patterns.push_back(event);
  s.patternRunning = begin;
  return true;
}

}  // namespace

DigitalState& digitalState(SimCard& card) {
  return card.state<DigitalState>();
}

// Handlers are added whatever the card can do; the capability checks happen inside them at each
// request.
void installDigital(SimCard& card) {
  installDirection(card, kIn);
  installDirection(card, kOut);
  card.on(code::diHalfReady,
          [](SimCard& c, std::span<uint8_t> block) { return halfReady(c, block); });
  card.on(code::diRead, [](SimCard& c, std::span<uint8_t> block) {
    return portValue(c, Family::di, false, block);
  });
  card.on(code::doWrite, [](SimCard& c, std::span<uint8_t> block) {
    return portValue(c, Family::dout, true, block);
  });
  card.on(code::doReadBack, [](SimCard& c, std::span<uint8_t> block) {
    return portValue(c, Family::dout, false, block);
  });
  card.on(code::patternStart,
          [](SimCard& c, std::span<uint8_t> block) { return pattern(c, block, true); });
  card.on(code::patternStop,
          [](SimCard& c, std::span<uint8_t> block) { return pattern(c, block, false); });
}

}  // namespace orvex::sim
