#include "panel/http.h"

#include <httplib.h>

#include <thread>

#include "panel/access.h"
#include "panel/commands.h"
#include "panel_assets.h"

namespace orvex::tool::panel {

struct Server::State {
  Worker& worker;
  Hub& hub;
  std::string description;
  std::string token;
  httplib::Server server;
  std::thread listener;
  int port = 0;
};

Server::Server(Worker& worker, Hub& hub, std::string description, std::string token)
    : state_(new State{worker, hub, std::move(description), std::move(token), {}, {}, 0}) {}

Server::~Server() {
  stop();
}

int Server::start(uint16_t port) {
  State& st = *state_;
  httplib::Server& server = st.server;
  server.set_keep_alive_timeout(1);
  server.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
    const std::string given = req.has_header("X-Orvex-Token")
                                  ? req.get_header_value("X-Orvex-Token")
                                  : req.get_param_value("token");
    if (localHost(req.get_header_value("Host"), st.port) && sameSecret(given, st.token)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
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
    for (size_t at; (at = content.find("{{TOKEN}}")) != std::string::npos;) {
      content.replace(at, 9, st.token);
    }
    server.Get(a.path, [content = std::move(content), type = a.type](const httplib::Request&,
                                                                     httplib::Response& res) {
      res.set_content(content, type);
    });
  }
  server.Get("/api/card", [&st](const httplib::Request&, httplib::Response& res) {
    res.set_content(st.description, "application/json");
  });
  server.Get("/api/events", [&st](const httplib::Request&, httplib::Response& res) {
    auto cursor = std::make_shared<uint64_t>(0);
    auto pending = std::make_shared<std::string>();
    *cursor = st.hub.subscribe(*pending);
    res.set_chunked_content_provider("text/event-stream",
                                     [&st, cursor, pending](size_t, httplib::DataSink& sink) {
                                       std::string out;
                                       out.swap(*pending);
                                       const bool open = st.hub.wait(*cursor, out);
                                       if (out.empty()) out = ": idle\n\n";
                                       if (!sink.write(out.data(), out.size())) return false;
                                       if (!open) sink.done();
                                       return true;
                                     });
  });
  server.Post(R"(/api/.*)", [&st](const httplib::Request& req, httplib::Response& res) {
    const auto answer = command(st.worker, req.path, [&req](const char* name) -> const char* {
      const auto found = req.params.find(name);
      return found != req.params.end() ? found->second.c_str() : nullptr;
    });
    const Json json = answer ? *answer : refusal("no such command");
    res.status = succeeded(json) ? 200 : answer ? 400 : 404;
    res.set_content(text(json), "application/json");
  });
  st.port = port != 0 ? (server.bind_to_port("127.0.0.1", port) ? port : 0)
                      : std::max(0, server.bind_to_any_port("127.0.0.1"));
  if (st.port == 0) return 0;
  st.listener = std::thread([&server] { server.listen_after_bind(); });
  return st.port;
}

void Server::stop() {
  if (!state_->listener.joinable()) return;
  state_->server.stop();
  state_->listener.join();
}

}  // namespace orvex::tool::panel
