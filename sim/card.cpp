/*
 * Answers driver requests in place of real cards. A request enters control() as a code and a block
 * that is also its reply: an injected fault, the code's handler or a refusal fills it, patches may
 * alter an accepted reply, and the log keeps the block as it came and as it left. Handlers read
 * time from one process-wide clock, which requests can step. A card is fully built before
 * install() enters it, under its device path, in both the registry and simhost. One lock per card
 * orders open, close and control; the registry has its own.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

#include "orvex-io-sys.h"
#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

// ---- Clock ----

Clock& clock() {
  // Never deleted, so code that runs during static destruction can still read the time.
  static auto* c = new Clock;
  return *c;
}

// Real time continues from the virtual value at the switch: switched at 5 s, the clock reads 7 s
// two seconds later.
Clock::Nanos Clock::now() const {
  if (!realTime_) return virtualNow_;
  return realBase_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - realStart_)
                         .count();
}

// Does nothing in real time, and ignores zero or negative steps so that virtual time never runs
// back. The hook runs once per call, however long the step, and after the new time is stored, so
// now() inside it gives that time.
void Clock::advance(Nanos ns) {
  if (realTime_ || ns <= 0) return;
  virtualNow_ += ns;
  if (advanceHook_) advanceHook_(virtualNow_);
}

void Clock::setRealTime(bool realTime) {
  // Without this return, a repeated switch to real time would restart from the old virtualNow_ and
  // set the clock back.
  if (realTime == realTime_) return;
  if (realTime) {
    realBase_ = virtualNow_;
    realStart_ = std::chrono::steady_clock::now();
  } else {
    // Must come before realTime_ changes: now() still has to take its real-time branch here.
    virtualNow_ = now();
  }
  realTime_ = realTime;
}

void Clock::pass(Nanos ns) {
  if (ns <= 0) return;
  if (realTime_) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  } else {
    advance(ns);
  }
}

// Clears the request step and the mode too, so a caller sets those after the reset, not before.
// The real-time base can stay, since setRealTime(true) takes a new one.
void Clock::reset() {
  realTime_ = false;
  virtualNow_ = 0;
  requestStep_ = 0;
  advanceHook_ = nullptr;
}

// ---- SimCard ----

namespace {

// Constant-initialised, so that a request checks it without a guard; set once, never freed.
std::function<void(const SimCard&, const LoggedRequest&)>* requestObserver = nullptr;

}  // namespace

SimCard::SimCard(CardType type, uint16_t board, const CardInfo& description)
    : type_(type), board_(board), description_(description) {
// Expands to one compile-time check per listed control code. Without it, a code outside the table
// would still work, but on() would quietly put it in the slower map.
#define ORVEX_CODE_HAS_SLOT(name, value, length) \
  static_assert(slotOf(value) < kCodeSlots, #name " has no slot in the handler table");
  ORVEX_CONTROL_CODES(ORVEX_CODE_HAS_SLOT)
#undef ORVEX_CODE_HAS_SLOT
  on(code::describe, [](SimCard& card, std::span<uint8_t> block) { return card.describe(block); });
  installFamilies(*this);
  // Comes last so that buffers and events match the description as installFamilies left it.
  syncResources();
}

std::string SimCard::path() const {
  return devicePath(type_, board_);
}

FunctionCaps& SimCard::caps(Family family) {
  switch (family) {
    case Family::ai:
      return description_.aiCaps;
    case Family::ao:
      return description_.aoCaps;
    case Family::di:
      return description_.diCaps;
    case Family::dout:
      break;
  }
  return description_.doCaps;
}

// The span points into the card's own buffer, so it goes stale when syncResources() resizes that
// buffer. A family without a buffer gives an empty span.
std::span<uint8_t> SimCard::buffer(Family family) {
  auto it = buffers_.find(family);
  if (it == buffers_.end()) return {};
  return it->second;
}

std::shared_ptr<simhost::Event> SimCard::event(const std::string& name) const {
  auto it = events_.find(name);
  return it == events_.end() ? nullptr : it->second;
}

size_t SimCard::nextStateIndex() {
  static std::atomic<size_t> next{0};
  return next++;
}

// Replaces an earlier handler for the code. Storing an empty one unregisters it, since find()
// reports an empty handler as null.
void SimCard::on(uint32_t code, Handler handler) {
  if (const size_t slot = slotOf(code); slot < kCodeSlots) {
    codeHandlers_[slot] = std::move(handler);
  } else {
    otherHandlers_[code] = std::move(handler);
  }
}

const SimCard::Handler* SimCard::find(uint32_t code) const {
  if (const size_t slot = slotOf(code); slot < kCodeSlots) {
    return codeHandlers_[slot] ? &codeHandlers_[slot] : nullptr;
  }
  auto it = otherHandlers_.find(code);
  return it != otherHandlers_.end() && it->second ? &it->second : nullptr;
}

// Returns a copy, so a caller can wrap the present handler and register the wrapper with on()
// under the same code.
SimCard::Handler SimCard::handler(uint32_t code) const {
  const Handler* h = find(code);
  return h != nullptr ? *h : Handler{};
}

// An empty patch removes the whole-reply patch but leaves field overrides in place. injected_ lets
// control() skip the fault and patch lookups while nothing was injected; clearing overrides does
// not reset it, which costs only the lookups.
void SimCard::overrideReply(uint32_t code, ReplyPatch patch) {
  if (patch) {
    overrides_[code][kWholeReply] = std::move(patch);
    injected_ = true;
  } else if (auto it = overrides_.find(code); it != overrides_.end()) {
    it->second.erase(kWholeReply);
  }
}

// Keyed by the field's offset: overriding the same field again replaces the value, while other
// fields add up. A reply too short to hold the field is left alone.
void SimCard::overrideField(uint32_t code, const wire::Field& field, uint32_t value) {
  overrides_[code][field.offset] = [field, value](std::span<uint8_t> reply) {
    if (field.end() <= reply.size()) wire::put(reply.data(), field, value);
  };
  injected_ = true;
}

void SimCard::clearOverride(uint32_t code, const wire::Field& field) {
  if (auto it = overrides_.find(code); it != overrides_.end()) it->second.erase(field.offset);
}

void SimCard::clearOverrides() {
  overrides_.clear();
}

std::vector<LoggedRequest> SimCard::requests(uint32_t code) const {
  std::vector<LoggedRequest> matching;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(matching),
               [code](const LoggedRequest& r) { return r.code == code; });
  return matching;
}

// The buffers' addresses go with them.
SimCard::~SimCard() {
  for (auto& [family, buffer] : buffers_) simhost::forgetAddresses(buffer.data(), buffer.size());
}

// Buffers and events follow the description: a family's buffer is (re)allocated when its size
// changed, and the views point into it; every named event exists.
void SimCard::syncResources() {
  for (Family family : {Family::ai, Family::ao, Family::di, Family::dout}) {
    FunctionCaps& c = caps(family);
    // On the H560 bufferSize counts units of 256 bytes: 16 there means 4096 bytes.
    const size_t bytes = size_t{c.bufferSize} * (isH560(type_) ? 256 : 1);
    auto& buffer = buffers_[family];
    // Every describe request comes through here, so an unchanged size must keep the buffer's
    // contents and addresses. On a change the old addresses are forgotten before assign() can free
    // the memory.
    if (buffer.size() != bytes) {
      simhost::forgetAddresses(buffer.data(), buffer.size());
      buffer.assign(bytes, 0);
      c.view = {0, 0};
      if (bytes > 0) {
        c.view[0] = simhost::addressOf(buffer.data(), bytes);
        // The second view takes the odd byte: 5 bytes split into 2 and 3.
        c.view[1] = simhost::addressOf(buffer.data() + bytes / 2, bytes - bytes / 2);
      }
    }
  }
  const CardInfo& d = description_;
  std::vector<std::string> names;
  if (d.hasIntEvents != 0) {
    names.push_back(nameOf(d.int1EventName));
    names.push_back(nameOf(d.int2EventName));
  }
  if (d.hasAuxEvent != 0) names.push_back(nameOf(d.auxEventName));
  for (const FunctionCaps* c : {&d.aiCaps, &d.aoCaps, &d.diCaps, &d.doCaps}) {
    names.push_back(nameOf(c->eventName));
  }
  for (const std::string& name : names) {
    // Existing events are kept, so whoever already holds one goes on sharing it with the card.
    if (!name.empty() && events_.count(name) == 0) events_[name] = simhost::createEvent(name);
  }
}

bool SimCard::describe(std::span<uint8_t> block) {
  if (block.size() != CardInfo::kWireSize) return false;
  // Must precede the encoding, because it may change the views that the reply carries.
  syncResources();
  encodeDescription(description_, block.data());
  return true;
}

bool SimCard::open() {
  std::lock_guard guard(requestLock_);
  if (failOpen_) return false;
  ++openHandles_;
  return true;
}

void SimCard::close() {
  static std::atomic<uint64_t> sequence{0};  // shared by the cards, which may close at once
  std::lock_guard guard(requestLock_);
  --openHandles_;
  // A running number, not a time: it tells which of several cards closed last.
  lastClosedAt_ = ++sequence;
}

void SimCard::clearLog() {
  // The entries keep their allocated buffers in spare_, where control() picks them up again.
  std::move(log_.begin(), log_.end(), std::back_inserter(spare_));
  log_.clear();
}

namespace {

// A reused entry's buffers are seldom still in the first-level cache. Asking for the reply
// buffer's lines before the request is copied and handled lets their fetch overlap that work
// (asking for the request buffer's too measured slower: its copy follows at once).
void prefetchForWrite(const std::vector<uint8_t>& buffer, uint32_t length) {
  // A buffer this small will be reallocated by the later copy, so fetching its present lines would
  // gain nothing.
  if (buffer.capacity() < length) return;
  for (uint32_t at = 0; at < length; at += 64) __builtin_prefetch(buffer.data() + at, 1);
}

}  // namespace

// A one-time fault goes first and is used up, then a permanent one, then the periodic one. The
// periodic count rises only when the first two did not refuse: with nth = 3, the 3rd, 6th and 9th
// requests that get this far fail.
bool SimCard::refusedByFault(uint32_t code, std::span<uint8_t> bytes) {
  if (auto next = failNext_.find(code); next != failNext_.end()) {
    const int16_t status = next->second;
    failNext_.erase(next);
    refuse(bytes, status);
    return true;
  }
  if (auto always = failAlways_.find(code); always != failAlways_.end()) {
    refuse(bytes, always->second);
    return true;
  }
  if (auto every = failEvery_.find(code);
      every != failEvery_.end() && ++every->second.seen % every->second.nth == 0) {
    refuse(bytes, every->second.status);
    return true;
  }
  return false;
}

void SimCard::patchReply(uint32_t code, std::span<uint8_t> bytes) {
  if (auto patches = overrides_.find(code); patches != overrides_.end()) {
    for (const auto& [key, patch] : patches->second) patch(bytes);
  }
}

bool SimCard::control(uint32_t code, uint8_t* block, uint32_t length) {
  // Uncontended (one thread per card, the common case) this costs one atomic exchange each way.
  std::lock_guard guard(requestLock_);
  Clock& c = clock();
  // Time steps before the handler runs, so the handler sees the new time; refused requests step it
  // as well.
  if (c.requestStep() > 0) c.advance(c.requestStep());
  // A log nobody clears keeps its latest requests only: a card that runs for hours neither grows
  // without bound nor allocates per request. The dropped entries' buffers take the next copies,
  // as a cleared entry's do.
  if (log_.size() >= kLogLimit) {
    // Dropping half at once spreads the cost of moving the remaining entries over the next
    // kLogLimit / 2 requests.
    const auto older = log_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2);
    std::move(log_.begin(), older, std::back_inserter(spare_));
    log_.erase(log_.begin(), older);
  }
  // The entry is built where it stays; the handlers and patches never see the log.
  if (spare_.empty()) {
    log_.emplace_back();
  } else {
    log_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  LoggedRequest& entry = log_.back();
  prefetchForWrite(entry.out, length);
  entry.code = code;
  // Copied now because the handler writes its reply over the same block.
  entry.in.assign(block, block + length);
  std::span<uint8_t> bytes(block, length);

  // A fault replaces the handler altogether, so a refused request does not change what the handler
  // would have changed.
  if (injected_ && refusedByFault(code, bytes)) {
    entry.ok = false;
  } else if (const Handler* handler = find(code); handler != nullptr) {
    entry.ok = (*handler)(*this, bytes);
    if (entry.ok && injected_) patchReply(code, bytes);
  } else {
    entry.ok = refuse(bytes, kUnknownRequest);
  }
  entry.out.assign(block, block + length);
  // Runs under the card's request lock, after patching, so the observer sees the reply the caller
  // gets.
  if (requestObserver != nullptr && *requestObserver) (*requestObserver)(*this, entry);
  return entry.ok;
}

// ---- The installed cards ----

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<SimCard>> cards;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<SimCard> install(CardType type, uint16_t board) {
  return install(type, board, defaultDescription(type, board));
}

std::shared_ptr<SimCard> install(CardType type, uint16_t board, const CardInfo& description) {
  auto card = std::make_shared<SimCard>(type, board, description);
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  // Replaces a card already at this path; the old one lives on while others hold a pointer to it.
  // Registry and simhost change under one lock, so they agree on the path.
  r.cards[card->path()] = card;
  simhost::installDevice(card->path(), card);
  return card;
}

// Looks up by device path, so a variant that shares the path yields the installed card, whose type
// may differ from the one asked for.
std::shared_ptr<SimCard> find(CardType type, uint16_t board) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.cards.find(devicePath(type, board));
  return it == r.cards.end() ? nullptr : it->second;
}

void remove(CardType type, uint16_t board) {
  const std::string path = devicePath(type, board);
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  r.cards.erase(path);
  simhost::removeDevice(path);
}

void removeAll() {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  for (const auto& entry : r.cards) simhost::removeDevice(entry.first);
  r.cards.clear();
}

void installDefaults() {
  // Variants of one card share a driver and its device path; the first variant stands for all.
  for (CardType type = CARD_G410_1; type <= kMaxCardType; ++type) {
    // Cards installed earlier stay as they are, since find() already sees their path as taken.
    if (!find(type, 0)) install(type, 0);
  }
}

// A snapshot in path order: the pointers keep the cards alive even if they are removed meanwhile.
std::vector<std::shared_ptr<SimCard>> installed() {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  std::vector<std::shared_ptr<SimCard>> cards;
  for (const auto& entry : r.cards) cards.push_back(entry.second);
  return cards;
}

// An empty function switches observation off, as control() tests for one before calling.
void setRequestObserver(std::function<void(const SimCard&, const LoggedRequest&)> o) {
  if (requestObserver == nullptr) {
    requestObserver = new std::function<void(const SimCard&, const LoggedRequest&)>;
  }
  *requestObserver = std::move(o);
}

}  // namespace orvex::sim
