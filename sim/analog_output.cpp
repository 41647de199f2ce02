// The simulated analog-output driver: takes the configuration word and single writes, strict
// about the block size, the channel and the value width, and records what it accepted.
#include "sim/analog_output.h"

#include "orvex-io-sys.h"
#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

namespace {

template <class T>
void remember(std::vector<T>& history, T value) {
  // Dropping half at once keeps writes cheap, since erasing from the front moves everything behind
  // it. At 65536 entries the oldest 32768 go and the new value becomes entry 32769.
  if (history.size() >= AnalogOutputState::kHistoryLimit) {
    history.erase(history.begin(), history.begin() + AnalogOutputState::kHistoryLimit / 2);
  }
  history.push_back(value);
}

}  // namespace

void installAnalogOutput(SimCard& card) {
  card.on(code::aoConfig, [](SimCard& c, std::span<uint8_t> block) {
    if (block.size() != ao_config::size) {
      return refuse(block, kAoBadLength);
    }
    remember(c.state<AnalogOutputState>().configWords,
             static_cast<uint16_t>(wire::get(block.data(), ao_config::word)));
    wire::put16(block.data(), 0);
    return true;
  });
  card.on(code::aoWrite, [](SimCard& c, std::span<uint8_t> block) {
    if (block.size() != single_value::size) {
      return refuse(block, kAoBadLength);
    }
    const FunctionCaps& caps = c.description().aoCaps;
    const uint16_t channel = wire::get(block.data(), single_value::channel);
    // Checked before the width, so a block wrong in both gets kAoBadChannel. Past this point the
    // history map can gain entries only for channels the card has.
    if (channel >= caps.channelCount) {
      return refuse(block, kAoBadChannel);
    }
    if (wire::get(block.data(), single_value::valueBytes) != sampleBytes(caps)) {
      return refuse(block, kAoBadWidth);
    }
    remember(c.state<AnalogOutputState>().written[channel],
             static_cast<uint32_t>(wire::get(block.data(), single_value::value)));
    // The reply shares the request's block, so the channel and value have to be read before this
    // write.
    wire::put16(block.data(), 0);
    return true;
  });
}

}  // namespace orvex::sim
