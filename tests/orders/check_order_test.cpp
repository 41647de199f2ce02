// The documented check orders hold: for the calls with the longest check sequences, every two
// failures that the header lists next to each other are provoked at once, and the call must
// return the one listed first. The orders themselves are read from include/orvex-io.h (each
// call's numbered list, or its @retval lines in order), so a header that is reordered, or a call
// that checks in another order, fails here. The table below says only how to provoke each listed
// failure, by its number in the call's list.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orvex-io-status.h"
#include "orvex-io-sys.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

// A negative value that valueOf returns for the listed name DRIVER_STATUS and that the recipes
// from refuses() arm on the simulated card, so both sides of the comparison agree on it.
constexpr StatusCode kRefusal = -321;  // what a refusing driver writes; DRIVER_STATUS
constexpr uint16_t kNoSuchRange = 0x7777;
constexpr uint32_t kHugeCount = 0x40000000;  // bytes far beyond any driver's buffer

// ---- The header's lists ----

// Each listed status of `call`, in its documented order (item 1 first).
std::vector<std::string> documentedOrder(const std::string& call) {
  // The header of this source tree: two folders above this file.
  std::string path = __FILE__;
  for (int up = 0; up < 3; ++up) path = path.substr(0, path.find_last_of("/\\"));
  std::ifstream in(path + "/include/orvex-io.h");
  EXPECT_TRUE(in.good()) << "cannot read " << path << "/include/orvex-io.h";
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  // The opening parenthesis belongs to the search text: without it, a search for
  // AI_ContReadChannel could stop at AI_ContReadChannelToFile. The declaration must be written
  // with exactly this spacing to be found.
  const size_t decl = header.find("StatusCode ORVEX_CALL " + call + "(");
  // An empty list makes the test stop with "has no documented statuses".
  if (decl == std::string::npos) return {};
  // The nearest comment opening before the declaration is taken as the call's own, so the text
  // searched below runs from there up to the declaration.
  const size_t open = header.rfind("/**", decl);
  const std::string doc = header.substr(open, decl - open);
  std::vector<std::string> order;
  // An item counts only at the start of a comment line, as in " * 3. SOME_NAME: ...", with
  // capitals and underscores up to the colon. Numbers elsewhere in the prose are passed over.
  const std::regex item(R"(\n \* (\d+)\. ([A-Z_]+):)");
  for (std::sregex_iterator m(doc.begin(), doc.end(), item), end; m != end; ++m) {
    // The printed number must equal the position, so that item n of the header is order[n - 1] for
    // the table's item numbers.
    EXPECT_EQ(std::stoul((*m)[1]), order.size() + 1) << call << ": the list is not numbered 1, 2..";
    order.push_back((*m)[2]);
  }
  // The numbered list wins; the @retval lines count only for a call that has no such list.
  if (!order.empty()) return order;
  const std::regex retval(R"(@retval ([A-Z_]+))");
  for (std::sregex_iterator m(doc.begin(), doc.end(), retval), end; m != end; ++m) {
    // Success is not a failure to provoke, so it takes no number: the first other @retval is item
    // 1.
    if ((*m)[1] != "NO_ERROR") order.push_back((*m)[1]);
  }
  return order;
}

// Turns a name from the header into the value the call must return. DRIVER_STATUS stands for
// whatever the driver wrote, hence the refusal value; the other names are looked up in a map built
// once from the library's own status table.
StatusCode valueOf(const std::string& name) {
  if (name == "DRIVER_STATUS") return kRefusal;
  static const std::map<std::string, StatusCode> codes = {
#define ORVEX_ORDER_CODE(code, sentence) {#code, code},
      ORVEX_STATUS_TABLE(ORVEX_ORDER_CODE)
#undef ORVEX_ORDER_CODE
  };
  const auto it = codes.find(name);
  EXPECT_NE(it, codes.end()) << name << " is no status code";
  // The expectation above does not stop the function, so an unknown name must not reach the
  // dereference of end().
  return it == codes.end() ? StatusCode{1} : it->second;
}

// ---- One call, as the failures to provoke shape it ----

using SimCardRef = sim::SimCard&;

// One run's settings, filled in three stages: the scenario's base sets the card and its
// description, the recipes each change a little of it, then execute and invoke read it. The
// recipes mostly set flags rather than final arguments, so two of them can act on one run without
// overwriting each other.
struct CallRun {
  CardType type = CARD_K720;
  // Selects the function family under test, so that one recipe such as noFamily serves analog and
  // digital, input and output alike.
  FunctionCaps CardInfo::*caps = &CardInfo::aiCaps;
  CardInfo desc;
  bool badHandle = false, released = false;
  // Arguments. A list is built from the flags at the call, so that failures compose.
  uint16_t channel = 1;  // the channel, port, or last channel of a scan
  bool listBadChannel = false, listOffZero = false, listBadStep = false;
  bool perEntryBadRange = false, mixedRanges = false, badRange = false;
  // invoke sizes its memory for this count; a larger default needs a larger buffer there.
  uint32_t count = 64;
  double rate = 1000.0, voltage = 1.0;
  uint16_t syncMode = MODE_SYNC;
  std::string file = tempPath("check_order.txt");
  // What happens between registration and the call, in order, and once the start is answered.
  std::vector<std::function<void(CardHandle, SimCardRef)>> before;
  // The control code whose reply triggers the two AtStart flags below; it has to be the start of
  // the family under test.
  uint32_t startCode = code::aiStart;
  bool viewGone = false;  // the driver's buffer cannot be reached: from the call on
  bool viewGoneAtStart = false, writesFailAtStart = false;  // once the start is answered

  const FunctionCaps& family() const { return desc.*caps; }
  // The bytes of the family's driver buffer (H560: counted in 256-byte units).
  size_t viewBytes() const {
    // The unit depends on card and family: a bufferSize of 16 is 4096 bytes for the digital
    // families of an H560A or H560B, but 16 bytes for their analog input and for other cards.
    const bool h560 = type == CARD_H560A || type == CARD_H560B;
    return size_t{family().bufferSize} * (h560 && caps != &CardInfo::aiCaps ? 256 : 1);
  }
  bool descending() const { return (family().flags & CAP_LIST_ASCENDING) == 0; }
  // Builds a two-entry list, valid unless a flag spoils it. The order of the steps matters: a bad
  // step gives {0, 2}, off zero adds one to each for {1, 3}, a descending card swaps them to {3,
  // 1}, and a bad channel then replaces the last entry.
  std::vector<uint16_t> channels() const {
    std::vector<uint16_t> list = {0, static_cast<uint16_t>(listBadStep ? 2 : 1)};
    if (listOffZero) {
      for (uint16_t& c : list) ++c;
    }
    if (descending()) std::swap(list[0], list[1]);
    // With channels numbered from 0, the count itself is the first number out of range. It is
    // written after the swap so that it stays in the list whatever the direction.
    if (listBadChannel) list.back() = family().channelCount;
    return list;
  }
  // Entry 0 follows badRange, and the other two flags touch entry 1 only. With badRange and
  // mixedRanges together the list is 0x7777 followed by a code from the card's table, so the
  // entries differ and one of them is unknown: both failures are present at once.
  std::vector<uint16_t> ranges() const {
    const uint16_t one = badRange ? kNoSuchRange : desc.rangeTable[0].code;
    std::vector<uint16_t> list = {one, one};
    if (perEntryBadRange) list[1] = kNoSuchRange;
    if (mixedRanges)
      list[1] = one == desc.rangeTable[1].code ? desc.rangeTable[0].code : desc.rangeTable[1].code;
    return list;
  }
};

using Recipe = std::function<void(CallRun&)>;

// The failures, each as one change to the run.
const Recipe badHandle = [](CallRun& r) { r.badHandle = true; };
// execute releases the card only after the preparing steps, which need a registered handle.
const Recipe released = [](CallRun& r) { r.released = true; };
// This and the next two recipes edit the description before the card is installed, so the library
// meets the missing capability when it registers the card.
const Recipe noFamily = [](CallRun& r) { (r.desc.*r.caps).flags &= ~uint16_t{CAP_SUPPORTED}; };
const Recipe noContinuous = [](CallRun& r) { (r.desc.*r.caps).flags &= ~uint16_t{CAP_CONTINUOUS}; };
const Recipe noLists = [](CallRun& r) { (r.desc.*r.caps).flags &= ~uint16_t{CAP_LIST}; };
// Sets both forms of the argument, since the recipe serves calls that take one channel or port as
// well as calls that take a list. With 8 channels, 0 to 7 are valid and 8 is passed.
const Recipe badChannel = [](CallRun& r) {
  r.channel = r.family().channelCount;
  r.listBadChannel = true;
};
const Recipe tooLarge = [](CallRun& r) { r.count = kHugeCount; };
// The description gets the flag for the rule as well as a list that breaks it: {0, 1} becomes {1,
// 2}, with zero at neither end.
const Recipe offZero = [](CallRun& r) {
  r.desc.aiCaps.flags |= CAP_LIST_ZERO_END;
  r.listOffZero = true;
};
// Spoils the second entry only, whereas badRange below spoils the range argument and each entry of
// a list.
const Recipe perEntryBadRange = [](CallRun& r) { r.perEntryBadRange = true; };
const Recipe mixedRanges = [](CallRun& r) { r.mixedRanges = true; };
const Recipe badRange = [](CallRun& r) { r.badRange = true; };
const Recipe badStep = [](CallRun& r) { r.listBadStep = true; };
const Recipe fileUnopenable = [](CallRun& r) { r.file = "/nonexistent-orvex-dir/order.txt"; };
const Recipe badRate = [](CallRun& r) { r.rate = 0.0; };
const Recipe viewGone = [](CallRun& r) { r.viewGone = true; };
const Recipe viewGoneAtStart = [](CallRun& r) { r.viewGoneAtStart = true; };
// The file's open is the next file call, its emptying the one after. The Windows backend's test
// hooks have no countdown over file calls: there the row is left out, and its neighbours meet.
#if defined(_WIN32)
const Recipe truncateFails = nullptr;
#else
const Recipe truncateFails = [](CallRun& r) {
  r.before.push_back([](CardHandle, SimCardRef) { simhost::failFileCall(2); });
};
#endif
// Writing still works until the driver has answered the start, so the start itself succeeds and
// the failure falls after it. The recipe below makes writes fail before the call under test is
// made.
const Recipe writesFailAtStart = [](CallRun& r) { r.writesFailAtStart = true; };
// Queued behind the steps of the scenario's base, so a file start made there runs before writes
// begin to fail.
const Recipe writesFail = [](CallRun& r) {
  r.before.push_back([](CardHandle, SimCardRef) { simhost::setFileWritesFail(true); });
};
const Recipe noMemory = [](CallRun& r) {
  r.before.push_back([](CardHandle, SimCardRef) { simhost::setFixedMemoryAvailable(false); });
};
// The refusal is armed on the card before the call and waits for the next request with this
// control code. If the call fails earlier, the refusal stays armed; execute clears the ones that
// would disturb its cleanup.
Recipe refuses(uint32_t controlCode) {
  return [controlCode](CallRun& r) {
    r.before.push_back(
        [controlCode](CardHandle, SimCardRef card) { card.failNext(controlCode, kRefusal); });
  };
}
// Wraps a step that needs only the handle as a recipe, queued like the others to run after
// registration.
Recipe then(const std::function<void(CardHandle)>& step) {
  return [step](CallRun& r) { r.before.push_back([step](CardHandle h, SimCardRef) { step(h); }); };
}
const Recipe noRefVoltage = then([](CardHandle h) { AO_K720_Config(h, 0, 0.0); });
const Recipe polarity = [](CallRun& r) { r.voltage = -1.0; };  // the reference's sign (-5 V)
// A NaN is neither below nor above zero, so it carries no usable sign, and no output code
// corresponds to it.
const Recipe noCode = [](CallRun& r) { r.voltage = std::nan(""); };
const Recipe noRule = then([](CardHandle h) { AO_G410A_Config(h, 2); });

// ---- The calls ----

StatusCode invoke(const std::string& call, CardHandle h, CallRun& r) {
  // The lists are built here, after the recipes have all run, so they reflect the full combination
  // of flags.
  const std::vector<uint16_t> channels = r.channels(), ranges = r.ranges();
  // 512 bytes: the default 64 samples at up to 8 bytes each. A run that raises count must fail
  // before data is moved.
  std::vector<uint8_t> buffer(size_t{64} * 8);
  void* memory = buffer.data();
  const uint16_t range = r.badRange ? kNoSuchRange : r.desc.rangeTable[0].code;
  const char* file = r.file.c_str();
  const auto count = r.count;
  if (call == "AI_ContReadChannel") {
    return AI_ContReadChannel(h, r.channel, range, memory, count, r.rate, r.syncMode);
  }
  if (call == "AI_ContReadMultiChannels") {
    // The entry count 2 matches the length of the lists that channels() and ranges() return.
    return AI_ContReadMultiChannels(h, 2, channels.data(), ranges.data(), memory, count, r.rate,
                                    r.syncMode);
  }
  if (call == "AI_ContScanChannels") {
    return AI_ContScanChannels(h, r.channel, range, memory, count, r.rate, r.syncMode);
  }
  if (call == "AI_ContReadChannelToFile") {
    return AI_ContReadChannelToFile(h, r.channel, range, file, 0, count, r.rate, r.syncMode);
  }
  if (call == "AI_ContReadMultiChannelsToFile") {
    return AI_ContReadMultiChannelsToFile(h, 2, channels.data(), ranges.data(), file, 0, count,
                                          r.rate, r.syncMode);
  }
  if (call == "AI_ContScanChannelsToFile") {
    return AI_ContScanChannelsToFile(h, r.channel, range, file, 0, count, r.rate, r.syncMode);
  }
  if (call == "AI_AsyncClear") {
    return AI_AsyncClear(h, nullptr);
  }
  if (call == "AI_AsyncDblBufferTransfer") {
    return AI_AsyncDblBufferTransfer(h, memory);
  }
  if (call == "DI_ContReadPort") {
    return DI_ContReadPort(h, r.channel, memory, count, r.rate, r.syncMode);
  }
  if (call == "DI_ContReadPortToFile") {
    return DI_ContReadPortToFile(h, r.channel, file, 0, count, r.rate, r.syncMode);
  }
  if (call == "DI_AsyncClear") {
    return DI_AsyncClear(h, nullptr);
  }
  if (call == "DI_AsyncDblBufferTransfer") {
    return DI_AsyncDblBufferTransfer(h, nullptr);
  }
  if (call == "DO_ContWritePort") {
    return DO_ContWritePort(h, r.channel, memory, count, 1, r.rate, r.syncMode);
  }
  if (call == "AO_VScale") {
    int16_t code = 0;
    return AO_VScale(h, r.channel, r.voltage, &code);
  }
  if (call == "AO_VWriteChannel") {
    return AO_VWriteChannel(h, r.channel, r.voltage);
  }
  // Reached when the table names a call that has no branch above; a new scenario for another call
  // needs one.
  ADD_FAILURE() << "no way to call " << call;
  return NO_ERROR;
}

// Registers the run's card, prepares it, calls, and leaves nothing behind.
StatusCode execute(const std::string& call, CallRun& r) {
  // Installed with the description as the recipes left it. Registration comes after this, because
  // it is what reads the description.
  auto card = sim::install(r.type, 0, r.desc);
  r.desc = card->description();  // with the addresses of the driver's buffers
  const StatusCode registered = Register_Card(r.type, 0);
  EXPECT_EQ(registered, 0);
  const auto h = static_cast<CardHandle>(registered);
  // The steps get the valid handle even in a run with badHandle, since only the call under test is
  // given the wrong one.
  for (const auto& step : r.before) step(h, *card);
  auto viewAccess = [&r](simhost::Protection protection) {
    simhost::protect(r.family().view[0], r.viewBytes(), protection);
  };
  // Access is taken away after the steps, so an acquisition started there could still use the
  // buffer; the call under test is the first to find it gone.
  if (r.viewGone) viewAccess(simhost::Protection::none);
  if (r.viewGoneAtStart || r.writesFailAtStart) {
    // The change happens inside the driver's reply to the start. The checks before the start
    // therefore still find the buffer and the file in order, which separates this failure from
    // viewGone.
    card->overrideReply(r.startCode, [&r, viewAccess](std::span<uint8_t>) {
      if (r.viewGoneAtStart) viewAccess(simhost::Protection::none);
      if (r.writesFailAtStart) simhost::setFileWritesFail(true);
    });
  }
  if (r.released) Release_Card(h);
  const StatusCode status = invoke(call, r.badHandle ? CardHandle{32} : h, r);

#if !defined(_WIN32)
  // Cancels a countdown that was not used up, as when the call failed before its second file call;
  // it would otherwise strike a later run.
  simhost::failFileCall(0);
#endif
  simhost::setFileWritesFail(false);
  simhost::setFixedMemoryAvailable(true);
  // Access returns before the clears below, because a clear reads the driver's buffer itself: the
  // table lists viewGone among the failures of AI_AsyncClear.
  if (r.viewGone || r.viewGoneAtStart) viewAccess(simhost::Protection::readWrite);
  // A refusal still armed, because the call failed on an earlier check, would hit the clears below
  // and could leave an acquisition running.
  card->clearFailure(code::aiAsyncClear);
  card->clearFailure(code::diAsyncClear);
  // The three families are cleared whichever one was under test. The statuses are ignored: after a
  // released run the handle is no longer registered, and mostly nothing is running.
  AI_AsyncClear(h, nullptr);
  DI_AsyncClear(h, nullptr);
  DO_AsyncClear(h, nullptr);
  Release_Card(h);
  simhost::processDetach();  // the unload: nothing the runs obtained outlives it
  simhost::processAttach();
  sim::removeAll();
  // Preparing steps and the call share this path, so the next run starts without the file.
  std::remove(r.file.c_str());
  return status;
}

// ---- The table ----

struct Scenario {
  const char* call;
  const char* card;  // what the run's card is, for the messages
  std::function<void(CallRun&)> base;
  // Numbers may be left out where a failure cannot be provoked on this card. The neighbour tried
  // is then the next row, not the next number: 9 followed by 14 provokes those two at once.
  std::vector<std::pair<int, Recipe>> failures;  // by item of the call's list, ascending
};

// Makes a scenario's base. The description is reset to the card's defaults on each run, so changes
// by recipes do not carry over; `more` comes last and may alter what was set before it.
Recipe onCard(CardType type, FunctionCaps CardInfo::*caps, uint32_t startCode,
              const std::function<void(CallRun&)>& more = {}) {
  return [=](CallRun& r) {
    r.type = type;
    r.caps = caps;
    r.desc = sim::defaultDescription(type, 0);
    r.startCode = startCode;
    if (caps != &CardInfo::aiCaps) r.channel = 0;  // port 0, output channel 0
    if (more) more(r);
  };
}
// With a single range for the whole list, entries that differ become a failure of their own, which
// a card with a range per entry does not have.
const auto oneRange = [](CallRun& r) { r.desc.aiCaps.rangeListSize = 1; };
// Without the ascending flag, CallRun::descending() holds and the valid list turns into {1, 0}.
const auto oneRangeDescending = [](CallRun& r) {
  r.desc.aiCaps.rangeListSize = 1;
  r.desc.aiCaps.flags &= ~uint16_t{CAP_LIST_ASCENDING};
};
const auto aiAsync = [](CallRun& r) { r.syncMode = 0; };
const auto h560di = [](CallRun& r) {
  r.before.push_back([](CardHandle h, SimCardRef) { DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0); });
};
const auto h560do = [](CallRun& r) {
  r.before.push_back([](CardHandle h, SimCardRef) { DO_H560A_Config(h, 32, 0, 0, 0, 0); });
};

// A call appears in several scenarios where its listed failures exclude each other on one card.
// For example, a bad step is item 12 of AI_ContReadMultiChannels on an ascending card but item 13
// on a descending one, so each needs its own description.
std::vector<Scenario> scenarios() {
  const Recipe aiConfigRefused = refuses(code::aiConfig);
  const Recipe diConfigRefused = refuses(code::diConfig);
  const auto k720 = onCard(CARD_K720, &CardInfo::aiCaps, code::aiStart);
  const auto h510in = onCard(CARD_H510, &CardInfo::diCaps, code::diStart);
  const auto h510out = onCard(CARD_H510, &CardInfo::doCaps, code::doStart);
  // The start checks every analog-input start shares, items 1 to 6.
  const std::vector<std::pair<int, Recipe>> aiGuard = {{1, badHandle}, {2, released},
                                                       {3, noFamily},  {4, badChannel},
                                                       {5, tooLarge},  {6, noContinuous}};
  // Joins two parts of a failure list without sorting them; the numbers in tail must follow those
  // in head, which the test asserts.
  auto with = [](std::vector<std::pair<int, Recipe>> head,
                 std::vector<std::pair<int, Recipe>> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::pair<int, Recipe>> aiList = with(aiGuard, {{7, noLists}, {8, offZero}});
  const std::vector<std::pair<int, Recipe>> scanGuard = {
      {1, badHandle}, {2, released},     {4, noFamily}, {5, badChannel},
      {6, tooLarge},  {7, noContinuous}, {8, noLists},  {9, badRange}};
  // On this card the bad channel is item 3, ahead of the missing family; on the K720 the family is
  // item 4 and the channel item 5. The two guards therefore cannot be merged.
  const std::vector<std::pair<int, Recipe>> k780Scan = {
      {1, badHandle}, {2, released}, {3, badChannel}, {4, noFamily}};
  const auto k780 = onCard(CARD_K780_1, &CardInfo::aiCaps, code::aiStart);
  const std::vector<std::pair<int, Recipe>> diGuard = {{1, badHandle}, {2, released},
                                                       {3, noFamily},  {4, badChannel},
                                                       {5, tooLarge},  {6, noContinuous}};
  // An asynchronous file start, cleared or double-buffered, before the call under test.
  const auto aiFileRunning = [](bool doubleBuffered) {
    // The path is copied while the base runs, so the earlier start keeps its own file even if a
    // recipe changes r.file afterwards.
    return [doubleBuffered](CallRun& r) {
      r.before.push_back([doubleBuffered, file = r.file](CardHandle h, SimCardRef) {
        if (doubleBuffered) AI_AsyncDblBufferMode(h, 1);
        AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, file.c_str(), 0, 64, 1000.0, 0);
        // The half is looked at once before the transfer under test, as an application does in its
        // polling loop.
        if (doubleBuffered) AI_AsyncDblBufferHalfReady(h, nullptr, nullptr);
      });
    };
  };
  const auto diFileRunning = [](bool doubleBuffered) {
    return [doubleBuffered](CallRun& r) {
      r.before.push_back([doubleBuffered, file = r.file](CardHandle h, SimCardRef) {
        if (doubleBuffered) DI_AsyncDblBufferMode(h, 1);
        DI_ContReadPortToFile(h, 0, file.c_str(), 0, 64, 1000.0, 0);
        uint8_t ready = 0;
        if (doubleBuffered) DI_AsyncDblBufferHalfReady(h, &ready);
      });
    };
  };
  // The order counts: a card's base resets the description, so it must be the first argument, or
  // the changes made by the other would be lost.
  const auto both = [](auto a, auto b) {
    return [a, b](CallRun& r) {
      a(r);
      b(r);
    };
  };
  // Items 1 to 4, shared by the clear and transfer calls of both input families.
  const std::vector<std::pair<int, Recipe>> asyncGuard = {
      {1, badHandle}, {2, released}, {3, noFamily}, {4, noContinuous}};

  // Each scenario with n rows costs 2n - 1 runs, n alone and n - 1 in pairs: the 11 rows of
  // AI_ContReadChannel make 21 runs.
  return {
      {"AI_ContReadChannel", "K720", k720,
       with(aiGuard, {{7, badRange},
                      {8, badRate},
                      {9, viewGone},
                      {10, aiConfigRefused},
                      {11, viewGoneAtStart}})},
      {"AI_ContReadMultiChannels", "K720, a range per entry", k720,
       with(aiList, {{9, perEntryBadRange},
                     {14, badRate},
                     {15, viewGone},
                     {16, aiConfigRefused},
                     {17, viewGoneAtStart}})},
      {"AI_ContReadMultiChannels", "K720, one range, ascending", both(k720, oneRange),
       with(aiList, {{10, mixedRanges}, {11, badRange}, {12, badStep}, {14, badRate}})},
      {"AI_ContReadMultiChannels", "K720, one range, descending", both(k720, oneRangeDescending),
       with(aiList, {{10, mixedRanges}, {11, badRange}, {13, badStep}, {14, badRate}})},
      {"AI_ContScanChannels", "K720", k720,
       with(scanGuard,
            {{10, badRate}, {11, viewGone}, {12, aiConfigRefused}, {13, viewGoneAtStart}})},
      {"AI_ContScanChannels", "K780_1", k780, k780Scan},
      {"AI_ContReadChannelToFile", "K720", k720,
       with(aiGuard, {{7, badRange},
                      {8, fileUnopenable},
                      {9, badRate},
                      {10, viewGone},
                      {11, truncateFails},
                      {12, aiConfigRefused},
                      {13, viewGoneAtStart},
                      {14, writesFailAtStart}})},
      {"AI_ContReadMultiChannelsToFile", "K720, a range per entry", k720,
       with(aiList, {{9, perEntryBadRange},
                     {14, fileUnopenable},
                     {15, badRate},
                     {16, viewGone},
                     {17, truncateFails},
                     {18, aiConfigRefused},
                     {19, viewGoneAtStart},
                     {20, writesFailAtStart}})},
      {"AI_ContReadMultiChannelsToFile", "K720, one range, ascending", both(k720, oneRange),
       with(aiList, {{10, mixedRanges},
                     {11, badRange},
                     {12, badStep},
                     {14, fileUnopenable},
                     {15, badRate}})},
      {"AI_ContReadMultiChannelsToFile", "K720, one range, descending",
       both(k720, oneRangeDescending),
       with(aiList, {{10, mixedRanges},
                     {11, badRange},
                     {13, badStep},
                     {14, fileUnopenable},
                     {15, badRate}})},
      {"AI_ContScanChannelsToFile", "K720", k720,
       with(scanGuard, {{10, fileUnopenable},
                        {11, badRate},
                        {12, viewGone},
                        {13, truncateFails},
                        {14, aiConfigRefused},
                        {15, viewGoneAtStart},
                        {16, writesFailAtStart}})},
      {"AI_ContScanChannelsToFile", "K780_1", k780, k780Scan},
      {"AI_AsyncClear", "K720, a file start", both(k720, aiFileRunning(false)),
       with(asyncGuard, {{5, refuses(code::aiAsyncClear)}, {6, viewGone}, {7, writesFail}})},
      {"AI_AsyncDblBufferTransfer", "K720, a double-buffered file start",
       both(k720, aiFileRunning(true)),
       with(asyncGuard, {{5, then([](CardHandle h) { AI_AsyncDblBufferMode(h, 0); })},
                         {6, viewGone},
                         {7, writesFail}})},
      {"DI_ContReadPort", "H510", h510in,
       with(diGuard, {{7, badRate}, {8, viewGone}, {9, diConfigRefused}, {10, viewGoneAtStart}})},
      {"DI_ContReadPortToFile", "H510", h510in,
       with(diGuard, {{7, fileUnopenable},
                      {8, badRate},
                      {9, viewGone},
                      {11, truncateFails},
                      {12, diConfigRefused},
                      {13, viewGoneAtStart},
                      {14, writesFailAtStart}})},
      {"DI_ContReadPortToFile",
       "H560A",
       onCard(CARD_H560A, &CardInfo::diCaps, code::diStart, h560di),
       {{6, noContinuous},
        {7, fileUnopenable},
        {8, badRate},
        {10, noMemory},
        {11, truncateFails},
        {12, diConfigRefused},
        {14, writesFailAtStart}}},
      {"DI_ContReadPortToFile",
       "H560A, double-buffered, asynchronous",
       onCard(CARD_H560A, &CardInfo::diCaps, code::diStart,
              both(h560di, both(aiAsync, then([](CardHandle h) { DI_AsyncDblBufferMode(h, 1); })))),
       {{8, badRate}, {9, viewGone}, {10, noMemory}, {11, truncateFails}, {12, diConfigRefused}}},
      {"DI_AsyncClear", "H510, a file start", both(h510in, diFileRunning(false)),
       with(asyncGuard, {{5, refuses(code::diAsyncClear)}, {6, viewGone}, {7, writesFail}})},
      {"DI_AsyncDblBufferTransfer", "H510, a double-buffered file start",
       both(h510in, diFileRunning(true)),
       with(asyncGuard, {{5, then([](CardHandle h) { DI_AsyncDblBufferMode(h, 0); })},
                         {6, then([](CardHandle h) { DI_AsyncClear(h, nullptr); })},
                         {7, viewGone},
                         {8, writesFail}})},
      {"DO_ContWritePort", "H510", h510out,
       with(diGuard, {{7, viewGone}, {9, badRate}, {10, refuses(code::doConfig)}})},
      {"DO_ContWritePort",
       "H560A",
       onCard(CARD_H560A, &CardInfo::doCaps, code::doStart, h560do),
       {{6, noContinuous},
        {8, refuses(code::doConfig)},
        {9, badRate},
        {10, refuses(code::doStart)}}},
      // The reference voltage 0 leaves no sign to differ from: the polarity and the reference
      // cannot fail at once, and are provoked with their other neighbours only.
      {"AO_VScale",
       "K720",
       onCard(CARD_K720, &CardInfo::aoCaps, 0),
       {{1, badHandle}, {2, released}, {3, noFamily}, {4, badChannel}, {5, polarity}}},
      {"AO_VScale",
       "K720, reference 0",
       onCard(CARD_K720, &CardInfo::aoCaps, 0),
       {{6, noRefVoltage}, {7, noCode}}},
      {"AO_VWriteChannel",
       "K720",
       onCard(CARD_K720, &CardInfo::aoCaps, 0),
       {{1, badHandle}, {2, released}, {3, noFamily}, {4, badChannel}, {5, polarity}}},
      {"AO_VWriteChannel",
       "K720, reference 0",
       onCard(CARD_K720, &CardInfo::aoCaps, 0),
       {{6, noRefVoltage}, {8, noCode}}},
      {"AO_VWriteChannel",
       "G410_2",
       onCard(CARD_G410_2, &CardInfo::aoCaps, 0),
       {{3, noFamily}, {4, badChannel}, {7, noRule}, {8, noCode}, {9, refuses(code::aoWrite)}}},
  };
}

using CheckOrder = SimTest;

// Each failure is first provoked alone, which proves that the recipe really causes the status
// listed at its number; only then does the paired run say anything about order.
TEST_F(CheckOrder, AdjacentFailuresAtOnceGiveTheOneTheHeaderListsFirst) {
  std::map<std::string, size_t> covered;
  for (Scenario& s : scenarios()) {
    // Drops rows without a recipe, such as truncateFails on Windows. Calling an empty
    // std::function would throw, and the rows on either side now become neighbours.
    std::erase_if(s.failures, [](const auto& row) { return !row.second; });
    const std::vector<std::string> order = documentedOrder(s.call);
    ASSERT_FALSE(order.empty()) << s.call << " has no documented statuses";
    auto nameAt = [&](int item) {
      // Items count from 1, the vector from 0. An item past the end gives a name that valueOf
      // reports as no status code, instead of an access out of bounds.
      return static_cast<size_t>(item) <= order.size() ? order[item - 1] : std::string("(none)");
    };
    auto expected = [&](int item) {
      EXPECT_LE(static_cast<size_t>(item), order.size()) << s.call << " lists no item " << item;
      return valueOf(nameAt(item));
    };
    auto runWith = [&](std::initializer_list<const Recipe*> recipes) {
      // Each run starts from a fresh CallRun. The base goes first so that its steps are queued
      // before those of the recipes: a file start is running before its clear is set to be
      // refused.
      CallRun r;
      s.base(r);
      for (const Recipe* recipe : recipes) (*recipe)(r);
      return execute(s.call, r);
    };
    for (size_t k = 0; k < s.failures.size(); ++k) {
      const auto& [item, recipe] = s.failures[k];
      SCOPED_TRACE(testing::Message() << s.call << " on " << s.card << ", item " << item << " ("
                                      << nameAt(item) << ")");
      if (k > 0) {
        ASSERT_LT(s.failures[k - 1].first, item) << "the table is not in list order";
      }
      // Alone it is the failure the header lists there ...
      EXPECT_EQ(runWith({&recipe}), expected(item)) << "provoked alone";
      // ... and with the next one of the list at once, it still decides.
      if (k + 1 < s.failures.size()) {
        const auto& [next, nextRecipe] = s.failures[k + 1];
        EXPECT_EQ(runWith({&recipe, &nextRecipe}), expected(item))
            << "with item " << next << " (" << nameAt(next) << ") at once";
      }
    }
    covered[s.call] = std::max(covered[s.call], order.size());
  }
  // Keyed by call name, so several scenarios of one call count once. The table holds exactly 15
  // different calls; removing the last scenario of any of them fails here.
  EXPECT_GE(covered.size(), 15u) << "the calls with the longest check sequences";
}

}  // namespace
}  // namespace orvex::test
