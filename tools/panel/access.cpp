/*
 * Creates the panel's token and checks secrets and hosts by comparison, keeping no state between
 * calls.
 */
#include "panel/access.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace orvex::tool::panel {

std::string randomToken() {
  uint8_t bytes[16];
  // A short read counts as failure too; runPanel then quits before it listens.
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
  unsigned diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    // 'a' against 'c' leaves 2 in diff, and later equal bytes cannot clear it.
    diff |= static_cast<unsigned>(given[i] ^ token[i]);
  }
  return diff == 0;
}

bool localHost(const std::string& host, int port) {
  // Port 8080 gives ":8080", so a host without its port or in capitals is refused.
  const std::string suffix = std::string(":").append(std::to_string(port));
  for (const char* name : {"127.0.0.1", "localhost"}) {
    if (host == std::string(name).append(suffix)) return true;
  }
  return false;
}

}  // namespace orvex::tool::panel
