// The panel's JSON: nlohmann's values, written as ASCII text (names come from driver replies, so
// never raw bytes into the page) with NaN and infinity as null.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "orvex-io.h"

namespace orvex::tool::panel {

using Json = nlohmann::json;

std::string text(const Json& value);
// {"ok":false,"call":...,"status":...,"code":...,"message":...} for a call that failed.
Json failure(const char* call, StatusCode status);
// {"ok":false,"message":...} for a request the panel itself refuses.
Json refusal(const std::string& message);
inline bool succeeded(const Json& answer) {
  return answer.is_object() && answer.value("ok", false);
}

}  // namespace orvex::tool::panel
