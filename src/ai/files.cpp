// Analog input into text files: the memory starts' sequence with a file in place of the
// caller's buffer. The file opens after the list and range checks, before the sample rate is
// checked; a start that fails after opening it closes it again.
#include "ai/ai.h"

using namespace orvex;

StatusCode ORVEX_CALL AI_ContReadChannelToFile(CardHandle card, uint16_t channel, uint16_t range,
                                               const char* fileName, uint8_t append, uint32_t count,
                                               double sampleRate, uint16_t syncMode) {
  ai::StartPlan plan;
  if (StatusCode rc = ai::planSingle(card, channel, range, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {nullptr, fileName, append, true});
}

StatusCode ORVEX_CALL AI_ContReadMultiChannelsToFile(CardHandle card, uint16_t entries,
                                                     const uint16_t* channels,
                                                     const uint16_t* ranges, const char* fileName,
                                                     uint8_t append, uint32_t count,
                                                     double sampleRate, uint16_t syncMode) {
  ai::StartPlan plan;
  if (StatusCode rc = ai::planList(card, entries, channels, ranges, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {nullptr, fileName, append, true});
}

StatusCode ORVEX_CALL AI_ContScanChannelsToFile(CardHandle card, uint16_t lastChannel,
                                                uint16_t range, const char* fileName,
                                                uint8_t append, uint32_t count, double sampleRate,
                                                uint16_t syncMode) {
  bool asList = false;
  if (StatusCode rc = ai::checkListScan(card, lastChannel, asList)) return rc;
  if (asList) {
    const ai::ScanList list(lastChannel, range);
    return AI_ContReadMultiChannelsToFile(card, list.entries(), list.channels(), list.ranges(),
                                          fileName, append, count, sampleRate, syncMode);
  }
  ai::StartPlan plan;
  if (StatusCode rc = ai::planScan(card, lastChannel, range, count, plan)) return rc;
  return ai::runStart(card, plan, count, sampleRate, syncMode, {nullptr, fileName, append, true});
}
