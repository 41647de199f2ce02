/* The public header, alone, in strict C99. */
#include "orvex-io.h"

int orvex_header_c_check(void);
int orvex_header_c_check(void) {
  StatusCode(ORVEX_CALL * reg)(CardType, uint16_t) = Register_Card;
  return reg != 0 && ERR_VOLTAGE_POLARITY == -42 && CARD_K850_2 == 30;
}
