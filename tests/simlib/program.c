/* An application built once against the plain library: registers CARD_K780_1 on board 0, reads
 * analog channels 0-3 once each, writes an analog output and a digital port, reads a digital
 * port and a counter, and prints what it got. Run against the real library, the simulated one in
 * its place, or the simulated one under its own name, it must not know the difference.
 * Exit code 0 when every call succeeded, 1 at the first failure (its status is printed). */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

static int failed(const char* call, StatusCode status) {
  if (status == NO_ERROR) return 0;
  printf("%s: %s\n", call, orvex_status_name(status));
  return 1;
}

int main(void) {
  StatusCode handle = Register_Card(CARD_K780_1, 0);
  CardHandle card;
  uint16_t channel, code = 0;
  uint32_t port = 0, count = 0;
  double volts = 0.0;
  if (handle < 0) {
    printf("Register_Card: %s\n", orvex_status_name(handle));
    return 1;
  }
  card = (CardHandle)handle;
  printf("CARD_K780_1 board 0: handle %d\n", (int)handle);
  for (channel = 0; channel < 4; ++channel) {
    if (failed("AI_ReadChannel", AI_ReadChannel(card, channel, RANGE_BI_5V, &code)) ||
        failed("AI_VScale", AI_VScale(card, RANGE_BI_5V, code, &volts))) {
      return 1;
    }
    printf("ai %u: code 0x%04X, %.6f V\n", (unsigned)channel, (unsigned)code, volts);
  }
  if (failed("AO_VWriteChannel", AO_VWriteChannel(card, 0, 2.5)) ||
      failed("DO_WritePort", DO_WritePort(card, 0, 0x5A)) ||
      failed("DI_ReadPort", DI_ReadPort(card, 0, &port)) ||
      failed("CTR_Read", CTR_Read(card, 0, &count)) || failed("Release_Card", Release_Card(card))) {
    return 1;
  }
  printf("di 0: 0x%X, counter 0: %u\n", (unsigned)port, (unsigned)count);
  return 0;
}
