/* Acquire a channel list and convert to volts: four channels, 1000 samples of all channels
 * together at 100,000 samples per second, synchronously (the call returns with the samples). */
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

#define ENTRIES 4
#define COUNT 1000 /* samples of all channels together: 250 scans */

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  static const uint16_t channels[ENTRIES] = {0, 1, 2, 3};
  static const uint16_t ranges[ENTRIES] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  static uint16_t raw[COUNT]; /* 16-bit samples; CARD_K730 and CARD_K740_x deliver 32-bit ones */
  static double volts[COUNT];
  double sum[ENTRIES] = {0.0, 0.0, 0.0, 0.0};
  const int perChannel = COUNT / ENTRIES;
  StatusCode handle, status;
  CardHandle card;
  int i;

  handle = Register_Card(CARD_K780_1, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* The configuration is stored by the library and re-sent before every start. */
  status = AI_K780_Config(card, 0, 0, 0, 0);
  if (status != NO_ERROR) return failed("AI_K780_Config", status);

  /* Samples arrive interleaved: channel 0, 1, 2, 3, 0, 1, ... */
  status =
      AI_ContReadMultiChannels(card, ENTRIES, channels, ranges, raw, COUNT, 100000.0, MODE_SYNC);
  if (status != NO_ERROR) return failed("AI_ContReadMultiChannels", status);

  /* Every entry shares one range, so one call converts the whole block. */
  status = AI_ContVScale(card, RANGE_BI_5V, raw, volts, COUNT);
  if (status != NO_ERROR) return failed("AI_ContVScale", status);

  for (i = 0; i < COUNT; ++i) sum[i % ENTRIES] += volts[i];
  for (i = 0; i < ENTRIES; ++i) {
    printf("channel %u: %d samples, mean %.4f V\n", (unsigned)channels[i], perChannel,
           sum[i] / perChannel);
  }
  Release_Card(card);
  return 0;
}
