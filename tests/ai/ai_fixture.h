// Shared helpers of the analog-input tests.
#pragma once

#if defined(_WIN32)
#include <process.h>
#define ORVEX_TEST_PID _getpid()
#else
#include <unistd.h>
#define ORVEX_TEST_PID getpid()
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "support/sim_fixture.h"

namespace orvex::test {

class AiTest : public SimTest {
 protected:
  // The driver's acquisition buffer of the current card.
  std::span<uint8_t> aiBuffer() { return card().buffer(sim::Family::ai); }

  // A field of every asynchronous check and clear reply (none: as the driver has it).
  void overrideProgress(const wire::Field& field, std::optional<uint32_t> value) {
    for (uint32_t c : {code::aiAsyncCheck, code::aiAsyncClear}) {
      if (value) {
        card().overrideField(c, field, *value);
      } else {
        card().clearOverride(c, field);
      }
    }
  }

  // Makes the next starts complete with these 16-bit values at the start of the buffer.
  void scriptSamples16(const std::vector<uint16_t>& values) {
    card().on(code::aiStart, [values](sim::SimCard& c, std::span<uint8_t>) {
      auto buffer = c.buffer(sim::Family::ai);
      for (size_t i = 0; i < values.size(); ++i) wire::put16(&buffer[2 * i], values[i]);
      return true;
    });
  }
  void scriptSamples32(const std::vector<uint32_t>& values) {
    card().on(code::aiStart, [values](sim::SimCard& c, std::span<uint8_t>) {
      auto buffer = c.buffer(sim::Family::ai);
      for (size_t i = 0; i < values.size(); ++i) wire::put32(&buffer[4 * i], values[i]);
      return true;
    });
  }

  // The sample that acquisition sample k of the last start should be, as the buffer held it
  // before any exchange.
  uint32_t expectedRaw(uint64_t k) {
    const sim::AiSim& ai = sim::aiSim(card());
    return sim::aiRawSample(card().type(), sim::aiChannelOf(ai, k), sim::aiIndexOf(ai, k));
  }

  // A fresh path in the test's temporary directory.
  static std::string tempFile(const std::string& name) {
    // The process id keeps test runs of several checkouts on one machine apart.
    std::string path =
        ::testing::TempDir() + "orvex_ai_" + std::to_string(ORVEX_TEST_PID) + "_" + name;
    std::remove(path.c_str());
    return path;
  }
  // The platform's text line end: the sample file is written through a text-mode stream.
#if defined(_WIN32)
  static constexpr const char* kLineEnd = "\r\n";
#else
  static constexpr const char* kLineEnd = "\n";
#endif

  // The file's bytes with each platform line end turned into "\n". A line feed without the
  // platform's line end (or a stray CR) fails the test, so the expectations can be written
  // with "\n" and still check the bytes on disk.
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string text;
    const std::string end = kLineEnd;
    for (size_t i = 0; i < bytes.size();) {
      if (bytes.compare(i, end.size(), end) == 0) {
        text += '\n';
        i += end.size();
        continue;
      }
      EXPECT_TRUE(bytes[i] != '\n' && bytes[i] != '\r') << "bare line-end byte at " << i;
      text += bytes[i++];
    }
    return text;
  }
  // Writes `text` with each "\n" as the platform's line end, as a text-mode stream would.
  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    for (char c : text) {
      if (c == '\n') {
        out << kLineEnd;
      } else {
        out << c;
      }
    }
  }
};

}  // namespace orvex::test
