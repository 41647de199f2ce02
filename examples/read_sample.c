/* Read one sample: register a card, read channel 0 once and show it as a code and in volts. */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

int main(void) {
  StatusCode handle, status;
  CardHandle card;
  uint16_t code = 0;
  double volts = 0.0;

  /* Register_Card returns the handle (0..31) or a negative status. */
  handle = Register_Card(CARD_K780_1, 0);
  if (handle < 0) {
    fprintf(stderr, "Register_Card: %s: %s\n", orvex_status_name(handle),
            orvex_status_message(handle));
    return 1;
  }
  card = (CardHandle)handle;

  /* The range code must be one of the card's: CARD_K780_1 measures +-5 V with RANGE_BI_5V. */
  status = AI_ReadChannel(card, 0, RANGE_BI_5V, &code);
  if (status == NO_ERROR) status = AI_VScale(card, RANGE_BI_5V, code, &volts);
  if (status != NO_ERROR) {
    fprintf(stderr, "%s: %s\n", orvex_status_name(status), orvex_status_message(status));
    Release_Card(card);
    return 1;
  }
  printf("channel 0: code %u = %.4f V\n", (unsigned)code, volts);

  /* A range the card does not have is refused before anything reaches the driver. */
  status = AI_ReadChannel(card, 0, RANGE_BI_10V, &code);
  printf("RANGE_BI_10V on this card: %s (%s)\n", orvex_status_name(status),
         orvex_status_message(status));

  Release_Card(card);
  return 0;
}
