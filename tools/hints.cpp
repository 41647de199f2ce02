// Reporting a failure: the status in words, then what would work instead as far as the selected
// card's description tells; and the warnings of doubtful values.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common.h"
#include "orvex-io-catalog.h"
#include "orvex-io-status.h"
#include "orvex-io-sys.h"

namespace orvex::tool {

namespace {

// The card the current subcommand selected, for hints after a failure.
struct Selected {
  CardType type = CARD_NONE;
  uint16_t board = 0;
  std::optional<CardInfo> info;  // once registered
  std::string file;              // the file the subcommand writes, if any
};
// One record for the whole process, built on first use. The note functions below fill it in and
// `hintFor` reads it, so a hint is only as good as what was noted before the call failed.
Selected& selected() {
  static Selected s;
  return s;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Matches by prefix, so the order matters: `DIO_INT` and `DIO_Set` must be tested before the
// general `DIO_`, which would otherwise take them as configurable ports. `DI_` cannot catch a
// `DIO_` call, as its third character differs. Null means that no family fits, and then `hintFor`
// adds nothing.
const char* familyName(const char* call) {
  const std::string_view c(call);
  if (c.rfind("AI_", 0) == 0) return "analog input";
  if (c.rfind("AO_", 0) == 0) return "analog output";
  if (c.rfind("DI_", 0) == 0) return "digital input";
  if (c.rfind("DO_", 0) == 0 || c.rfind("EDO_", 0) == 0) return "digital output";
  if (c.rfind("CTR_", 0) == 0) return "counters";
  if (c.rfind("DIO_INT", 0) == 0 || c.rfind("DIO_Set", 0) == 0) return "interrupts";
  if (c.rfind("DIO_", 0) == 0) return "configurable ports";
  return nullptr;
}

// The result points into `d`, so it lives no longer than the description. Counters, interrupts and
// configurable ports give null, which each use in `hintFor` has to allow for.
const FunctionCaps* familyCaps(const CardInfo& d, std::string_view family) {
  if (family == "analog input") return &d.aiCaps;
  if (family == "analog output") return &d.aoCaps;
  if (family == "digital input") return &d.diCaps;
  if (family == "digital output") return &d.doCaps;
  return nullptr;
}

// What would work instead, from the card's description; empty when there is nothing to add.
std::string hintFor(const char* call, StatusCode status) {
  const Selected& s = selected();
  const char* name = cardTypeName(s.type);
  if (name == nullptr || s.type == CARD_NONE) return {};
  char text[256];
  // This case and the next need only the card's type and board or the file's name, so they come
  // before the test of `info`: opening the device can fail before a description is noted.
  if (status == ERR_DRIVER_OPEN) {
    std::snprintf(text, sizeof text, "the device %s could not be opened%s",
                  devicePath(s.type, s.board).c_str(),
                  s.board != 0 ? "; the simulated cards are installed at board 0 only" : "");
    return text;
  }
  if (status == ERR_FILE_OPEN && !s.file.empty()) {
    const std::string reason = fileReason(s.file);
    return "cannot write " + s.file + (reason.empty() ? "" : ": " + reason);
  }
  if (!s.info) return {};
  const CardInfo& d = *s.info;
  const char* family = familyName(call);
  if (family == nullptr) return {};
  const FunctionCaps* caps = familyCaps(d, family);
  // Comparing addresses tells which family was found without comparing its name again; a null
  // `caps` matches neither.
  const bool ports = caps == &d.diCaps || caps == &d.doCaps;
  switch (status) {
    case ERR_NOT_SUPPORTED:
      if (caps != nullptr && !caps->has(CAP_SUPPORTED)) {
        std::snprintf(text, sizeof text, "%s has no %s", name, family);
        return text;
      }
      if (std::string_view(family) == "counters" && d.counterCount == 0) {
        std::snprintf(text, sizeof text, "%s has no counters", name);
        return text;
      }
      if (std::string_view(family) == "interrupts" && d.hasIntEvents == 0) {
        std::snprintf(text, sizeof text, "%s has no interrupt sources", name);
        return text;
      }
      return {};
    case ERR_BAD_CHANNEL:
      if (caps == nullptr || caps->channelCount == 0) return {};
      std::snprintf(text, sizeof text, "%s has %u %s%s (0..%u)%s", name, caps->channelCount, family,
                    ports ? " ports" : " channels", caps->channelCount - 1,
                    ports ? (", lines 0.." + std::to_string(caps->sampleBits - 1)).c_str() : "");
      return text;
    case ERR_BAD_RANGE: {
      std::vector<std::string> ranges;
      for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
        ranges.push_back(describeRange(d.rangeTable[i].code));
      }
      if (ranges.empty()) return {};
      return std::string(name) + " " + family + " ranges: " + join(ranges);
    }
    case ERR_BAD_RATE:
      if (auto rate = maxSampleRate(s.type)) {
        std::snprintf(text, sizeof text,
                      "%s: at most %.0f samples/s (all channels together), and above 0", name,
                      *rate);
        return text;
      }
      return {};
    case ERR_COUNT_TOO_LARGE:
      if (caps != nullptr && !caps->has(CAP_CONTINUOUS)) {
        return std::string(name) + " has no continuous " + family;
      }
      if (caps == nullptr || caps->bufferSize == 0) return {};
      if (caps == &d.aiCaps) {
        // `bufferSize` is in bytes, the hint in samples: 65536 bytes at 2 bytes a sample give
        // 32768. The `max` below keeps a width of 0 from dividing by zero.
        const uint32_t width = orvex_ai_sample_bytes(s.type, caps->sampleBits);
        std::snprintf(text, sizeof text,
                      "the driver buffer holds %u samples; use 'orvex ai stream' for more",
                      caps->bufferSize / std::max(1u, width));
        return text;
      }
      return {};
    case ERR_BAD_COUNTER:
      // Numbering starts at the card's own first counter: 3 counters from 1 on read "1..3".
      // Leaving here at a count of 0 keeps the upper end from falling below the first.
      if (d.counterCount == 0) return std::string(name) + " has no counters";
      std::snprintf(text, sizeof text, "%s has counters %u..%u", name,
                    orvex_card_first_counter(s.type),
                    orvex_card_first_counter(s.type) + d.counterCount - 1u);
      return text;
    default:
      return {};
  }
}

}  // namespace

// Drops the old description, so that hints never mix one card's name with another's limits.
// `noteSelectedDescription` therefore has to come after this call; the noted file stays.
void noteSelectedCard(CardType type, uint16_t board) {
  selected().type = type;
  selected().board = board;
  selected().info.reset();
}

void noteSelectedDescription(const CardInfo& info) {
  selected().info = info;
}

// Returns the same exit code whatever the status, so a caller can return it directly. The hint, if
// there is one, follows on its own line.
int reportFailure(const char* call, StatusCode status) {
  const std::string name = orvex_status_name(status);
  // The cast to 16 bits below keeps a negative status at four hex digits: -1 prints as 0xFFFF.
  if (name == "DRIVER_STATUS") {
    // A driver's own status word: its bits often mean more in hex.
    std::fprintf(stderr, "orvex: %s: %s %d (0x%04X): %s\n", call, name.c_str(), status,
                 static_cast<unsigned>(static_cast<uint16_t>(status)),
                 orvex_status_message(status));
  } else {
    std::fprintf(stderr, "orvex: %s: %s (%d): %s\n", call, name.c_str(), status,
                 orvex_status_message(status));
  }
  const std::string hint = hintFor(call, status);
  if (!hint.empty()) std::fprintf(stderr, "orvex: %s\n", hint.c_str());
  return kExitStatus;
}

void noteOutputFile(const std::string& path) {
  selected().file = path;
}

// Works out the reason afterwards by looking at the path, from its folder inwards, and returns ""
// when it finds nothing wrong. A bare file name has no parent, so the current folder is tested. A
// file that does not exist yet is no reason, hence `exists` before the second `access`. The
// `error` overloads report through the code instead of throwing.
std::string fileReason(const std::string& path) {
  const std::filesystem::path p(path);
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return "no such folder: " + dir.string();
  if (access(dir.string().c_str(), W_OK) != 0) return std::strerror(errno);
  if (std::filesystem::is_directory(p, error)) return "it is a folder";
  if (std::filesystem::exists(p, error) && access(p.string().c_str(), W_OK) != 0) {
    return std::strerror(errno);
  }
  return {};
}

// A status that cannot be read counts as yes. Something like a pipe or /dev/null gives false each
// time, but the message appears once per run, even if a later path differs.
bool sidecarBeside(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || status.type() == std::filesystem::file_type::regular) return true;
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr, "orvex: no sidecar for %s: it is not a regular file\n", path.c_str());
  }
  return false;
}

bool ok(const char* call, StatusCode status) {
  if (status == NO_ERROR) return true;
  reportFailure(call, status);
  return false;
}

// True means carry on: a doubtful value only warns, unless `strict` turns it into an error that
// the caller must stop on.
bool doubtful(const std::string& message) {
  std::fprintf(stderr, "orvex: %s: %s\n", globals().strict ? "error" : "warning", message.c_str());
  return !globals().strict;
}

}  // namespace orvex::tool
