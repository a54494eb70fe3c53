/*
 * Runs a small HTTP/1.1 server on plain sockets, with one thread accepting and one thread per
 * connection. Each connection thread reads a request, picks a reply, records the request and only
 * then sends, so a client that has its answer will find the request recorded. One mutex guards the
 * handlers, the script, the recorded requests and the thread list. Blocking waits are cut into
 * short slices that check the stop flag, which lets the destructor join every thread without long
 * delays.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fake {

static std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string RawRequest::header(const std::string& name) const {
  const std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return v;
  return "";
}
// Tells an absent header from one sent empty, as the header lookup returns an empty string for
// both.
bool RawRequest::has_header(const std::string& name) const {
  const std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return true;
  return false;
}
std::vector<std::string> RawRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) out.push_back(lower(k));
  return out;
}

Reply Reply::json(const std::string& body, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  return r;
}
Reply Reply::text(const std::string& body, const std::string& content_type, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", content_type}};
  r.body = body;
  return r;
}

FakeServer::FakeServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below before the thread starts, so
  // the address is known once the constructor returns.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
  // Set first, so that the loops see it when the shutdown wakes them.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // Joined before the connection threads are collected, so none can be added afterwards.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Moved out under the lock but joined outside it, because a connection thread needs the same
    // mutex to finish its request.
    threads.swap(conn_threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::string dead_url() {
  FakeServer s;
  return s.url();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(const std::string& method, const std::string& path_prefix, Handler h) {
  std::lock_guard<std::mutex> g(mu_);
  handlers_.emplace_back(method, path_prefix, std::move(h));
}

void FakeServer::push(Reply r) {
  std::lock_guard<std::mutex> g(mu_);
  script_.push_back(std::move(r));
}

std::vector<RawRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}
size_t FakeServer::request_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_.size();
}
bool FakeServer::wait_for_requests(size_t n, int ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

void FakeServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Wakes at least every 100 ms to look at the stop flag.
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counts connections that never send a request as well.
    ++connections_;
    std::lock_guard<std::mutex> g(mu_);
    conn_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Appends whatever one receive yields. False means the server is stopping, the client closed or
// the socket failed; a silent client is waited for without limit.
static bool read_more(int fd, std::string& buf, const std::atomic<bool>& stop) {
  char tmp[16384];
  for (;;) {
    if (stop) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0) return false;
    if (r == 0) continue;
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
}

static bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a signal that would end the test process.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

static std::string reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void FakeServer::serve(int fd) {
  // Lives as long as the connection: bytes of the next request that arrived early stay here for
  // the next round.
  std::string buf;
  while (serve_one(fd, buf)) {
  }
}

// Every path that returns false has already closed the socket; true leaves it open for another
// request.
bool FakeServer::serve_one(int fd, std::string& buf) {
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(fd, buf, stop_)) { ::close(fd); return false; }
  RawRequest req;
  std::string head = buf.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  {
    // The target lies between the first and the last space: in "GET /a?x=1 HTTP/1.1" they are at 3
    // and 10, giving the 6 characters "/a?x=1" and the path "/a".
    size_t a = request_line.find(' ');
    size_t b = request_line.rfind(' ');
    req.method = request_line.substr(0, a);
    req.target = request_line.substr(a + 1, b - a - 1);
    req.path = req.target.substr(0, req.target.find('?'));
  }
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string v = line.substr(c + 1);
    // Only leading spaces are dropped from the value; the raw copy keeps them.
    size_t s = v.find_first_not_of(' ');
    req.headers.emplace_back(line.substr(0, c), s == std::string::npos ? "" : v.substr(s));
  }
  size_t content_length = 0;
  if (req.has_header("content-length")) content_length = std::stoul(req.header("content-length"));
  size_t body_start = head_end + 4;
  // If the client leaves early, the request is still answered and recorded with the part of the
  // body that came.
  while (buf.size() < body_start + content_length)
    if (!read_more(fd, buf, stop_)) break;
  req.body = buf.substr(body_start, content_length);
  req.raw = buf.substr(0, body_start + content_length);
  buf.erase(0, std::min(buf.size(), body_start + content_length));

  // Chosen before the request is recorded, so a handler that asks for the request count does not
  // see its own request.
  Reply reply = answer(req);
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(req);
  }
  cv_.notify_all();

  if (reply.delay_ms > 0) {
    // Sleeps in 20 ms steps so that a long delay does not hold up the destructor.
    for (int waited = 0; waited < reply.delay_ms && !stop_; waited += 20) ::usleep(20 * 1000);
  }
  if (reply.mode == Reply::Mode::CloseWithoutReply) {
    ::close(fd);
    return false;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    (reply.reason.empty() ? reason_for(reply.status) : reply.reason) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  if (reply.mode == Reply::Mode::Stream) {
    size_t total = 0;
    for (const auto& c : reply.chunks) total += c.size();
    // Covers all rounds: chunks of 3 and 5 bytes repeated 4 times declare 32.
    if (reply.declare_length) out += "Content-Length: " + std::to_string(total * reply.repeat) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool open = send_all(fd, out);
    for (size_t r = 0; open && r < reply.repeat; ++r) {
      for (const auto& c : reply.chunks) {
        if (!(open = send_all(fd, c))) break;
        for (int waited = 0, step; waited < reply.chunk_pause_ms && !stop_; waited += step) {
          // The last step is shortened to fit: a pause of 50 ms sleeps 20, 20 and 10.
          step = std::min(20, reply.chunk_pause_ms - waited);
          ::usleep(static_cast<useconds_t>(step) * 1000);
        }
        // A client that gave up makes the next send fail; waiting for that
        // could take one more pause, so a closed socket is noticed at once.
        pollfd p{fd, POLLIN, 0};
        char probe;
        // Peeking leaves any data in place; a result of 0 means the client closed, while waiting
        // bytes do not end the stream.
        if (stop_ || (::poll(&p, 1, 0) > 0 && ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0)) open = false;
        if (!open) break;
      }
    }
    ::close(fd);
    return false;
  }
  const bool again = keep_alive_ && reply.mode == Reply::Mode::Normal;
  out += "Content-Length: " + std::to_string(reply.body.size()) + (again ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  if (reply.mode == Reply::Mode::DropMidBody) {
    // The header has promised the full length: for a body of 9 bytes the client is told 9 and gets
    // 4.
    out += reply.body.substr(0, reply.body.size() / 2);
    send_all(fd, out);
    ::usleep(50 * 1000);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return false;
  }
  out += reply.body;
  if (!send_all(fd, out)) {
    ::close(fd);
    return false;
  }
  if (again) return true;
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  std::string rest;
  // Reads and discards until the client closes, for at most 20 receives; closing with unread input
  // could reset the connection and lose the reply.
  for (int i = 0; i < 20 && read_more(fd, rest, stop_);) ++i;
  ::close(fd);
  return false;
}

Reply FakeServer::answer(const RawRequest& req) {
  Handler h;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!script_.empty()) {
      // A scripted reply is used once, for whatever request comes next, without looking at its
      // method or path.
      Reply r = std::move(script_.front());
      script_.pop_front();
      return r;
    }
    for (const auto& [m, prefix, handler] : handlers_) {
      // A plain prefix test: "/api" also matches "/apix", so a more specific prefix must be added
      // first.
      if ((m == "*" || m == req.method) && req.path.rfind(prefix, 0) == 0) {
        h = handler;
        break;
      }
    }
  }
  // Called on a copy after the lock is released, so a handler may use the server's own methods and
  // slow ones do not block other connections.
  if (h) return h(req);
  return Reply::json("{\"error\":\"no handler\"}", 404);
}

}  // namespace fake
