/**
 * @file orvex-io-status.h
 * @brief ORVEX-IO status helpers: the symbolic name and a one-sentence explanation of every status
 * code of orvex-io.h, for applications and tools that report failures to a person.
 *
 * Header-only on purpose: the functions are static inline, so ORVEX-IO.dll exports nothing more
 * than the calls of orvex-io.h. Include it after (or instead of) orvex-io.h, from C or C++.
 *
 * A value that is not one of the library's codes is the status word of a failed driver request,
 * passed on unchanged, negative or positive (test a result with `!= NO_ERROR`, not `< 0`): its
 * name is "DRIVER_STATUS" and its sentence says so. The returned strings are static and never
 * need freeing.
 *
 * @code
 * StatusCode status = AI_ReadChannel(card, 0, RANGE_BI_5V, &raw);
 * if (status != NO_ERROR)
 *   fprintf(stderr, "AI_ReadChannel: %s (%d): %s\n", orvex_status_name(status), status,
 *           orvex_status_message(status));
 * @endcode
 * prints, for a range the card lacks, "AI_ReadChannel: ERR_BAD_RANGE (-7): the range code is not
 * in the card's range table; for analog output, the voltage has no finite code".
 */
#ifndef ORVEX_IO_STATUS_H
#define ORVEX_IO_STATUS_H

#include "orvex-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The status codes of orvex-io.h with their sentences, one X(code, sentence) per code in
 * the header's order. Expand it with a macro of your own to build a table; the two functions
 * below are built from it.
 * @param X a macro taking the code's name and its sentence.
 */
#define ORVEX_STATUS_TABLE(X)                                                                 \
  X(NO_ERROR, "success")                                                                      \
  X(ERR_BAD_CARD_TYPE, "the card type is not one of the CARD_ constants")                     \
  X(ERR_BAD_HANDLE, "the card handle is 32 or above")                                         \
  X(ERR_NO_FREE_SLOT, "all 32 card slots are in use")                                         \
  X(ERR_NOT_REGISTERED, "the handle's slot holds no registered card")                         \
  X(ERR_NOT_SUPPORTED, "the card lacks the function")                                         \
  X(ERR_BAD_CHANNEL, "the channel, port or line is not below the card's count")               \
  X(ERR_BAD_RANGE,                                                                            \
    "the range code is not in the card's range table; for analog output, the voltage has no " \
    "finite code")                                                                            \
  X(ERR_CONT_NOT_ALLOWED, "continuous operation is not available for the function")           \
  X(ERR_MIXED_RANGES, "the channel list must use one range but carries different ranges")     \
  X(ERR_LAST_CHANNEL_NONZERO, "the channel list neither begins nor ends with channel 0")      \
  X(ERR_NOT_DESCENDING, "the consecutive channel list does not descend by 1")                 \
  X(ERR_NOT_ASCENDING, "the consecutive channel list does not ascend by 1")                   \
  X(ERR_DRIVER_OPEN,                                                                          \
    "the card's device cannot be opened, or the driver failed a request with a status word "  \
    "of 0 (at registration: of 0 or above)")                                                  \
  X(ERR_EVENT_OPEN, "an event announced by the card's driver cannot be opened")               \
  X(ERR_COUNT_TOO_LARGE, "the transfer is larger than the driver's buffer")                   \
  X(ERR_NOT_DOUBLE_BUFFERED, "a double-buffer transfer was asked while the mode is off")      \
  X(ERR_BAD_RATE, "the sample rate is refused for this card type")                            \
  X(ERR_BAD_COUNTER_MODE, "the counter mode is outside 0..5")                                 \
  X(ERR_BAD_COUNTER, "the counter number is outside the card's counters")                     \
  X(ERR_BAD_COUNTER_STATE, "the counter reset state is neither 0 nor 1")                      \
  X(ERR_BAD_COUNTER_OPTION, "the counter option flag is neither 0 nor 1")                     \
  X(ERR_BAD_REF_VOLTAGE,                                                                      \
    "the reference voltage is outside -10.0..+10.0, not a number, or 0.0 where it is used")   \
  X(ERR_PORT_CONFIG_FAILED, "the card's driver refused the port-direction request")           \
  X(ERR_BAD_PORT_DIRECTION, "the port direction code is neither 1 nor 2")                     \
  X(ERR_BAD_PORT_WIDTH, "the port width is not 0, 8, 16 or 32")                               \
  X(ERR_BAD_SWITCH_VALUE, "the switch value is greater than 1")                               \
  X(ERR_FILE_OPEN, "the output file cannot be opened")                                        \
  X(ERR_NO_MEMORY, "the temporary memory block cannot be obtained")                           \
  X(ERR_VOLTAGE_POLARITY, "the voltage has the same sign as the reference voltage")           \
  X(ERR_DELIVERY_FAILED,                                                                      \
    "the operation started but its samples could not be read from the driver's buffer, or "   \
    "its notifications could not be started; it was stopped")                                 \
  X(ERR_FILE_WRITE, "the output file could not be written (disk full or I/O error)")

/**
 * @brief The symbolic name of a status code.
 * @param status any value a call returned.
 * @return the code's name ("ERR_BAD_RANGE", "NO_ERROR"), or "DRIVER_STATUS" for a value that is
 *         not one of the library's codes (a driver's status word). Never NULL.
 */
static inline const char* orvex_status_name(StatusCode status) {
  switch (status) {
#define ORVEX_STATUS_NAME_CASE(code, sentence) \
  case code:                                   \
    return #code;
    ORVEX_STATUS_TABLE(ORVEX_STATUS_NAME_CASE)
#undef ORVEX_STATUS_NAME_CASE
    default:
      return "DRIVER_STATUS";
  }
}

/**
 * @brief A sentence that explains a status code, without a capital letter or a full stop so
 * that it fits after "name: ".
 * @param status any value a call returned.
 * @return the sentence ("the range code is not in the card's range table; ..."); for a driver's
 *         status word, "the card's driver refused the request with this status word". Never NULL.
 */
static inline const char* orvex_status_message(StatusCode status) {
  switch (status) {
#define ORVEX_STATUS_MESSAGE_CASE(code, sentence) \
  case code:                                      \
    return sentence;
    ORVEX_STATUS_TABLE(ORVEX_STATUS_MESSAGE_CASE)
#undef ORVEX_STATUS_MESSAGE_CASE
    default:
      return "the card's driver refused the request with this status word";
  }
}

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_IO_STATUS_H */
