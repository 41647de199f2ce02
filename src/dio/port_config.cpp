// Digital I/O port direction. Which ports exist and which may change direction is the driver's
// decision; the library checks only the direction code.
#include <cstddef>

#include "core/requests.h"
#include "platform/platform.h"

using namespace orvex;

StatusCode ORVEX_CALL DIO_PortConfig(CardHandle card, uint16_t port, uint16_t direction) {
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  if (direction != DIO_DIRECTION_1 && direction != DIO_DIRECTION_2) {
    return ERR_BAD_PORT_DIRECTION;
  }
  ConfigBlock block;
  block.set(port_direction::port, port);
  block.set(port_direction::directionFlag, direction == DIO_DIRECTION_1 ? 1 : 0);
  // This call alone reports a refusal with a code of its own, whatever status word the driver
  // left in the block (0 included).
  if (!platform::controlRequest(slotOf(card).device, code::portDirection, block.data(),
                                block.size)) {
    return ERR_PORT_CONFIG_FAILED;
  }
  return NO_ERROR;
}
