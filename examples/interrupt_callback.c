/* Interrupt callback: switch INT1 on with a callback, take three notifications, switch it off.
 * The callback runs on a thread of the library, once per interrupt; it and main share the count
 * under a lock. main sleeps between looks and gives up after a few seconds. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200112L
#endif
#include <stdio.h>

#include "orvex-io-status.h"
#include "orvex-io.h"

#ifdef _WIN32
#include <windows.h>
static CRITICAL_SECTION lock;
static void lockInit(void) {
  InitializeCriticalSection(&lock);
}
static void lockTake(void) {
  EnterCriticalSection(&lock);
}
static void lockGive(void) {
  LeaveCriticalSection(&lock);
}
static void sleepMs(unsigned ms) {
  Sleep(ms);
}
#else
#include <pthread.h>
#include <time.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void lockInit(void) {}
static void lockTake(void) {
  pthread_mutex_lock(&lock);
}
static void lockGive(void) {
  pthread_mutex_unlock(&lock);
}
static void sleepMs(unsigned ms) {
  struct timespec pause;
  pause.tv_sec = (time_t)(ms / 1000);
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}
#endif

enum { WANTED = 3, LOOK_EVERY_MS = 10, GIVE_UP_AFTER_MS = 5000 };

static int notifications = 0;

/* Keep callbacks short: they hold up the next notification of their source. */
static void ORVEX_CALLBACK onInterrupt(void) {
  lockTake();
  ++notifications;
  lockGive();
}

static int notificationsSoFar(void) {
  int count;
  lockTake();
  count = notifications;
  lockGive();
  return count;
}

static int failed(const char* call, StatusCode status) {
  fprintf(stderr, "%s: %s: %s\n", call, orvex_status_name(status), orvex_status_message(status));
  return 1;
}

int main(void) {
  StatusCode handle, status;
  CardHandle card;
  int waited = 0, received;

  lockInit();
  handle = Register_Card(CARD_H521, 0);
  if (handle < 0) return failed("Register_Card", handle);
  card = (CardHandle)handle;

  /* Mode 0 (the driver's), no window to post to, the callback. */
  status = DIO_INT1_EventMessage(card, 0, NULL, 0, onInterrupt);
  if (status != NO_ERROR) return failed("DIO_INT1_EventMessage", status);
  printf("INT1 on\n");

  /* A real application does its work here; this one only waits for three interrupts. */
  while ((received = notificationsSoFar()) < WANTED && waited < GIVE_UP_AFTER_MS) {
    sleepMs(LOOK_EVERY_MS);
    waited += LOOK_EVERY_MS;
  }
  if (received < WANTED) {
    fprintf(stderr,
            "%d of %d notifications in %d s: nothing raised INT1. On the simulated library use "
            "a configuration whose H521 has an INT1 source: orvex-sim.toml of the examples "
            "folder, beside the simulated DLL or named by ORVEX_SIM_CONFIG.\n",
            received, WANTED, GIVE_UP_AFTER_MS / 1000);
  } else {
    printf("%d notifications received\n", WANTED);
  }

  /* A negative mode switches the source off and stops its notification thread. */
  status = DIO_INT1_EventMessage(card, -1, NULL, 0, NULL);
  if (status != NO_ERROR) return failed("DIO_INT1_EventMessage", status);
  printf("INT1 off\n");

  Release_Card(card);
  return received < WANTED;
}
