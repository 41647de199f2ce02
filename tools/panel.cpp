// `orvex panel`: a live test panel of one card in the browser. The tool serves a page on
// 127.0.0.1 (a random port) that only a holder of the random token in the printed URL may use:
// a scope of analog-input channels from a continuous double-buffered acquisition, sliders for
// the analog outputs, lamps for the digital inputs, switches for the outputs, counters and
// interrupt notifications. One thread owns the card and makes every library call; the HTTP
// threads hand it commands and read what it publishes, as Server-Sent Events to every page.
#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "orvex-io-status.h"
#include "panel_assets.h"

namespace orvex::tool {

namespace {

using Clock = std::chrono::steady_clock;

struct PanelOptions {
  CardOptions card;
  std::string channels = "0-3";
  std::string range;   // default: the card's first range
  double rate = 1000;  // samples/s per channel
  uint16_t port = 0;   // 0: any free port
};

// ---- JSON text (numbers and short names only) ----

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(c));
      out += hex;  // names from driver replies: never raw bytes into the page
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string num(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", v);
  return text;
}

template <class T, class F>
std::string array(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    out += each(items[i]);
  }
  return out + "]";
}

std::string failure(const char* call, StatusCode status) {
  return std::string("{\"ok\":false,\"call\":") + jsonText(call) +
         ",\"status\":" + jsonText(orvex_status_name(status)) +
         ",\"code\":" + std::to_string(status) +
         ",\"message\":" + jsonText(orvex_status_message(status)) + "}";
}

// ---- Events for every connected page ----

// Keeps the recent events in order; each page's stream reads on from its own cursor. The
// latest event of each name is kept too, so that a page that connects later starts from the
// current state.
class Hub {
 public:
  // `key` names what the event is the state of (default: its name), e.g. one output channel.
  void publish(const std::string& name, const std::string& json, const std::string& key = {}) {
    std::string text = "event: " + name + "\ndata: " + json + "\n\n";
    {
      std::lock_guard guard(lock_);
      latest_[key.empty() ? name : key] = text;
      events_.push_back(std::move(text));
      if (events_.size() > kKept) events_.pop_front();
      ++next_;
    }
    changed_.notify_all();
  }
  // The current state and the cursor after it.
  uint64_t subscribe(std::string& state) {
    std::lock_guard guard(lock_);
    for (const auto& [name, text] : latest_) state += text;
    return next_;
  }
  // Waits a little for events after `cursor`; false once the hub is closed.
  bool wait(uint64_t& cursor, std::string& out) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(500),
                      [&] { return closed_ || next_ > cursor; });
    const uint64_t first = next_ - events_.size();
    cursor = std::max(cursor, first);  // a page too slow to keep up misses the oldest
    for (; cursor < next_; ++cursor) out += events_[cursor - first];
    return !closed_;
  }
  void close() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  static constexpr size_t kKept = 256;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
  std::map<std::string, std::string> latest_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

// ---- Interrupt notifications ----

// The library's callbacks take no arguments: one per source.
std::atomic<uint64_t> notified[2];
void ORVEX_CALLBACK onInt1() {
  notified[0].fetch_add(1);
}
void ORVEX_CALLBACK onInt2() {
  notified[1].fetch_add(1);
}

// ---- The card's thread ----

class Worker {
 public:
  Worker(const Card& card, Hub& hub) : card_(card), hub_(hub), d_(card.info()) {}

  void start(std::vector<uint16_t> channels, uint16_t range, double rate) {
    thread_ = std::thread([this, channels = std::move(channels), range, rate] {
      scopeStart(channels, range, rate);
      loop();
    });
  }
  // Stops the acquisition and switches the interrupts off before it returns.
  void stop() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Runs `command` on the card's thread and returns its JSON answer.
  std::string call(std::function<std::string()> command) {
    std::packaged_task<std::string()> task(std::move(command));
    auto answer = task.get_future();
    {
      std::lock_guard guard(lock_);
      if (stopping_) return "{\"ok\":false,\"message\":\"the panel is stopping\"}";
      queue_.push_back(std::move(task));
    }
    wake_.notify_all();
    return answer.get();
  }

  // Commands (on the card's thread).
  std::string scopeStart(std::vector<uint16_t> channels, uint16_t range, double rate);
  std::string writeAo(uint16_t channel, double volts);
  std::string writeLine(uint16_t port, uint16_t line, uint16_t state);
  std::string setupCounter(uint16_t counter, uint16_t mode, uint32_t count);
  std::string resetCounter(uint16_t counter);
  std::string switchInterrupt(int source, bool on);

 private:
  void loop();
  void scopeStop();
  void scopePoll();
  void pollIo(bool force);
  void pollInterrupts();
  void reportOnce(const char* call, StatusCode status);

  const Card& card_;
  Hub& hub_;
  const CardInfo& d_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<std::string()>> queue_;
  bool stopping_ = false;

  // The running acquisition.
  bool running_ = false;
  std::vector<uint16_t> order_;  // channel of each entry, as the buffer holds them
  std::vector<uint16_t> shown_;  // the channels asked for
  uint16_t range_ = 0;
  double channelRate_ = 0;   // samples/s of each channel
  uint32_t halfCount_ = 0;   // samples of a half, all entries
  uint64_t halves_ = 0;      // index of the next half to show, counted from the start
  double cardRate_ = 0;      // samples/s of all entries together
  double scopeStarted_ = 0;  // now() at the start
  std::vector<uint8_t> raw_;
  std::vector<double> volts_;

  std::string lastIo_;
  Clock::time_point lastIoAt_{};
  bool intOn_[2] = {false, false};
  uint64_t intSeen_[2] = {0, 0};
  Clock::time_point started_ = Clock::now();
  std::string lastError_;
};

void Worker::loop() {
  for (;;) {
    std::deque<std::packaged_task<std::string()>> work;
    {
      std::unique_lock guard(lock_);
      // Polls a few times per half, and at least every 20 ms for the lines and counters.
      const double half =
          running_ ? halfCount_ / (channelRate_ * static_cast<double>(order_.size())) : 0.02;
      wake_.wait_for(guard, std::chrono::duration<double>(std::clamp(half / 8, 0.001, 0.02)),
                     [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      work.swap(queue_);
    }
    for (auto& task : work) task();
    scopePoll();
    pollIo(false);
    pollInterrupts();
  }
  // Commands that came in while stopping get an answer, not a hang.
  for (auto& task : queue_) task();
  scopeStop();
  for (int s = 1; s <= 2; ++s) {
    if (intOn_[s - 1]) switchInterrupt(s, false);
  }
}

void Worker::reportOnce(const char* call, StatusCode status) {
  const std::string text = failure(call, status);
  if (text == lastError_) return;  // a poll that keeps failing is reported once
  lastError_ = text;
  hub_.publish("failure", text);
}

std::string Worker::scopeStart(std::vector<uint16_t> channels, uint16_t range, double rate) {
  scopeStop();
  const CardHandle h = card_.handle();
  const FunctionCaps& ai = d_.aiCaps;
  if (!ai.has(CAP_SUPPORTED) || !ai.has(CAP_CONTINUOUS) || channels.empty()) {
    hub_.publish("scope-config", "{\"running\":false}");
    return "{\"ok\":true,\"running\":false}";
  }
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  for (const uint16_t c : channels) {
    if (c >= ai.channelCount) {
      return "{\"ok\":false,\"message\":" +
             jsonText(std::string(cardTypeName(card_.type())) + " has " +
                      std::to_string(ai.channelCount) + " analog-input channels (0.." +
                      std::to_string(ai.channelCount - 1) + ")") +
             "}";
    }
  }
  // What the card can sample in one run: a list in any order where it takes a range per entry,
  // otherwise a scan from channel 0 (its channels in the card's own order), or one channel.
  enum { one, list, scan } how = channels.size() == 1 ? one : list;
  if (how == list && (!ai.has(CAP_LIST) || ai.rangeListSize <= 1)) how = scan;
  if (how == scan && !ai.has(CAP_LIST)) {
    channels.resize(1);
    how = one;
  }
  order_.clear();
  if (how == scan) {
    for (uint16_t c = 0; c <= channels.back(); ++c) order_.push_back(c);
    if (!ai.has(CAP_LIST_ASCENDING)) std::reverse(order_.begin(), order_.end());
  } else {
    order_ = channels;
  }
  shown_ = channels;
  range_ = range;
  const auto entries = static_cast<uint32_t>(order_.size());
  double total = std::max(1.0, rate) * entries;
  if (auto most = maxSampleRate(card_.type())) total = std::min(total, *most);
  const uint32_t width = card_.aiSampleBytes();
  // Halves of whole scans, about a tenth of a second, within half the driver's buffer.
  const uint32_t fit = ai.bufferSize / width / 2 / entries;
  const auto scans = static_cast<uint32_t>(
      std::clamp(std::round(total / 10 / entries), 1.0, static_cast<double>(std::max(fit, 1u))));
  halfCount_ = scans * entries;
  // The rate the card's timer really runs at: its base clock over a whole divisor.
  const double clock = static_cast<double>(d_.baseClock) * 1000.0;
  const double cardRate = clock > 0 ? clock / std::max(1.0, std::trunc(clock / total)) : total;
  channelRate_ = cardRate / entries;
  cardRate_ = cardRate;
  raw_.assign(size_t{halfCount_} * width, 0);
  volts_.assign(halfCount_, 0.0);
  halves_ = 0;

  if (StatusCode s = AI_AsyncDblBufferMode(h, 1); s != NO_ERROR) {
    return failure("AI_AsyncDblBufferMode", s);
  }
  StatusCode s = NO_ERROR;
  const char* callName = "AI_ContReadChannel";
  if (how == one) {
    s = AI_ContReadChannel(h, order_[0], range, nullptr, 2 * halfCount_, total, MODE_ASYNC);
  } else if (how == list) {
    callName = "AI_ContReadMultiChannels";
    std::vector<uint16_t> ranges(order_.size(), range);
    s = AI_ContReadMultiChannels(h, static_cast<uint16_t>(entries), order_.data(), ranges.data(),
                                 nullptr, 2 * halfCount_, total, MODE_ASYNC);
  } else {
    callName = "AI_ContScanChannels";
    s = AI_ContScanChannels(h, channels.back(), range, nullptr, 2 * halfCount_, total, MODE_ASYNC);
  }
  if (s != NO_ERROR) {
    AI_AsyncDblBufferMode(h, 0);
    hub_.publish("scope-config", "{\"running\":false}");
    return failure(callName, s);
  }
  scopeStarted_ = now();
  running_ = true;
  const RangeInfo* r = rangeInfo(range);
  const std::string config =
      "{\"running\":true,\"channels\":" + array(shown_, [](uint16_t c) { return num(c); }) +
      ",\"range\":" + num(range) + ",\"low\":" + num(r ? r->low : NAN) +
      ",\"high\":" + num(r ? r->high : NAN) + ",\"rate\":" + num(channelRate_) +
      ",\"half\":" + num(scans) + ",\"call\":" + jsonText(callName) + "}";
  hub_.publish("scope-config", config);
  return "{\"ok\":true,\"scope\":" + config + "}";
}

void Worker::scopeStop() {
  if (!running_) return;
  running_ = false;
  uint32_t accessCount = 0;
  if (StatusCode s = AI_AsyncClear(card_.handle(), &accessCount); s != NO_ERROR) {
    reportOnce("AI_AsyncClear", s);
  }
  AI_AsyncDblBufferMode(card_.handle(), 0);
}

// Takes each half the card completes, in volts, and publishes each shown channel decimated to
// at most 2 x kBuckets points (the lowest and highest value of each stretch, as a scope draws
// them) with the exact lowest, highest and mean value of the half.
void Worker::scopePoll() {
  constexpr uint32_t kBuckets = 100;
  if (!running_) return;
  const CardHandle h = card_.handle();
  uint8_t ready = 0, stopped = 0;
  if (StatusCode s = AI_AsyncDblBufferHalfReady(h, &ready, &stopped); s != NO_ERROR) {
    reportOnce("AI_AsyncDblBufferHalfReady", s);
    return;
  }
  if (ready == 0) return;
  // The ready half is the last one the card completed: the chart's time goes on past halves
  // that were overwritten before this thread took them, rather than closing the gap.
  uint64_t completed = 0;
  if (completedHalves(h, scopeStarted_, cardRate_, halfCount_, completed) == NO_ERROR &&
      completed > 0) {
    halves_ = std::max(halves_, completed - 1);
  }
  if (StatusCode s = AI_AsyncDblBufferTransfer(h, raw_.data()); s != NO_ERROR) {
    reportOnce("AI_AsyncDblBufferTransfer", s);
    return;
  }
  if (StatusCode s =
          AI_ContVScale(h, range_, raw_.data(), volts_.data(), static_cast<int32_t>(halfCount_));
      s != NO_ERROR) {
    reportOnce("AI_ContVScale", s);
    return;
  }
  const size_t entries = order_.size();
  const size_t scans = halfCount_ / entries;
  const double t0 = static_cast<double>(halves_ * scans) / channelRate_;
  ++halves_;
  const size_t per = std::max<size_t>(1, (scans + kBuckets - 1) / kBuckets);
  std::string x = "[", series = "[", stats = "[";
  for (size_t b = 0; b * per < scans; ++b) {
    const double t = t0 + static_cast<double>(b * per) / channelRate_;
    if (b != 0) x += ',';
    x += per == 1 ? num(t) : num(t) + "," + num(t + static_cast<double>(per) / 2 / channelRate_);
  }
  x += "]";
  for (size_t k = 0; k < shown_.size(); ++k) {
    const auto entry =
        static_cast<size_t>(std::find(order_.begin(), order_.end(), shown_[k]) - order_.begin());
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double low = kInf, high = -kInf, sum = 0;
    std::string ys = "[";
    for (size_t b = 0; b * per < scans; ++b) {
      double lo = kInf, hi = -kInf;
      for (size_t i = b * per; i < std::min(scans, (b + 1) * per); ++i) {
        const double v = volts_[i * entries + entry];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
      }
      low = std::min(low, lo);
      high = std::max(high, hi);
      if (b != 0) ys += ',';
      ys += per == 1 ? num(lo) : num(lo) + "," + num(hi);
    }
    series += (k != 0 ? "," : "") + ys + "]";
    stats += std::string(k != 0 ? "," : "") + "{\"channel\":" + num(shown_[k]) +
             ",\"min\":" + num(low) + ",\"max\":" + num(high) +
             ",\"mean\":" + num(sum / static_cast<double>(scans)) + "}";
  }
  hub_.publish("scope", "{\"half\":" + std::to_string(halves_) + ",\"t0\":" + num(t0) +
                            ",\"samples\":" + std::to_string(scans) + ",\"x\":" + x +
                            ",\"y\":" + series + "],\"stats\":" + stats + "]}");
}

std::string Worker::writeAo(uint16_t channel, double volts) {
  if (!d_.aoCaps.has(CAP_SUPPORTED) || channel >= d_.aoCaps.channelCount) {
    return "{\"ok\":false,\"message\":\"no such analog-output channel\"}";
  }
  int16_t code = 0;
  if (StatusCode s = AO_VScale(card_.handle(), channel, volts, &code); s != NO_ERROR) {
    return failure("AO_VScale", s);
  }
  if (StatusCode s = AO_VWriteChannel(card_.handle(), channel, volts); s != NO_ERROR) {
    return failure("AO_VWriteChannel", s);
  }
  hub_.publish(
      "ao",
      "{\"channel\":" + num(channel) + ",\"volts\":" + num(volts) + ",\"code\":" + num(code) + "}",
      "ao" + std::to_string(channel));
  return "{\"ok\":true,\"code\":" + num(code) + "}";
}

std::string Worker::writeLine(uint16_t port, uint16_t line, uint16_t state) {
  if (!d_.doCaps.has(CAP_SUPPORTED) || port >= d_.doCaps.channelCount ||
      line >= std::min<uint16_t>(d_.doCaps.sampleBits, 32) || state > 1) {
    return "{\"ok\":false,\"message\":\"no such digital-output line, or a state other than 0/1\"}";
  }
  if (StatusCode s = DO_WriteLine(card_.handle(), port, line, state); s != NO_ERROR) {
    return failure("DO_WriteLine", s);
  }
  pollIo(true);
  return "{\"ok\":true}";
}

std::string Worker::setupCounter(uint16_t counter, uint16_t mode, uint32_t count) {
  if (StatusCode s = CTR_Setup(card_.handle(), counter, mode, count, 0); s != NO_ERROR) {
    return failure("CTR_Setup", s);
  }
  pollIo(true);
  return "{\"ok\":true}";
}

std::string Worker::resetCounter(uint16_t counter) {
  if (StatusCode s = CTR_Reset(card_.handle(), counter, 0); s != NO_ERROR) {
    return failure("CTR_Reset", s);
  }
  pollIo(true);
  return "{\"ok\":true}";
}

std::string Worker::switchInterrupt(int source, bool on) {
  if (d_.hasIntEvents == 0 || (source != 1 && source != 2)) {
    return "{\"ok\":false,\"message\":\"the card has no such interrupt source\"}";
  }
  const auto call = source == 1 ? DIO_INT1_EventMessage : DIO_INT2_EventMessage;
  const StatusCode s =
      call(card_.handle(), on ? 0 : -1, nullptr, 0, on ? (source == 1 ? onInt1 : onInt2) : nullptr);
  if (s != NO_ERROR)
    return failure(source == 1 ? "DIO_INT1_EventMessage" : "DIO_INT2_EventMessage", s);
  intOn_[source - 1] = on;
  intSeen_[source - 1] = notified[source - 1].load();
  hub_.publish("int-state",
               "{\"source\":" + num(source) + ",\"on\":" + (on ? "true" : "false") + "}",
               "int-state" + std::to_string(source));
  return "{\"ok\":true}";
}

// Reads every input and output port and counter; publishes when anything changed, and once a
// second anyway.
void Worker::pollIo(bool force) {
  const auto t = Clock::now();
  if (!force && t - lastIoAt_ < std::chrono::milliseconds(50)) return;
  const CardHandle h = card_.handle();
  std::string text = "{\"di\":[";
  for (uint16_t p = 0; d_.diCaps.has(CAP_SUPPORTED) && p < d_.diCaps.channelCount; ++p) {
    uint32_t v = 0;
    const StatusCode s = DI_ReadPort(h, p, &v);
    if (s != NO_ERROR) reportOnce("DI_ReadPort", s);
    text += (p != 0 ? "," : "") + (s == NO_ERROR ? num(v) : "null");
  }
  text += "],\"do\":[";
  for (uint16_t p = 0; d_.doCaps.has(CAP_SUPPORTED) && p < d_.doCaps.channelCount; ++p) {
    uint32_t v = 0;
    const StatusCode s = DO_ReadPort(h, p, &v);
    if (s != NO_ERROR) reportOnce("DO_ReadPort", s);
    text += (p != 0 ? "," : "") + (s == NO_ERROR ? num(v) : "null");
  }
  text += "],\"ctr\":[";
  const uint16_t first = card_.type() == CARD_J610 ? 1 : 0;
  for (uint16_t c = 0; c < d_.counterCount; ++c) {
    uint32_t v = 0;
    const StatusCode s = CTR_Read(h, static_cast<uint16_t>(first + c), &v);
    if (s != NO_ERROR) reportOnce("CTR_Read", s);
    text += (c != 0 ? "," : "") + (s == NO_ERROR ? num(v) : "null");
  }
  text += "]}";
  if (force || text != lastIo_ || t - lastIoAt_ > std::chrono::seconds(1)) {
    hub_.publish("io", text);
    lastIo_ = text;
  }
  lastIoAt_ = t;
}

void Worker::pollInterrupts() {
  for (int s = 0; s < 2; ++s) {
    const uint64_t n = notified[s].load();
    if (!intOn_[s] || n == intSeen_[s]) continue;
    const double at = std::chrono::duration<double>(Clock::now() - started_).count();
    hub_.publish("int", "{\"source\":" + num(s + 1) +
                            ",\"count\":" + num(static_cast<double>(n - intSeen_[s])) +
                            ",\"total\":" + num(static_cast<double>(n)) + ",\"at\":" + num(at) +
                            "}");
    intSeen_[s] = n;
  }
}

// ---- The card's description for the page ----

std::string describe(const Card& card) {
  const CardInfo& d = card.info();
  std::string ranges = "[";
  for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
    const RangeInfo* r = rangeInfo(d.rangeTable[i].code);
    ranges += std::string(i != 0 ? "," : "") + "{\"code\":" + num(d.rangeTable[i].code) +
              ",\"name\":" + jsonText(describeRange(d.rangeTable[i].code)) +
              ",\"low\":" + num(r ? r->low : NAN) + ",\"high\":" + num(r ? r->high : NAN) + "}";
  }
  ranges += "]";
  // An output's span, from its scale at two points: the codes 0 .. 2^bits - 1 in volts.
  std::string ao = "[";
  const uint16_t aoBits = d.aoCaps.sampleBits;
  for (uint16_t c = 0; d.aoCaps.has(CAP_SUPPORTED) && c < d.aoCaps.channelCount; ++c) {
    double low = -10, high = 10;
    int16_t zero = 0, five = 0;
    if (aoBits > 0 && aoBits < 16 && AO_VScale(card.handle(), c, 0.0, &zero) == NO_ERROR &&
        AO_VScale(card.handle(), c, 5.0, &five) == NO_ERROR && five != zero) {
      const double perVolt = (five - zero) / 5.0;
      const double top = static_cast<double>((1u << aoBits) - 1);
      low = std::min(-zero / perVolt, (top - zero) / perVolt);
      high = std::max(-zero / perVolt, (top - zero) / perVolt);
    }
    ao += std::string(c != 0 ? "," : "") + "{\"channel\":" + num(c) + ",\"low\":" + num(low) +
          ",\"high\":" + num(high) + "}";
  }
  ao += "]";
  auto ports = [](const FunctionCaps& caps) {
    std::string out = "[";
    for (uint16_t p = 0; caps.has(CAP_SUPPORTED) && p < caps.channelCount; ++p) {
      out += std::string(p != 0 ? "," : "") + "{\"port\":" + num(p) +
             ",\"bits\":" + num(std::min<uint16_t>(caps.sampleBits, 32)) + "}";
    }
    return out + "]";
  };
  const bool ai = d.aiCaps.has(CAP_SUPPORTED);
  return "{\"card\":" + jsonText(cardTypeName(card.type())) + ",\"board\":" + num(card.board()) +
         ",\"ai\":{\"channels\":" + num(ai ? d.aiCaps.channelCount : 0) +
         ",\"bits\":" + num(d.aiCaps.sampleBits) +
         ",\"continuous\":" + (ai && d.aiCaps.has(CAP_CONTINUOUS) ? "true" : "false") +
         ",\"ranges\":" + ranges + "},\"ao\":" + ao + ",\"di\":" + ports(d.diCaps) +
         ",\"do\":" + ports(d.doCaps) + ",\"counters\":{\"count\":" + num(d.counterCount) +
         ",\"first\":" + num(card.type() == CARD_J610 ? 1 : 0) +
         "},\"interrupts\":" + (d.hasIntEvents != 0 ? "[1,2]" : "[]") + "}";
}

// ---- Access ----

std::string randomToken() {
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string token;
  for (const uint8_t b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

bool sameSecret(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned diff = 0;  // every byte compared, so the time tells nothing
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned>(given[i] ^ token[i]);
  }
  return diff == 0;
}

std::optional<double> numberParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint16_t> indexParam(const httplib::Request& req, const char* name) {
  auto v = numberParam(req, name);
  if (!v || *v < 0 || *v > 65535 || *v != std::floor(*v)) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

int runPanel(const PanelOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  auto channels = parseList(o.channels);
  if (!channels) {
    std::fprintf(stderr, "orvex: --channels: not a channel list: '%s'\n", o.channels.c_str());
    return kExitUsage;
  }
  const std::optional<uint16_t> chosen = card->rangeFor(o.range);
  if (!chosen) return kExitUsage;
  const uint16_t range = *chosen;
  const std::string token = randomToken();
  if (token.empty()) {
    std::fprintf(stderr, "orvex: panel: no random bytes for the access token\n");
    return kExitStatus;
  }

  Hub hub;
  Worker worker(*card, hub);
  const std::string description = describe(*card);
  httplib::Server server;
  server.set_keep_alive_timeout(1);  // idle connections do not hold up the stop
  int port = 0;

  // Every request needs the token (a query parameter, or the header the page's own requests
  // carry), and a Host of this address, so that no other page that happens to resolve to
  // 127.0.0.1 can use the panel either.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string given = req.has_header("X-Orvex-Token")
                                  ? req.get_header_value("X-Orvex-Token")
                                  : req.get_param_value("token");
    const std::string suffix = ":" + std::to_string(port);
    const bool local = host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    if (local && sameSecret(given, token)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden: open the panel by the URL that `orvex panel` printed\n",
                    "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
  });
  for (size_t i = 0; i < kPanelAssetCount; ++i) {
    const PanelAsset& a = kPanelAssets[i];
    std::string content(reinterpret_cast<const char*>(a.data), a.size);
    // The page names its own files with the token (hexadecimal, so safe in HTML).
    for (size_t at; (at = content.find("{{TOKEN}}")) != std::string::npos;) {
      content.replace(at, 9, token);
    }
    server.Get(a.path, [content = std::move(content), type = a.type](const httplib::Request&,
                                                                     httplib::Response& res) {
      res.set_content(content, type);
    });
  }
  server.Get("/api/card", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(description, "application/json");
  });
  server.Get("/api/events", [&](const httplib::Request&, httplib::Response& res) {
    auto cursor = std::make_shared<uint64_t>(0);
    auto state = std::make_shared<std::string>();
    *cursor = hub.subscribe(*state);
    res.set_chunked_content_provider("text/event-stream",
                                     [&hub, cursor, state](size_t, httplib::DataSink& sink) {
                                       std::string out;
                                       out.swap(*state);
                                       const bool open = hub.wait(*cursor, out);
                                       if (out.empty())
                                         out = ": idle\n\n";  // also finds pages that went away
                                       if (!sink.write(out.data(), out.size())) return false;
                                       if (!open) sink.done();
                                       return true;
                                     });
  });
  auto reply = [](httplib::Response& res, const std::string& json) {
    res.status = json.rfind("{\"ok\":true", 0) == 0 ? 200 : 400;
    res.set_content(json, "application/json");
  };
  server.Post("/api/ao", [&](const httplib::Request& req, httplib::Response& res) {
    auto channel = indexParam(req, "channel");
    auto volts = numberParam(req, "volts");
    if (!channel || !volts) return reply(res, "{\"ok\":false,\"message\":\"channel, volts\"}");
    reply(res, worker.call([&] { return worker.writeAo(*channel, *volts); }));
  });
  server.Post("/api/do", [&](const httplib::Request& req, httplib::Response& res) {
    auto p = indexParam(req, "port");
    auto line = indexParam(req, "line");
    auto state = indexParam(req, "state");
    if (!p || !line || !state)
      return reply(res, "{\"ok\":false,\"message\":\"port, line, state\"}");
    reply(res, worker.call([&] { return worker.writeLine(*p, *line, *state); }));
  });
  server.Post("/api/counter/reset", [&](const httplib::Request& req, httplib::Response& res) {
    auto counter = indexParam(req, "counter");
    if (!counter) return reply(res, "{\"ok\":false,\"message\":\"counter\"}");
    reply(res, worker.call([&] { return worker.resetCounter(*counter); }));
  });
  server.Post("/api/counter/setup", [&](const httplib::Request& req, httplib::Response& res) {
    auto counter = indexParam(req, "counter");
    auto mode = indexParam(req, "mode");
    auto count = numberParam(req, "count");
    if (!counter || !mode || !count || *count < 0 || *count > 4294967295.0 ||
        *count != std::floor(*count)) {
      return reply(res, "{\"ok\":false,\"message\":\"counter, mode, count (0..4294967295)\"}");
    }
    reply(res, worker.call([&] {
      return worker.setupCounter(*counter, *mode, static_cast<uint32_t>(*count));
    }));
  });
  server.Post("/api/interrupt", [&](const httplib::Request& req, httplib::Response& res) {
    auto source = indexParam(req, "source");
    auto on = indexParam(req, "on");
    if (!source || !on) return reply(res, "{\"ok\":false,\"message\":\"source, on\"}");
    reply(res, worker.call([&] { return worker.switchInterrupt(*source, *on != 0); }));
  });
  server.Post("/api/scope", [&](const httplib::Request& req, httplib::Response& res) {
    auto list = parseList(req.get_param_value("channels"));
    auto r = indexParam(req, "range");
    auto rate = numberParam(req, "rate");
    if (!list || !r || !rate || *rate <= 0) {
      return reply(res, "{\"ok\":false,\"message\":\"channels, range, rate\"}");
    }
    reply(res, worker.call([&] { return worker.scopeStart(*list, *r, *rate); }));
  });

  port = o.port != 0 ? (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1)
                     : server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "orvex: panel: cannot listen on 127.0.0.1%s\n",
                 o.port != 0 ? (":" + std::to_string(o.port)).c_str() : "");
    return kExitStatus;
  }
  catchInterrupt();
  worker.start(*channels, range, o.rate);
  std::thread listener([&server] { server.listen_after_bind(); });
  std::printf("orvex panel: %s board %u at http://127.0.0.1:%d/?token=%s (Ctrl-C stops)\n",
              cardTypeName(card->type()), card->board(), port, token.c_str());
  std::fflush(stdout);
  while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  worker.stop();  // the acquisition is cleared and the interrupts are off before the pages go
  hub.close();
  server.stop();
  listener.join();
  std::printf("orvex panel: stopped; acquisition cleared, card released\n");
  return kExitOk;
}

}  // namespace

void addPanelCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<PanelOptions>();
  CLI::App* panel = app.add_subcommand(
      "panel", "a live test panel of the card in the browser (scope, outputs, lines, counters)");
  addCardOptions(*panel, o->card);
  panel->add_option("--channels", o->channels, "analog-input channels of the scope at the start")
      ->capture_default_str();
  panel->add_option("-r,--range", o->range,
                    "analog-input range by name (BI_5V) or number (default: the card's first)");
  panel->add_option("--rate", o->rate, "samples/s of each scope channel")->capture_default_str();
  panel->add_option("--port", o->port, "port on 127.0.0.1 (default: any free port)");
  panel->callback([&action, o] { action = [o] { return runPanel(*o); }; });
}

}  // namespace orvex::tool
