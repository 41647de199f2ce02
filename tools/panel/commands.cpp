/*
 * Turns a request path and its text parameters into one call on the worker. command() finds the
 * path in a fixed table, and that entry parses its parameters, refuses the request by naming them
 * when one is missing or malformed, and otherwise hands Worker::call a lambda. That call waits for
 * the worker's thread to run the lambda, so capturing the parsed locals by reference holds.
 */
#include "panel/commands.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace orvex::tool::panel {

namespace {

// The whole text has to be a finite number: "2.5V" stops strtod at the V and gives none, and
// "1e999" overflows to infinity and gives none.
std::optional<double> number(const Parameter& parameter, const char* name) {
  const char* text = parameter(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint16_t> index(const Parameter& parameter, const char* name) {
  auto v = number(parameter, name);
  // The range is checked before the cast, which is undefined for a double outside uint16_t; "3.0"
  // passes, "3.5" and "65536" do not.
  if (!v || *v < 0 || *v > 65535 || *v != std::floor(*v)) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

using Command = Json (*)(Worker&, const Parameter&);

const std::map<std::string, Command> kCommands = {
    {"/api/ao",
     [](Worker& w, const Parameter& p) {
       auto channel = index(p, "channel");
       auto volts = number(p, "volts");
       if (!channel || !volts) return refusal("channel, volts");
       return w.call([&] { return w.writeAo(*channel, *volts); });
     }},
    {"/api/do",
     [](Worker& w, const Parameter& p) {
       auto port = index(p, "port");
       auto line = index(p, "line");
       auto state = index(p, "state");
       if (!port || !line || !state) return refusal("port, line, state");
       return w.call([&] { return w.writeLine(*port, *line, *state); });
     }},
    {"/api/counter/reset",
     [](Worker& w, const Parameter& p) {
       auto counter = index(p, "counter");
       if (!counter) return refusal("counter");
       return w.call([&] { return w.resetCounter(*counter); });
     }},
    {"/api/counter/setup",
     [](Worker& w, const Parameter& p) {
       auto counter = index(p, "counter");
       auto mode = index(p, "mode");
       auto count = number(p, "count");
       // count is parsed as a double, which holds every uint32_t exactly, so these checks make the
       // cast below lossless.
       if (!counter || !mode || !count || *count < 0 || *count > 4294967295.0 ||
           *count != std::floor(*count)) {
         return refusal("counter, mode, count (0..4294967295)");
       }
       return w.call(
           [&] { return w.setupCounter(*counter, *mode, static_cast<uint32_t>(*count)); });
     }},
    {"/api/interrupt",
     [](Worker& w, const Parameter& p) {
       auto source = index(p, "source");
       auto on = index(p, "on");
       if (!source || !on) return refusal("source, on");
       return w.call([&] { return w.switchInterrupt(*source, *on != 0); });
     }},
    {"/api/scope",
     [](Worker& w, const Parameter& p) {
       const char* channels = p("channels");
       auto list = parseList(channels != nullptr ? channels : "");
       auto range = index(p, "range");
       auto rate = number(p, "rate");
       // Rates above 0 but below 1 pass here, and scopeStart raises them to 1.
       if (!list || !range || !rate || *rate <= 0) return refusal("channels, range, rate");
       return w.call([&] { return w.scopeStart(*list, *range, *rate); });
     }},
};

}  // namespace

std::optional<Json> command(Worker& worker, const std::string& path, const Parameter& parameter) {
  const auto found = kCommands.find(path);
  if (found == kCommands.end()) return std::nullopt;
  return found->second(worker, parameter);
}

}  // namespace orvex::tool::panel
