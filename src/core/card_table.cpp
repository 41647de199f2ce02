/*
 * Gives the shared card table its single definition.
 */
#include "core/card_table.h"

namespace orvex {

// `constinit` stops the build if this would need run-time initialisation.
constinit CardTableStorage cardTableStorage;

}  // namespace orvex
