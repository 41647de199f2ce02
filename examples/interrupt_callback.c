/* Interrupt callback: switch INT1 on with a callback, take three notifications, switch it off.
 * The callback runs on a thread of the library, once per interrupt. */
#include <signal.h>
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

static volatile sig_atomic_t notifications = 0;

/* Keep callbacks short: they hold up the next notification of their source. */
static void ORVEX_CALLBACK onInterrupt(void) {
  notifications = notifications + 1;
}

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  StatusCode handle, status;
  CardHandle card;

  handle = Register_Card(CARD_H521, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* Mode 0 (the driver's), no window to post to, the callback. */
  status = DIO_INT1_EventMessage(card, 0, NULL, 0, onInterrupt);
  if (status != NO_ERROR) return failed("DIO_INT1_EventMessage", status);
  printf("INT1 on\n");

  /* A real application does its work here; this one only waits for three interrupts. */
  while (notifications < 3) {
  }
  printf("3 notifications received\n");

  /* A negative mode switches the source off and stops its notification thread. */
  status = DIO_INT1_EventMessage(card, -1, NULL, 0, NULL);
  if (status != NO_ERROR) return failed("DIO_INT1_EventMessage", status);
  printf("INT1 off\n");

  Release_Card(card);
  return 0;
}
