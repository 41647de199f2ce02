// The drivers' control codes (device type 0xADC0, buffered, any access), each with the length
// of its block as the drivers take it (the analog-input start: the longest, 18 + 4 per entry).
// layouts.h holds every block's layout and checks it against these lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace orvex::code {

// name, control code, block length
#define ORVEX_CONTROL_CODES(X)      \
  X(describe, 0xADC02040, 296)      \
  X(aiConfig, 0xADC02094, 16)       \
  X(aoConfig, 0xADC02098, 16)       \
  X(diConfig, 0xADC020A4, 16)       \
  X(doConfig, 0xADC020A8, 16)       \
  X(portDirection, 0xADC020AC, 16)  \
  X(counterConfig, 0xADC020C0, 16)  \
  X(aiAsyncCheck, 0xADC020D4, 8)    \
  X(diAsyncCheck, 0xADC020E4, 8)    \
  X(doAsyncCheck, 0xADC020E8, 8)    \
  X(aiAsyncClear, 0xADC02114, 8)    \
  X(diAsyncClear, 0xADC02124, 8)    \
  X(doAsyncClear, 0xADC02128, 8)    \
  X(aiHalfReady, 0xADC02154, 8)     \
  X(diHalfReady, 0xADC02164, 8)     \
  X(aiDblBufferMode, 0xADC02194, 8) \
  X(diDblBufferMode, 0xADC021A4, 8) \
  X(doDblBufferMode, 0xADC021A8, 8) \
  X(aiStart, 0xADC021D4, 1038)      \
  X(diStart, 0xADC021E4, 1038)      \
  X(doStart, 0xADC021E8, 1038)      \
  X(aiRead, 0xADC02214, 12)         \
  X(aoWrite, 0xADC02218, 12)        \
  X(diRead, 0xADC02224, 12)         \
  X(doWrite, 0xADC02228, 12)        \
  X(doReadBack, 0xADC02234, 12)     \
  X(counterRead, 0xADC02244, 14)    \
  X(counterSetup, 0xADC02248, 14)   \
  X(counterReset, 0xADC0224C, 14)   \
  X(interruptSetup, 0xADC022C4, 10) \
  X(aiStatus, 0xADC02314, 4)        \
  X(diStatus, 0xADC02324, 4)        \
  X(doStatus, 0xADC02328, 4)        \
  X(patternStop, 0xADC02460, 10)    \
  X(patternStart, 0xADC02468, 10)

#define ORVEX_CODE_CONSTANT(name, value, length) inline constexpr uint32_t name = value;
ORVEX_CONTROL_CODES(ORVEX_CODE_CONSTANT)
#undef ORVEX_CODE_CONSTANT

// Every control code, in the list's order.
inline constexpr uint32_t kAll[] = {
#define ORVEX_CODE_VALUE(name, value, length) value,
    ORVEX_CONTROL_CODES(ORVEX_CODE_VALUE)
#undef ORVEX_CODE_VALUE
};
// The list ascends in steps of 4 (the function field of a control code): kFirst .. kLast.
inline constexpr uint32_t kFirst = kAll[0];
inline constexpr uint32_t kLast = kAll[std::size(kAll) - 1];
constexpr bool ascendsInSteps() {
  for (size_t i = 1; i < std::size(kAll); ++i) {
    if (kAll[i] <= kAll[i - 1] || (kAll[i] - kAll[i - 1]) % 4 != 0) return false;
  }
  return true;
}
static_assert(ascendsInSteps(), "ORVEX_CONTROL_CODES ascends, in steps of 4");

// A readable name of a control code ("describe", "aiConfig", ...), or nullptr when unknown.
constexpr const char* nameOf(uint32_t controlCode) {
  switch (controlCode) {
#define ORVEX_CODE_NAME(name, value, length) \
  case value:                                \
    return #name;
    ORVEX_CONTROL_CODES(ORVEX_CODE_NAME)
#undef ORVEX_CODE_NAME
    default:
      return nullptr;
  }
}

// The block length of a control code (0 when unknown).
constexpr size_t lengthOf(uint32_t controlCode) {
  switch (controlCode) {
#define ORVEX_CODE_LENGTH(name, value, length) \
  case value:                                  \
    return length;
    // One case per code: codes of the same length return the same value.
    ORVEX_CONTROL_CODES(ORVEX_CODE_LENGTH)  // NOLINT(bugprone-branch-clone)
#undef ORVEX_CODE_LENGTH
    default:
      return 0;
  }
}

}  // namespace orvex::code
