// The panel's HTTP server on 127.0.0.1: the page's files, the card's description, the event
// stream and the commands, each request checked for the token and the Host first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "panel/hub.h"
#include "panel/worker.h"

namespace orvex::tool::panel {

class Server {
 public:
  Server(Worker& worker, Hub& hub, std::string description, std::string token);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) and serves on threads of its own; the port,
  // or 0 when it cannot listen.
  int start(uint16_t port);
  void stop();

  struct State;  // http.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvex::tool::panel
