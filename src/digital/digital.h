// What digital input (src/di) and digital output (src/do) share: the configuration of the DMA
// digital cards with its width codes, the configuration re-sent before every start, the start
// request, and the single-value port and line requests. What only one direction does stays in
// its own directory.
#pragma once

#include <cstdint>
#include <optional>

#include "core/card_table.h"
#include "core/control_codes.h"
#include "core/requests.h"

namespace orvex::digital {

namespace config = digital_config;

// Bits per sample of a width code; a code outside the table (a control word built by another
// card family's call) gives 0.
uint16_t widthCodeBits(uint8_t widthCode);

// The width code of an H560 port width (0, 8, 16, 32), or none: the widths 4 and 24 of the
// table are refused like any other.
std::optional<uint8_t> widthCodeOf(uint16_t portWidth);

// The configuration block of the H510 calls: the OR of the option masks, with `longDivisor`
// cleared for the library.
ConfigBlock h510Config(uint16_t settingWord, uint16_t options);

// The H560 control word shared by both variants and both directions; the B variants pass 0
// for optionB.
uint16_t h560Control(uint8_t widthCode, uint16_t selector, uint16_t optionA, uint16_t optionB);

// The configuration block of the H560 calls up to the variants' own bytes (flags, extraValue,
// extraLong): settingWord and the control word; none for a refused port width.
std::optional<ConfigBlock> h560Config(uint16_t portWidth, uint16_t settingWord, uint16_t selector,
                                      uint16_t optionA, uint16_t optionB);

// One direction of the DMA digital cards.
struct Side {
  FunctionCaps CardInfo::*caps;
  ContOpState CardSlot::*op;
  uint32_t configCode;
  uint32_t startCode;
};
inline constexpr Side kInput{&CardInfo::diCaps, &CardSlot::diOp, code::diConfig, code::diStart};
inline constexpr Side kOutput{&CardInfo::doCaps, &CardSlot::doOp, code::doConfig, code::doStart};

// The width-code bits of the stored configuration (H560 cards).
uint16_t storedWidthBits(const CardSlot& slot, const Side& side);

// Bytes per sample of a continuous transfer: from the stored width code on CARD_H560A and
// CARD_H560B, from sampleBits on every other card.
uint32_t sampleWidth(const CardSlot& slot, const Side& side);

// The guard of a continuous start: handle, slot, support, the port against channelCount, the
// caller's full count (64-bit, so it never wraps) against the driver's buffer, continuous use.
StatusCode checkStart(CardHandle card, const Side& side, uint16_t port, uint32_t count);

// Bytes of `count` samples for the guard (count x width-code bits / 8 on the H560 cards).
uint64_t transferBytes(const CardSlot& slot, const Side& side, uint32_t count);

// The stored configuration re-sent with `longDivisor` set for a divisor above 16 bits, or with
// `bufferAddress` set; the amendment is never stored.
StatusCode sendWithLongDivisor(const CardSlot& slot, const Side& side, uint32_t divisor);
StatusCode sendWithBufferAddress(const CardSlot& slot, const Side& side, uint32_t address);

// The stored configuration re-sent with `bufferAddress` naming `bytes` of `memory`, which the
// H560 cards read (output, patterns) or fill (input) themselves. Memory without a 32-bit address
// (above 4 GiB in a 64-bit process) goes through a bounce block below 4 GiB instead: a copy of
// `memory` (so bytes the driver leaves alone come back unchanged), kept as the operation's stage
// until the driver has stopped; the stage of a replaced start is retired. ERR_NO_MEMORY, and
// nothing sent, when no such block can be had.
StatusCode sendBufferAddress(CardSlot& slot, const Side& side, const void* memory, size_t bytes);

// Input through a bounce block: its first `bytes` (at most the block) into the caller's buffer
// (`target`). Nothing for a file start, a start without a bounce block or without a buffer.
void bounceOut(const ContOpState& op, uint64_t bytes);

// The 1038-byte start request with its one entry.
StatusCode sendStart(const CardSlot& slot, const Side& side, uint32_t count, uint32_t divisor,
                     uint16_t repeatCount, uint16_t syncMode, uint16_t port);

// A single-value request on a port: `valueBytes` 0 selects one line. On success `reply` (may be
// null) receives the value field as the driver returned it.
StatusCode portRequest(const CardSlot& slot, uint32_t controlCode, uint16_t port, uint16_t line,
                       uint16_t valueBytes, uint32_t value, uint32_t* reply);

// One line of a port, read (input) or read back (output): the port checked against the side's
// channel count, valueBytes 0, and the low 16 bits of the reply handed on as the driver gave them.
StatusCode readLine(CardHandle card, const Side& side, uint32_t controlCode, uint16_t port,
                    uint16_t line, uint16_t* state);

}  // namespace orvex::digital
