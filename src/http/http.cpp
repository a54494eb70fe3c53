#include "http/http.hpp"

#include <gio/gio.h>
#include <iconv.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/record.hpp"
#include "lib/utext.hpp"

namespace http {

namespace {

std::mutex g_crash_mu;
std::string g_crash_url;

void maybe_crash(const std::string& url) {
  std::lock_guard<std::mutex> g(g_crash_mu);
  if (!g_crash_url.empty() && url == g_crash_url) throw std::runtime_error("simulated crash");
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErr = std::unique_ptr<GError, ErrorFree>;

std::string env_first(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return {};
}

std::string with_scheme(std::string proxy) {
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// The proxies the environment names, read the way command-line HTTP tools
// read them (only the lower-case http_proxy, which a CGI environment cannot
// set). No resolver at all when none is named: the desktop's own resolver
// modules would be loaded for nothing.
GProxyResolver* env_proxy_resolver() {
  const std::string http = env_first({"http_proxy"});
  const std::string https = env_first({"https_proxy", "HTTPS_PROXY"});
  const std::string all = env_first({"all_proxy", "ALL_PROXY"});
  const std::string none = env_first({"no_proxy", "NO_PROXY"});
  if ((http.empty() && https.empty() && all.empty()) || utext::trim(none) == "*") return nullptr;
  // "example.com" in no_proxy spares its subdomains too.
  std::vector<std::string> ignore;
  size_t from = 0;
  while (from <= none.size()) {
    size_t comma = none.find(',', from);
    if (comma == std::string::npos) comma = none.size();
    std::string host = utext::trim(none.substr(from, comma - from));
    from = comma + 1;
    if (host.empty()) continue;
    if (host[0] == '.') host.erase(0, 1);
    ignore.push_back(host);
    if (host.find_first_not_of("0123456789.:/[]") != std::string::npos) ignore.push_back("*." + host);
  }
  std::vector<const char*> ignore_c;
  for (const auto& h : ignore) ignore_c.push_back(h.c_str());
  ignore_c.push_back(nullptr);
  const std::string fallback = all.empty() ? std::string() : with_scheme(all);
  GProxyResolver* r = g_simple_proxy_resolver_new(fallback.empty() ? nullptr : fallback.c_str(),
                                                  const_cast<gchar**>(ignore_c.data()));
  if (!http.empty()) g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "http", with_scheme(http).c_str());
  if (!https.empty())
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "https", with_scheme(https).c_str());
  return r;
}

// Cancels an exchange when its time is up, so the time-out bounds the whole
// exchange: a service that drips its answer cannot hold the caller past it.
class Deadline {
 public:
  Deadline(GCancellable* c, std::chrono::seconds after) : cancellable_(c) {
    const auto at = std::chrono::steady_clock::now() + after;
    watch_ = std::thread([this, at] {
      std::unique_lock<std::mutex> l(mu_);
      if (!cv_.wait_until(l, at, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watch_.join();
  }
  bool expired() {
    std::lock_guard<std::mutex> g(mu_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watch_;
};

// A failure in the words users of HTTP tools know, which callers look for:
// nothing reached the service when the host did not resolve or the
// connection was refused.
std::string failure_text(const GError* e, GUri* uri) {
  const char* host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  if (port < 0) port = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
  if (e->domain == G_RESOLVER_ERROR) return std::string("Could not resolve host: ") + host;
  if (e->domain == G_IO_ERROR &&
      (e->code == G_IO_ERROR_CONNECTION_REFUSED || e->code == G_IO_ERROR_HOST_UNREACHABLE ||
       e->code == G_IO_ERROR_NETWORK_UNREACHABLE)) {
    return std::string("Failed to connect to ") + host + " port " + std::to_string(port) + ": " + e->message;
  }
  return e->message;
}

void collect_header(const char* name, const char* value, gpointer user) {
  static_cast<std::vector<HeaderPair>*>(user)->emplace_back(lower(name), value);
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
  Client c;
  c.timeout = timeout;
  c.no_proxy = no_proxy;
  return c;
}

tl::expected<Response, TransportError> perform(const Request& req) {
  maybe_crash(req.url);
  auto fail = [](std::string msg, bool during_body = false) {
    return tl::unexpected(TransportError{std::move(msg), during_body, false});
  };
  GError* raw = nullptr;
  GUri* uri_raw = g_uri_parse(req.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw);
  GErr parse_err(raw);
  if (!uri_raw) return fail("URL using bad/illegal format: " + req.url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(uri_raw, g_uri_unref);
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0)
    return fail(std::string("Protocol \"") + scheme + "\" not supported");
  if (!g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return fail("No host part in the URL: " + req.url);
  for (const auto& [k, v] : req.headers) {
    // A line break would end the header and start another the caller never wrote.
    if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return fail("header \"" + utext::utf8_lossy(k.substr(0, k.find_first_of("\r\n"))) + "\" holds a line break");
  }

  // A context of the exchange's own, so no main loop of the caller's runs here.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  struct PopContext {
    GMainContext* c;
    ~PopContext() {
      g_main_context_pop_thread_default(c);
      g_main_context_unref(c);
    }
  } pop{ctx};

  GRef<SoupMessage> msg(soup_message_new_from_uri(req.method.c_str(), uri.get()));
  if (!msg) return fail("could not create an HTTP request");
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  // The body first: setting it drops any content type, which the caller's headers then give.
  if (req.body || req.method == "POST") {
    // Not copied: the request outlives the message (an image's text can be megabytes).
    static const std::string kNoBody;
    const std::string& b = req.body ? *req.body : kNoBody;
    GBytes* bytes = g_bytes_new_static(b.data(), b.size());
    soup_message_set_request_body_from_bytes(msg.get(), nullptr, bytes);
    g_bytes_unref(bytes);
  }
  SoupMessageHeaders* out = soup_message_get_request_headers(msg.get());
  for (const auto& [k, v] : req.headers) soup_message_headers_append(out, k.c_str(), v.c_str());

  GRef<GProxyResolver> proxy(req.client.no_proxy ? nullptr : env_proxy_resolver());
  GRef<SoupSession> session(soup_session_new_with_options("proxy-resolver", proxy.get(), nullptr));
  // The caller reads 401 answers itself; nothing asks for credentials here.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
  if (!req.client.ca_file.empty()) {
    GTlsDatabase* db = g_tls_file_database_new(req.client.ca_file.c_str(), &raw);
    GErr db_err(raw);
    if (!db) return fail("could not read the CA file " + req.client.ca_file + ": " + db_err->message);
    soup_session_set_tls_database(session.get(), db);
    g_object_unref(db);
  }

  GRef<GCancellable> cancel(g_cancellable_new());
  std::optional<Deadline> deadline;
  try {
    deadline.emplace(cancel.get(), req.client.timeout);
  } catch (const std::system_error&) {
    return fail("could not start the exchange's time-out watch");
  }

  Response resp;
  GRef<GInputStream> in(soup_session_send(session.get(), msg.get(), cancel.get(), &raw));
  if (!in) {
    GErr e(raw);
    if (deadline->expired()) return fail("operation timed out");
    return fail(e ? failure_text(e.get(), uri.get()) : std::string("the exchange failed"));
  }
  resp.status = static_cast<long>(soup_message_get_status(msg.get()));
  resp.head_received = true;
  SoupMessageHeaders* head = soup_message_get_response_headers(msg.get());
  soup_message_headers_foreach(head, collect_header, &resp.headers);
  const uint64_t max = req.client.max_body;
  auto too_large = [&] {
    g_cancellable_cancel(cancel.get());
    return tl::unexpected(TransportError{"answer larger than " + size_text(max), true, true});
  };
  // An answer that declares a length past the limit is refused before its body is read.
  const bool declared = soup_message_headers_get_encoding(head) == SOUP_ENCODING_CONTENT_LENGTH;
  const auto declared_length = static_cast<uint64_t>(soup_message_headers_get_content_length(head));
  const char* coding = soup_message_headers_get_one(head, "Content-Encoding");
  const bool coded = coding && g_ascii_strcasecmp(coding, "identity") != 0;
  if (declared && declared_length > max) return too_large();
  std::string buf(64 * 1024, '\0');
  for (;;) {
    gssize n = g_input_stream_read(in.get(), buf.data(), buf.size(), cancel.get(), &raw);
    if (n < 0) {
      GErr e(raw);
      if (deadline->expired()) return fail("operation timed out", true);
      return fail(e ? e->message : std::string("the answer could not be read"), true);
    }
    if (n == 0) {
      // A connection closed before the declared length is a cut answer, not a short one.
      // (A coded answer's length counts coded bytes; its decoder reports a cut itself.)
      if (declared && !coded && resp.body.size() < declared_length)
        return fail("transfer closed with " + std::to_string(declared_length - resp.body.size()) +
                        " bytes remaining to read",
                    true);
      break;
    }
    if (resp.body.size() + static_cast<uint64_t>(n) > max) return too_large();
    resp.body.append(buf.data(), static_cast<size_t>(n));
  }
  g_input_stream_close(in.get(), nullptr, nullptr);
  return resp;
}

namespace {
constexpr auto kUrlFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
std::string text_of(const char* s) { return s ? s : ""; }
}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  GUri* u = g_uri_parse(url.c_str(), kUrlFlags, nullptr);
  if (!u) return std::nullopt;
  UrlParts p;
  p.scheme = text_of(g_uri_get_scheme(u));
  p.userinfo = text_of(g_uri_get_userinfo(u));
  p.host = text_of(g_uri_get_host(u));
  p.port = g_uri_get_port(u);
  p.path = text_of(g_uri_get_path(u));
  if (g_uri_get_query(u)) p.query = g_uri_get_query(u);
  if (g_uri_get_fragment(u)) p.fragment = g_uri_get_fragment(u);
  g_uri_unref(u);
  return p;
}

std::string join_url(const UrlParts& p) {
  char* s = g_uri_join(kUrlFlags, p.scheme.c_str(), p.userinfo.empty() ? nullptr : p.userinfo.c_str(),
                       p.host.c_str(), p.port, p.path.c_str(), p.query ? p.query->c_str() : nullptr,
                       p.fragment ? p.fragment->c_str() : nullptr);
  std::string out = text_of(s);
  g_free(s);
  return out;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& ref) {
  char* s = g_uri_resolve_relative(base.c_str(), ref.c_str(), kUrlFlags, nullptr);
  if (!s) return std::nullopt;
  std::string out = s;
  g_free(s);
  return out;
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
