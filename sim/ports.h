// The simulated port-direction driver, for tests to read and configure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvex::sim {

// Status words of the simulated port-direction driver.
inline constexpr int16_t kPortBadLength = -1301;  // the block is not 16 bytes
inline constexpr int16_t kPortUnknown = -1302;    // the card has no such port
inline constexpr int16_t kPortBadFlag = -1303;    // direction flag other than 0 or 1

struct PortState {
  // The ports that exist: 0 to portCount - 1. Unset: as many as the card's digital input or
  // output reports channels (ports), whichever is more; none without digital I/O.
  std::optional<uint16_t> portCount;
  std::map<uint16_t, uint8_t> direction;               // per port, the flag last accepted
  std::vector<std::pair<uint16_t, uint8_t>> accepted;  // every accepted (port, flag)
};

}  // namespace orvex::sim
