/*
 * Gathers what the driver reported about a card into one JSON object for the page. outputSpans()
 * works out the volts of each analog output first, and describe() takes that result as its
 * argument, so the length of the span list decides how many outputs are listed. A function the
 * card does not support ends up with zero channels or an empty list.
 */
#include "panel/describe.h"

#include <algorithm>
#include <cmath>

#include "orvex-io-catalog.h"

namespace orvex::tool::panel {

std::vector<Span> outputSpans(const Card& card) {
  const CardInfo& d = card.info();
  std::vector<Span> spans;
  const uint16_t bits = d.aoCaps.sampleBits;
  for (uint16_t c = 0; d.aoCaps.has(CAP_SUPPORTED) && c < d.aoCaps.channelCount; ++c) {
    // From the output's scale at two points.
    Span span;
    int16_t zero = 0, five = 0;
    // When a condition here fails, the Span keeps its default of -10 to 10 V; with 16 bits the top
    // code would not fit the int16_t results.
    if (bits > 0 && bits < 16 && AO_VScale(card.handle(), c, 0.0, &zero) == NO_ERROR &&
        AO_VScale(card.handle(), c, 5.0, &five) == NO_ERROR && five != zero) {
      const double perVolt = (five - zero) / 5.0;
      const double top = static_cast<double>((1u << bits) - 1);
      // Solves code = zero + perVolt * volts for codes 0 and top: with 12 bits, zero 2048 and five
      // 3072, perVolt is 204.8 and the span -10 to about 9.995 V. min and max keep low below high
      // on a falling scale.
      span.low = std::min(-zero / perVolt, (top - zero) / perVolt);
      span.high = std::max(-zero / perVolt, (top - zero) / perVolt);
    }
    spans.push_back(span);
  }
  return spans;
}

uint16_t firstCounter(const Card& card) {
  return orvex_card_first_counter(card.type());
}

namespace {

Json ports(const FunctionCaps& caps) {
  Json out = Json::array();
  for (uint16_t p = 0; caps.has(CAP_SUPPORTED) && p < caps.channelCount; ++p) {
    out.push_back({{"port", p}, {"bits", std::min<uint16_t>(caps.sampleBits, 32)}});
  }
  return out;
}

}  // namespace

Json describe(const Card& card, const std::vector<Span>& outputs) {
  const CardInfo& d = card.info();
  Json ranges = Json::array();
  for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
    const uint16_t code = d.rangeTable[i].code;
    const RangeInfo* r = rangeInfo(code);
    // A code without a RangeInfo gets NaN bounds, which reach the page as null.
    ranges.push_back({{"code", code},
                      {"name", describeRange(code)},
                      {"low", r ? r->low : NAN},
                      {"high", r ? r->high : NAN}});
  }
  Json ao = Json::array();
  for (size_t c = 0; c < outputs.size(); ++c) {
    ao.push_back({{"channel", c}, {"low", outputs[c].low}, {"high", outputs[c].high}});
  }
  const bool ai = d.aiCaps.has(CAP_SUPPORTED);
  return {{"card", cardTypeName(card.type())},
          {"board", card.board()},
          {"ai",
           {{"channels", ai ? d.aiCaps.channelCount : 0},
            {"bits", d.aiCaps.sampleBits},
            {"continuous", ai && d.aiCaps.has(CAP_CONTINUOUS)},
            {"ranges", ranges}}},
          {"ao", ao},
          {"di", ports(d.diCaps)},
          {"do", ports(d.doCaps)},
          {"counters", {{"count", d.counterCount}, {"first", firstCounter(card)}}},
          {"interrupts", d.hasIntEvents != 0 ? Json{1, 2} : Json::array()}};
}

}  // namespace orvex::tool::panel
