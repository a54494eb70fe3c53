#pragma once
// A local HTTP server for client tests: listens on 127.0.0.1, records every
// request byte for byte (header order and raw body included) and answers
// from handlers or a script of canned replies. It can also misbehave on
// purpose: close the connection before answering, drop it in the middle of
// the body, wait before answering, or stream a large or slow body. Each
// connection carries one request, unless keep-alive is switched on.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

struct RawRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string raw;     // the whole request as received
  // First value of a header, matched case-insensitively; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // Names of the headers in the order sent (lower-cased).
  std::vector<std::string> header_names() const;
};

struct Reply {
  enum class Mode { Normal, CloseWithoutReply, DropMidBody, Stream };
  int status = 200;
  std::string reason;  // defaults by status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::Normal;
  int delay_ms = 0;  // wait before answering
  // Stream mode: chunks written one after another with a pause between,
  // the whole list `repeat` times over (a large answer costs the server
  // one chunk of memory), with or without a Content-Length (without, the
  // body ends when the connection closes). Streaming stops when the client
  // goes away.
  std::vector<std::string> chunks;
  int chunk_pause_ms = 0;
  size_t repeat = 1;
  bool declare_length = true;

  static Reply json(const std::string& body, int status = 200);
  static Reply text(const std::string& body, const std::string& content_type = "text/html", int status = 200);
};

// An address nothing listens on (a port bound, read and closed again).
std::string dead_url();

class FakeServer {
 public:
  using Handler = std::function<Reply(const RawRequest&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Handlers are tried in the order added: the first whose method matches
  // ("*" for any) and whose path starts with the prefix answers.
  void on(const std::string& method, const std::string& path_prefix, Handler h);
  // Canned replies, used in order before the handlers.
  void push(Reply r);

  // Normal replies leave the connection open for the client's next request.
  void set_keep_alive(bool on) { keep_alive_ = on; }
  // Connections accepted so far.
  size_t connection_count() const { return connections_; }

  int port() const { return port_; }
  std::string url() const;  // http://127.0.0.1:PORT
  std::vector<RawRequest> requests() const;
  size_t request_count() const;
  // Waits up to `ms` for at least `n` requests.
  bool wait_for_requests(size_t n, int ms = 5000) const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_alive_{false};
  std::atomic<size_t> connections_{0};
  std::thread accept_thread_;
  std::vector<std::thread> conn_threads_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RawRequest> requests_;
  std::deque<Reply> script_;
  std::vector<std::tuple<std::string, std::string, Handler>> handlers_;

  void accept_loop();
  void serve(int fd);
  // One request read from `buf` (more read from `fd` as needed) and answered;
  // false when the connection is to be closed.
  bool serve_one(int fd, std::string& buf);
  Reply answer(const RawRequest& req);
};

}  // namespace fake
