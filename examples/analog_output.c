/* Analog output in volts: the library converts a voltage into the card type's code. */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  static const double volts[] = {-10.0, -2.5, 0.0, 2.5, 10.0};
  StatusCode handle, status;
  CardHandle card;
  int16_t code = 0;
  unsigned i;

  handle = Register_Card(CARD_K780_1, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  for (i = 0; i < sizeof volts / sizeof volts[0]; ++i) {
    /* AO_VScale shows the code without writing it; AO_VWriteChannel converts and writes. */
    status = AO_VScale(card, 0, volts[i], &code);
    if (status != NO_ERROR) return failed("AO_VScale", status);
    status = AO_VWriteChannel(card, 0, volts[i]);
    if (status != NO_ERROR) return failed("AO_VWriteChannel", status);
    printf("channel 0: %+6.2f V -> code %d\n", volts[i], code);
  }

  /* A raw code goes out unchanged. */
  status = AO_WriteChannel(card, 1, 2048);
  if (status != NO_ERROR) return failed("AO_WriteChannel", status);
  printf("channel 1: code 2048\n");

  Release_Card(card);
  return 0;
}
