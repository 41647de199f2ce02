// The card table: 32 slots, one per registered card, owned by the library for the life of the
// process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/card_types.h"
#include "core/description.h"
#include "core/wire.h"
#include "orvex-io.h"
#include "platform/platform.h"

namespace orvex {

// One direction's operation state.
struct ContOpState {
  uint8_t doubleBuffered = 0;       // 0, or the mode value the driver accepted
  uint8_t toFile = 0;               // the running operation writes into `file`
  uint32_t count = 0;               // samples of one transfer as sent to the driver
  uint16_t channelsPerScan = 0;     // text file: samples per line
  uint16_t column = 0;              // text file: the position within the scan of the next sample
  void* target = nullptr;           // the caller's sample buffer of a memory start (may be null)
  platform::Handle file = nullptr;  // the open output file of a file start; null once closed
  std::unique_ptr<char[]> text;     // text file: the buffer its numbers are formatted in
  platform::FixedBlock stage;       // digital input into files: the temporary block
  size_t stageBytes = 0;            // the size `stage` was obtained with
  // A bounce block (caller memory above 4 GiB, x64) is reused: `stage` is one when this is not
  // 0, its size. Once the driver is done with it, it becomes the `spare` (the larger one is kept)
  // that the next start of this operation takes if it is large enough: fresh memory costs a page
  // fault per page on every start. The card's release frees it.
  size_t stageCapacity = 0;
  platform::FixedBlock spare;
  size_t spareBytes = 0;
  // Temporary blocks of replaced starts that the driver may still be writing: released once a
  // clear has stopped it (the card's release hands them to the library until unload).
  std::vector<platform::FixedBlock> retired;
  uint16_t readyHalf = 0;  // the half the driver last reported ready, as reported
  platform::Handle event = nullptr;
  wire::Block<16> configCopy;  // the stored configuration request
};

// What a notification thread delivers for one interrupt source.
struct NotifyRecord {
  CardHandle card = 0;
  uint16_t source = 0;  // 0 INT1, 1 INT2
  OrvexWindow window = nullptr;
  uint32_t message = 0;
  OrvexCallback callback = nullptr;
};

// Cached settings of one interrupt source: the enable, card flag and mode bytes of its request.
struct IntSetting {
  uint8_t enable = 0;
  uint8_t cardFlag = 0;
  uint8_t mode = 0;
};

struct CardSlot {
  uint8_t inUse = 0;
  CardType cardType = CARD_NONE;
  uint16_t boardNo = 0;
  platform::Handle device = nullptr;
  std::array<platform::Handle, 2> intEvent{};
  std::array<platform::Handle, 2> intThread{};
  platform::Handle auxEvent = nullptr;
  CardInfo info;
  ContOpState aiOp, diOp, aoOp, doOp, ctrOp;
  std::array<IntSetting, 2> intSettings{};
  std::array<NotifyRecord, 2> intNotify{};
  std::array<double, 2> aoRefVoltage{};
};

// The card table. Slot k is the card whose handle is k. Constant-initialised and never
// destroyed, so it exists before any call and outlives static destructors (the unload
// notification may come after them), and reaching a slot costs no initialisation check.
using CardTable = std::array<CardSlot, kSlotCount>;
union CardTableStorage {
  CardTable table;
  constexpr CardTableStorage() : table{} {}
  ~CardTableStorage() {}  // NOLINT(modernize-use-equals-default): it must destroy nothing
};
extern CardTableStorage cardTableStorage;
inline CardTable& cardTable() {
  return cardTableStorage.table;
}

// The slot of a handle that has passed the handle check (below 32).
inline CardSlot& slotOf(CardHandle card) {
  return cardTableStorage.table[card];
}

// The handle and slot checks that open every call: ERR_BAD_HANDLE, ERR_NOT_REGISTERED, or
// NO_ERROR.
inline StatusCode checkHandle(CardHandle card) {
  if (card >= kSlotCount) return ERR_BAD_HANDLE;
  if (slotOf(card).inUse == 0) return ERR_NOT_REGISTERED;
  return NO_ERROR;
}

// The output file of an input operation. Opens `name` for a new file start without truncating
// it: the file of the operation being replaced is flushed first (it may be this very file, which
// the new start truncates once it goes ahead) and closed once the new one is open, so its handle
// is not lost; when the open fails the old record stays as it was. Returns the new file or null.
platform::Handle openReplacingFile(ContOpState& op, const char* name, platform::FileKind kind);
// Closes the operation's file once, with its text buffer; a closed file is never written or
// closed again. False when the file's last bytes could not be written.
bool closeFile(ContOpState& op);

// Releases the operation's temporary block (`stage`); an empty one is left alone, a bounce block
// is kept as the spare (or freed, when the spare is larger).
void releaseStage(ContOpState& op);
// Releases the temporary block and those of replaced starts (`retired`): only once the driver
// has accepted a stop (a clear), since it may still be writing into any of them.
void releaseStages(ContOpState& op);

// Writes a result through a caller's pointer; a null pointer receives nothing.
template <class T>
inline void store(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace orvex
