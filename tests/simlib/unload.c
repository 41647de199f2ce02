/* The simulated library unloaded while its interrupt hardware runs: a card whose INT1 fires
 * every millisecond on the real-time clock is registered, its source switched on until the first
 * notifications arrived, then the card is released (or, with "off", its source switched off and
 * the card left registered) and the library closed, three times over. The program must then
 * live on. Usage: unload LIBRARY [off]; ORVEX_SIM_CONFIG names the configuration.
 * Exit code 0 when it lived on, 1 when a step failed. */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "orvex-io.h"

typedef StatusCode (*RegisterCard)(CardType, uint16_t);
typedef StatusCode (*ReleaseCard)(CardHandle);
typedef StatusCode (*Int1)(CardHandle, int16_t, OrvexWindow, uint32_t, OrvexCallback);

static atomic_int notifications;

static void ORVEX_CALLBACK onInterrupt(void) {
  atomic_fetch_add(&notifications, 1);
}

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  void* library;
  RegisterCard registerCard;
  ReleaseCard releaseCard;
  Int1 int1;
  StatusCode card;
  int waited, round;
  const int off = argc > 2 && strcmp(argv[2], "off") == 0;
  if (argc < 2) return 1;
  for (round = 0; round < 3; ++round) {
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
      printf("dlopen: %s\n", dlerror());
      return 1;
    }
    registerCard = (RegisterCard)dlsym(library, "Register_Card");
    releaseCard = (ReleaseCard)dlsym(library, "Release_Card");
    int1 = (Int1)dlsym(library, "DIO_INT1_EventMessage");
    card = registerCard(CARD_K780_1, 0);
    if (card < 0 || int1((CardHandle)card, 0, NULL, 0, onInterrupt) != NO_ERROR) {
      printf("round %d: register or switch-on failed (%d)\n", round, (int)card);
      return 1;
    }
    atomic_store(&notifications, 0);
    /* The source fires every millisecond: 10 s without a notification is a failure. */
    for (waited = 0; atomic_load(&notifications) < 3 && waited < 10000; ++waited) pause_ms(1);
    if (atomic_load(&notifications) < 3) {
      printf("round %d: no notification\n", round);
      return 1;
    }
    if (off) {
      int1((CardHandle)card, -1, NULL, 0, NULL);
    } else if (releaseCard((CardHandle)card) != NO_ERROR) {
      printf("round %d: release failed\n", round);
      return 1;
    }
    if (dlclose(library) != 0) {
      printf("dlclose: %s\n", dlerror());
      return 1;
    }
    /* Many periods of the old library's thread: it would have woken in unmapped code. */
    pause_ms(50);
  }
  printf("lived on\n");
  return 0;
}
