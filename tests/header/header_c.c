/* The public headers, alone, in strict C99. */
#include "orvex-io-catalog.h"
#include "orvex-io-sim.h"
#include "orvex-io-status.h"
#include "orvex-io.h"

/* The catalogue's tables expand into a C initializer. */
static const double kHigh[] = {
#define HIGH(code, low, high) high,
    ORVEX_RANGE_TABLE(HIGH)
#undef HIGH
};

int orvex_header_c_check(void);
int orvex_header_c_check(void) {
  StatusCode(ORVEX_CALL * reg)(CardType, uint16_t) = Register_Card;
  /* Declared only: the simulated library alone defines it. */
  StatusCode(ORVEX_CALL * describe)(uint16_t, uint16_t, uint8_t*, uint32_t) = 0;
  /* The version string is a plain literal, usable in an initializer. */
  static const char version[] = ORVEX_IO_VERSION_STRING;
  double low = 0;
  return reg != 0 && describe == 0 && ORVEX_SIM_DESCRIBE_BYTES == 296 &&
         ERR_VOLTAGE_POLARITY == -42 && CARD_K850_2 == 30 && sizeof version >= sizeof "0.0.0" &&
         sizeof kHigh / sizeof kHigh[0] == ORVEX_RANGE_COUNT && kHigh[0] == 10.0 &&
         orvex_range_limits(RANGE_BI_5V, &low, 0) && orvex_card_type_name(CARD_J610) != 0 &&
         orvex_status_name(NO_ERROR) != 0;
}
