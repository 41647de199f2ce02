/**
 * @file orvex-io-catalog.h
 * @brief ORVEX-IO catalogue: the facts the library ties to each card type and each range code,
 * as tables an application, a tool or a generator can expand, with small helpers built on them.
 *
 * Header-only on purpose, like orvex-io-status.h: the functions are static inline, so
 * ORVEX-IO.dll exports nothing more than the calls of orvex-io.h. Include it after (or instead
 * of) orvex-io.h, from C or C++. The library itself reads these tables: what they say is what
 * it does. What a card's driver reports (channels, sample bits, its range table, the timer's
 * base clock) is not here; it is the card description of the registered card.
 *
 * @code
 * double low, high;
 * if (orvex_range_limits(RANGE_BI_5V, &low, &high))
 *   printf("%s: %g .. %g V\n", orvex_range_name(RANGE_BI_5V), low, high);
 * @endcode
 * prints "RANGE_BI_5V: -5 .. 5 V".
 */
#ifndef ORVEX_IO_CATALOG_H
#define ORVEX_IO_CATALOG_H

#include "orvex-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name How a card type's analog-input samples lie in the driver's buffer
 * The last column of ORVEX_CARD_TABLE.
 * @{ */
/** (sampleBits + 7) / 8 bytes each, as the driver reports */
#define ORVEX_AI_SAMPLES_REPORTED 0
/** 32-bit words, whatever the driver reports (only the low 16 bits carry the code) */
#define ORVEX_AI_SAMPLES_WORDS 1
/** as reported; with 16-bit samples the hardware stores each pair exchanged, which the library
 * undoes on delivery */
#define ORVEX_AI_SAMPLES_PAIRS 2
/** @} */

/**
 * @brief The card types, one X(type, device, maxRate, firstCounter, aiSamples) per CARD_
 * constant of orvex-io.h, in the order of their values (0, 1, 2, ...).
 *
 * - device: the card-name part of the device path `\\.\<device>W<board in hex>` ("" for
 *   CARD_NONE);
 * - maxRate: the highest sample rate the library accepts for the card's timer, in samples per
 *   second; 0 when the library drives no timer on the type (every rate is refused);
 * - firstCounter: the number of the card's first counter in the CTR_ calls (0 or 1);
 * - aiSamples: ORVEX_AI_SAMPLES_REPORTED, _WORDS or _PAIRS.
 *
 * Expand it with a macro of your own to build a table; the functions below are built from it.
 * @param X a macro taking the five columns.
 */
#define ORVEX_CARD_TABLE(X)                                         \
  X(CARD_NONE, "", 0, 0, ORVEX_AI_SAMPLES_REPORTED)                 \
  X(CARD_G410_1, "ORVG410", 0, 0, ORVEX_AI_SAMPLES_REPORTED)        \
  X(CARD_G410_2, "ORVG410", 0, 0, ORVEX_AI_SAMPLES_REPORTED)        \
  X(CARD_G420_1, "ORVG420", 0, 0, ORVEX_AI_SAMPLES_REPORTED)        \
  X(CARD_G420_2, "ORVG420", 0, 0, ORVEX_AI_SAMPLES_REPORTED)        \
  X(CARD_H510, "ORVH510", 2000000, 0, ORVEX_AI_SAMPLES_REPORTED)    \
  X(CARD_H521, "ORVH521", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H522, "ORVH522", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H523, "ORVH523", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H531, "ORVH531", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H532, "ORVH532", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H541, "ORVH541", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H542, "ORVH542", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H550, "ORVH550", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H560A, "ORVH560A", 10000000, 0, ORVEX_AI_SAMPLES_REPORTED) \
  X(CARD_H560B, "ORVH560B", 10000000, 0, ORVEX_AI_SAMPLES_REPORTED) \
  X(CARD_H571, "ORVH571", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H572, "ORVH572", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_H573, "ORVH573", 0, 0, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_J610, "ORVJ610", 0, 1, ORVEX_AI_SAMPLES_REPORTED)          \
  X(CARD_K710_1, "ORVK710", 100000, 0, ORVEX_AI_SAMPLES_REPORTED)   \
  X(CARD_K710_2, "ORVK710", 100000, 0, ORVEX_AI_SAMPLES_REPORTED)   \
  X(CARD_K720, "ORVK720", 110000, 0, ORVEX_AI_SAMPLES_REPORTED)     \
  X(CARD_K730, "ORVK730", 25000, 0, ORVEX_AI_SAMPLES_WORDS)         \
  X(CARD_K740_1, "ORVK740", 100000, 0, ORVEX_AI_SAMPLES_WORDS)      \
  X(CARD_K740_2, "ORVK740", 100000, 0, ORVEX_AI_SAMPLES_WORDS)      \
  X(CARD_K780_1, "ORVK780", 330000, 0, ORVEX_AI_SAMPLES_PAIRS)      \
  X(CARD_K780_2, "ORVK780", 330000, 0, ORVEX_AI_SAMPLES_PAIRS)      \
  X(CARD_K780_3, "ORVK780", 330000, 0, ORVEX_AI_SAMPLES_PAIRS)      \
  X(CARD_K850_1, "ORVK850", 40000000, 0, ORVEX_AI_SAMPLES_REPORTED) \
  X(CARD_K850_2, "ORVK850", 40000000, 0, ORVEX_AI_SAMPLES_REPORTED)

/**
 * @brief The range codes, one X(code, low, high) per RANGE_ constant of orvex-io.h: the input
 * span in volts. The full scale of a range is its high end (10 for both RANGE_BI_10V and
 * RANGE_UNI_10V).
 * @param X a macro taking the code and its low and high ends in volts.
 */
#define ORVEX_RANGE_TABLE(X)       \
  X(RANGE_BI_10V, -10.0, 10.0)     \
  X(RANGE_BI_5V, -5.0, 5.0)        \
  X(RANGE_BI_2V5, -2.5, 2.5)       \
  X(RANGE_BI_1V25, -1.25, 1.25)    \
  X(RANGE_BI_0V625, -0.625, 0.625) \
  X(RANGE_BI_0V5, -0.5, 0.5)       \
  X(RANGE_BI_0V05, -0.05, 0.05)    \
  X(RANGE_BI_0V005, -0.005, 0.005) \
  X(RANGE_BI_1V, -1.0, 1.0)        \
  X(RANGE_BI_0V1, -0.1, 0.1)       \
  X(RANGE_BI_0V01, -0.01, 0.01)    \
  X(RANGE_UNI_10V, 0.0, 10.0)      \
  X(RANGE_UNI_5V, 0.0, 5.0)        \
  X(RANGE_UNI_2V5, 0.0, 2.5)       \
  X(RANGE_UNI_1V25, 0.0, 1.25)     \
  X(RANGE_UNI_1V, 0.0, 1.0)        \
  X(RANGE_UNI_0V1, 0.0, 0.1)       \
  X(RANGE_UNI_0V01, 0.0, 0.01)

#define ORVEX_CATALOG_COUNT_(...) +1
/** The number of card types: the highest CardType is ORVEX_CARD_TYPE_COUNT - 1. */
enum { ORVEX_CARD_TYPE_COUNT = 0 ORVEX_CARD_TABLE(ORVEX_CATALOG_COUNT_) };
/** The number of range codes in ORVEX_RANGE_TABLE. */
enum { ORVEX_RANGE_COUNT = 0 ORVEX_RANGE_TABLE(ORVEX_CATALOG_COUNT_) };
#undef ORVEX_CATALOG_COUNT_

/**
 * @brief The name of a card type as orvex-io.h spells it.
 * @param type the card type.
 * @return "CARD_K780_1", ...; NULL for a value that is not a card type.
 */
static inline const char* orvex_card_type_name(CardType type) {
  switch (type) {
#define ORVEX_CATALOG_CASE_(t, device, rate, counter, samples) \
  case t:                                                      \
    return #t;
    ORVEX_CARD_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief The card-name part of a card type's device path.
 * @param type the card type.
 * @return "ORVK780", ...; "" for CARD_NONE; NULL for a value that is not a card type.
 */
static inline const char* orvex_card_device_name(CardType type) {
  switch (type) {
#define ORVEX_CATALOG_CASE_(t, device, rate, counter, samples) \
  case t:                                                      \
    return device;
    ORVEX_CARD_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief The highest sample rate the library accepts on a card type's timer.
 * @param type the card type.
 * @return samples per second; 0 when the library drives no timer on the type, or for a value
 *         that is not a card type.
 */
static inline double orvex_card_max_rate(CardType type) {
  switch (type) {
#define ORVEX_CATALOG_CASE_(t, device, rate, counter, samples) \
  case t:                                                      \
    return rate;
    ORVEX_CARD_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief The number of a card type's first counter in the CTR_ calls.
 * @param type the card type.
 * @return 1 on the types that number their counters from 1, otherwise 0.
 */
static inline uint16_t orvex_card_first_counter(CardType type) {
  switch (type) {
#define ORVEX_CATALOG_CASE_(t, device, rate, counter, samples) \
  case t:                                                      \
    return counter;
    ORVEX_CARD_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief How a card type's analog-input samples lie in the driver's buffer.
 * @param type the card type.
 * @return ORVEX_AI_SAMPLES_REPORTED, ORVEX_AI_SAMPLES_WORDS or ORVEX_AI_SAMPLES_PAIRS
 *         (ORVEX_AI_SAMPLES_REPORTED for a value that is not a card type).
 */
static inline int orvex_card_ai_samples(CardType type) {
  switch (type) {
#define ORVEX_CATALOG_CASE_(t, device, rate, counter, samples) \
  case t:                                                      \
    return samples;
    ORVEX_CARD_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return ORVEX_AI_SAMPLES_REPORTED;
  }
}

/**
 * @brief The bytes of one analog-input sample of continuous acquisition (the caller's raw
 * buffers, the driver's buffer, the double-buffer halves).
 * @param type the card type.
 * @param sampleBits the sample bits the card's driver reports for analog input.
 * @return 4 on the types with 32-bit sample words, otherwise (sampleBits + 7) / 8.
 */
static inline uint32_t orvex_ai_sample_bytes(CardType type, uint16_t sampleBits) {
  if (orvex_card_ai_samples(type) == ORVEX_AI_SAMPLES_WORDS) return 4;
  return (sampleBits + 7u) / 8u;
}

/**
 * @brief The name of a range code as orvex-io.h spells it.
 * @param range the range code.
 * @return "RANGE_BI_5V", ...; NULL for a value that is not a range code.
 */
static inline const char* orvex_range_name(uint16_t range) {
  switch (range) {
#define ORVEX_CATALOG_CASE_(code, low, high) \
  case code:                                 \
    return #code;
    ORVEX_RANGE_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief The span of a range code in volts.
 * @param range the range code.
 * @param low, high receive the ends (either may be NULL); untouched for an unknown code.
 * @return 1 for a range code, 0 for a value that is not one.
 */
static inline int orvex_range_limits(uint16_t range, double* low, double* high) {
  switch (range) {
#define ORVEX_CATALOG_CASE_(code, lo, hi) \
  case code:                              \
    if (low) *low = lo;                   \
    if (high) *high = hi;                 \
    return 1;
    ORVEX_RANGE_TABLE(ORVEX_CATALOG_CASE_)
#undef ORVEX_CATALOG_CASE_
    default:
      return 0;
  }
}

/**
 * @brief The full scale of a range code in volts (its high end).
 * @param range the range code.
 * @return 10 for RANGE_BI_10V and RANGE_UNI_10V, ...; 0 for a value that is not a range code.
 */
static inline double orvex_range_full_scale(uint16_t range) {
  double high = 0;
  orvex_range_limits(range, 0, &high);
  return high;
}

/**
 * @brief The rate a card's timer really runs at for a divisor.
 * @param baseClockKHz the timer's base clock in kHz, as the card's driver reports it.
 * @param divisor the timer divisor; 0 counts as 1.
 * @return samples per second: baseClockKHz x 1000 / divisor.
 */
static inline double orvex_timer_rate(uint32_t baseClockKHz, uint32_t divisor) {
  const double clock = baseClockKHz * 1000.0;
  return divisor != 0 ? clock / divisor : clock;
}

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_IO_CATALOG_H */
