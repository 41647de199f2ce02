// Card registration and release, and the library's load and unload.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/card_types.h"
#include "core/guard.h"
#include "core/registry.h"
#include "core/requests.h"

namespace orvex {

namespace {

// Opens an announced event into `handle`; false when the open fails.
bool openNamed(const std::array<char, kNameBytes>& name, platform::Handle& handle) {
  handle = platform::openEvent(nameOf(name).c_str());
  return handle != nullptr;
}

// A family's event: opened only when its name is not empty.
bool openFamilyEvent(const FunctionCaps& caps, platform::Handle& handle) {
  return caps.eventName[0] == '\0' || openNamed(caps.eventName, handle);
}

void closeEvents(CardSlot& slot) {
  for (platform::Handle* h :
       {&slot.aiOp.event, &slot.diOp.event, &slot.aoOp.event, &slot.doOp.event, &slot.intEvent[0],
        &slot.intEvent[1], &slot.auxEvent}) {
    if (*h != nullptr) platform::closeEvent(*h);
    *h = nullptr;
  }
}

// Temporary blocks of transfers that were never cleared when their card was released. Closing
// the device is no promise that a driver has stopped its DMA, so such a block may still be
// written into: it stays the library's, never handed to another operation, until unload.
// Allocated once and never destroyed, since unload may come after static destructors.
std::vector<platform::FixedBlock>& keptBlocks() {
  static auto* blocks = new std::vector<platform::FixedBlock>;
  return *blocks;
}

void keepStages(ContOpState& op) {
  std::vector<platform::FixedBlock>& kept = keptBlocks();
  if (op.stage.address != nullptr || op.stage.handle != nullptr) kept.push_back(op.stage);
  kept.insert(kept.end(), op.retired.begin(), op.retired.end());
  op.stage = {};
  op.stageBytes = 0;
  op.stageCapacity = 0;
  op.retired.clear();
  // The driver is done with the spare.
  if (op.spare.handle != nullptr) platform::releaseFixedMemory(op.spare);
  op.spare = {};
  op.spareBytes = 0;
}

// The card is gone, and its operations deliver nothing more, into memory or into a file,
// whatever the next card in the slot is told to do. A buffer or file the application handed
// over for a start it never cleared is its own again; the recorded counts go too, so no transfer
// of a later card is sized by them. Files are closed. Temporary blocks the driver may still be
// writing are kept (keptBlocks); a cleared transfer has released its own already.
void endClaims(CardSlot& slot) {
  for (ContOpState* op : {&slot.aiOp, &slot.diOp, &slot.aoOp, &slot.doOp, &slot.ctrOp}) {
    op->target = nullptr;
    op->count = 0;
    closeFile(*op);
    op->toFile = 0;
    keepStages(*op);
  }
}

}  // namespace

CardInfo CardInfo::decode(const wire::Block<kWireSize>& block) {
  CardInfo info;
  info_layout::visit(info, [&](const Field& f, auto& member) {
    using T = std::remove_reference_t<decltype(member)>;
    if constexpr (std::is_integral_v<T>) {
      member = static_cast<T>(block.get(f));
    } else {
      std::memcpy(member.data(), block.data() + f.offset, member.size());
    }
  });
  return info;
}

void onProcessAttach() {
  for (CardSlot& slot : cardTable()) slot.inUse = 0;
}

void onProcessDetach() {
  for (CardHandle card = 0; card < kSlotCount; ++card) {
    if (slotOf(card).inUse != 0) Release_Card(card);
  }
  for (const platform::FixedBlock& block : keptBlocks()) platform::releaseFixedMemory(block);
  keptBlocks().clear();
}

namespace {
std::atomic<ReleaseHook> releaseHook{nullptr};
}  // namespace

void setReleaseHook(ReleaseHook hook) {
  releaseHook.store(hook, std::memory_order_release);
}

}  // namespace orvex

using namespace orvex;

StatusCode ORVEX_CALL Register_Card(CardType cardType, uint16_t boardNo) {
  if (cardType > kMaxCardType) return ERR_BAD_CARD_TYPE;
  auto& table = cardTable();
  CardHandle card = 0;
  while (card < kSlotCount && table[card].inUse != 0) ++card;
  if (card == kSlotCount) return ERR_NO_FREE_SLOT;

  const std::string path = devicePath(cardType, boardNo);
  platform::Handle device = platform::openDevice(path.c_str());
  if (device == nullptr) return ERR_DRIVER_OPEN;

  wire::Block<CardInfo::kWireSize> reply;
  CardSlot& slot = table[card];
  if (!platform::controlRequest(device, code::describe, reply.data(), reply.size)) {
    platform::closeDevice(device);
    // A refusal must not look like a handle: a status word of zero or above becomes the
    // library's own "cannot open the driver".
    return reply.status() < 0 ? reply.status() : StatusCode{ERR_DRIVER_OPEN};
  }

  slot.info = CardInfo::decode(reply);
  if (hasWideAiSamples(cardType)) slot.info.aiCaps.sampleBits = 32;

  slot.inUse = 1;
  slot.cardType = cardType;
  slot.boardNo = boardNo;
  slot.device = device;
  slot.intEvent = {};
  slot.intThread = {};
  slot.auxEvent = nullptr;
  for (ContOpState* op : {&slot.aiOp, &slot.diOp, &slot.aoOp, &slot.doOp, &slot.ctrOp}) {
    op->event = nullptr;
  }
  for (ContOpState* op : {&slot.aiOp, &slot.diOp, &slot.aoOp, &slot.doOp}) op->doubleBuffered = 0;
  slot.ctrOp.configCopy.set(counter_card_config::wordA, 0);
  slot.ctrOp.configCopy.set(counter_card_config::wordB, 0);
  slot.intSettings[0].enable = 0;
  slot.intSettings[1].enable = 0;
  slot.aoRefVoltage = {-5.0, -5.0};
  // The AO configuration word selects a conversion rule; one left from an earlier card in this
  // slot would convert this card's voltages by that card's rule.
  slot.aoOp.configCopy.set(ao_config::word, 0);

  const CardInfo& info = slot.info;
  bool opened = true;
  if (info.hasIntEvents != 0) {
    opened = openNamed(info.int1EventName, slot.intEvent[0]) &&
             openNamed(info.int2EventName, slot.intEvent[1]);
  }
  if (opened && info.hasAuxEvent != 0) opened = openNamed(info.auxEventName, slot.auxEvent);
  opened = opened && openFamilyEvent(info.aiCaps, slot.aiOp.event) &&
           openFamilyEvent(info.diCaps, slot.diOp.event) &&
           openFamilyEvent(info.aoCaps, slot.aoOp.event) &&
           openFamilyEvent(info.doCaps, slot.doOp.event);
  if (!opened) {
    closeEvents(slot);
    platform::closeDevice(device);
    slot.device = nullptr;
    slot.inUse = 0;
    return ERR_EVENT_OPEN;
  }
  return static_cast<StatusCode>(card);
}

StatusCode ORVEX_CALL Release_Card(CardHandle card) {
  if (StatusCode rc = checkHandle(card)) return rc;
  CardSlot& slot = slotOf(card);
  if (const ReleaseHook hook = releaseHook.load(std::memory_order_acquire)) hook(slot);
  slot.inUse = 0;
  closeEvents(slot);
  platform::closeDevice(slot.device);
  slot.device = nullptr;
  endClaims(slot);
  return NO_ERROR;
}
