// The server is libmicrohttpd: its event loop holds every connection without a thread of its
// own, and it bounds what a connection may send before the panel sees it (the request line and
// headers live in a fixed pool per connection; a head that does not fit is refused with 414 or
// 431) and for how long it may stay silent. Event streams are suspended between events and
// resumed by the hub, so any number of them costs no worker thread.
#include "panel/http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "panel/access.h"
#include "panel/commands.h"
#include "panel_assets.h"

namespace orvex::tool::panel {

namespace {

// Bounds of what one connection may send and hold.
constexpr size_t kHeadBytes = size_t{16} * 1024;  // request line and headers (the pool holds them)
constexpr unsigned kHeaderCount = 64;
constexpr size_t kBodyBytes = 1024;   // the page sends its parameters in the URL
constexpr unsigned kIdleSeconds = 1;  // silent connections go
constexpr unsigned kConnections = 128;
constexpr unsigned kThreads = 2;
// Event streams beyond this are refused: each holds a connection and a cursor.
constexpr unsigned kStreams = 32;
// Streams with nothing to say write a comment this often, which also finds pages that went.
constexpr auto kIdleComment = std::chrono::milliseconds(500);

const char* const kForbidden = "forbidden: open the panel by the URL that `orvex panel` printed\n";

}  // namespace

struct Stream;

struct Server::State {
  State(Worker& w, Hub& h, std::string d, std::string t)
      : worker(w), hub(h), description(std::move(d)), token(std::move(t)) {}
  Worker& worker;
  Hub& hub;
  std::string description;
  std::string token;
  std::vector<std::pair<std::string, std::string>> assets;  // content, type; by kPanelAssets
  MHD_Daemon* daemon = nullptr;
  int port = 0;

  // The streams suspended until the hub has something for them.
  std::mutex streamsLock;
  std::set<Stream*> suspended;
  std::atomic<unsigned> streams{0};
  bool closing = false;

  std::thread ticker;
  std::mutex tickLock;
  std::condition_variable tickWake;
  bool tickStop = false;

  void resumeAll() {
    std::lock_guard guard(streamsLock);
    for (Stream* s : suspended) resume(s);
    suspended.clear();
  }
  static void resume(Stream* s);
};

struct Stream {
  Stream(Server::State* st, MHD_Connection* c) : state(st), connection(c) {}
  Server::State* state;
  MHD_Connection* connection;
  uint64_t cursor = 0;
  std::string pending;
  size_t sent = 0;
  std::chrono::steady_clock::time_point wrote = std::chrono::steady_clock::now();
};

void Server::State::resume(Stream* s) {
  MHD_resume_connection(s->connection);
}

namespace {

MHD_Response* textResponse(const std::string& body, const char* type) {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return r;
}

MHD_Result send(MHD_Connection* c, unsigned status, MHD_Response* r) {
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(
      r, "Content-Security-Policy",
      "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
  const MHD_Result result = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return result;
}

MHD_Result refuse(MHD_Connection* c, unsigned status, const std::string& why) {
  MHD_Response* r = textResponse(why, "text/plain");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return send(c, status, r);
}

std::string header(MHD_Connection* c, MHD_ValueKind kind, const char* name) {
  const char* v = MHD_lookup_connection_value(c, kind, name);
  return v != nullptr ? v : "";
}

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  Server::State& st = *s->state;
  if (s->sent == s->pending.size()) {
    s->pending.clear();
    s->sent = 0;
    std::lock_guard guard(st.streamsLock);
    const bool open = st.hub.take(s->cursor, s->pending) && !st.closing;
    if (!open) return MHD_CONTENT_READER_END_OF_STREAM;
    if (s->pending.empty()) {
      if (std::chrono::steady_clock::now() - s->wrote < kIdleComment) {
        // Nothing yet: off the event loop until the hub or the ticker resumes it.
        st.suspended.insert(s);
        MHD_suspend_connection(s->connection);
        return 0;
      }
      s->pending = ": idle\n\n";
    }
  }
  const size_t n = std::min(max, s->pending.size() - s->sent);
  s->pending.copy(buf, n, s->sent);
  s->sent += n;
  s->wrote = std::chrono::steady_clock::now();
  return static_cast<ssize_t>(n);
}

void freeStream(void* cls) {
  auto* s = static_cast<Stream*>(cls);
  {
    std::lock_guard guard(s->state->streamsLock);
    s->state->suspended.erase(s);
  }
  s->state->streams.fetch_sub(1);
  delete s;
}

// Marks the requests whose head was checked (MHD's per-request pointer).
char accepted;

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char*, size_t* uploadSize, void** request) {
  auto& st = *static_cast<Server::State*>(cls);
  if (*request == nullptr) {
    // The head is complete and within the pool; everything else is checked before any work.
    if (MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr) >
        static_cast<int>(kHeaderCount)) {
      return refuse(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                    "too many header fields (at most " + std::to_string(kHeaderCount) + ")\n");
    }
    const std::string given = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Orvex-Token")
                                  ? header(c, MHD_HEADER_KIND, "X-Orvex-Token")
                                  : header(c, MHD_GET_ARGUMENT_KIND, "token");
    if (!localHost(header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST), st.port) ||
        !sameSecret(given, st.token)) {
      return refuse(c, MHD_HTTP_FORBIDDEN, kForbidden);
    }
    const std::string length = header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty() ||
        std::strtoull(length.c_str(), nullptr, 10) > kBodyBytes || length.size() > 19) {
      return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE,
                    "a request body of at most " + std::to_string(kBodyBytes) +
                        " bytes with its length (the panel takes its parameters in the URL)\n");
    }
    *request = &accepted;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;  // a short body (bounded above) that no command reads
    return MHD_YES;
  }
  const std::string path = url;
  const std::string verb = method;
  if (verb == MHD_HTTP_METHOD_GET) {
    for (size_t i = 0; i < kPanelAssetCount; ++i) {
      if (path == kPanelAssets[i].path) {
        const auto& [content, type] = st.assets[i];
        MHD_Response* r = MHD_create_response_from_buffer(
            content.size(), const_cast<char*>(content.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
        return send(c, MHD_HTTP_OK, r);
      }
    }
    if (path == "/api/card") {
      return send(c, MHD_HTTP_OK, textResponse(st.description, "application/json"));
    }
    if (path == "/api/events") {
      if (st.streams.fetch_add(1) >= kStreams) {
        st.streams.fetch_sub(1);
        return refuse(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "too many event streams: " + std::to_string(kStreams) +
                          " pages of this panel are open; close one\n");
      }
      auto* s = new Stream(&st, c);
      s->cursor = st.hub.subscribe(s->pending);
      MHD_Response* r =
          MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readStream, s, freeStream);
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
      return send(c, MHD_HTTP_OK, r);
    }
    return refuse(c, MHD_HTTP_NOT_FOUND, "no such page\n");
  }
  if (verb != MHD_HTTP_METHOD_POST) {
    return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or POST\n");
  }
  const std::optional<Json> answer = command(st.worker, path, [c](const char* name) {
    return MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
  });
  const Json json = answer ? *answer : refusal("no such command");
  return send(c,
              succeeded(json) ? MHD_HTTP_OK
              : answer        ? MHD_HTTP_BAD_REQUEST
                              : MHD_HTTP_NOT_FOUND,
              textResponse(text(json), "application/json"));
}

}  // namespace

Server::Server(Worker& worker, Hub& hub, std::string description, std::string token)
    : state_(new State(worker, hub, std::move(description), std::move(token))) {
  for (size_t i = 0; i < kPanelAssetCount; ++i) {
    const PanelAsset& a = kPanelAssets[i];
    std::string content(reinterpret_cast<const char*>(a.data), a.size);
    // The page names its own files with the token (hexadecimal, so safe in HTML).
    for (size_t at; (at = content.find("{{TOKEN}}")) != std::string::npos;) {
      content.replace(at, 9, state_->token);
    }
    state_->assets.emplace_back(std::move(content), a.type);
  }
}

Server::~Server() {
  stop();
}

int Server::start(uint16_t port) {
  State& st = *state_;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return 0;
  }
  st.port = ntohs(address.sin_port);
  st.hub.onChange([&st] { st.resumeAll(); });
  st.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, onRequest, &st, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadBytes, MHD_OPTION_CONNECTION_LIMIT, kConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
  if (st.daemon == nullptr) {
    close(fd);
    return 0;
  }
  // Resumes the streams now and then, so that quiet ones write their comment and closed pages
  // are found (a suspended connection is not watched).
  st.ticker = std::thread([&st] {
    std::unique_lock guard(st.tickLock);
    while (!st.tickWake.wait_for(guard, kIdleComment / 2, [&] { return st.tickStop; })) {
      st.resumeAll();
    }
  });
  return st.port;
}

void Server::stop() {
  State& st = *state_;
  if (st.daemon == nullptr) return;
  {
    std::lock_guard guard(st.tickLock);
    st.tickStop = true;
  }
  st.tickWake.notify_all();
  st.ticker.join();
  {
    std::lock_guard guard(st.streamsLock);
    st.closing = true;
  }
  // No connection may stay suspended when the daemon stops: resume them and let the streams
  // end until none is left suspended.
  for (int i = 0; i < 200; ++i) {
    st.resumeAll();
    {
      std::lock_guard guard(st.streamsLock);
      if (st.suspended.empty() && i > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  st.hub.onChange({});
  MHD_stop_daemon(st.daemon);
  st.daemon = nullptr;
}

}  // namespace orvex::tool::panel
