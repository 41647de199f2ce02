// Decoding of the request blocks that go to the card drivers: the `--trace` output, and the
// card description of `orvex info`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "orvex-io.h"

namespace orvex::tool {

// The card description from a 296-byte describe reply (fewer bytes decode as zero).
CardInfo decodeDescription(const std::vector<uint8_t>& reply);

// One request decoded field by field: a heading line with the control code by name, then one
// line per field with its offset, name and the value sent, and the value returned when the
// driver changed it. `type` picks the layout where one control code serves two (the
// digital-output configuration code also carries the multifunction cards' output setting).
std::string decodeRequest(CardType type, uint32_t code, const std::vector<uint8_t>& in,
                          const std::vector<uint8_t>& out, bool completed);

}  // namespace orvex::tool
