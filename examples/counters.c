/* Counters: set a counter up with a count, read it, reset it. CARD_J610 numbers its counters
 * from 1; the multifunction cards number theirs from 0. */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  StatusCode handle, status;
  CardHandle card;
  uint32_t count = 0;

  handle = Register_Card(CARD_J610, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* Counter 1, mode 2, load 50000, option 0. */
  status = CTR_Setup(card, 1, 2, 50000, 0);
  if (status != NO_ERROR) return failed("CTR_Setup", status);
  status = CTR_Read(card, 1, &count);
  if (status != NO_ERROR) return failed("CTR_Read", status);
  printf("counter 1 after set-up: %lu\n", (unsigned long)count);

  status = CTR_Reset(card, 1, 0);
  if (status != NO_ERROR) return failed("CTR_Reset", status);
  status = CTR_Read(card, 1, &count);
  if (status != NO_ERROR) return failed("CTR_Read", status);
  printf("counter 1 after reset: %lu\n", (unsigned long)count);

  /* Counter 0 does not exist on this card. */
  status = CTR_Read(card, 0, &count);
  printf("counter 0: %s (%s)\n", orvex_status_name(status), orvex_status_message(status));

  Release_Card(card);
  return 0;
}
