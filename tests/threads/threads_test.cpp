// What the library's thread rules allow, on the simulated drivers: two threads each driving a
// card of their own, and two threads driving two directions of one card. Run in the tsan preset
// too, where a request the drivers answer without holding the card fails the test.
#include <atomic>
#include <thread>

#include "sim/analog_output.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

// Under Wine each request travels through the stand-in driver, some thousand times slower.
#if defined(_WIN32)
constexpr int kCalls = 200;
#else
constexpr int kCalls = 20000;
#endif

class Threads : public SimTest {};

// Runs both loops at once and returns the number of calls that did not succeed.
template <class A, class B>
int together(A a, B b) {
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  auto run = [&](auto call) {
    while (!go.load()) {
    }
    for (int i = 0; i < kCalls; ++i) {
      if (call(i) != NO_ERROR) ++failures;
    }
  };
  std::thread first([&] { run(a); });
  std::thread second([&] { run(b); });
  go = true;
  first.join();
  second.join();
  return failures.load();
}

TEST_F(Threads, TwoDirectionsOfOneCard) {
  const CardHandle handle = registerCard(CARD_K780_1);
  uint16_t raw = 0;
  EXPECT_EQ(together([&](int) { return AI_ReadChannel(handle, 0, RANGE_BI_5V, &raw); },
                     [&](int i) { return AO_VWriteChannel(handle, 0, (i % 20) * 0.5 - 5); }),
            0);
  EXPECT_EQ(
      together([&](int) { return AI_ReadChannel(handle, 1, RANGE_BI_5V, &raw); },
               [&](int i) { return DO_WritePort(handle, 0, static_cast<uint32_t>(i & 0xFF)); }),
      0);
  // Every write of the output reached the driver.
  EXPECT_EQ(card_->state<sim::AnalogOutputState>().written[0].size(), size_t{kCalls});
}

TEST_F(Threads, TwoCards) {
  const CardHandle first = registerCard(CARD_K780_1);
  const auto firstSim = card_;
  const CardHandle second = registerCard(CARD_K710_2);
  uint16_t a = 0, b = 0;
  EXPECT_EQ(together([&](int) { return AI_ReadChannel(first, 0, RANGE_BI_5V, &a); },
                     [&](int) { return AI_ReadChannel(second, 0, RANGE_BI_5V, &b); }),
            0);
  EXPECT_EQ(firstSim->requests(code::aiRead).size() + card().requests(code::aiRead).size(),
            size_t{2} * kCalls);
}

}  // namespace
}  // namespace orvex::test
