/*
 * The stand-in kernel driver of the Windows tests: a thin relay. It creates the card devices
 * (\Device\OrvexCard_<name>, reachable as \\.\<name>) and their named events when the host asks,
 * and relays every control request on a card device to the host (inverted call: the host keeps
 * one RELAY_NEXT pending; the card request stays pending until the host's RELAY_REPLY).
 *
 * A refused request is completed with STATUS_BUFFER_OVERFLOW and Information = the block's
 * length: DeviceIoControl then fails (ERROR_MORE_DATA) and the block, status word included,
 * reaches the caller, as the card drivers do it.
 *
 * Nothing stays pending for a process that is gone: every queued request has a cancel routine
 * (the system cancels a dead process's requests), and the cleanup of a handle fails what is
 * still pending on it, and, for a host's handle, the card requests handed to that host, which
 * no reply will complete now (STATUS_DEVICE_NOT_CONNECTED: the caller's request fails).
 */
#include <ntddk.h>

#include "relay_protocol.h"

#define MAX_CARDS 64
#define MAX_EVENTS 256

/* Slots are only ever added. Removing a card clears `linked` but keeps the device object and the
   slot, so an index given to the host stays valid until the driver goes. */
typedef struct CardDevice {
  PDEVICE_OBJECT device;
  char name[RELAY_NAME_BYTES];
  BOOLEAN linked;
} CardDevice;

/* Both the relay's own device and the card devices carry this extension. dispatchControl reads
   `isCard` to tell them apart; `index` is set for cards only and equals the slot in `cards`. */
typedef struct Extension {
  ULONG isCard;
  ULONG index;
} Extension;

static PDRIVER_OBJECT driverObject;
/* Guards pendingNext, quitRequested, both request lists and nextId. It is held only to move
   requests between them; requests are completed after it is released. */
static KSPIN_LOCK lock;
static CardDevice cards[MAX_CARDS];
static ULONG cardCount;
static char eventNames[MAX_EVENTS][RELAY_NAME_BYTES];
static PKEVENT events[MAX_EVENTS];
static ULONG eventCount;
/* At most one, and it is parked only when `waiting` is empty and no quit is due, so a new card
   request can go straight to it. */
static PIRP pendingNext;      /* the host's RELAY_NEXT waiting for a request */
static BOOLEAN quitRequested; /* the next RELAY_NEXT returns id 0 */
static LIST_ENTRY waiting;    /* card requests not yet handed to the host */
static LIST_ENTRY inFlight;   /* card requests handed to the host, awaiting the reply */
/* Never 0 when a request takes it, because the host reads id 0 as the order to stop. */
static ULONG nextId = 1;

/* The volatile target forces every byte store to be made as written, so the compiler cannot turn
   the loop into a call to a library copy routine. */
static void copyBytes(void* to, const void* from, ULONG n) {
  volatile UCHAR* t = (volatile UCHAR*)to;
  const UCHAR* f = (const UCHAR*)from;
  while (n-- > 0) *t++ = *f++;
}

/* Returns RELAY_NAME_BYTES when the field holds no terminator; the callers refuse such a name by
   testing for a length of 64 or more. */
static ULONG nameLength(const char* s) {
  ULONG n = 0;
  while (n < RELAY_NAME_BYTES && s[n] != '\0') ++n;
  return n;
}

/* Bytes after the terminator do not count, so two fields with different leftovers behind the same
   name are equal. */
static BOOLEAN sameName(const char* a, const char* b) {
  ULONG i;
  for (i = 0; i < RELAY_NAME_BYTES; ++i) {
    if (a[i] != b[i]) return FALSE;
    if (a[i] == '\0') return TRUE;
  }
  return TRUE;
}

/* prefix + ASCII name into a counted wide string of `buffer`. */
static void widen(UNICODE_STRING* out, WCHAR* buffer, ULONG capacity, const WCHAR* prefix,
                  const char* name) {
  ULONG n = 0, i;
  while (prefix[n] != 0 && n + 1 < capacity) {
    buffer[n] = prefix[n];
    ++n;
  }
  /* Both loops keep one place free for the terminator and cut what does not fit. Length leaves the
     terminator out: `\DosDevices\` is 12 characters, so with a 4-character name n is 16 and Length
     is 32 bytes. */
  for (i = 0; i < nameLength(name) && n + 1 < capacity; ++i) buffer[n++] = (WCHAR)name[i];
  buffer[n] = 0;
  out->Buffer = buffer;
  out->Length = (USHORT)(n * sizeof(WCHAR));
  out->MaximumLength = (USHORT)(capacity * sizeof(WCHAR));
}

/* With buffered requests, `information` is the number of bytes copied from the system buffer back
   to the caller. The request must not be touched after this call; the status is returned so that a
   dispatch routine can pass it on. */
static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* cardRequest stores the id in DriverContext, which belongs to the driver for as long as it holds
   the request. */
static ULONG irpId(PIRP irp) {
  return (ULONG)(ULONG_PTR)irp->Tail.Overlay.DriverContext[0];
}

/* The host handle a card request was handed to (DriverContext[2], null while waiting). */
static PFILE_OBJECT hostOf(PIRP irp) {
  return (PFILE_OBJECT)irp->Tail.Overlay.DriverContext[2];
}

static BOOLEAN unlinkIfListed(PLIST_ENTRY list, PIRP irp) {
  PLIST_ENTRY entry;
  for (entry = list->Flink; entry != list; entry = entry->Flink) {
    if (entry == &irp->Tail.Overlay.ListEntry) {
      RemoveEntryList(entry);
      return TRUE;
    }
  }
  return FALSE;
}

/* A card request is cancelled (its caller went): off whichever list still holds it. A request
 * that a taker has claimed (its cancel routine cleared) is no longer listed and is the taker's. */
static void NTAPI cancelCard(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  BOOLEAN listed;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&lock, &irql);
  listed = unlinkIfListed(&waiting, irp) || unlinkIfListed(&inFlight, irp);
  KeReleaseSpinLock(&lock, irql);
  if (listed) complete(irp, STATUS_CANCELLED, 0);
}

/* The host's waiting RELAY_NEXT is cancelled (the host went). */
static void NTAPI cancelNext(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  BOOLEAN mine = FALSE;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&lock, &irql);
  if (pendingNext == irp) {
    pendingNext = NULL;
    mine = TRUE;
  }
  KeReleaseSpinLock(&lock, irql);
  if (mine) complete(irp, STATUS_CANCELLED, 0);
}

/* Under the lock: claims a queued request for completion by the caller; FALSE when its cancel
 * is already under way (the cancel routine completes it). */
static BOOLEAN claim(PIRP irp) {
  return IoSetCancelRoutine(irp, NULL) != NULL;
}

/* Under the lock: the pending RELAY_NEXT, claimed, or NULL. */
static PIRP takeNext(void) {
  PIRP next = pendingNext;
  if (next == NULL || !claim(next)) return NULL;
  pendingNext = NULL;
  return next;
}

/* Fills the host's RELAY_NEXT with a card request (id 0: stop). */
static void handOver(PIRP next, PIRP card) {
  RelayRequest* out = (RelayRequest*)next->AssociatedIrp.SystemBuffer;
  ULONG header = (ULONG)(ULONG_PTR) & ((RelayRequest*)0)->block;
  if (card == NULL) {
    out->id = 0;
    complete(next, STATUS_SUCCESS, header);
    return;
  }
  {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(card);
    Extension* ext = (Extension*)stack->DeviceObject->DeviceExtension;
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    card->Tail.Overlay.DriverContext[2] = IoGetCurrentIrpStackLocation(next)->FileObject;
    out->id = irpId(card);
    out->device = ext->index;
    out->process = (ULONG)(ULONG_PTR)card->Tail.Overlay.DriverContext[1];
    out->code = stack->Parameters.DeviceIoControl.IoControlCode;
    out->length = length;
    copyBytes(out->block, card->AssociatedIrp.SystemBuffer, length);
    complete(next, STATUS_SUCCESS, header + length);
  }
}

static NTSTATUS cardRequest(PIRP irp, PIO_STACK_LOCATION stack) {
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  KIRQL irql;
  PIRP next = NULL;
  if (in != out || in > RELAY_MAX_BLOCK || irp->AssociatedIrp.SystemBuffer == NULL) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  IoMarkIrpPending(irp);
  /* A top-level driver's dispatch runs in the context of the requesting process. */
  irp->Tail.Overlay.DriverContext[1] = (PVOID)PsGetCurrentProcessId();
  irp->Tail.Overlay.DriverContext[2] = NULL;
  KeAcquireSpinLock(&lock, &irql);
  irp->Tail.Overlay.DriverContext[0] = (PVOID)(ULONG_PTR)nextId++;
  if (nextId == 0) nextId = 1;
  IoSetCancelRoutine(irp, cancelCard);
  if (irp->Cancel && claim(irp)) {
    KeReleaseSpinLock(&lock, irql);
    complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  next = takeNext();
  InsertTailList(next != NULL ? &inFlight : &waiting, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&lock, irql);
  if (next != NULL) handOver(next, irp);
  return STATUS_PENDING;
}

static NTSTATUS hostNext(PIRP irp, PIO_STACK_LOCATION stack) {
  KIRQL irql;
  PIRP card = NULL;
  BOOLEAN quit = FALSE;
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(RelayRequest)) {
    return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  }
  KeAcquireSpinLock(&lock, &irql);
  if (!IsListEmpty(&waiting)) {
    /* Keeps its cancel routine: a caller that goes while the host works on it is cancelled. */
    PLIST_ENTRY entry = RemoveHeadList(&waiting);
    card = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    InsertTailList(&inFlight, entry);
  } else if (quitRequested) {
    quitRequested = FALSE;
    quit = TRUE;
  } else if (pendingNext == NULL) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelNext);
    if (irp->Cancel && claim(irp)) {
      KeReleaseSpinLock(&lock, irql);
      return complete(irp, STATUS_CANCELLED, 0);
    }
    pendingNext = irp;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_PENDING;
  }
  KeReleaseSpinLock(&lock, irql);
  if (card == NULL && !quit) return complete(irp, STATUS_DEVICE_BUSY, 0); /* one host only */
  IoMarkIrpPending(irp);
  handOver(irp, card);
  return STATUS_PENDING;
}

static NTSTATUS hostReply(PIRP irp, PIO_STACK_LOCATION stack) {
  const RelayReply* reply = (const RelayReply*)irp->AssociatedIrp.SystemBuffer;
  KIRQL irql;
  PIRP card = NULL;
  PLIST_ENTRY entry;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(RelayReply)) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  KeAcquireSpinLock(&lock, &irql);
  for (entry = inFlight.Flink; entry != &inFlight; entry = entry->Flink) {
    PIRP candidate = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (irpId(candidate) == reply->id) {
      if (claim(candidate)) {
        RemoveEntryList(entry);
        card = candidate;
      }
      break;
    }
  }
  KeReleaseSpinLock(&lock, irql);
  if (card == NULL) return complete(irp, STATUS_NOT_FOUND, 0);
  {
    PIO_STACK_LOCATION cardStack = IoGetCurrentIrpStackLocation(card);
    ULONG length = cardStack->Parameters.DeviceIoControl.OutputBufferLength;
    copyBytes(card->AssociatedIrp.SystemBuffer, reply->block,
              reply->length < length ? reply->length : length);
    complete(card, reply->ok ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW, length);
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS hostQuit(PIRP irp) {
  KIRQL irql;
  PIRP next;
  KeAcquireSpinLock(&lock, &irql);
  next = takeNext();
  if (next == NULL) quitRequested = TRUE;
  KeReleaseSpinLock(&lock, irql);
  if (next != NULL) handOver(next, NULL);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS addDevice(PIRP irp, PIO_STACK_LOCATION stack) {
  const RelayName* request = (const RelayName*)irp->AssociatedIrp.SystemBuffer;
  WCHAR deviceBuffer[128], linkBuffer[128];
  UNICODE_STRING deviceName, linkName;
  ULONG index;
  NTSTATUS status;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(RelayName) ||
      stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(uint32_t) ||
      nameLength(request->name) == 0 || nameLength(request->name) >= RELAY_NAME_BYTES) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  widen(&deviceName, deviceBuffer, 128, L"\\Device\\OrvexCard_", request->name);
  widen(&linkName, linkBuffer, 128, L"\\DosDevices\\", request->name);
  for (index = 0; index < cardCount; ++index) {
    if (sameName(cards[index].name, request->name)) break;
  }
  /* The search ran to the end, so the name is new and takes the next free slot. A known name skips
     this and gets its old index back. */
  if (index == cardCount) {
    PDEVICE_OBJECT device;
    Extension* ext;
    if (cardCount == MAX_CARDS) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    status = IoCreateDevice(driverObject, sizeof(Extension), &deviceName, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, &device);
    if (!NT_SUCCESS(status)) return complete(irp, status, 0);
    ext = (Extension*)device->DeviceExtension;
    ext->isCard = 1;
    ext->index = index;
    device->Flags |= DO_BUFFERED_IO;
    /* The system clears this flag only for devices created inside DriverEntry; a card created
       later could not be opened while it is set. */
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    cards[index].device = device;
    copyBytes(cards[index].name, request->name, RELAY_NAME_BYTES);
    cards[index].linked = FALSE;
    ++cardCount;
  }
  /* True for a new card and for one whose link was removed. If the link cannot be made, the card
     keeps its slot and the next add tries the link again. */
  if (!cards[index].linked) {
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) return complete(irp, status, 0);
    cards[index].linked = TRUE;
  }
  *(uint32_t*)irp->AssociatedIrp.SystemBuffer = index;
  return complete(irp, STATUS_SUCCESS, sizeof(uint32_t));
}

static NTSTATUS removeDevice(PIRP irp, PIO_STACK_LOCATION stack) {
  const RelayName* request = (const RelayName*)irp->AssociatedIrp.SystemBuffer;
  WCHAR linkBuffer[128];
  UNICODE_STRING linkName;
  ULONG index;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(RelayName)) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  /* Only the link goes. Handles already open on the card still reach its device, and their
     requests are relayed as before. An unknown name also succeeds. */
  for (index = 0; index < cardCount; ++index) {
    if (sameName(cards[index].name, request->name) && cards[index].linked) {
      widen(&linkName, linkBuffer, 128, L"\\DosDevices\\", request->name);
      IoDeleteSymbolicLink(&linkName);
      cards[index].linked = FALSE;
    }
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

/* User processes of Wine run in session 1: a plain OpenEventA(name) looks there. */
static NTSTATUS createEvent(PIRP irp, PIO_STACK_LOCATION stack) {
  const RelayName* request = (const RelayName*)irp->AssociatedIrp.SystemBuffer;
  WCHAR buffer[160];
  UNICODE_STRING name;
  HANDLE handle;
  PKEVENT event;
  ULONG index;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(RelayName) ||
      nameLength(request->name) == 0 || nameLength(request->name) >= RELAY_NAME_BYTES) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  /* An event that exists is cleared and kept with the reset kind it was created with; manualReset
     counts only at the first creation. */
  for (index = 0; index < eventCount; ++index) {
    if (sameName(eventNames[index], request->name)) {
      KeClearEvent(events[index]);
      return complete(irp, STATUS_SUCCESS, 0);
    }
  }
  if (eventCount == MAX_EVENTS) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  widen(&name, buffer, 160, L"\\Sessions\\1\\BaseNamedObjects\\", request->name);
  event = request->manualReset ? IoCreateNotificationEvent(&name, &handle)
                               : IoCreateSynchronizationEvent(&name, &handle);
  if (event == NULL) return complete(irp, STATUS_UNSUCCESSFUL, 0);
  KeClearEvent(event); /* created signalled */
  events[eventCount] = event;
  copyBytes(eventNames[eventCount], request->name, RELAY_NAME_BYTES);
  ++eventCount;
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return complete(irp, STATUS_SUCCESS, 0);
}

/* Under the lock: moves the claimable requests of `list` whose own file object (or, byHost,
 * whose host's) is `file` onto `out`. */
static void collect(PLIST_ENTRY list, PFILE_OBJECT file, BOOLEAN byHost, PLIST_ENTRY out) {
  PLIST_ENTRY entry = list->Flink;
  while (entry != list) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    PLIST_ENTRY following = entry->Flink;
    PFILE_OBJECT owner = byHost ? hostOf(irp) : IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (owner == file && claim(irp)) {
      RemoveEntryList(entry);
      InsertTailList(out, entry);
    }
    entry = following;
  }
}

/* The last handle of a file object is closed (also when its process went; cleanup and close): a
 * card handle's requests still queued are cancelled; a host handle's waiting RELAY_NEXT is
 * cancelled and the card requests handed to that host fail, since no reply will come for them. */
static NTSTATUS NTAPI dispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Extension* ext = (Extension*)device->DeviceExtension;
  LIST_ENTRY cancelled, failed;
  PIRP next = NULL;
  KIRQL irql;
  InitializeListHead(&cancelled);
  InitializeListHead(&failed);
  KeAcquireSpinLock(&lock, &irql);
  if (ext->isCard) {
    collect(&waiting, file, FALSE, &cancelled);
    collect(&inFlight, file, FALSE, &cancelled);
  } else {
    collect(&inFlight, file, TRUE, &failed);
    if (pendingNext != NULL && IoGetCurrentIrpStackLocation(pendingNext)->FileObject == file) {
      next = takeNext();
    }
  }
  KeReleaseSpinLock(&lock, irql);
  while (!IsListEmpty(&cancelled)) {
    PLIST_ENTRY entry = RemoveHeadList(&cancelled);
    complete(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), STATUS_CANCELLED, 0);
  }
  while (!IsListEmpty(&failed)) {
    PLIST_ENTRY entry = RemoveHeadList(&failed);
    complete(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), STATUS_DEVICE_NOT_CONNECTED, 0);
  }
  if (next != NULL) complete(next, STATUS_CANCELLED, 0);
  return complete(irp, STATUS_SUCCESS, 0);
}

/* The device decides before the code does: on a card every code is relayed unread, even one equal
   to a RELAY_ code, and only the relay's own device interprets them. */
static NTSTATUS NTAPI dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Extension* ext = (Extension*)device->DeviceExtension;
  if (ext->isCard) return cardRequest(irp, stack);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case RELAY_ADD_DEVICE:
      return addDevice(irp, stack);
    case RELAY_REMOVE_DEVICE:
      return removeDevice(irp, stack);
    case RELAY_CREATE_EVENT:
      return createEvent(irp, stack);
    case RELAY_NEXT:
      return hostNext(irp, stack);
    case RELAY_REPLY:
      return hostReply(irp, stack);
    case RELAY_QUIT:
      return hostQuit(irp);
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNICODE_STRING deviceName, linkName;
  PDEVICE_OBJECT device;
  NTSTATUS status;
  (void)registryPath;
  driverObject = driver;
  KeInitializeSpinLock(&lock);
  InitializeListHead(&waiting);
  InitializeListHead(&inFlight);
  RtlInitUnicodeString(&deviceName, L"\\Device\\OrvexRelay");
  RtlInitUnicodeString(&linkName, L"\\DosDevices\\OrvexRelay");
  status = IoCreateDevice(driver, sizeof(Extension), &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE,
                          &device);
  if (!NT_SUCCESS(status)) return status;
  ((Extension*)device->DeviceExtension)->isCard = 0;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  status = IoCreateSymbolicLink(&linkName, &deviceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
  /* Wine sends only the close when a process goes; after a cleanup it finds nothing left. */
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
  return STATUS_SUCCESS;
}
