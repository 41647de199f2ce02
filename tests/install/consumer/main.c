/* A program of a project that uses an installed ORVEX-IO: the header's version, and one call
   through the library (no card is at board 7, so registration fails with a status). */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

int main(void) {
  const StatusCode status = Register_Card(CARD_K710_1, 7);
  printf("ORVEX-IO %s: Register_Card %s\n", ORVEX_IO_VERSION_STRING, orvex_status_name(status));
  return status < 0 ? 0 : 1;
}
