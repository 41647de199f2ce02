/*
 * The protocol between the stand-in kernel driver (relay.c) and its user-mode host
 * (windows/host). The driver creates the card devices and their named events; every control
 * request on a card device is relayed to the host, which answers it with the simulated card
 * drivers of the development build and hands the reply back for the driver to complete.
 *
 * All requests of this header go to the driver's own device, \\.\OrvexRelay, METHOD_BUFFERED.
 */
#ifndef ORVEX_RELAY_PROTOCOL_H
#define ORVEX_RELAY_PROTOCOL_H

#include <stdint.h>

#define RELAY_DEVICE_TYPE 0x8A00u
#define RELAY_CODE(function) ((RELAY_DEVICE_TYPE << 16) | ((function) << 2)) /* buffered, any */

/* in: RelayName. out: uint32_t index of the card device. Creates \Device\OrvexCard_<name> and
 * the link \DosDevices\<name> (again, when the link was removed). */
#define RELAY_ADD_DEVICE RELAY_CODE(0x801u)
/* in: RelayName. Removes the link: opens of the name fail from now on. */
#define RELAY_REMOVE_DEVICE RELAY_CODE(0x802u)
/* in: RelayName (manualReset used). Creates, or finds, the named event of user sessions and
 * clears it. */
#define RELAY_CREATE_EVENT RELAY_CODE(0x803u)
/* out: RelayRequest. Completes when a card request arrives; id 0 means the host is to stop. */
#define RELAY_NEXT RELAY_CODE(0x804u)
/* in: RelayReply. Completes the relayed request `id`: ok, or failed the warning way
 * (STATUS_BUFFER_OVERFLOW with the whole block copied back, status word included). */
#define RELAY_REPLY RELAY_CODE(0x805u)
/* Completes a pending RELAY_NEXT (or the next one) with id 0. */
#define RELAY_QUIT RELAY_CODE(0x806u)

#define RELAY_NAME_BYTES 64
#define RELAY_MAX_BLOCK 2048

typedef struct RelayName {
  char name[RELAY_NAME_BYTES]; /* NUL-terminated */
  uint32_t manualReset;
} RelayName;

typedef struct RelayRequest {
  uint32_t id;
  uint32_t device;  /* index from RELAY_ADD_DEVICE */
  uint32_t process; /* id of the process that made the request */
  uint32_t code;
  uint32_t length;
  uint8_t block[RELAY_MAX_BLOCK];
} RelayRequest;

typedef struct RelayReply {
  uint32_t id;
  uint32_t ok;
  uint32_t length;
  uint8_t block[RELAY_MAX_BLOCK];
} RelayReply;

#endif
