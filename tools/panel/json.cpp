/*
 * Serialises values and builds the two unsuccessful answers, whose false "ok" is what succeeded()
 * reads.
 */
#include "panel/json.h"

#include "orvex-io-status.h"

namespace orvex::tool::panel {

std::string text(const Json& value) {
  // Invalid UTF-8 becomes the replacement character, where dump's default would throw.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Json failure(const char* call, StatusCode status) {
  return {{"ok", false},
          {"call", call},
          {"status", orvex_status_name(status)},
          {"code", status},
          {"message", orvex_status_message(status)}};
}

Json refusal(const std::string& message) {
  return {{"ok", false}, {"message", message}};
}

}  // namespace orvex::tool::panel
