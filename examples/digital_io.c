/* Digital port I/O: write an output port and one of its lines, read them back, read an input
 * port and one of its lines. */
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
  uint32_t value = 0;
  uint16_t state = 0;

  handle = Register_Card(CARD_H521, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* Ports are 8 bits wide on this card; the driver takes the value as given. */
  status = DO_WritePort(card, 0, 0xA5);
  if (status != NO_ERROR) return failed("DO_WritePort", status);
  status = DO_ReadPort(card, 0, &value);
  if (status != NO_ERROR) return failed("DO_ReadPort", status);
  printf("output port 0: wrote 0xA5, reads back 0x%02lX\n", (unsigned long)value);

  /* One line: the driver picks the line out of the port. */
  status = DO_WriteLine(card, 0, 1, 1);
  if (status != NO_ERROR) return failed("DO_WriteLine", status);
  status = DO_ReadLine(card, 0, 1, &state);
  if (status != NO_ERROR) return failed("DO_ReadLine", status);
  printf("output port 0 line 1: wrote 1, reads back %u\n", (unsigned)state);

  status = DI_ReadPort(card, 0, &value);
  if (status != NO_ERROR) return failed("DI_ReadPort", status);
  status = DI_ReadLine(card, 0, 0, &state);
  if (status != NO_ERROR) return failed("DI_ReadLine", status);
  printf("input port 0: 0x%02lX, line 0: %u\n", (unsigned long)value, (unsigned)state);

  Release_Card(card);
  return 0;
}
