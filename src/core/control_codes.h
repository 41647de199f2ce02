// The drivers' control codes (device type 0xADC0, buffered, any access) and request lengths.
#pragma once

#include <cstdint>

namespace orvex::code {

inline constexpr uint32_t describe = 0xADC02040;         // 296 bytes
inline constexpr uint32_t aiConfig = 0xADC02094;         // 16
inline constexpr uint32_t aoConfig = 0xADC02098;         // 16
inline constexpr uint32_t diConfig = 0xADC020A4;         // 16
inline constexpr uint32_t doConfig = 0xADC020A8;         // 16
inline constexpr uint32_t portDirection = 0xADC020AC;    // 16
inline constexpr uint32_t counterConfig = 0xADC020C0;    // 16
inline constexpr uint32_t aiAsyncCheck = 0xADC020D4;     // 8
inline constexpr uint32_t diAsyncCheck = 0xADC020E4;     // 8
inline constexpr uint32_t doAsyncCheck = 0xADC020E8;     // 8
inline constexpr uint32_t aiAsyncClear = 0xADC02114;     // 8
inline constexpr uint32_t diAsyncClear = 0xADC02124;     // 8
inline constexpr uint32_t doAsyncClear = 0xADC02128;     // 8
inline constexpr uint32_t aiHalfReady = 0xADC02154;      // 8
inline constexpr uint32_t diHalfReady = 0xADC02164;      // 8
inline constexpr uint32_t aiDblBufferMode = 0xADC02194;  // 8
inline constexpr uint32_t diDblBufferMode = 0xADC021A4;  // 8
inline constexpr uint32_t doDblBufferMode = 0xADC021A8;  // 8
inline constexpr uint32_t aiStart = 0xADC021D4;          // 18 + 4 per entry
inline constexpr uint32_t diStart = 0xADC021E4;          // 1038
inline constexpr uint32_t doStart = 0xADC021E8;          // 1038
inline constexpr uint32_t aiRead = 0xADC02214;           // 12
inline constexpr uint32_t aoWrite = 0xADC02218;          // 12
inline constexpr uint32_t diRead = 0xADC02224;           // 12
inline constexpr uint32_t doWrite = 0xADC02228;          // 12
inline constexpr uint32_t doReadBack = 0xADC02234;       // 12
inline constexpr uint32_t counterRead = 0xADC02244;      // 14
inline constexpr uint32_t counterSetup = 0xADC02248;     // 14
inline constexpr uint32_t counterReset = 0xADC0224C;     // 14
inline constexpr uint32_t interruptSetup = 0xADC022C4;   // 10
inline constexpr uint32_t aiStatus = 0xADC02314;         // 4
inline constexpr uint32_t diStatus = 0xADC02324;         // 4
inline constexpr uint32_t doStatus = 0xADC02328;         // 4
inline constexpr uint32_t patternStop = 0xADC02460;      // 10
inline constexpr uint32_t patternStart = 0xADC02468;     // 10

// A readable name of a control code ("describe", "aiConfig", ...), or nullptr when unknown.
inline const char* nameOf(uint32_t controlCode) {
  switch (controlCode) {
#define ORVEX_CODE_NAME(n) \
  case n:                  \
    return #n;
    ORVEX_CODE_NAME(describe)
    ORVEX_CODE_NAME(aiConfig)
    ORVEX_CODE_NAME(aoConfig)
    ORVEX_CODE_NAME(diConfig)
    ORVEX_CODE_NAME(doConfig)
    ORVEX_CODE_NAME(portDirection)
    ORVEX_CODE_NAME(counterConfig)
    ORVEX_CODE_NAME(aiAsyncCheck)
    ORVEX_CODE_NAME(diAsyncCheck)
    ORVEX_CODE_NAME(doAsyncCheck)
    ORVEX_CODE_NAME(aiAsyncClear)
    ORVEX_CODE_NAME(diAsyncClear)
    ORVEX_CODE_NAME(doAsyncClear)
    ORVEX_CODE_NAME(aiHalfReady)
    ORVEX_CODE_NAME(diHalfReady)
    ORVEX_CODE_NAME(aiDblBufferMode)
    ORVEX_CODE_NAME(diDblBufferMode)
    ORVEX_CODE_NAME(doDblBufferMode)
    ORVEX_CODE_NAME(aiStart)
    ORVEX_CODE_NAME(diStart)
    ORVEX_CODE_NAME(doStart)
    ORVEX_CODE_NAME(aiRead)
    ORVEX_CODE_NAME(aoWrite)
    ORVEX_CODE_NAME(diRead)
    ORVEX_CODE_NAME(doWrite)
    ORVEX_CODE_NAME(doReadBack)
    ORVEX_CODE_NAME(counterRead)
    ORVEX_CODE_NAME(counterSetup)
    ORVEX_CODE_NAME(counterReset)
    ORVEX_CODE_NAME(interruptSetup)
    ORVEX_CODE_NAME(aiStatus)
    ORVEX_CODE_NAME(diStatus)
    ORVEX_CODE_NAME(doStatus)
    ORVEX_CODE_NAME(patternStop)
    ORVEX_CODE_NAME(patternStart)
#undef ORVEX_CODE_NAME
    default:
      return nullptr;
  }
}

}  // namespace orvex::code
