#include "http/http.hpp"

#include <gio/gio.h>
#include <iconv.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/record.hpp"
#include "lib/utext.hpp"

namespace http {

namespace {

using fault::Kind;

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
// set).
struct ProxyEnv {
  std::string http = env_first({"http_proxy"});
  std::string https = env_first({"https_proxy", "HTTPS_PROXY"});
  std::string all = env_first({"all_proxy", "ALL_PROXY"});
  std::string none = env_first({"no_proxy", "NO_PROXY"});
  bool any() const { return !(http.empty() && https.empty() && all.empty()) && utext::trim(none) != "*"; }
};

// No resolver at all when no proxy is named: the desktop's own resolver
// modules would be loaded for nothing.
GProxyResolver* proxy_resolver(const ProxyEnv& env) {
  if (!env.any()) return nullptr;
  // "example.com" in no_proxy spares its subdomains too.
  std::vector<std::string> ignore;
  const std::string& none = env.none;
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
  const std::string fallback = env.all.empty() ? std::string() : with_scheme(env.all);
  GProxyResolver* r = g_simple_proxy_resolver_new(fallback.empty() ? nullptr : fallback.c_str(),
                                                  const_cast<gchar**>(ignore_c.data()));
  if (!env.http.empty())
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "http", with_scheme(env.http).c_str());
  if (!env.https.empty())
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "https", with_scheme(env.https).c_str());
  return r;
}

// One session per proxy setting and trust, kept for the life of the
// process, so its connections serve every later call. Sessions send from
// any thread; each is configured before it is shared and never changed
// after.
struct Session {
  SoupSession* soup = nullptr;
  GProxyResolver* proxies = nullptr;  // null: none
};

// Enough connections that the most concurrent calls to one service (a
// classification run's workers, research beside it) never wait for one.
constexpr int kMaxConnsPerHost = 32;
constexpr int kMaxConns = 128;

fault::Result<Session> session_for(const Client& c) {
  const ProxyEnv env;
  const bool proxied = !c.no_proxy && env.any();
  const std::string key = (proxied ? env.http + '\n' + env.https + '\n' + env.all + '\n' + env.none : "") + '\n' +
                          (proxied ? "proxied" : "direct") + '\n' + c.ca_file;
  static std::mutex mu;
  static auto* sessions = new std::map<std::string, Session>();  // never destroyed: detached threads may still send
  std::lock_guard<std::mutex> g(mu);
  if (auto it = sessions->find(key); it != sessions->end()) return it->second;
  GProxyResolver* proxies = proxied ? proxy_resolver(env) : nullptr;
  // Time is bounded per exchange (see Deadlines), not per read; idle
  // connections close after the library's own idle time.
  SoupSession* soup = soup_session_new_with_options("proxy-resolver", proxies, "timeout", 0u, "max-conns", kMaxConns,
                                                    "max-conns-per-host", kMaxConnsPerHost, nullptr);
  // The caller reads 401 answers itself; nothing asks for credentials here.
  soup_session_remove_feature_by_type(soup, SOUP_TYPE_AUTH_MANAGER);
  if (!c.ca_file.empty()) {
    GError* raw = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(c.ca_file.c_str(), &raw);
    GErr err(raw);
    if (!db) {
      g_object_unref(soup);
      if (proxies) g_object_unref(proxies);
      return fault::Fail(Kind::Other, "could not read the CA file " + c.ca_file + ": " + err->message);
    }
    soup_session_set_tls_database(soup, db);
    g_object_unref(db);
  }
  return sessions->emplace(key, Session{soup, proxies}).first->second;
}

// The time-outs of all exchanges, watched by one thread: when an
// exchange's time is up its cancellable is cancelled, so the time-out
// bounds the whole exchange (a service that drips its answer cannot hold
// the caller past it).
class Deadlines {
 public:
  struct Entry {
    GCancellable* cancellable;
    bool expired = false;
    std::multimap<std::chrono::steady_clock::time_point, Entry*>::iterator at;
  };

  static Deadlines& get() {
    static auto* d = new Deadlines();  // never destroyed: its thread runs until the process ends
    return *d;
  }

  // Throws std::system_error when the watching thread cannot be started.
  void add(Entry& e, std::chrono::steady_clock::time_point when) {
    std::lock_guard<std::mutex> g(mu_);
    if (!started_) {
      std::thread([this] { watch(); }).detach();
      started_ = true;
    }
    e.at = due_.emplace(when, &e);
    if (e.at == due_.begin()) cv_.notify_one();
  }

  // Answers whether the time ran out.
  bool remove(Entry& e) {
    std::lock_guard<std::mutex> g(mu_);
    if (!e.expired) due_.erase(e.at);
    return e.expired;
  }

  bool expired(const Entry& e) {
    std::lock_guard<std::mutex> g(mu_);
    return e.expired;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, Entry*> due_;
  bool started_ = false;

  void watch() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = due_.begin();
      // A copy: the entry may go while this thread waits.
      const auto when = first->first;
      if (std::chrono::steady_clock::now() < when) {
        cv_.wait_until(l, when);
        continue;
      }
      Entry* e = first->second;
      due_.erase(first);
      e->expired = true;
      // Cancelled outside the lock: the exchange may be removing itself.
      GCancellable* c = G_CANCELLABLE(g_object_ref(e->cancellable));
      l.unlock();
      g_cancellable_cancel(c);
      g_object_unref(c);
      l.lock();
    }
  }
};

class Deadline {
 public:
  Deadline(GCancellable* c, std::chrono::seconds after) : entry_{c} {
    Deadlines::get().add(entry_, std::chrono::steady_clock::now() + after);
  }
  ~Deadline() { Deadlines::get().remove(entry_); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool expired() { return Deadlines::get().expired(entry_); }

 private:
  Deadlines::Entry entry_;
};

std::string port_of(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port < 0) port = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
  return std::to_string(port);
}

// The proxy that carries requests to `uri`, when there is one.
std::unique_ptr<GUri, decltype(&g_uri_unref)> proxy_of(const Session& s, GUri* uri) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> none(nullptr, g_uri_unref);
  if (!s.proxies) return none;
  char* text = g_uri_to_string(uri);
  gchar** found = g_proxy_resolver_lookup(s.proxies, text, nullptr, nullptr);
  g_free(text);
  GUri* proxy = found && found[0] && g_strcmp0(found[0], "direct://") != 0
                    ? g_uri_parse(found[0], G_URI_FLAGS_NONE, nullptr)
                    : nullptr;
  g_strfreev(found);
  return {proxy, g_uri_unref};
}

// A proxy as it is named in errors: its address without any credentials.
std::string proxy_name(GUri* proxy) {
  return std::string(g_uri_get_host(proxy) ? g_uri_get_host(proxy) : "") + ":" + port_of(proxy);
}

Kind kind_of(const GError* e) {
  if (e->domain == G_RESOLVER_ERROR) return Kind::Resolve;
  if (e->domain == G_TLS_ERROR) return Kind::Tls;
  if (e->domain != G_IO_ERROR) return Kind::Other;
  switch (e->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return Kind::Connect;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return Kind::Proxy;
    case G_IO_ERROR_TIMED_OUT:
      return Kind::TimedOut;
    case G_IO_ERROR_BROKEN_PIPE:  // also CONNECTION_CLOSED
    case G_IO_ERROR_PARTIAL_INPUT:
      return Kind::CutShort;
    default:
      return Kind::Other;
  }
}

// Why a certificate was refused, from the checks it failed.
std::string certificate_problems(GTlsCertificateFlags flags, GTlsCertificate* cert, const char* host) {
  std::vector<std::string> why;
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) why.emplace_back("it is self-signed or from an unknown authority");
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) why.push_back(std::string("it is not for the host name ") + host);
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) why.emplace_back("it is not valid yet");
  if (flags & G_TLS_CERTIFICATE_EXPIRED) {
    std::string expired = "it has expired";
    GDateTime* until = nullptr;
    if (cert) g_object_get(cert, "not-valid-after", &until, nullptr);
    if (until) {
      gchar* day = g_date_time_format(until, "%F");
      expired += std::string(" (on ") + day + ")";
      g_free(day);
      g_date_time_unref(until);
    }
    why.push_back(expired);
  }
  if (flags & G_TLS_CERTIFICATE_REVOKED) why.emplace_back("it has been revoked");
  if (flags & G_TLS_CERTIFICATE_INSECURE) why.emplace_back("its algorithm is not considered secure");
  if (why.empty()) why.emplace_back("it could not be verified");
  std::string out;
  for (const auto& w : why) out += (out.empty() ? "" : "; ") + w;
  return out;
}

// What one exchange learnt of the peer's certificate when it was refused.
struct CertCheck {
  GTlsCertificateFlags errors = GTlsCertificateFlags(0);
  GTlsCertificate* cert = nullptr;
  ~CertCheck() {
    if (cert) g_object_unref(cert);
  }
};

gboolean refuse_certificate(SoupMessage*, GTlsCertificate* cert, GTlsCertificateFlags errors, gpointer user) {
  auto* check = static_cast<CertCheck*>(user);
  check->errors = errors;
  if (!check->cert && cert) check->cert = G_TLS_CERTIFICATE(g_object_ref(cert));
  return FALSE;
}

// A failure in the words users of HTTP tools know, naming the proxy where
// it was the proxy that could not be reached.
TransportError failure(const GError* e, GUri* uri, const Session& s, const CertCheck& cert) {
  const char* host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const Kind kind = kind_of(e);
  std::string text = e->message;
  if (kind == Kind::Resolve || kind == Kind::Connect) {
    // Through a proxy only the proxy is dialled: the failure is its.
    if (auto proxy = proxy_of(s, uri)) {
      const char* proxy_host = g_uri_get_host(proxy.get()) ? g_uri_get_host(proxy.get()) : "";
      text = kind == Kind::Resolve ? std::string("Could not resolve proxy: ") + proxy_host
                                   : "Failed to connect to proxy " + proxy_name(proxy.get()) + ": " + e->message;
    } else {
      text = kind == Kind::Resolve ? std::string("Could not resolve host: ") + host
                                   : std::string("Failed to connect to ") + host + " port " + port_of(uri) + ": " + e->message;
    }
  } else if (kind == Kind::Tls && cert.errors) {
    text = std::string("Unacceptable TLS certificate of ") + host + ": " + certificate_problems(cert.errors, cert.cert, host);
  }
  return TransportError{std::move(text), false, kind};
}

void collect_header(const char* name, const char* value, gpointer user) {
  static_cast<std::vector<HeaderPair>*>(user)->emplace_back(lower(name), value);
}

// "32 MiB" for whole mebibytes, else the byte count.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The threads the helpers run their exchanges on. A call hands its
// exchange to the worker that went idle last (its thread is warm) or starts
// a new one, and waits until it is done; a worker idle for a minute ends.
// So no call pays for a thread of its own, and concurrent calls never wait
// for each other.
class Workers {
 public:
  static Workers& get() {
    static auto* w = new Workers();  // never destroyed: idle workers wait on it until the process ends
    return *w;
  }

  // Runs `job` (which must not throw) and waits for it; false when no
  // thread could be started for it.
  bool run(const std::function<void()>& job) {
    Call call{&job};
    std::unique_lock<std::mutex> l(mu_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->call = &call;
      w->wake.notify_one();
    } else {
      try {
        std::thread([this, first = &call] { serve(first); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
    }
    call.finished.wait(l, [&] { return call.done; });
    return true;
  }

 private:
  struct Call {
    const std::function<void()>* job;
    bool done = false;
    std::condition_variable finished;
  };
  struct Worker {
    Call* call = nullptr;
    std::condition_variable wake;
  };
  std::mutex mu_;
  std::vector<Worker*> idle_;  // the last to go idle at the back

  void serve(Call* call) {
    Worker self;
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      l.unlock();
      (*call->job)();
      l.lock();
      call->done = true;
      call->finished.notify_one();
      self.call = nullptr;
      idle_.push_back(&self);
      if (!self.wake.wait_for(l, std::chrono::minutes(1), [&] { return self.call != nullptr; })) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        return;
      }
      call = self.call;
    }
  }
};

// Runs `fn` on a worker and waits for it. A thrown exception inside is the
// worker "crashing"; a worker that cannot be started is reported too.
template <class R, class F>
R on_worker(F fn, R on_crash, R on_no_thread) {
  std::optional<R> result;
  bool crashed = false;
  const std::function<void()> job = [&] {
    try {
      result.emplace(fn());
    } catch (...) {
      crashed = true;
    }
  };
  if (!Workers::get().run(job)) return on_no_thread;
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

Client client(std::chrono::seconds timeout, bool no_proxy) {
  Client c;
  c.timeout = timeout;
  c.no_proxy = no_proxy;
  return c;
}

tl::expected<Response, TransportError> perform(const Request& req) {
  maybe_crash(req.url);
  auto fail = [](std::string msg, Kind kind = Kind::Other, bool during_body = false) {
    return tl::unexpected(TransportError{std::move(msg), during_body, kind});
  };
  GError* raw = nullptr;
  GUri* uri_raw = g_uri_parse(req.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw);
  GErr parse_err(raw);
  if (!uri_raw) return fail("URL using bad/illegal format: " + req.url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(uri_raw, g_uri_unref);
  const char* scheme = g_uri_get_scheme(uri.get());
  const bool https = g_ascii_strcasecmp(scheme, "https") == 0;
  if (g_ascii_strcasecmp(scheme, "http") != 0 && !https)
    return fail(std::string("Protocol \"") + scheme + "\" not supported");
  if (!g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return fail("No host part in the URL: " + req.url);
  for (const auto& [k, v] : req.headers) {
    // A line break would end the header and start another the caller never wrote.
    if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return fail("header \"" + utext::utf8_lossy(k.substr(0, k.find_first_of("\r\n"))) + "\" holds a line break");
  }
  // Before this exchange's own context is pushed: a session outlives it.
  auto session = session_for(req.client);
  if (!session) return fail(session.error(), session.error().kind);

  // A context of the thread's own for the exchange, so no main loop of the caller's runs here.
  struct ThreadContext {
    GMainContext* c = g_main_context_new();
    ~ThreadContext() { g_main_context_unref(c); }
  };
  thread_local ThreadContext own;
  g_main_context_push_thread_default(own.c);
  struct PopContext {
    GMainContext* c;
    ~PopContext() { g_main_context_pop_thread_default(c); }
  } pop{own.c};

  GRef<SoupMessage> msg(soup_message_new_from_uri(req.method.c_str(), uri.get()));
  if (!msg) return fail("could not create an HTTP request");
  // The library gives a POST a new connection unless told it may take a
  // kept one; it resends nothing but idempotent methods on its own.
  soup_message_add_flags(msg.get(), static_cast<SoupMessageFlags>(
                                        SOUP_MESSAGE_NO_REDIRECT |
                                        (req.new_connection ? SOUP_MESSAGE_NEW_CONNECTION : SOUP_MESSAGE_IDEMPOTENT)));
  CertCheck cert;
  g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(refuse_certificate), &cert);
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

  GRef<GCancellable> cancel(g_cancellable_new());
  std::optional<Deadline> deadline;
  try {
    deadline.emplace(cancel.get(), req.client.timeout);
  } catch (const std::system_error&) {
    return fail("could not start the exchange's time-out watch");
  }

  Response resp;
  GRef<GInputStream> in(soup_session_send(session->soup, msg.get(), cancel.get(), &raw));
  if (!in) {
    GErr e(raw);
    if (deadline->expired()) return fail("operation timed out", Kind::TimedOut);
    if (!e) return fail("the exchange failed");
    return tl::unexpected(failure(e.get(), uri.get(), *session, cert));
  }
  resp.status = static_cast<long>(soup_message_get_status(msg.get()));
  // An HTTPS answer that came without the service's certificate is the
  // proxy's refusal to open the tunnel, never the service's own answer.
  if (https && !soup_message_get_tls_peer_certificate(msg.get())) {
    if (auto proxy = proxy_of(*session, uri.get())) {
      const char* phrase = soup_message_get_reason_phrase(msg.get());
      return fail("the proxy " + proxy_name(proxy.get()) + " refused the tunnel to " + g_uri_get_host(uri.get()) + ":" +
                      port_of(uri.get()) + ": " + std::to_string(resp.status) +
                      (phrase && *phrase ? std::string(" ") + phrase : std::string()),
                  Kind::Proxy);
    }
  }
  resp.head_received = true;
  SoupMessageHeaders* head = soup_message_get_response_headers(msg.get());
  soup_message_headers_foreach(head, collect_header, &resp.headers);
  const uint64_t max = req.client.max_body;
  auto too_large = [&] {
    g_cancellable_cancel(cancel.get());
    return fail("answer larger than " + size_text(max), Kind::TooLarge, true);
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
      if (deadline->expired()) return fail("operation timed out", Kind::TimedOut, true);
      if (!e) return fail("the answer could not be read", Kind::Other, true);
      return fail(e->message, kind_of(e.get()), true);
    }
    if (n == 0) {
      // A connection closed before the declared length is a cut answer, not a short one.
      // (A coded answer's length counts coded bytes; its decoder reports a cut itself.)
      if (declared && !coded && resp.body.size() < declared_length)
        return fail("transfer closed with " + std::to_string(declared_length - resp.body.size()) +
                        " bytes remaining to read",
                    Kind::CutShort, true);
      break;
    }
    if (resp.body.size() + static_cast<uint64_t>(n) > max) return too_large();
    resp.body.append(buf.data(), static_cast<size_t>(n));
  }
  // Closed after the whole answer: the connection goes back to the session for the next call.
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
        req.client = client(std::chrono::seconds(timeout_secs), false);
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
        req.client = client(std::chrono::seconds(8), false);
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
        req.client = client(std::chrono::seconds(timeout_secs), false);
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
        req.client = client(std::chrono::seconds(timeout_secs), true);
        // Worth a second try after a pause: the exchange failed on the way
        // ("net: ..."), not an answer that arrived too large or not as JSON.
        bool transient = false;
        auto attempt = [&]() -> Result<JsonReply> {
          transient = false;
          auto r = perform(req);
          if (!r) {
            transient = r.error().kind != fault::Kind::TooLarge;
            if (r.error().during_body) return Err("net: read body: " + r.error().message);
            return Err("net: " + r.error().message);
          }
          std::string err;
          auto v = parse_json(decode_text(*r), &err);
          if (!v) return Err("parse response: " + err);
          return JsonReply{r->status, std::move(*v)};
        };
        auto first = attempt();
        if (first || !transient) return first;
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
