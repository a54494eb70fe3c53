/*
 * Runs an update from the feed request to the restart. Updater::build validates the configuration,
 * check turns the feed's answer into a Release if a newer one is offered, download fetches its
 * package, and verify tests the bytes against the configured key. check_for_update stops after
 * check, while install_update goes through all the steps in that order and holds a process-wide
 * flag meanwhile. Both network steps share get, which follows redirects and applies the limits.
 */
#include "update/updater.hpp"

#include <atomic>
#include <map>
#include <memory>

#include "http/http.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/settings.hpp"

namespace update {

namespace {

// Bounds the requests in one chain: get sends at most ten, so it follows up to nine redirects and
// fails if the tenth answer is another one.
constexpr int kMaxRedirects = 10;

std::string reason_phrase(long status) {
  static const std::map<long, const char*> reasons = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  auto it = reasons.find(status);
  // A code outside the table still gives a usable message, such as "418 <unknown status code>".
  return it == reasons.end() ? "<unknown status code>" : it->second;
}

std::string status_text(long status) { return std::to_string(status) + " " + reason_phrase(status); }

std::string scheme_of(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return "";
  std::string s = url.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names are compared exactly, case included, and the first match wins. A missing header and an
// empty one both give an empty string.
std::string header(const http::Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// One GET that follows redirects (release downloads are usually served from
// elsewhere), to HTTPS addresses only.
Result<http::Response> get(std::string url, const std::string& accept, const std::string& user_agent,
                           const UpdaterConfig& cfg, std::chrono::seconds timeout, uint64_t max_body) {
  for (int hop = 0;; ++hop) {
    std::string scheme = scheme_of(url);
    if (scheme != "https" && scheme != "http") return Err(url + ": only HTTP(S) addresses are fetched");
    http::Request req;
    req.url = url;
    req.headers = {{"accept", accept}, {"user-agent", user_agent}};
    // The limits are set for each request, so every hop of a redirect chain gets the full time and
    // size again.
    req.client.timeout = timeout;
    req.client.max_body = max_body;
    req.client.ca_file = cfg.ca_file;
    auto r = http::perform(req);
    if (!r) return Err(url + ": " + r.error().message);
    if (!is_redirect(r->status)) return std::move(*r);
    std::string location = header(*r, "location");
    // A redirect without a target is handed back as the answer. Callers accept only 2xx, so it
    // ends as an error that shows its status.
    if (location.empty()) return std::move(*r);
    if (hop + 1 >= kMaxRedirects) return Err(url + ": too many redirects");
    // Resolving against the current address allows a relative location such as "/files/a". It must
    // happen before the scheme test below, as a relative location has no scheme.
    auto next = http::resolve_url(url, location);
    if (!next) return Err(url + ": invalid redirect to \"" + location + "\"");
    // A redirect never lowers the transport: a package or feed served over
    // plain HTTP could be swapped on the way.
    if (scheme_of(*next) != "https") return Err(url + ": refused redirect to a non-HTTPS address \"" + *next + "\"");
    url = *next;
  }
}

// Set while an install runs. It is shared by the whole process because each call builds its own
// Updater.
std::atomic<bool> g_installing{false};

}  // namespace

UpdaterConfig production_config() {
  // The time and size limits and the CA file keep the defaults of UpdaterConfig.
  UpdaterConfig c;
  c.endpoints = {feed_endpoint()};
  c.public_key = public_key();
  c.current_version = running_version();
  c.target = platform_key();
  return c;
}

Result<Updater> Updater::build(UpdaterConfig cfg) {
  if (cfg.endpoints.empty()) return Err("the updater has no endpoint configured");
  for (const auto& e : cfg.endpoints)
    if (scheme_of(e) != "https") return Err("the update endpoint must use HTTPS: " + e);
  auto v = parse_version(cfg.current_version);
  if (!v) return Err("the running version is invalid: " + v.error());
  Updater u;
  // The configuration is moved only after the version has been parsed from it and the errors that
  // quote it are past.
  u.cfg_ = std::move(cfg);
  u.current_ = std::move(*v);
  return u;
}

std::string Updater::user_agent() const { return "veskos-updater/" + current_.str(); }

Result<std::optional<Release>> Updater::check() const {
  std::optional<ReleaseManifest> manifest;
  std::string last_error;
  for (const auto& url : cfg_.endpoints) {
    auto r = get(url, "application/json", user_agent(), cfg_, cfg_.timeout, http::kMaxAnswerBytes);
    // A failed request or a status outside 2xx moves on to the next endpoint, and only the last
    // such error is reported. A 204 or an invalid manifest ends the check at once, without asking
    // the others.
    if (!r) {
      last_error = r.error();
      continue;
    }
    if (r->status < 200 || r->status > 299) {
      last_error = url + " answered " + status_text(r->status);
      continue;
    }
    if (r->status == 204) return std::optional<Release>();
    auto m = parse_manifest(r->body);
    if (!m) return Err("the update feed's release manifest is invalid: " + m.error());
    manifest = std::move(*m);
    break;
  }
  if (!manifest) return Err("could not fetch a valid release manifest from the update feed: " + last_error);
  // An equal or older version counts as no update, so a feed cannot cause a downgrade. This comes
  // before the platform lookup, so a missing package is an error only when the release is newer.
  if (manifest->version <= current_) return std::optional<Release>();
  auto pkg = manifest->package_for(cfg_.target);
  if (!pkg) return Err(pkg.error());
  return std::optional<Release>(Release{manifest->version, pkg->url, pkg->signature});
}

Result<std::string> Updater::download(const Release& release) const {
  // The whole package is held in memory, up to max_package (256 MiB by default), because verify
  // and install_package take it in one piece.
  auto r = get(release.url, "application/octet-stream", user_agent(), cfg_, cfg_.download_timeout, cfg_.max_package);
  if (!r) return Err("download failed: " + r.error());
  if (r->status < 200 || r->status > 299) return Err("download failed with status " + status_text(r->status));
  return std::move(r->body);
}

// The signature comes from the manifest but the key from the configuration, so the feed cannot
// name the key its package is checked against.
Status Updater::verify(std::string_view package, const Release& release) const {
  auto st = verify_minisign(package, release.signature, cfg_.public_key);
  if (!st) return Err("signature check failed: " + st.error());
  return {};
}

Result<json> check_for_update(const UpdaterConfig& cfg) {
  auto updater = Updater::build(cfg);
  if (!updater) return Err(updater.error());
  auto release = updater->check();
  if (!release) return Err(release.error());
  if (!*release) return json(nullptr);
  return json((*release)->version.str());
}

Result<json> install_update(const UpdaterConfig& cfg, const std::function<Result<InstallTarget>()>& locate,
                            const std::function<void()>& restart) {
  // Tested before anything else, so that a call that could not restart neither takes the install
  // flag nor downloads.
  if (!restart) return Err("install_update needs the application window to restart; nothing was installed");
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
  // only one goes on.
  if (g_installing.exchange(true)) return Err("an update is already being installed");
  // Clears the flag on every way out, early returns and exceptions included. It must come after
  // the exchange: a refused call would otherwise clear the flag of the install still running.
  struct InstallSlot {
    ~InstallSlot() { g_installing.store(false); }
  } slot;

  auto updater = Updater::build(cfg);
  if (!updater) return Err(updater.error());
  auto release = updater->check();
  if (!release) return Err(release.error());
  if (!*release) return json(nullptr);
  auto package = updater->download(**release);
  if (!package) return Err(package.error());
  // Must stay ahead of locate and install_package, so that bytes that fail the signature check
  // never reach the installed bundle.
  if (auto st = updater->verify(*package, **release); !st) return Err(st.error());
  auto target = locate();
  if (!target) return Err(target.error());
  if (auto st = install_package(*package, *target); !st) return Err(st.error());
  // Reached only after a successful install. The flag is still set during this call, and the null
  // returned afterwards is the same answer as for no update.
  restart();
  return json(nullptr);
}

}  // namespace update
