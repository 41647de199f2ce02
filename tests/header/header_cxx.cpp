// The public headers, alone, in strict C++.
#include "orvex-io-catalog.h"
#include "orvex-io-sim.h"
#include "orvex-io-status.h"
#include "orvex-io.h"

static_assert(sizeof(CardHandle) == 2 && sizeof(StatusCode) == 2, "fixed-width types");
static_assert(ERR_BAD_PORT_WIDTH == -38 && RANGE_UNI_0V01 == 21, "constants");
// CARD_K850_2 is 30, so the count must be at least 31.
static_assert(ORVEX_CARD_TYPE_COUNT > CARD_K850_2, "a catalogue row per card type");

// These initializers compile only while the headers' signatures match the pointer types; with
// external linkage, the pointers draw no unused-variable warning.
StatusCode(ORVEX_CALL* orvexHeaderCxxRelease)(CardHandle) = Release_Card;
const char* (*orvexHeaderCxxTypeName)(CardType) = orvex_card_type_name;
double (*orvexHeaderCxxTimerRate)(uint32_t, uint32_t) = orvex_timer_rate;
