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
  uint64_t max_body = kMaxAnswerBytes;
  bool head_done = false;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (e.g. after "100 Continue"): start the header list afresh.
    t->resp.headers.clear();
    return size * n;
  }
  if (line.find_first_not_of("\r\n") == std::string_view::npos) {
    t->head_done = true;
    t->resp.head_received = true;
    return size * n;
  }
  if (auto h = parse_header_line(line)) t->resp.headers.push_back(std::move(*h));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->resp.body.size() + len > t->max_body) {
    // Returning short makes the client abort the transfer.
    t->too_large = true;
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

// "32 MiB" for whole mebibytes, else the byte count.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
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
  t.max_body = req.client.max_body;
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
  // The time-out bounds the whole exchange, so a service that drips its
  // answer cannot hold the caller past it.
  const long timeout_ms = static_cast<long>(req.client.timeout.count()) * 1000;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // An answer that declares a length past the limit is refused before its body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.client.max_body));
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
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return tl::unexpected(TransportError{"answer larger than " + size_text(req.client.max_body), true, true});
    std::string msg;
    if (rc == CURLE_OPERATION_TIMEDOUT) msg = "operation timed out";
    else msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return tl::unexpected(TransportError{msg, t.head_done, false});
  }
  t.resp.status = status;
  return std::move(t.resp);
}

std::optional<HeaderPair> parse_header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  size_t b = value.find_first_not_of(" \t");
  value = b == std::string_view::npos ? std::string_view() : value.substr(b);
  return HeaderPair{lower(std::string(line.substr(0, colon))), std::string(value)};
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
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utext::utf8_lossy(r.body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utext::utf8_lossy(r.body);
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
  return utext::utf8_lossy(out);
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
        bool too_large = false;
        auto attempt = [&]() -> Result<JsonReply> {
          auto r = perform(req);
          if (!r) {
            too_large = r.error().too_large;
            if (r.error().during_body) return Err("net: read body: " + r.error().message);
            return Err("net: " + r.error().message);
          }
          std::string err;
          auto v = parse_json(decode_text(*r), &err);
          if (!v) return Err("parse response: " + err);
          return JsonReply{r->status, std::move(*v)};
        };
        auto first = attempt();
        // An answer too large once will be too large again: not worth a second download.
        if (first || first.error().rfind("net:", 0) != 0 || too_large) return first;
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
