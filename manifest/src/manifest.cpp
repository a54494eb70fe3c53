/*
 * Turns the compiled-in manifest text into one checked AppManifest, and derives from it the update
 * address, the pages' endpoint table and the two content-security policies. parse_app reads in two
 * stages: the outer record first, with its security and plugins parts held as plain JSON, then a
 * record out of each part, so that an error text names the section it came from. app() keeps the
 * result for the life of the process. The accessors and the two functions that use the service
 * list go through it, so they throw what it throws.
 */
#include "app_manifest.hpp"

#include <charconv>
#include <stdexcept>

#include "lib/endpoints.hpp"

namespace manifest {

namespace {

// Reads one version number. "0" passes but "01" does not, and from_chars takes neither a sign nor
// a leading space for an unsigned target. A value past 64 bits comes back as an error code, and
// the end check refuses leftovers such as "3x".
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Checks a dot-separated list of letters, digits and hyphens: "rc.1" passes, while "", "rc..1" and
// "rc." fail because a part is empty.
bool valid_ident_list(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    // The cast matters: std::isalnum is undefined for a negative char, which a byte of non-ASCII
    // text can be.
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot start equals s.size(). substr still answers an empty view there instead
    // of throwing, so the next round ends at the empty-part check.
    start = dot + 1;
  }
}

struct AppFile {
  std::string product_name, version, identifier;
  Package package;
  std::vector<WindowDef> windows;
  // Left unread at this stage; parse_app gives each its own record and its own error prefix.
  json security, plugins;
  static AppFile read_record(rec::In& in) {
    return rec::read_struct<AppFile>(in, "AppFile",
                                     {rec::field_required("product_name", &AppFile::product_name),
                                      rec::field_required("version", &AppFile::version),
                                      rec::field_required("identifier", &AppFile::identifier),
                                      rec::field_required("package", &AppFile::package),
                                      rec::field_required("windows", &AppFile::windows),
                                      rec::field_required("security", &AppFile::security),
                                      rec::field_required("plugins", &AppFile::plugins)});
  }
};

struct Security {
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> image_hosts;
  std::vector<OutsideService> outside_services;
  static Security read_record(rec::In& in) {
    return rec::read_struct<Security>(in, "Security",
                                      {rec::field_required("asset_protocol_scope", &Security::asset_protocol_scope),
                                       rec::field_required("image_hosts", &Security::image_hosts),
                                       rec::field_required("outside_services", &Security::outside_services)});
  }
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  static Updater read_record(rec::In& in) {
    return rec::read_struct<Updater>(in, "Updater", {rec::field_required("endpoints", &Updater::endpoints),
                                                     rec::field_required("pubkey", &Updater::pubkey)});
  }
};

}  // namespace

// Cuts the text from the right: build part, then pre-release, then the three numbers.
// "1.2.3-rc.1+abc" gives build "abc", pre "rc.1" and core "1.2.3". An error quotes the whole text,
// not the part that failed.
Result<SemVer> parse_version(std::string_view text) {
  auto bad = [&] { return Err("invalid version `" + std::string(text) + "`"); };
  SemVer v;
  std::string_view core = text;
  // The plus is looked for before the dash because a build part may hold hyphens: "1.2.3+a-b" has
  // build "a-b" and no pre-release.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_ident_list(v.build)) return bad();
    core = core.substr(0, plus);
  }
  // The first dash splits, so later ones stay in the pre-release: "1.2.3-rc-1" gives "rc-1".
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_ident_list(v.pre)) return bad();
    core = core.substr(0, dash);
  }
  size_t d1 = core.find('.');
  // Without a first dot d2 takes over npos, since d1 + 1 would wrap to 0 and search from the start
  // again. The one check below then covers both missing dots.
  size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return bad();
  return v;
}

Package Package::read_record(rec::In& in) {
  return rec::read_struct<Package>(in, "Package", {rec::field_required("name", &Package::name),
                                                   rec::field_required("authors", &Package::authors),
                                                   rec::field_required("description", &Package::description)});
}

WindowDef WindowDef::read_record(rec::In& in) {
  return rec::read_struct<WindowDef>(
      in, "WindowDef",
      {rec::field_required("label", &WindowDef::label), rec::field_required("url", &WindowDef::url),
       rec::field_keep("title", &WindowDef::title), rec::field_keep("width", &WindowDef::width),
       rec::field_keep("height", &WindowDef::height), rec::field_keep("min_width", &WindowDef::min_width),
       rec::field_keep("min_height", &WindowDef::min_height), rec::field_keep("center", &WindowDef::center),
       rec::field_keep("title_bar_style", &WindowDef::title_bar_style),
       rec::field_keep("hidden_title", &WindowDef::hidden_title)});
}

OutsideService OutsideService::read_record(rec::In& in) {
  return rec::read_struct<OutsideService>(in, "OutsideService", {rec::field_required("name", &OutsideService::name),
                                                                 rec::field_required("url", &OutsideService::url)});
}

// Stops at the first problem and returns its text; the AppManifest is filled only after every
// check has passed.
Result<AppManifest> parse_app(std::string_view text) {
  auto file = rec::from_text<AppFile>(text);
  if (!file) return Err("app manifest: " + file.error());
  auto sec = rec::from_value<Security>(file->security);
  if (!sec) return Err("app manifest security: " + sec.error());
  // Tested before the index below, which on a JSON object that can be changed would add a missing
  // key as null instead of reporting it.
  if (!file->plugins.is_object() || !file->plugins.contains("updater"))
    return Err("app manifest plugins: missing field `updater`");
  auto upd = rec::from_value<Updater>(file->plugins["updater"]);
  if (!upd) return Err("app manifest updater: " + upd.error());
  // Parsed here so that a bad version refuses the whole manifest; the text itself is kept beside
  // the parsed form.
  auto ver = parse_version(file->version);
  if (!ver) return Err("app manifest: " + ver.error());
  for (const auto& p : sec->asset_protocol_scope)
    if (p.empty() || p[0] != '/') return Err("app manifest: asset scope entry `" + p + "` is not an absolute path");
  AppManifest m;
  m.product_name = file->product_name;
  m.version = file->version;
  m.identifier = file->identifier;
  m.semver = *ver;
  m.package = file->package;
  m.windows = file->windows;
  m.asset_protocol_scope = sec->asset_protocol_scope;
  m.image_hosts = sec->image_hosts;
  m.outside_services = sec->outside_services;
  m.update_endpoints = upd->endpoints;
  m.update_pubkey = upd->pubkey;
  return m;
}

const AppManifest& app() {
  // The static is set once, even when several threads call first. It holds a failure too, so every
  // later call throws the same text again without another parse.
  static const Result<AppManifest> m = parse_app(app_json_text());
  if (!m) throw std::runtime_error(m.error());
  return *m;
}

std::string product_name() { return app().product_name; }
std::string version() { return app().version; }
std::string identifier() { return app().identifier; }
std::vector<std::string> update_endpoints() { return app().update_endpoints; }
// Only the first configured endpoint is used; with an empty list the default handed to
// endpoints::base is an empty string.
std::string update_feed_url() {
  const auto& e = app().update_endpoints;
  return endpoints::base("UPDATE_FEED", e.empty() ? std::string() : e.front());
}
std::string update_pubkey() { return app().update_pubkey; }

// Keyed by service name, so of two entries with the same name the later one wins. The connect-src
// list is built from this same table, and an address changed for the pages is thereby changed in
// the policy too.
json page_endpoints() {
  json table = json::object();
  for (const auto& s : app().outside_services) table[s.name] = endpoints::base(s.name.c_str(), s.url);
  return table;
}

// Built anew on each call. The service addresses and image hosts are appended to their source
// lists with a space before each, as the policy syntax asks.
std::string content_security_policy() {
  std::string connect = "'self' app://localhost asset://localhost";
  const json table = page_endpoints();
  for (const auto& [name, base] : table.items()) connect += " " + base.get<std::string>();
  // Pictures only from the app, local files and the hosts of the services'
  // covers and artwork: no other address is ever fetched for an image.
  std::string img = "'self' app://localhost asset://localhost data: blob:";
  // Image hosts go in as the manifest has them; unlike the services they do not pass through
  // endpoints::base.
  for (const auto& host : app().image_hosts) img += " " + host;
  // Kinds of load without a directive of their own fall back to default-src. base-uri and
  // form-action have no such fallback and must be spelled out. frame-src admits the app's scheme,
  // which the snapshot frame page needs.
  return "default-src 'self' app://localhost; "
         "script-src 'self' app://localhost; "
         "style-src 'self' app://localhost 'unsafe-inline'; "
         "img-src " + img + "; "
         "media-src 'self' app://localhost asset://localhost data: blob:; "
         "font-src 'self' app://localhost data:; "
         "worker-src 'self' app://localhost blob:; "
         "connect-src " + connect + "; "
         "object-src 'none'; frame-src app://localhost; base-uri 'self'; form-action 'none'";
}

// The origin stays opaque because the sandbox lacks allow-same-origin; adding it would give the
// framed document the app's origin. connect-src 'none' stops fetches and sockets, while scripts,
// styles, pictures, media and fonts may still load from https: addresses.
std::string snapshot_frame_policy() {
  return "sandbox allow-scripts; "
         "default-src 'none'; "
         "script-src app://localhost 'unsafe-inline' https:; "
         "style-src 'unsafe-inline' https:; "
         "img-src data: blob: https:; "
         "media-src data: blob: https:; "
         "font-src data: https:; "
         "connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace manifest
