// The fixture of the behaviour tests: simulated cards installed per test, the card table
// emptied and the simulated host's accounting checked after every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "orvex-io.h"
#include "sim/sim.h"

namespace orvex::test {

// A file name in the temporary folder of this process alone: test runs of several checkouts
// and builds on one machine must not share their files.
inline std::string tempPath(const std::string& name) {
#if defined(_WIN32)
  const int pid = _getpid();
#else
  const int pid = getpid();
#endif
  return ::testing::TempDir() + "orvex_" + std::to_string(pid) + "_" + name;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::clock().reset();
    simhost::resetBadCloses();
  }

  void TearDown() override {
    for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
    sim::removeAll();
    for (size_t call = 0; call < simhost::kFaultCalls; ++call) {
      simhost::setFault({static_cast<simhost::FaultCall>(call), 0});
    }
    const simhost::Counts c = simhost::counts();
    EXPECT_EQ(c.devices, 0) << "device handles left open";
    EXPECT_EQ(c.events, 0) << "event handles left open";
    EXPECT_EQ(c.threads, 0) << "threads left running";
    EXPECT_EQ(c.memoryBlocks, 0) << "memory blocks left";
    EXPECT_EQ(c.files, 0) << "output files left open";
    EXPECT_EQ(c.badCloses, 0) << "a handle was closed that was not open";
  }

  // Installs a simulated card of the type (default description) and registers it.
  CardHandle registerCard(CardType type, uint16_t board = 0) {
    card_ = sim::install(type, board);
    const StatusCode handle = Register_Card(type, board);
    EXPECT_GE(handle, 0) << "registration failed";
    card_->clearLog();
    return static_cast<CardHandle>(handle);
  }

  // Registers a card already installed (e.g. with a changed description).
  CardHandle registerInstalled(const std::shared_ptr<sim::SimCard>& card) {
    card_ = card;
    const StatusCode handle = Register_Card(card->type(), card->board());
    EXPECT_GE(handle, 0) << "registration failed";
    card_->clearLog();
    return static_cast<CardHandle>(handle);
  }

  sim::SimCard& card() { return *card_; }

  std::shared_ptr<sim::SimCard> card_;
};

}  // namespace orvex::test
