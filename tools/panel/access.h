// Who may use the panel: the holder of the random token in the printed URL, on a Host of the
// panel's own address (so that no other page that happens to resolve to 127.0.0.1 can either).
#pragma once

#include <string>

namespace orvex::tool::panel {

// 32 hexadecimal digits from the system's random source; empty when it gives none.
std::string randomToken();
// Compares every byte, so the time tells nothing.
bool sameSecret(const std::string& given, const std::string& token);
// "127.0.0.1:PORT" or "localhost:PORT".
bool localHost(const std::string& host, int port);

}  // namespace orvex::tool::panel
