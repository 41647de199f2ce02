// The fixture of the digital tests: request-log helpers, the input pattern, scratch files.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/digital.h"
#include "support/sim_fixture.h"

namespace orvex::test {

inline constexpr uint32_t kDiConfig = 0xADC020A4, kDoConfig = 0xADC020A8, kDiStart = 0xADC021E4,
                          kDoStart = 0xADC021E8, kDiCheck = 0xADC020E4, kDiClear = 0xADC02124,
                          kDoCheck = 0xADC020E8, kDoClear = 0xADC02128, kDiHalf = 0xADC02164,
                          kDiDbl = 0xADC021A4, kDoDbl = 0xADC021A8, kDiRead = 0xADC02224,
                          kDoWrite = 0xADC02228, kDoReadBack = 0xADC02234, kDiStatus = 0xADC02324,
                          kDoStatus = 0xADC02328, kPgStart = 0xADC02468, kPgStop = 0xADC02460;

class DigitalTest : public SimTest {
 protected:
  void TearDown() override {
    SimTest::TearDown();
    for (const std::string& path : files_) std::filesystem::remove(path);
  }

  sim::DigitalState& state() { return sim::digitalState(card()); }
  // The progress word of every asynchronous check and clear reply, both directions.
  void overrideProgress(uint32_t word) {
    for (uint32_t c : {kDiCheck, kDiClear, kDoCheck, kDoClear}) {
      card().overrideField(c, async_progress::progress, word);
    }
  }

  // The codes of the logged requests, in order.
  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> all;
    for (const sim::LoggedRequest& r : card_->log()) all.push_back(r.code);
    return all;
  }

  // The one logged request with this code.
  sim::LoggedRequest only(uint32_t code) const {
    const std::vector<sim::LoggedRequest> found = card_->requests(code);
    EXPECT_EQ(found.size(), 1u) << std::hex << code;
    return found.empty() ? sim::LoggedRequest{} : found.front();
  }

  // A fresh scratch file name, removed after the test.
  std::string scratch(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test runs of several checkouts on one machine apart.
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = getpid();
#endif
    std::string path = ::testing::TempDir() + "orvex_" + std::to_string(pid) + "_" + info->name() +
                       "_" + tag + ".bin";
    std::filesystem::remove(path);
    files_.push_back(path);
    return path;
  }

  static std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Output files the library holds open (the backend's accounting): proves that a file was
  // closed.
  static int openFiles() {
    return simhost::counts().files;
  }

  // The bytes of input samples first..first+count-1 at `width` bytes each.
  static std::vector<uint8_t> pattern(uint64_t first, uint64_t count, uint32_t width) {
    std::vector<uint8_t> bytes;
    for (uint64_t n = first; n < first + count; ++n) {
      const uint32_t v = sim::inputPattern(n);
      for (uint32_t b = 0; b < width; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return bytes;
  }

  // Lets `samples` sample periods of `divisor` pass on the card's timer.
  void passSamples(uint64_t samples, uint32_t divisor) {
    const uint64_t kHz = card().description().baseClock;
    sim::clock().advance(static_cast<sim::Clock::Nanos>(samples * divisor * 1000000 / kHz));
  }

  std::vector<std::string> files_;
};

}  // namespace orvex::test
