// The layouts of the request blocks of every control code: each block's size and each field's
// name, offset and width, defined here once. The families encode and decode through these
// fields, the simulated drivers parse with them, the trace decoder iterates them, and the checks
// at the end hold every control code's block length to its layout. Offset 0 of every block is
// the driver's status word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "card_types.h"
#include "control_codes.h"
#include "description.h"
#include "wire.h"

namespace orvex {

using wire::Field;

inline constexpr Field kStatusField{"status", 0, 2, true};

// A repeated part of a block: entries of `fields` (offsets within an entry) from `base`, `stride`
// bytes apart. With a `count` field (width > 0) the block says how many entries it holds (never
// more than `maxCount`) and entries are shown as name[i]; without, there are `maxCount` of them
// and a single one is shown as name.field.
struct Group {
  const char* name;
  size_t base;
  size_t stride;
  size_t maxCount;
  Field count;
  std::span<const Field> fields;
};

struct Layout {
  size_t size;  // the block's length (the longest, for a block whose length follows its entries)
  std::span<const Field> fields;
  std::span<const Group> groups = {};
};

inline constexpr Field kNoCount{"", 0, 0};

// ---- The card description: the describe request's 296-byte reply ----
namespace info_layout {
inline constexpr size_t size = 296;
inline constexpr Field status = kStatusField, counterCount{"counterCount", 8, 2},
                       baseClock{"baseClock", 12, 4}, rangeCount{"rangeCount", 16, 2},
                       hasIntEvents{"hasIntEvents", 22, 1},
                       int1EventName{"int1EventName", 23, wire::kNameWidth},
                       int2EventName{"int2EventName", 39, wire::kNameWidth},
                       hasAuxEvent{"hasAuxEvent", 55, 1},
                       auxEventName{"auxEventName", 56, wire::kNameWidth};
// Where each family's FunctionCaps (36 bytes) and the range table begin.
inline constexpr size_t aiCaps = 72, aoCaps = 108, diCaps = 144, doCaps = 180, rangeTable = 216;
// FunctionCaps, offsets within its 36 bytes.
namespace caps {
inline constexpr size_t size = 36;
inline constexpr Field flags{"flags", 0, 2}, channelCount{"channelCount", 2, 2},
    sampleBits{"sampleBits", 4, 2}, rangeListSize{"rangeListSize", 6, 2},
    bufferSize{"bufferSize", 8, 4}, view0{"view[0]", 12, 4}, view1{"view[1]", 16, 4},
    eventName{"eventName", 20, wire::kNameWidth};
inline constexpr Field fields[] = {flags,      channelCount, sampleBits, rangeListSize,
                                   bufferSize, view0,        view1,      eventName};
}  // namespace caps
// One range-table entry (4 bytes), kRangeSlots of them.
namespace range {
inline constexpr size_t size = 4;
inline constexpr Field code{"code", 0, 2}, setting{"setting", 2, 2};
inline constexpr Field fields[] = {code, setting};
}  // namespace range
inline constexpr Field fields[] = {status,        counterCount, baseClock,
                                   rangeCount,    hasIntEvents, int1EventName,
                                   int2EventName, hasAuxEvent,  auxEventName};
inline constexpr Group groups[] = {
    {"aiCaps", aiCaps, caps::size, 1, kNoCount, caps::fields},
    {"aoCaps", aoCaps, caps::size, 1, kNoCount, caps::fields},
    {"diCaps", diCaps, caps::size, 1, kNoCount, caps::fields},
    {"doCaps", doCaps, caps::size, 1, kNoCount, caps::fields},
    {"rangeTable", rangeTable, range::size, kRangeSlots, rangeCount, range::fields}};
inline constexpr Layout layout{size, fields, groups};

// Visits every field of a description with the member it decodes into: `visit(field, member)`
// for numbers and names, in wire order. The library's decoder, the simulated drivers' encoder
// and the tool's decoder are this one walk.
template <class Info, class Visit>
void visit(Info& info, Visit&& v) {
  v(status, info.status);
  v(counterCount, info.counterCount);
  v(baseClock, info.baseClock);
  v(rangeCount, info.rangeCount);
  v(hasIntEvents, info.hasIntEvents);
  v(int1EventName, info.int1EventName);
  v(int2EventName, info.int2EventName);
  v(hasAuxEvent, info.hasAuxEvent);
  v(auxEventName, info.auxEventName);
  auto family = [&](size_t base, auto& c) {
    auto at = [base](const Field& f) { return Field{f.name, base + f.offset, f.width}; };
    v(at(caps::flags), c.flags);
    v(at(caps::channelCount), c.channelCount);
    v(at(caps::sampleBits), c.sampleBits);
    v(at(caps::rangeListSize), c.rangeListSize);
    v(at(caps::bufferSize), c.bufferSize);
    v(at(caps::view0), c.view[0]);
    v(at(caps::view1), c.view[1]);
    v(at(caps::eventName), c.eventName);
  };
  family(aiCaps, info.aiCaps);
  family(aoCaps, info.aoCaps);
  family(diCaps, info.diCaps);
  family(doCaps, info.doCaps);
  for (size_t i = 0; i < kRangeSlots; ++i) {
    const size_t base = rangeTable + range::size * i;
    v(Field{"code", base + range::code.offset, 2}, info.rangeTable[i].code);
    v(Field{"setting", base + range::setting.offset, 2}, info.rangeTable[i].setting);
  }
}
}  // namespace info_layout

// ---- Configuration requests, 16 bytes ----

using ConfigBlock = wire::Block<16>;

// AiConfigRequest (aiConfig; on the multifunction cards also doConfig, whose outputSetting
// travels in the stored analog-input configuration).
namespace ai_config {
inline constexpr size_t size = ConfigBlock::size;
inline constexpr Field configWord{"configWord", 2, 2}, param1{"configParam1", 4, 2},
    param2{"configParam2", 6, 2}, outputSetting{"outputSetting", 8, 2};
inline constexpr Field fields[] = {kStatusField, configWord, param1, param2, outputSetting};
inline constexpr Layout layout{size, fields};
}  // namespace ai_config

// AoConfigRequest: the word that selects the card's conversion rule.
namespace ao_config {
inline constexpr size_t size = ConfigBlock::size;
inline constexpr Field word{"aoConfig", 2, 2};
inline constexpr Field fields[] = {kStatusField, word};
inline constexpr Layout layout{size, fields};
}  // namespace ao_config

// DiConfigRequest / DoConfigRequest of the DMA digital cards. The layout of `control` depends on
// the call that built it: on CARD_H510 bit 0 (`longDivisor`) belongs to the library; in the H560
// layouts bits 0-7 hold the width code. Input has the flags byte, output the long value.
namespace digital_config {
inline constexpr size_t size = ConfigBlock::size;
inline constexpr Field settingWord{"settingWord", 2, 2}, control{"control", 4, 2},
    widthCode{"control", 4, 1}, bufferAddress{"bufferAddress", 6, 4},
    extraValue{"extraValue", 10, 1}, extraFlags{"extraFlags", 11, 1}, extraLong{"extraLong", 12, 4};
inline constexpr uint16_t longDivisor = 0x0001;
// H560 control word.
inline constexpr unsigned selectorShift = 8, optionAShift = 10, optionBShift = 11, flagAShift = 12,
                          flagBShift = 13;
inline constexpr Field inputFields[] = {kStatusField,  settingWord, control,
                                        bufferAddress, extraValue,  extraFlags};
inline constexpr Field outputFields[] = {kStatusField,  settingWord, control,
                                         bufferAddress, extraValue,  extraLong};
inline constexpr Layout input{size, inputFields};
inline constexpr Layout output{size, outputFields};
}  // namespace digital_config

// PortDirectionRequest.
namespace port_direction {
inline constexpr size_t size = ConfigBlock::size;
inline constexpr Field port{"port", 2, 2}, directionFlag{"directionFlag", 4, 1};
inline constexpr Field fields[] = {kStatusField, port, directionFlag};
inline constexpr Layout layout{size, fields};
}  // namespace port_direction

// CounterCardConfigRequest. Word A: two clock-source bits for each of counters 1 to 8. Word B:
// counters 9 and 10 (bits 0-3), CK1 (bit 4), debounce (bit 6); its other bits and bytes 6-15
// belong to the driver and travel back to it as it last returned them.
namespace counter_card_config {
inline constexpr size_t size = ConfigBlock::size;
inline constexpr Field wordA{"clockSourceWordA", 2, 2}, wordB{"clockSourceWordB", 4, 2};
inline constexpr uint16_t ck1Bit = 1u << 4;
inline constexpr uint16_t debounceBit = 1u << 6;
inline constexpr Field fields[] = {kStatusField, wordA, wordB};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace counter_card_config

// ---- Continuous operation ----

// AsyncProgressRequest, 8 bytes: asynchronous check and clear.
namespace async_progress {
inline constexpr size_t size = 8;
inline constexpr Field progress{"progress", 2, 4}, stopped{"stopped", 6, 1};
inline constexpr uint32_t positionMask = 0x0FFFFFFF;
inline constexpr uint32_t wrappedBit = 0x80000000;
inline constexpr Field fields[] = {kStatusField, progress, stopped};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace async_progress

// ContStatusRequest, 4 bytes.
namespace cont_status {
inline constexpr size_t size = 4;
inline constexpr Field hardwareStatus{"hardwareStatus", 2, 2};
inline constexpr Field fields[] = {kStatusField, hardwareStatus};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace cont_status

// DblBufferModeRequest, 8 bytes.
namespace dbl_buffer_mode {
inline constexpr size_t size = 8;
inline constexpr Field enable{"enable", 2, 2};
inline constexpr Field fields[] = {kStatusField, enable};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace dbl_buffer_mode

// HalfReadyRequest, 8 bytes.
namespace half_ready {
inline constexpr size_t size = 8;
inline constexpr Field halfReady{"halfReady", 4, 1}, halfIndex{"halfIndex", 6, 2};
inline constexpr Field fields[] = {kStatusField, halfReady, halfIndex};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace half_ready

// The start request of continuous analog input (18 + 4 per entry, at most 255 entries) and of
// continuous digital input and output (always the whole 1038 bytes, one entry used; its channel
// is the port). Analog input leaves repeatCount 0.
namespace start_request {
inline constexpr Field count{"count", 2, 4}, divisor{"divisor", 6, 4},
    multiChannel{"multiChannel", 10, 2}, repeatCount{"repeatCount", 12, 2},
    syncMode{"syncMode", 14, 2}, entries{"entries", 16, 2};
inline constexpr size_t entryList = 18, entrySize = 4;
// One entry, offsets within its 4 bytes.
inline constexpr Field entryChannel{"channel", 0, 2}, entrySetting{"setting", 2, 2};
inline constexpr size_t maxEntries = 255;
inline constexpr size_t maxSize = entryList + entrySize * maxEntries;  // 1038
inline constexpr uint32_t sizeFor(size_t n) {
  return static_cast<uint32_t>(entryList + entrySize * n);
}
// Entry i's channel (or port) and setting fields.
inline constexpr Field channelOf(size_t i) {
  return {entryChannel.name, entryList + entrySize * i + entryChannel.offset, 2};
}
inline constexpr Field settingOf(size_t i) {
  return {entrySetting.name, entryList + entrySize * i + entrySetting.offset, 2};
}
inline constexpr Field analogFields[] = {
    kStatusField, count, divisor, multiChannel, repeatCount.named("reserved"), syncMode, entries};
inline constexpr Field digitalFields[] = {kStatusField, count,    divisor, multiChannel,
                                          repeatCount,  syncMode, entries};
inline constexpr Field analogEntry[] = {entryChannel, entrySetting};
inline constexpr Field digitalEntry[] = {entryChannel.named("port"), entrySetting};
inline constexpr Group analogGroups[] = {
    {"entry", entryList, entrySize, maxEntries, entries, analogEntry}};
inline constexpr Group digitalGroups[] = {
    {"entry", entryList, entrySize, maxEntries, entries, digitalEntry}};
inline constexpr Layout analog{maxSize, analogFields, analogGroups};
inline constexpr Layout digital{maxSize, digitalFields, digitalGroups};
using Block = wire::Block<maxSize>;
}  // namespace start_request

// PatternRequest, 10 bytes: pattern-generation start and stop.
namespace pattern_request {
inline constexpr size_t size = 10;
inline constexpr Field count{"count", 2, 4}, divisor{"divisor", 6, 4};
inline constexpr Field fields[] = {kStatusField, count, divisor};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace pattern_request

// ---- Single values, counters, interrupts ----

// SingleValueRequest, 12 bytes: one value read or written (AI read, AO write, DI read, DO
// write and read-back). The second field is the range setting of a read, unused by a write of
// analog output, and the line (with valueBytes 0) of the digital requests.
namespace single_value {
inline constexpr size_t size = 12;
inline constexpr Field channel{"channel", 2, 2}, setting{"setting", 4, 2},
    valueBytes{"valueBytes", 6, 2}, value{"value", 8, 4};
inline constexpr Field analogInFields[] = {kStatusField, channel, setting.named("rangeSetting"),
                                           valueBytes, value};
inline constexpr Field analogOutFields[] = {kStatusField, channel, setting.named("unused"),
                                            valueBytes, value};
inline constexpr Field digitalFields[] = {kStatusField, channel, setting.named("line"), valueBytes,
                                          value};
inline constexpr Layout analogIn{size, analogInFields};
inline constexpr Layout analogOut{size, analogOutFields};
inline constexpr Layout digital{size, digitalFields};
using Block = wire::Block<size>;
}  // namespace single_value

// CounterRequest, 14 bytes, packed: the count at offset 10 is not aligned to four bytes.
namespace counter_request {
inline constexpr size_t size = 14;
inline constexpr Field index{"counter", 2, 2}, mode{"mode", 4, 2}, state{"resetState", 6, 2},
    option{"option", 8, 2}, count{"count", 10, 4};
inline constexpr Field fields[] = {kStatusField, index, mode, state, option, count};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace counter_request

// InterruptSetupRequest, 10 bytes: enable, card flag, a reserved byte and mode of INT1 (from 2)
// and of INT2 (from 6).
namespace interrupt_setup {
inline constexpr size_t size = 10;
inline constexpr Field enable[2] = {{"int1Enable", 2, 1}, {"int2Enable", 6, 1}};
inline constexpr Field cardFlag[2] = {{"int1CardFlag", 3, 1}, {"int2CardFlag", 7, 1}};
inline constexpr Field reserved[2] = {{"int1Reserved", 4, 1}, {"int2Reserved", 8, 1}};
inline constexpr Field mode[2] = {{"int1Mode", 5, 1}, {"int2Mode", 9, 1}};
inline constexpr Field fields[] = {kStatusField, enable[0],   cardFlag[0], mode[0],
                                   enable[1],    cardFlag[1], mode[1]};
inline constexpr Layout layout{size, fields};
using Block = wire::Block<size>;
}  // namespace interrupt_setup

// ---- Control codes and their layouts ----

// A code the drivers do not know: its block is the status word alone.
inline constexpr Field kStatusOnly[] = {kStatusField};
inline constexpr Layout kUnknownLayout{0, kStatusOnly};

// The layout of a control code's block; `type` tells the two uses of doConfig apart (the
// multifunction cards' output setting travels in the analog-input configuration).
// kUnknownLayout (size 0) for a code the drivers do not know.
constexpr const Layout& layoutOf(uint32_t controlCode, CardType type = CARD_H510) {
  switch (controlCode) {
    case code::describe:
      return info_layout::layout;
    case code::aiConfig:
      return ai_config::layout;
    case code::aoConfig:
      return ao_config::layout;
    case code::diConfig:
      return digital_config::input;
    case code::doConfig:
      return type == CARD_H510 || isH560(type) ? digital_config::output : ai_config::layout;
    case code::portDirection:
      return port_direction::layout;
    case code::counterConfig:
      return counter_card_config::layout;
    case code::aiAsyncCheck:
    case code::diAsyncCheck:
    case code::doAsyncCheck:
    case code::aiAsyncClear:
    case code::diAsyncClear:
    case code::doAsyncClear:
      return async_progress::layout;
    case code::aiHalfReady:
    case code::diHalfReady:
      return half_ready::layout;
    case code::aiDblBufferMode:
    case code::diDblBufferMode:
    case code::doDblBufferMode:
      return dbl_buffer_mode::layout;
    case code::aiStart:
      return start_request::analog;
    case code::diStart:
    case code::doStart:
      return start_request::digital;
    case code::aiRead:
      return single_value::analogIn;
    case code::aoWrite:
      return single_value::analogOut;
    case code::diRead:
    case code::doWrite:
    case code::doReadBack:
      return single_value::digital;
    case code::counterRead:
    case code::counterSetup:
    case code::counterReset:
      return counter_request::layout;
    case code::interruptSetup:
      return interrupt_setup::layout;
    case code::aiStatus:
    case code::diStatus:
    case code::doStatus:
      return cont_status::layout;
    case code::patternStop:
    case code::patternStart:
      return pattern_request::layout;
    default:
      return kUnknownLayout;
  }
}

namespace detail {
// Every field lies inside the block (inside its entry for a group), after the one before it.
constexpr bool inOrder(std::span<const Field> fields, size_t limit) {
  size_t next = 0;
  for (const Field& f : fields) {
    if (f.offset < next || f.end() > limit || f.width == 0) return false;
    next = f.end();
  }
  return true;
}
constexpr bool wellFormed(const Layout& l) {
  if (!inOrder(l.fields, l.size)) return false;
  for (const Group& g : l.groups) {
    if (!inOrder(g.fields, g.stride) || g.base + g.stride * g.maxCount > l.size) return false;
  }
  return true;
}
// A code's block length as the driver contract states it agrees with its layout, and the layout
// holds together.
constexpr bool agrees(uint32_t controlCode, CardType type = CARD_H510) {
  const Layout& l = layoutOf(controlCode, type);
  return l.size != 0 && l.size == code::lengthOf(controlCode) && wellFormed(l);
}
}  // namespace detail

// Every control code of the list, generated from it: a code without a layout of its block
// length does not compile.
#define ORVEX_CODE_AGREES(name, value, length) \
  static_assert(detail::agrees(code::name), "control code " #name ": no layout of its length");
ORVEX_CONTROL_CODES(ORVEX_CODE_AGREES)
#undef ORVEX_CODE_AGREES
// doConfig's second layout, the multifunction cards' output setting.
static_assert(detail::agrees(code::doConfig, CARD_K710_1));
static_assert(info_layout::size == CardInfo::kWireSize);

}  // namespace orvex
