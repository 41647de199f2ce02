#include "panel/worker.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvex::tool::panel {

namespace {

// The library's callbacks take no arguments: one per source.
std::atomic<uint64_t> notified[2];
void ORVEX_CALLBACK onInt1() {
  notified[0].fetch_add(1);
}
void ORVEX_CALLBACK onInt2() {
  notified[1].fetch_add(1);
}

// How long a source that is on may stay silent before the page hears why it may be.
constexpr auto kQuiet = std::chrono::seconds(2);

}  // namespace

void Worker::start(std::vector<uint16_t> channels, uint16_t range, double rate) {
  thread_ = std::thread([this, channels = std::move(channels), range, rate] {
    if (const Json answer = scopeStart(channels, range, rate); !succeeded(answer)) {
      hub_.publish("failure", answer);
    }
    loop();
  });
}

void Worker::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Json Worker::call(std::function<Json()> command) {
  std::packaged_task<Json()> task(std::move(command));
  auto answer = task.get_future();
  {
    std::lock_guard guard(lock_);
    if (stopping_) return refusal("the panel is stopping");
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
  return answer.get();
}

void Worker::loop() {
  for (;;) {
    std::deque<std::packaged_task<Json()>> work;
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
  const Json answer = failure(call, status);
  std::string key = text(answer);
  if (key == lastError_) return;  // a poll that keeps failing is reported once
  lastError_ = std::move(key);
  hub_.publish("failure", answer);
}

Json Worker::scopeStart(std::vector<uint16_t> channels, uint16_t range, double rate) {
  scopeStop();
  const CardHandle h = card_.handle();
  const FunctionCaps& ai = d_.aiCaps;
  if (!ai.has(CAP_SUPPORTED) || !ai.has(CAP_CONTINUOUS) || channels.empty()) {
    hub_.publish("scope-config", {{"running", false}});
    return {{"ok", true}, {"running", false}};
  }
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  for (const uint16_t c : channels) {
    if (c >= ai.channelCount) {
      return refusal(std::string(cardTypeName(card_.type())) + " has " +
                     std::to_string(ai.channelCount) + " analog-input channels (0.." +
                     std::to_string(ai.channelCount - 1) + ")");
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
  entryOf_.clear();
  for (const uint16_t c : shown_) {
    entryOf_.push_back(
        static_cast<size_t>(std::find(order_.begin(), order_.end(), c) - order_.begin()));
  }
  range_ = range;
  const auto entries = static_cast<uint32_t>(order_.size());
  const double asked = std::max(1.0, rate);
  double total = asked * entries;
  const std::optional<double> most = maxSampleRate(card_.type());
  const bool clamped = most && total > *most;
  if (clamped) total = *most;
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
  width_ = width;
  raw_.assign(size_t{halfCount_} * width, 0);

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
    hub_.publish("scope-config", {{"running", false}});
    return failure(callName, s);
  }
  stream_.emplace(h, cardRate_, halfCount_);
  stream_->start();
  running_ = true;
  const RangeInfo* r = rangeInfo(range);
  Json config = {{"running", true},
                 {"channels", shown_},
                 {"range", range},
                 {"low", r ? r->low : NAN},
                 {"high", r ? r->high : NAN},
                 {"rate", channelRate_},
                 {"asked", asked},
                 {"half", scans},
                 {"seconds", scans / channelRate_},
                 {"call", callName}};
  // Say why the rate is not the one asked: the card's top rate, or the timer's whole divisor.
  if (clamped) config["top"] = *most / entries;
  hub_.publish("scope-config", config);
  return {{"ok", true}, {"scope", config}};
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
// at most 2 x kBuckets points with the exact lowest, highest and mean value of the half.
void Worker::scopePoll() {
  constexpr size_t kBuckets = 100;
  if (!running_) return;
  const CardHandle h = card_.handle();
  switch (stream_->poll(raw_.data())) {
    case HalfStream::Poll::none:
      return;
    case HalfStream::Poll::stopped:
      running_ = false;
      hub_.publish("failure", refusal("the acquisition stopped"));
      return;
    case HalfStream::Poll::failed:
      reportOnce(stream_->failedCall(), stream_->failure());
      return;
    case HalfStream::Poll::taken:
      break;
  }
  const size_t entries = order_.size();
  const size_t scans = halfCount_ / entries;
  // The chart's time goes on past halves the card overwrote before this thread took them,
  // rather than closing the gap.
  const double t0 = static_cast<double>(stream_->lastIndex() * scans) / channelRate_;
  const size_t per = stretchOf(scans, kBuckets);
  // In pieces that stay in the cache from their conversion to the pass.
  pass_.start(scans, entries, entryOf_, per);
  volts_.resize(pass_.piece() * entries);
  for (size_t done = 0; done < scans;) {
    const size_t n = std::min({pass_.piece(), pass_.leftInStretch(), scans - done});
    if (StatusCode s = AI_ContVScale(h, range_, raw_.data() + done * entries * width_,
                                     volts_.data(), static_cast<int32_t>(n * entries));
        s != NO_ERROR) {
      reportOnce("AI_ContVScale", s);
      return;
    }
    pass_.add(volts_.data(), n);
    done += n;
  }
  const std::vector<ChannelSummary>& summaries = pass_.finish();
  Json x = Json::array();
  for (size_t b = 0; b < scans; b += per) {
    const double t = t0 + static_cast<double>(b) / channelRate_;
    x.push_back(t);
    if (per != 1) x.push_back(t + static_cast<double>(per) / 2 / channelRate_);
  }
  Json series = Json::array(), stats = Json::array();
  for (size_t k = 0; k < shown_.size(); ++k) {
    const ChannelSummary& s = summaries[k];
    series.push_back(s.points);
    stats.push_back({{"channel", shown_[k]}, {"min", s.low}, {"max", s.high}, {"mean", s.mean}});
  }
  hub_.publish("scope", {{"half", stream_->taken()},
                         {"lost", stream_->lost()},
                         {"late", stream_->late()},
                         {"t0", t0},
                         {"samples", scans},
                         {"x", std::move(x)},
                         {"y", std::move(series)},
                         {"stats", std::move(stats)}});
}

Json Worker::writeAo(uint16_t channel, double volts) {
  if (!d_.aoCaps.has(CAP_SUPPORTED) || channel >= outputs_.size()) {
    return refusal("no such analog-output channel");
  }
  // The library would write a code past the converter's end without a word.
  if (const Span& span = outputs_[channel]; !span.contains(volts)) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "AO%u: %g V is outside the output's converter (%.4g .. %.4g V); nothing written",
                  channel, volts, span.low, span.high);
    return refusal(message);
  }
  int16_t code = 0;
  if (StatusCode s = AO_VScale(card_.handle(), channel, volts, &code); s != NO_ERROR) {
    return failure("AO_VScale", s);
  }
  if (StatusCode s = AO_VWriteChannel(card_.handle(), channel, volts); s != NO_ERROR) {
    return failure("AO_VWriteChannel", s);
  }
  hub_.publish("ao", {{"channel", channel}, {"volts", volts}, {"code", code}},
               "ao" + std::to_string(channel));
  return {{"ok", true}, {"code", code}};
}

Json Worker::writeLine(uint16_t port, uint16_t line, uint16_t state) {
  if (!d_.doCaps.has(CAP_SUPPORTED) || port >= d_.doCaps.channelCount ||
      line >= std::min<uint16_t>(d_.doCaps.sampleBits, 32) || state > 1) {
    return refusal("no such digital-output line, or a state other than 0/1");
  }
  if (StatusCode s = DO_WriteLine(card_.handle(), port, line, state); s != NO_ERROR) {
    return failure("DO_WriteLine", s);
  }
  pollIo(true);
  return {{"ok", true}};
}

Json Worker::setupCounter(uint16_t counter, uint16_t mode, uint32_t count) {
  if (StatusCode s = CTR_Setup(card_.handle(), counter, mode, count, 0); s != NO_ERROR) {
    return failure("CTR_Setup", s);
  }
  pollIo(true);
  return {{"ok", true}};
}

Json Worker::resetCounter(uint16_t counter) {
  if (StatusCode s = CTR_Reset(card_.handle(), counter, 0); s != NO_ERROR) {
    return failure("CTR_Reset", s);
  }
  pollIo(true);
  return {{"ok", true}};
}

Json Worker::switchInterrupt(int source, bool on) {
  if (d_.hasIntEvents == 0 || (source != 1 && source != 2)) {
    return refusal("the card has no such interrupt source");
  }
  const auto call = source == 1 ? DIO_INT1_EventMessage : DIO_INT2_EventMessage;
  const StatusCode s =
      call(card_.handle(), on ? 0 : -1, nullptr, 0, on ? (source == 1 ? onInt1 : onInt2) : nullptr);
  if (s != NO_ERROR) {
    return failure(source == 1 ? "DIO_INT1_EventMessage" : "DIO_INT2_EventMessage", s);
  }
  intOn_[source - 1] = on;
  intOnAt_[source - 1] = Clock::now();
  intQuietSaid_[source - 1] = false;
  intSeen_[source - 1] = notified[source - 1].load();
  hub_.publish("int-state", {{"source", source}, {"on", on}}, "int-state" + std::to_string(source));
  return {{"ok", true}};
}

// Reads every input and output port and counter; publishes when anything changed, and once a
// second anyway.
void Worker::pollIo(bool force) {
  const auto t = Clock::now();
  if (!force && t - lastIoAt_ < std::chrono::milliseconds(50)) return;
  const CardHandle h = card_.handle();
  // One port or counter: its value, or null after reporting the failure.
  auto read = [this](const char* name, auto&& call) {
    uint32_t v = 0;
    const StatusCode s = call(&v);
    if (s != NO_ERROR) reportOnce(name, s);
    return s == NO_ERROR ? Json(v) : Json(nullptr);
  };
  Json di = Json::array(), dout = Json::array(), ctr = Json::array();
  for (uint16_t p = 0; d_.diCaps.has(CAP_SUPPORTED) && p < d_.diCaps.channelCount; ++p) {
    di.push_back(read("DI_ReadPort", [&](uint32_t* v) { return DI_ReadPort(h, p, v); }));
  }
  for (uint16_t p = 0; d_.doCaps.has(CAP_SUPPORTED) && p < d_.doCaps.channelCount; ++p) {
    dout.push_back(read("DO_ReadPort", [&](uint32_t* v) { return DO_ReadPort(h, p, v); }));
  }
  const uint16_t first = firstCounter(card_);
  for (uint16_t c = 0; c < d_.counterCount; ++c) {
    const auto n = static_cast<uint16_t>(first + c);
    ctr.push_back(read("CTR_Read", [&](uint32_t* v) { return CTR_Read(h, n, v); }));
  }
  const Json io = {{"di", std::move(di)}, {"do", std::move(dout)}, {"ctr", std::move(ctr)}};
  std::string key = text(io);
  if (force || key != lastIo_ || t - lastIoAt_ > std::chrono::seconds(1)) {
    hub_.publish("io", io);
    lastIo_ = std::move(key);
  }
  lastIoAt_ = t;
}

void Worker::pollInterrupts() {
  const auto t = Clock::now();
  for (int s = 0; s < 2; ++s) {
    if (!intOn_[s]) continue;
    const uint64_t n = notified[s].load();
    if (n == intSeen_[s]) {
      // The simulated cards signal a source only where their configuration gives it a period.
      if (!intQuietSaid_[s] && t - intOnAt_[s] >= kQuiet) {
        intQuietSaid_[s] = true;
        hub_.publish(
            "int-quiet",
            {{"source", s + 1}, {"seconds", std::chrono::duration<double>(kQuiet).count()}},
            "int-quiet" + std::to_string(s + 1));
      }
      continue;
    }
    const double at = std::chrono::duration<double>(t - started_).count();
    hub_.publish("int", {{"source", s + 1}, {"count", n - intSeen_[s]}, {"total", n}, {"at", at}});
    intSeen_[s] = n;
  }
}

}  // namespace orvex::tool::panel
