// The public header, alone, in strict C++.
#include "orvex-io.h"

static_assert(sizeof(CardHandle) == 2 && sizeof(StatusCode) == 2, "fixed-width types");
static_assert(ERR_BAD_PORT_WIDTH == -38 && RANGE_UNI_0V01 == 21, "constants");

StatusCode(ORVEX_CALL* orvexHeaderCxxRelease)(CardHandle) = Release_Card;
