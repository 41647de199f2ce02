/* Double-buffered streaming: the driver fills one half of its buffer while the application
 * takes the other. Eight halves of 1000 samples from channel 0 at 50,000 samples per second. */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

#define HALF 1000 /* samples per half; the start asks for both halves */
#define HALVES 8

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  static uint16_t half[HALF];
  static double volts[HALF];
  StatusCode handle, status;
  CardHandle card;
  uint8_t ready = 0, stopped = 0;
  uint32_t accessCount = 0;
  int taken = 0, i;
  double mean;

  handle = Register_Card(CARD_K780_1, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* Switch double buffering on before the start; it runs until AI_AsyncClear. */
  status = AI_AsyncDblBufferMode(card, 1);
  if (status != NO_ERROR) return failed("AI_AsyncDblBufferMode", status);
  status = AI_ContReadChannel(card, 0, RANGE_BI_5V, NULL, 2 * HALF, 50000.0, MODE_ASYNC);
  if (status != NO_ERROR) return failed("AI_ContReadChannel", status);

  while (taken < HALVES) {
    status = AI_AsyncDblBufferHalfReady(card, &ready, &stopped);
    if (status != NO_ERROR) return failed("AI_AsyncDblBufferHalfReady", status);
    if (!ready) {
      /* A real application would do other work here, or wait on AI_GetEvent's event. */
      continue;
    }
    /* Copies the ready half into the application's buffer. */
    status = AI_AsyncDblBufferTransfer(card, half);
    if (status != NO_ERROR) return failed("AI_AsyncDblBufferTransfer", status);
    ++taken;
    status = AI_ContVScale(card, RANGE_BI_5V, half, volts, HALF);
    if (status != NO_ERROR) return failed("AI_ContVScale", status);
    for (mean = 0.0, i = 0; i < HALF; ++i) mean += volts[i] / HALF;
    printf("half %d: %d samples, mean %.4f V\n", taken, HALF, mean);
  }

  /* Stops the acquisition; then switch the mode off again. */
  status = AI_AsyncClear(card, &accessCount);
  if (status != NO_ERROR) return failed("AI_AsyncClear", status);
  AI_AsyncDblBufferMode(card, 0);
  printf("took %d halves of %d samples\n", taken, HALF);
  Release_Card(card);
  return 0;
}
