#include "trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "orvex-io-status.h"
#include "orvex-io-sys.h"

namespace orvex::tool {

namespace {

// One field as the trace shows it: the layout's field under its full name ("aiCaps.flags",
// "entry[2].channel").
struct Field {
  wire::Field at;
  std::string name;
};
constexpr size_t kName = wire::kNameWidth;

using Shown = std::vector<Field>;

// A number field; 0 when the block is too short to hold it.
uint32_t valueAt(const std::vector<uint8_t>& bytes, const wire::Field& f) {
  if (f.end() > bytes.size()) return 0;
  return wire::get(bytes.data(), f);
}

std::string nameAt(const std::vector<uint8_t>& bytes, size_t offset) {
  std::string name;
  for (size_t i = offset; i < offset + kName && i < bytes.size() && bytes[i] != 0; ++i) {
    const char c = static_cast<char>(bytes[i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "\"" + name + "\"";
}

std::string format(const std::vector<uint8_t>& bytes, const wire::Field& f) {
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

bool sameField(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const wire::Field& f) {
  for (size_t i = f.offset; i < f.offset + f.width; ++i) {
    const uint8_t x = i < a.size() ? a[i] : 0;
    const uint8_t y = i < b.size() ? b[i] : 0;
    if (x != y) return false;
  }
  return true;
}

// The fields of a request as its layout defines them, repeated parts as many times as the block
// says (never more than the layout holds, nor beyond the block).
Shown fieldsOf(CardType type, uint32_t controlCode, const std::vector<uint8_t>& in,
               const std::vector<uint8_t>& out) {
  const Layout& layout = layoutOf(controlCode, type);
  Shown shown;
  for (const wire::Field& f : layout.fields) shown.push_back({f, f.name});
  for (const Group& g : layout.groups) {
    size_t count = g.maxCount;
    if (g.count.width != 0) {
      // The description's counts are the driver's; a request's are the library's.
      const std::vector<uint8_t>& block = controlCode == code::describe ? out : in;
      const size_t room = block.size() > g.base ? (block.size() - g.base) / g.stride : 0;
      count = std::min({size_t{valueAt(block, g.count)}, g.maxCount, room});
    }
    for (size_t i = 0; i < count; ++i) {
      const std::string prefix = g.count.width != 0
                                     ? std::string(g.name) + "[" + std::to_string(i) + "]."
                                     : g.name + std::string(".");
      for (const wire::Field& f : g.fields) {
        shown.push_back(
            {{f.name, g.base + g.stride * i + f.offset, f.width, f.isSigned}, prefix + f.name});
      }
    }
  }
  return shown;
}

}  // namespace

CardInfo decodeDescription(const std::vector<uint8_t>& reply) {
  CardInfo info;
  info_layout::visit(info, [&](const wire::Field& f, auto& member) {
    using T = std::remove_reference_t<decltype(member)>;
    if constexpr (std::is_integral_v<T>) {
      member = static_cast<T>(valueAt(reply, f));
    } else {
      // At most 15 characters, so that the name always ends with a NUL.
      for (size_t i = 0; i + 1 < kNameBytes && f.offset + i < reply.size(); ++i) {
        if (reply[f.offset + i] == 0) break;
        member[i] = static_cast<char>(reply[f.offset + i]);
      }
    }
  });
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

  const Shown layout = fieldsOf(type, controlCode, in, out);
  std::vector<bool> covered(std::max(in.size(), out.size()), false);
  size_t widest = 0;
  for (const Field& shown : layout) widest = std::max(widest, shown.name.size());
  for (const Field& shown : layout) {
    const wire::Field& f = shown.at;
    if (f.end() > covered.size()) continue;  // a short block: the field is absent
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, true);
    std::string value = format(in, f);
    if (!sameField(in, out, f)) value += " -> " + format(out, f);
    std::snprintf(line, sizeof line, "  %4zu  %-*s  %s\n", f.offset, static_cast<int>(widest),
                  shown.name.c_str(), value.c_str());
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
