// One run of every H560 family that hands memory to a driver (memory and file input, sync and
// async; continuous output; a pattern), recorded: the samples delivered, the files written, what
// left the port, the bytes behind the pattern's address and every request block with the
// configuration's address cut out. scripts/test-windows.sh runs it in the 32-bit program and in
// the x64 one's high-memory mode (ORVEX_RECORD names the file of the record) and compares the
// two records byte for byte: in the mode every buffer here lies above 4 GiB, so each start goes
// through a bounce block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/control_codes.h"
#include "orvex-io.h"
#include "sim/digital.h"
#include "sim/sim.h"
#include "support/sim_fixture.h"
#include "windows/host/high_memory.h"

namespace orvex {
namespace {

constexpr double kRate = 1000.0;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

class HighMemoryRecord : public test::SimTest {
 protected:
  void add(const std::string& name, const void* bytes, size_t size) {
    static const char* hex = "0123456789abcdef";
    record_ << name << ' ' << size << ':';
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
      if (i % 32 == 0) record_ << "\n ";
      record_ << hex[b[i] >> 4] << hex[b[i] & 15];
    }
    record_ << '\n';
  }
  void add(const std::string& name, const std::string& bytes) {
    add(name, bytes.data(), bytes.size());
  }

  // The card's requests in order, the configuration's address masked (and kept, to be checked).
  void addWire(const std::string& name) {
    for (const sim::LoggedRequest& r : card().log()) {
      std::vector<uint8_t> in = r.in;
      if ((r.code == code::diConfig || r.code == code::doConfig) && in.size() >= 10) {
        uint32_t address = 0;
        std::memcpy(&address, &in[6], 4);
        if (address != 0) sentAddresses_.push_back(address);
        std::memset(&in[6], 0, 4);
      }
      add(name + " request " + std::to_string(r.code), in.data(), in.size());
    }
    card().clearLog();
  }

  void passSamples(uint32_t startCode, uint64_t samples) {
    const uint32_t divisor = card().requests(startCode).back().in32(6);
    sim::clock().advance(sim::durationOf(samples, card().description().baseClock, divisor));
  }

  // Memory of the run: in the mode it must lie above 4 GiB, or the run proves nothing.
  void expectPlaced(const void* memory) {
    buffers_.push_back(reinterpret_cast<uintptr_t>(memory));
    if (winhost::highMemoryMode()) {
      EXPECT_GE(reinterpret_cast<uintptr_t>(memory), k4GiB) << "a buffer below 4 GiB";
    }
  }

  static std::string fileOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::ostringstream record_;
  std::vector<uint32_t> sentAddresses_;
  std::vector<uintptr_t> buffers_;
};

TEST_F(HighMemoryRecord, EveryH560FamilyThatHandsMemoryToTheDriver) {
  uint8_t stopped = 0;
  uint32_t progress = 0;
  // Memory input, 16-bit on the H560B: synchronous, then asynchronous with a check at 200.
  {
    const CardHandle h = registerCard(CARD_H560B);
    ASSERT_EQ(DI_H560B_Config(h, 16, 0, 0, 0, 0, 0, 0), NO_ERROR);
    std::vector<uint8_t> buffer(1200, 0xAB);
    expectPlaced(buffer.data());
    ASSERT_EQ(DI_ContReadPort(h, 0, buffer.data(), 300, kRate, MODE_SYNC), NO_ERROR);
    add("input sync", buffer.data(), buffer.size());
    std::memset(buffer.data(), 0xCD, buffer.size());
    ASSERT_EQ(DI_ContReadPort(h, 0, buffer.data(), 500, kRate, MODE_ASYNC), NO_ERROR);
    passSamples(code::diStart, 200);
    ASSERT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
    add("input async at the check", buffer.data(), buffer.size());
    passSamples(code::diStart, 300);
    ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
    add("input async at the clear", buffer.data(), buffer.size());
    addWire("input");
    ASSERT_EQ(Release_Card(h), NO_ERROR);
    sim::removeAll();
  }
  // File input, 32-bit on the H560A: synchronous, then asynchronous; continuous output; a
  // pattern.
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  const std::string path = test::tempPath("high_memory.bin");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 300, kRate, MODE_SYNC), NO_ERROR);
  add("file sync", fileOf(path));
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 1, 400, kRate, MODE_ASYNC), NO_ERROR);
  passSamples(code::diStart, 400);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  add("file async appended", fileOf(path));
  std::remove(path.c_str());

  std::vector<uint32_t> samples(400);
  expectPlaced(samples.data());
  for (uint32_t i = 0; i < samples.size(); ++i) samples[i] = 0xC0DE0000u + i * 0x10001u;
  ASSERT_EQ(DO_ContWritePort(h, 0, samples.data(), 400, 1, kRate, MODE_ASYNC), NO_ERROR);
  passSamples(code::doStart, 400);
  ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  const std::vector<uint32_t>& sent = sim::digitalState(card()).sent;
  add("output sent", sent.data(), sent.size() * sizeof(uint32_t));

  std::vector<uint8_t> pattern(1024);
  expectPlaced(pattern.data());
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(DO_PGStart(h, pattern.data(), 256, kRate), NO_ERROR);
  const uint32_t address = card().requests(code::doConfig).back().in32(6);
  ASSERT_NE(address, 0u);
  add("pattern behind the address", reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
      pattern.size());
  ASSERT_EQ(DO_PGStop(h), NO_ERROR);
  addWire("file, output, pattern");

  for (uint32_t sentAddress : sentAddresses_) {
    for (uintptr_t buffer : buffers_) {
      if (!winhost::highMemoryMode()) break;  // low memory goes to the driver as it is
      EXPECT_NE(sentAddress, static_cast<uint32_t>(buffer)) << "a truncated pointer was sent";
    }
  }
  if (const char* name = std::getenv("ORVEX_RECORD")) {
    std::ofstream out(name, std::ios::binary);
    out << record_.str();
    EXPECT_TRUE(out.good()) << name;
  }
}

}  // namespace
}  // namespace orvex
