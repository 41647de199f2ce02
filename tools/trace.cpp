#include "trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "orvex-io-status.h"
#include "orvex-io-sys.h"

namespace orvex::tool {

namespace {

// One field of a request block. Width 1, 2 or 4 bytes, or kName for a 16-byte NUL-terminated
// name.
struct Field {
  size_t offset;
  size_t width;
  std::string name;
  bool isSigned = false;
};
constexpr size_t kName = 16;

using Layout = std::vector<Field>;

const Field kStatus{0, 2, "status", true};

uint32_t valueAt(const std::vector<uint8_t>& bytes, const Field& f) {
  if (f.offset + f.width > bytes.size()) return 0;
  const uint8_t* p = bytes.data() + f.offset;
  switch (f.width) {
    case 1:
      return p[0];
    case 2:
      return wire::get16(p);
    default:
      return wire::get32(p);
  }
}

std::string nameAt(const std::vector<uint8_t>& bytes, size_t offset) {
  std::string name;
  for (size_t i = offset; i < offset + kName && i < bytes.size() && bytes[i] != 0; ++i) {
    const char c = static_cast<char>(bytes[i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "\"" + name + "\"";
}

std::string format(const std::vector<uint8_t>& bytes, const Field& f) {
  if (f.width == kName) return nameAt(bytes, f.offset);
  const uint32_t v = valueAt(bytes, f);
  char text[48];
  if (f.isSigned && f.width == 2) {
    std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(v));
  } else if (v > 9) {
    std::snprintf(text, sizeof text, "%" PRIu32 " (0x%0*" PRIX32 ")", v,
                  static_cast<int>(f.width * 2), v);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu32, v);
  }
  return text;
}

bool sameField(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Field& f) {
  for (size_t i = f.offset; i < f.offset + f.width; ++i) {
    const uint8_t x = i < a.size() ? a[i] : 0;
    const uint8_t y = i < b.size() ? b[i] : 0;
    if (x != y) return false;
  }
  return true;
}

void addCaps(Layout& l, size_t base, const std::string& family) {
  namespace c = info_layout::caps;
  l.push_back({base + c::flags, 2, family + ".flags"});
  l.push_back({base + c::channelCount, 2, family + ".channelCount"});
  l.push_back({base + c::sampleBits, 2, family + ".sampleBits"});
  l.push_back({base + c::rangeListSize, 2, family + ".rangeListSize"});
  l.push_back({base + c::bufferSize, 4, family + ".bufferSize"});
  l.push_back({base + c::view0, 4, family + ".view[0]"});
  l.push_back({base + c::view1, 4, family + ".view[1]"});
  l.push_back({base + c::eventName, kName, family + ".eventName"});
}

Layout describeLayout(const std::vector<uint8_t>& reply) {
  namespace il = info_layout;
  Layout l{kStatus,
           {il::counterCount, 2, "counterCount"},
           {il::baseClock, 4, "baseClock"},
           {il::rangeCount, 2, "rangeCount"},
           {il::hasIntEvents, 1, "hasIntEvents"},
           {il::int1EventName, kName, "int1EventName"},
           {il::int2EventName, kName, "int2EventName"},
           {il::hasAuxEvent, 1, "hasAuxEvent"},
           {il::auxEventName, kName, "auxEventName"}};
  addCaps(l, il::aiCaps, "aiCaps");
  addCaps(l, il::aoCaps, "aoCaps");
  addCaps(l, il::diCaps, "diCaps");
  addCaps(l, il::doCaps, "doCaps");
  const size_t ranges = std::min<size_t>(valueAt(reply, {il::rangeCount, 2, ""}), kRangeSlots);
  for (size_t i = 0; i < ranges; ++i) {
    const std::string entry = "rangeTable[" + std::to_string(i) + "]";
    l.push_back({il::rangeTable + 4 * i, 2, entry + ".code"});
    l.push_back({il::rangeTable + 4 * i + 2, 2, entry + ".setting"});
  }
  return l;
}

Layout startLayout(const std::vector<uint8_t>& in, bool analog) {
  Layout l{kStatus,
           {2, 4, "count"},
           {6, 4, "divisor"},
           {10, 2, "multiChannel"},
           {12, 2, analog ? "reserved" : "repeatCount"},
           {14, 2, "syncMode"},
           {16, 2, "entries"}};
  // Entries as many as the block says, but never beyond the block.
  const size_t declared = valueAt(in, {16, 2, ""});
  const size_t room = in.size() > 18 ? (in.size() - 18) / 4 : 0;
  const size_t entries = std::min(declared, room);
  for (size_t i = 0; i < entries; ++i) {
    const std::string entry = "entry[" + std::to_string(i) + "]";
    l.push_back({18 + 4 * i, 2, entry + (analog ? ".channel" : ".port")});
    l.push_back({20 + 4 * i, 2, entry + ".setting"});
  }
  return l;
}

Layout singleValueLayout(const char* second) {
  return {kStatus, {2, 2, "channel"}, {4, 2, second}, {6, 2, "valueBytes"}, {8, 4, "value"}};
}

Layout aiConfigLayout() {
  return {kStatus,
          {2, 2, "configWord"},
          {4, 2, "configParam1"},
          {6, 2, "configParam2"},
          {8, 2, "outputSetting"}};
}

Layout layoutOf(CardType type, uint32_t controlCode, const std::vector<uint8_t>& in,
                const std::vector<uint8_t>& out) {
  using namespace orvex::code;
  switch (controlCode) {
    case describe:
      return describeLayout(out);
    case aiConfig:
      return aiConfigLayout();
    case aoConfig:
      return {kStatus, {2, 2, "aoConfig"}};
    case diConfig:
      return {kStatus,
              {2, 2, "settingWord"},
              {4, 2, "control"},
              {6, 4, "bufferAddress"},
              {10, 1, "extraValue"},
              {11, 1, "extraFlags"}};
    case doConfig:
      // The multifunction cards' output setting travels in the analog-input configuration.
      if (type != CARD_H510 && !isH560(type)) return aiConfigLayout();
      return {kStatus,
              {2, 2, "settingWord"},
              {4, 2, "control"},
              {6, 4, "bufferAddress"},
              {10, 1, "extraValue"},
              {12, 4, "extraLong"}};
    case portDirection:
      return {kStatus, {2, 2, "port"}, {4, 1, "directionFlag"}};
    case counterConfig:
      return {kStatus, {2, 2, "clockSourceWordA"}, {4, 2, "clockSourceWordB"}};
    case aiAsyncCheck:
    case diAsyncCheck:
    case doAsyncCheck:
    case aiAsyncClear:
    case diAsyncClear:
    case doAsyncClear:
      return {kStatus, {2, 4, "progress"}, {6, 1, "stopped"}};
    case aiHalfReady:
    case diHalfReady:
      return {kStatus, {4, 1, "halfReady"}, {6, 2, "halfIndex"}};
    case aiDblBufferMode:
    case diDblBufferMode:
    case doDblBufferMode:
      return {kStatus, {2, 2, "enable"}};
    case aiStart:
      return startLayout(in, true);
    case diStart:
    case doStart:
      return startLayout(in, false);
    case aiRead:
      return singleValueLayout("rangeSetting");
    case aoWrite:
      return singleValueLayout("unused");
    case diRead:
    case doWrite:
    case doReadBack:
      return singleValueLayout("line");
    case counterRead:
    case counterSetup:
    case counterReset:
      return {kStatus,          {2, 2, "counter"}, {4, 2, "mode"}, {6, 2, "resetState"},
              {8, 2, "option"}, {10, 4, "count"}};
    case interruptSetup:
      return {kStatus,
              {2, 1, "int1Enable"},
              {3, 1, "int1CardFlag"},
              {5, 1, "int1Mode"},
              {6, 1, "int2Enable"},
              {7, 1, "int2CardFlag"},
              {9, 1, "int2Mode"}};
    case aiStatus:
    case diStatus:
    case doStatus:
      return {kStatus, {2, 2, "hardwareStatus"}};
    case patternStart:
    case patternStop:
      return {kStatus, {2, 4, "count"}, {6, 4, "divisor"}};
    default:
      return {kStatus};
  }
}

}  // namespace

CardInfo decodeDescription(const std::vector<uint8_t>& reply) {
  namespace il = info_layout;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(valueAt(reply, {at, 2, ""})); };
  auto u32 = [&](size_t at) { return valueAt(reply, {at, 4, ""}); };
  auto name = [&](size_t at) {
    std::array<char, kNameBytes> field{};
    for (size_t i = 0; i + 1 < kNameBytes && at + i < reply.size() && reply[at + i] != 0; ++i) {
      field[i] = static_cast<char>(reply[at + i]);
    }
    return field;
  };
  auto caps = [&](size_t base) {
    namespace c = il::caps;
    FunctionCaps f;
    f.flags = u16(base + c::flags);
    f.channelCount = u16(base + c::channelCount);
    f.sampleBits = u16(base + c::sampleBits);
    f.rangeListSize = u16(base + c::rangeListSize);
    f.bufferSize = u32(base + c::bufferSize);
    f.view = {u32(base + c::view0), u32(base + c::view1)};
    f.eventName = name(base + c::eventName);
    return f;
  };
  CardInfo info;
  info.status = static_cast<int16_t>(u16(il::status));
  info.counterCount = u16(il::counterCount);
  info.baseClock = u32(il::baseClock);
  info.rangeCount = u16(il::rangeCount);
  info.hasIntEvents = static_cast<uint8_t>(valueAt(reply, {il::hasIntEvents, 1, ""}));
  info.int1EventName = name(il::int1EventName);
  info.int2EventName = name(il::int2EventName);
  info.hasAuxEvent = static_cast<uint8_t>(valueAt(reply, {il::hasAuxEvent, 1, ""}));
  info.auxEventName = name(il::auxEventName);
  info.aiCaps = caps(il::aiCaps);
  info.aoCaps = caps(il::aoCaps);
  info.diCaps = caps(il::diCaps);
  info.doCaps = caps(il::doCaps);
  for (size_t i = 0; i < kRangeSlots; ++i) {
    info.rangeTable[i] = {u16(il::rangeTable + 4 * i), u16(il::rangeTable + 4 * i + 2)};
  }
  return info;
}

std::string decodeRequest(CardType type, uint32_t controlCode, const std::vector<uint8_t>& in,
                          const std::vector<uint8_t>& out, bool completed) {
  const char* name = code::nameOf(controlCode);
  char line[160];
  std::string text;
  if (completed) {
    std::snprintf(line, sizeof line, "%s (0x%08" PRIX32 "), %zu bytes, completed\n",
                  name != nullptr ? name : "unknown request", controlCode, in.size());
  } else {
    const auto status = static_cast<StatusCode>(out.size() >= 2 ? wire::get16(out.data()) : 0);
    std::snprintf(line, sizeof line, "%s (0x%08" PRIX32 "), %zu bytes, refused: status %d (%s)\n",
                  name != nullptr ? name : "unknown request", controlCode, in.size(), status,
                  orvex_status_name(status));
  }
  text += line;

  const Layout layout = layoutOf(type, controlCode, in, out);
  std::vector<bool> covered(std::max(in.size(), out.size()), false);
  size_t widest = 0;
  for (const Field& f : layout) widest = std::max(widest, f.name.size());
  for (const Field& f : layout) {
    if (f.offset + f.width > covered.size()) continue;  // a short block: the field is absent
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, true);
    std::string value = format(in, f);
    if (!sameField(in, out, f)) value += " -> " + format(out, f);
    std::snprintf(line, sizeof line, "  %4zu  %-*s  %s\n", f.offset, static_cast<int>(widest),
                  f.name.c_str(), value.c_str());
    text += line;
  }
  // Bytes outside every field are zero by contract; show any that are not.
  for (size_t i = 0; i < covered.size(); ++i) {
    const uint8_t a = i < in.size() ? in[i] : 0;
    const uint8_t b = i < out.size() ? out[i] : 0;
    if (covered[i] || (a == 0 && b == 0)) continue;
    std::snprintf(line, sizeof line, "  %4zu  %-*s  0x%02X -> 0x%02X\n", i,
                  static_cast<int>(widest), "(no field)", a, b);
    text += line;
  }
  return text;
}

}  // namespace orvex::tool
