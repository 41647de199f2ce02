/* The C side of the Python binding's benchmark: the same acquisition and conversion that
 * orvexio's Card.acquire makes, through the exported calls only, timed with the monotonic
 * clock. Prints the best and the median of the repetitions in seconds.
 *   acquire_c COUNT REPETITIONS */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "orvex-io.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  static const uint16_t channels[4] = {0, 1, 2, 3};
  static const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  uint32_t count = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 1u << 20;
  int repetitions = argc > 2 ? atoi(argv[2]) : 11, i;
  uint16_t* raw = malloc(count * sizeof *raw);
  double* volts = malloc(count * sizeof *volts);
  double* times = malloc((size_t)repetitions * sizeof *times);
  StatusCode card = Register_Card(CARD_K850_1, 0);
  if (card < 0 || raw == NULL || volts == NULL || times == NULL) return 1;
  for (i = 0; i < repetitions; ++i) {
    double t0 = now();
    if (AI_ContReadMultiChannels((CardHandle)card, 4, channels, ranges, raw, count, 1e6, 1) != 0)
      return 1;
    if (AI_ContVScale((CardHandle)card, RANGE_BI_5V, raw, volts, (int32_t)count) != 0) return 1;
    times[i] = now() - t0;
  }
  qsort(times, (size_t)repetitions, sizeof *times, compare);
  printf("%.9f %.9f\n", times[0], times[repetitions / 2]);
  Release_Card((CardHandle)card);
  free(raw);
  free(volts);
  free(times);
  return 0;
}
