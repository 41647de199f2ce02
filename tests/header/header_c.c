/* The public header, alone, in strict C99. */
#include "orvex-io.h"

int orvex_header_c_check(void);
int orvex_header_c_check(void) {
  StatusCode(ORVEX_CALL * reg)(CardType, uint16_t) = Register_Card;
  /* The version string is a plain literal, usable in an initializer. */
  static const char version[] = ORVEX_IO_VERSION_STRING;
  return reg != 0 && ERR_VOLTAGE_POLARITY == -42 && CARD_K850_2 == 30 &&
         sizeof version >= sizeof "0.0.0";
}
