#include "http/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/record.hpp"
#include "lib/utext.hpp"

namespace http {

namespace {

std::once_flag g_curl_once;
std::mutex g_crash_mu;
std::string g_crash_url;

void init_curl() { std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); }); }

void maybe_crash(const std::string& url) {
  std::lock_guard<std::mutex> g(g_crash_mu);
  if (!g_crash_url.empty() && url == g_crash_url) throw std::runtime_error("simulated crash");
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Transfer {
  Response resp;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point body_start;
  std::chrono::seconds timeout;
  bool head_done = false;
  bool timed_out = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (e.g. after "100 Continue"): start the header list afresh.
    t->resp.headers.clear();
    return size * n;
  }
  if (line.empty()) {
    t->head_done = true;
    t->resp.head_received = true;
    t->body_start = std::chrono::steady_clock::now();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    t->resp.headers.emplace_back(name, value);
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->resp.body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  auto since = t->head_done ? t->body_start : t->start;
  if (now - since > t->timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

std::string lossy_utf8(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
    bool ok = n != 99 && i + n < in.size();
    for (size_t k = 1; ok && k <= n; ++k)
      if ((static_cast<unsigned char>(in[i + k]) >> 6) != 0x2) ok = false;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in, i, n + 1);
    i += n + 1;
  }
  return out;
}

// Runs `fn` on a new thread and joins it. A thrown exception inside is the
// worker "crashing"; a thread that cannot be started is reported too.
template <class R, class F>
R on_worker(F fn, R on_crash, R on_no_thread) {
  std::optional<R> result;
  bool crashed = false;
  try {
    std::thread th([&] {
      try {
        result.emplace(fn());
      } catch (...) {
        crashed = true;
      }
    });
    th.join();
  } catch (const std::system_error&) {
    return on_no_thread;
  }
  if (crashed || !result) return on_crash;
  return std::move(*result);
}

std::optional<json> parse_json(const std::string& text, std::string* err) {
  auto r = rec::from_text<json>(text);
  if (!r) {
    if (err) *err = r.error();
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace

void set_crash_url_for_tests(const std::string& url) {
  std::lock_guard<std::mutex> g(g_crash_mu);
  g_crash_url = url;
}

Result<Client> client(std::chrono::seconds timeout, bool no_proxy) {
  init_curl();
  Client c;
  c.timeout = timeout;
  c.no_proxy = no_proxy;
  return c;
}

tl::expected<Response, TransportError> perform(const Request& req) {
  init_curl();
  maybe_crash(req.url);
  CURL* h = curl_easy_init();
  if (!h) return tl::unexpected(TransportError{"could not create an HTTP handle", false});
  Transfer t;
  t.start = std::chrono::steady_clock::now();
  t.timeout = req.client.timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* hl = nullptr;
  for (const auto& [k, v] : req.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hl = curl_slist_append(hl, line.c_str());
  }
  // Nothing of curl's own beyond what the protocol needs.
  hl = curl_slist_append(hl, "Accept:");
  if (req.body) hl = curl_slist_append(hl, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.client.timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (!req.client.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.client.ca_file.c_str());
  if (req.client.no_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& b = req.body ? *req.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, req.body->c_str());
    }
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    std::string msg;
    if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) msg = "operation timed out";
    else msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return tl::unexpected(TransportError{msg, t.head_done});
  }
  t.resp.status = status;
  return std::move(t.resp);
}

std::string decode_text(const Response& r) {
  std::string charset;
  for (const auto& [k, v] : r.headers) {
    if (k != "content-type") continue;
    std::string lv = lower(v);
    auto p = lv.find("charset=");
    if (p != std::string::npos) {
      charset = lv.substr(p + 8);
      auto end = charset.find_first_of("; ");
      if (end != std::string::npos) charset = charset.substr(0, end);
      charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
    }
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(r.body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(r.body);
  std::string out;
  std::string in = r.body;
  char* ip = in.data();
  size_t il = in.size();
  char buf[4096];
  while (il > 0) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  return lossy_utf8(out);
}

std::optional<json> get_json_inner(const std::string& url, uint64_t timeout_secs,
                                   const std::vector<HeaderPair>& headers) {
  Request req;
  req.url = url;
  req.headers = headers;
  return on_worker<std::optional<json>>(
      [req, timeout_secs]() mutable -> std::optional<json> {
        auto c = client(std::chrono::seconds(timeout_secs), false);
        if (!c) return std::nullopt;
        req.client = *c;
        auto r = perform(req);
        if (!r) return std::nullopt;
        return parse_json(decode_text(*r), nullptr);
      },
      std::nullopt, std::nullopt);
}

std::optional<json> get_json_ua(const std::string& url, const std::string& user_agent) {
  return get_json_inner(url, 6, {{"user-agent", user_agent}});
}

std::optional<json> get_json_auth(const std::string& url, const std::string& token) {
  return get_json_inner(url, 8, {{"authorization", "Bearer " + token}});
}

std::optional<std::string> get_bytes(const std::string& url, const std::string& user_agent,
                                     const std::string& referer) {
  Request req;
  req.url = url;
  req.headers = {{"user-agent", user_agent}, {"referer", referer}};
  return on_worker<std::optional<std::string>>(
      [req]() mutable -> std::optional<std::string> {
        auto c = client(std::chrono::seconds(8), false);
        if (!c) return std::nullopt;
        req.client = *c;
        auto r = perform(req);
        if (!r) return std::nullopt;
        return r->body;
      },
      std::nullopt, std::nullopt);
}

Result<json> post_json_auth(const std::string& url, const std::string& token, const json& body,
                            uint64_t timeout_secs) {
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
  req.body = jsonx::compact(body);
  return on_worker<Result<json>>(
      [req, timeout_secs]() mutable -> Result<json> {
        auto c = client(std::chrono::seconds(timeout_secs), false);
        if (!c) return Err("build http client: " + c.error());
        req.client = *c;
        auto r = perform(req);
        if (!r) {
          if (r.error().during_body) return Err("read body: " + r.error().message);
          return Err("net: " + r.error().message);
        }
        std::string err;
        auto v = parse_json(decode_text(*r), &err);
        if (!v) return Err("parse: " + err);
        return std::move(*v);
      },
      Err("http 线程崩溃"), Err("http 线程启动失败"));
}

Result<JsonReply> post_json_direct_status(const std::string& url, const std::vector<std::string>& header_lines,
                                          const json& body, uint32_t timeout_secs) {
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"content-type", "application/json"}};
  for (const auto& line : header_lines) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    req.headers.emplace_back(utext::trim(line.substr(0, colon)), utext::trim(line.substr(colon + 1)));
  }
  req.body = jsonx::compact(body);
  return on_worker<Result<JsonReply>>(
      [req, timeout_secs]() mutable -> Result<JsonReply> {
        auto c = client(std::chrono::seconds(timeout_secs), true);
        if (!c) return Err("build http client: " + c.error());
        req.client = *c;
        auto attempt = [&]() -> Result<JsonReply> {
          auto r = perform(req);
          if (!r) {
            if (r.error().during_body) return Err("net: read body: " + r.error().message);
            return Err("net: " + r.error().message);
          }
          std::string err;
          auto v = parse_json(decode_text(*r), &err);
          if (!v) return Err("parse response: " + err);
          return JsonReply{r->status, std::move(*v)};
        };
        auto first = attempt();
        if (first || first.error().rfind("net:", 0) != 0) return first;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return attempt();
      },
      Err("http 线程崩溃"), Err("http 线程启动失败"));
}

Result<json> post_json_direct(const std::string& url, const std::vector<std::string>& header_lines, const json& body,
                              uint32_t timeout_secs) {
  auto r = post_json_direct_status(url, header_lines, body, timeout_secs);
  if (!r) return Err(r.error());
  return std::move(r->body);
}

}  // namespace http
