// Sequential requests to one service: the app's HTTP helpers against
// Python's http.client on one kept connection, both against the same local
// server, which counts the connections each opens. Then the same number of
// requests from several threads at once, which may open one connection per
// thread and no more. Rounds alternate between the two clients, so a busy
// moment of the machine falls on both; the medians count, and the ratio is
// the median of the rounds' own ratios.
//
//   build/bench/http-bench [--requests 200] [--rounds 9] [--threads 4] [--close]
//
// Goal: the sequential requests over one connection, at most 2x Python's
// time. Exits 1 when it is missed.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/http.hpp"
#include "lib/proc.hpp"

namespace {

// The server: a small JSON answer to every POST; the client ports it saw
// tell its connections apart.
class Service {
 public:
  explicit Service(bool close) {
    // With --close the service ends every connection after its answer.
    server_.set_keep_alive_max_count(close ? 1 : 1 << 30);
    server_.set_tcp_nodelay(true);  // an answer written in two pieces must not wait for the client's delayed ack
    server_.Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> g(mu_);
        ports_.insert(req.remote_port);
      }
      res.set_content(R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"ok"}],)"
                      R"("stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":1}})",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Service() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/messages"; }
  // Connections since the last call.
  size_t take_connections() {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = ports_.size();
    ports_.clear();
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<int> ports_;
};

const json kBody = {{"model", "claude-haiku-4-5"},
                    {"max_tokens", 16},
                    {"messages", json::array({{{"role", "user"}, {"content", "ping"}}})}};

const char* kPython = R"(
import http.client, json, sys, time
port, n, body = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
c = http.client.HTTPConnection("127.0.0.1", port)
t0 = time.perf_counter()
for _ in range(n):
    c.request("POST", "/v1/messages", body=body,
              headers={"content-type": "application/json", "x-api-key": "k", "anthropic-version": "2023-06-01"})
    json.loads(c.getresponse().read())
print(time.perf_counter() - t0)
)";

double python_run(const Service& s, int n) {
  auto r = proc::run({"python3", "-c", kPython, std::to_string(s.port()), std::to_string(n), jsonx::compact(kBody)},
                     proc::Options{});
  if (!r.ok()) {
    std::fprintf(stderr, "python3 failed: %s%s\n", r.start_error.c_str(), r.err.c_str());
    std::exit(2);
  }
  return std::atof(r.out.c_str());
}

// `n` requests spread over `threads` callers; the seconds they took.
double ours_run(const Service& s, int n, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) {
        auto r = http::post_json_direct(s.url(), {"x-api-key: k", "anthropic-version: 2023-06-01"}, kBody, 30);
        if (!r) {
          std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
          std::exit(2);
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 200, rounds = 9, threads = 4;
  bool close = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--close") {
      close = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    const int v = std::atoi(argv[i + 1]);
    if (a == "--requests") requests = v;
    else if (a == "--rounds") rounds = v;
    else if (a == "--threads") threads = v;
  }
  Service s(close);
  std::vector<double> py, ours, together, ratios;
  size_t py_conns = 0, our_conns = 0, together_conns = 0;
  for (int r = 0; r < rounds; ++r) {
    py.push_back(python_run(s, requests));
    py_conns = std::max(py_conns, s.take_connections());
    ours.push_back(ours_run(s, requests, 1));
    our_conns = std::max(our_conns, s.take_connections());
    ratios.push_back(ours.back() / py.back());
    together.push_back(ours_run(s, requests, threads));
    together_conns = std::max(together_conns, s.take_connections());
  }
  const double p = median(py), o = median(ours), t = median(together), ratio = median(ratios);
  std::printf("python http.client, one connection: %d requests in %.1f ms (%.0f us each), %zu connection(s)\n",
              requests, p * 1000, p / requests * 1e6, py_conns);
  std::printf("http::post_json_direct, sequential: %d requests in %.1f ms (%.0f us each), %zu connection(s): %.2fx\n",
              requests, o * 1000, o / requests * 1e6, our_conns, ratio);
  std::printf("http::post_json_direct, %d threads: %d requests in %.1f ms, %zu connection(s)\n", threads, requests,
              t * 1000, together_conns);
  const bool met = our_conns <= 1 && together_conns <= static_cast<size_t>(threads) && ratio <= 2;
  std::printf("goal (one connection, <= %d with %d threads, <= 2x python): %s\n", threads, threads,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
