// The hostile driver, seeded: rounds of one card whose describe reply and request replies are
// corrupted at random while a random sequence of exported calls runs against it (the session
// in session.h, which the fuzz target drives from its input instead).
#include "session.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

constexpr uint32_t kSeed = 0x0AC1D5EE;
// ThreadSanitizer makes every thread start and join slow; what it checks here (the
// notification threads against the calls) shows within fewer rounds.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 300;
#else
constexpr int kRounds = 1500;
#endif
constexpr int kCallsPerRound = 28;

using Hostile = SimTest;

TEST_F(Hostile, EveryReplyIsOutsideInput) {
  void* window = simhost::createWindow();
  {
    hostile::SeededChooser choose(kSeed);
    hostile::Session session(::testing::TempDir(), window);
    for (int r = 0; r < kRounds; ++r) {
      ASSERT_TRUE(session.round(r, choose, kCallsPerRound)) << session.failure();
    }
  }
  simhost::destroyWindow(window);
}

}  // namespace
}  // namespace orvex::test
