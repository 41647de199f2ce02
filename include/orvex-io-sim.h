/**
 * @file orvex-io-sim.h
 * @brief The simulated library's own call: what the simulated driver of a card reports, without
 * registering the card.
 *
 * Only the simulated library (libORVEX-IO-sim.so, ORVEX-IO-sim.dll) exports SIM_DescribeCard;
 * ORVEX-IO.dll exports the calls of orvex-io.h alone. A program that may run on either looks the
 * call up at run time (dlsym, GetProcAddress) and, where it is absent, asks the driver itself.
 *
 * @code
 * uint8_t reply[ORVEX_SIM_DESCRIBE_BYTES];
 * if (SIM_DescribeCard(CARD_K780_1, 0, reply, sizeof reply) == NO_ERROR)
 *   printf("base clock %u kHz\n", reply[12] | reply[13] << 8 | reply[14] << 16 | reply[15] << 24);
 * @endcode
 */
#ifndef ORVEX_IO_SIM_H
#define ORVEX_IO_SIM_H

#include "orvex-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The length of the describe reply: the status word first, then the card description. */
#define ORVEX_SIM_DESCRIBE_BYTES 296

/**
 * @brief Copies the describe reply that the simulated driver of a card sends to the library at
 * registration: its configuration's description, with any change the configuration or a fault
 * made to it, byte for byte as Register_Card would receive it.
 *
 * The card's driver receives this one describe request (it shows in its request log) and nothing
 * else; no slot is taken and no event opened.
 * @param cardType one of the CARD_ constants.
 * @param board the board number.
 * @param[out] reply receives ORVEX_SIM_DESCRIBE_BYTES bytes.
 * @param replyBytes the size of `reply`, at least ORVEX_SIM_DESCRIBE_BYTES.
 * @retval NO_ERROR the reply is in `reply`.
 * @retval ERR_BAD_CARD_TYPE cardType is above the last CARD_ constant.
 * @retval ERR_COUNT_TOO_LARGE reply is NULL or replyBytes is below ORVEX_SIM_DESCRIBE_BYTES:
 *         the reply does not fit; nothing is sent.
 * @retval ERR_DRIVER_OPEN no simulated card answers at that device path (as Register_Card
 *         reports a missing board), or its driver refused with a status word of 0 or above.
 * @return a negative status word with which the driver refused the request, as Register_Card.
 */
StatusCode ORVEX_CALL SIM_DescribeCard(uint16_t cardType, uint16_t board, uint8_t* reply,
                                       uint32_t replyBytes);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_IO_SIM_H */
