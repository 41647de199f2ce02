// The hostile-driver session under libFuzzer: the input chooses the card type, how its
// description is corrupted, the calls and their arguments, and how the simulated driver lies in
// its replies. Any finding of the session (a buffer written past its end, a handle, thread,
// block or file left open, a release that fails) aborts, as the sanitizers do for theirs.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "hostile/session.h"

namespace {

using orvex::test::hostile::Chooser;

// Each choice takes as few bytes from the input as its range needs, so that a mutation of one
// byte changes one decision.
class InputChooser final : public Chooser {
 public:
  explicit InputChooser(FuzzedDataProvider& input) : input_(input) {}
  size_t pick(size_t n) override { return input_.ConsumeIntegralInRange<size_t>(0, n - 1); }
  uint32_t word() override { return input_.ConsumeIntegral<uint32_t>(); }
  // A word of the input that is one of the codes is that code (the dictionary holds them);
  // any other word picks one.
  uint32_t controlCode(const uint32_t* codes, size_t n) override {
    const uint32_t w = word();
    for (size_t i = 0; i < n; ++i) {
      if (codes[i] == w) return w;
    }
    return codes[w % n];
  }
  bool more() const override { return input_.remaining_bytes() > 0; }

 private:
  FuzzedDataProvider& input_;
};

// One input is up to four rounds, one card each, so that what a card leaves behind in its slot
// meets the next card registered there; a round makes 24 calls at most.
constexpr int kMaxRounds = 4;
constexpr int kMaxCalls = 24;

std::string scratchDirectory() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orvex-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  static void* window = simhost::createWindow();
  static auto* session = new test::hostile::Session(scratchDirectory(), window);
  sim::clock().reset();
  FuzzedDataProvider input(data, size);
  InputChooser choose(input);
  for (int r = 0; r < kMaxRounds && (r == 0 || choose.more()); ++r) {
    if (!session->round(r, choose, kMaxCalls)) {
      std::fprintf(stderr, "hostile session: %s\n", session->failure().c_str());
      std::abort();
    }
  }
  return 0;
}
