/* The C side of the Python binding's benchmark: the same acquisition and conversion that
 * orvexio's Card.acquire makes, through the exported calls only. Built as a shared object and
 * called through ctypes from the benchmark's own process, so that both sides run warm, in turn,
 * on the same loaded library: bench_acquire returns the seconds of one acquisition plus
 * conversion into buffers it keeps from one call to the next (as a C program would). */
#define _POSIX_C_SOURCE 199309L
#include <stdlib.h>
#include <time.h>

#include "orvex-io.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double bench_acquire(CardHandle card, uint32_t count) {
  static const uint16_t channels[4] = {0, 1, 2, 3};
  static const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  static uint16_t* raw;
  static double* volts;
  static uint32_t allocated;
  if (allocated < count) {
    free(raw);
    free(volts);
    raw = malloc(count * sizeof *raw);
    volts = malloc(count * sizeof *volts);
    allocated = raw != NULL && volts != NULL ? count : 0;
    if (allocated == 0) return -1.0;
  }
  double t0 = now();
  if (AI_ContReadMultiChannels(card, 4, channels, ranges, raw, count, 1e6, 1) != 0) return -1.0;
  if (AI_ContVScale(card, RANGE_BI_5V, raw, volts, (int32_t)count) != 0) return -1.0;
  return now() - t0;
}

/* A double-buffered stream of `halves` halves of `half` samples at `rate`, waiting an eighth of
 * a half between polls, as orvexio's Stream does: the baseline of the stream's processor time. */
int bench_stream(CardHandle card, uint32_t half, double rate, int halves) {
  uint16_t* buffer = malloc(half * sizeof *buffer);
  double pause = (double)half / rate / 8;
  if (pause > 0.02) pause = 0.02;
  struct timespec wait = {0, (long)(pause * 1e9)};
  int taken = 0;
  if (buffer == NULL || AI_AsyncDblBufferMode(card, 1) != 0) return -1;
  if (AI_ContReadChannel(card, 0, RANGE_BI_5V, NULL, 2 * half, rate, 0) != 0) return -1;
  while (taken < halves) {
    uint8_t ready = 0, stopped = 0;
    uint32_t position = 0;
    if (AI_AsyncDblBufferHalfReady(card, &ready, &stopped) != 0) break;
    if (!ready) {
      if (stopped) break;
      nanosleep(&wait, NULL);
      continue;
    }
    AI_AsyncCheck(card, &stopped, &position); /* the binding's lost/late reckoning, before */
    if (AI_AsyncDblBufferTransfer(card, buffer) != 0) break;
    AI_AsyncCheck(card, &stopped, &position); /* and after */
    ++taken;
  }
  uint32_t count = 0;
  AI_AsyncClear(card, &count);
  AI_AsyncDblBufferMode(card, 0);
  free(buffer);
  return taken;
}
