/*
 * Turns the text of a release manifest into a checked ReleaseManifest and picks one platform's
 * package from it. parse_manifest first reads the text into RawManifest, then applies the rules
 * that span several fields and returns the first fault it finds. A manifest that passes has
 * exactly one of `platforms` and `package` set, and package_for relies on that.
 */
#include "update/manifest.hpp"

#include <memory>

#include "http/http.hpp"

namespace update {

namespace {

// The fields are all optional because what is required depends on the others: `name` can replace
// `version`, and `url` and `signature` matter only without `platforms`. parse_manifest settles
// this after reading.
struct RawManifest {
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;

  static RawManifest read_record(rec::In& in) {
    using R = RawManifest;
    static const std::vector<rec::Field<R>> fields = {
        rec::field_keep("version", &R::version),     rec::field_keep("name", &R::name),
        rec::field_keep("notes", &R::notes),         rec::field_keep("pub_date", &R::pub_date),
        rec::field_keep("platforms", &R::platforms), rec::field_keep("url", &R::url),
        rec::field_keep("signature", &R::signature),
    };
    return rec::read_struct(in, "RemoteRelease", fields);
  }
};

// An absolute URL with a scheme and a host, as the download step needs.
bool valid_url(const std::string& s) {
  auto u = http::parse_url(s);
  return u && !u->host.empty();
}

Status check_package(const PackageRef& p, const std::string& where) {
  if (!valid_url(p.url)) return Err("invalid url \"" + p.url + "\"" + where);
  return {};
}

// Gives -1 when the text is too short or a character is no digit. The bounds check lets
// valid_rfc3339 call this before it has tested the length of its input.
int digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Needs m from 1 to 12, as m - 1 is the table index. February gets 29 days in 2024 and 2000 but 28
// in 1900.
int days_in_month(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : d[m - 1];
}

}  // namespace

PackageRef PackageRef::read_record(rec::In& in) {
  using P = PackageRef;
  static const std::vector<rec::Field<P>> fields = {
      rec::field_required("url", &P::url),
      rec::field_required("signature", &P::signature),
  };
  return rec::read_struct(in, "ReleaseManifestPlatform", fields);
}

bool valid_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  // The size test must come first, so that the fixed positions and s[19] below exist. The shortest
  // form has 20 characters and ends in "Z".
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return false;
  // The month is range-checked before days_in_month uses it. Second 60 passes, as a leap second is
  // written that way.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || se < 0 || se > 60)
    return false;
  size_t i = 19;
  if (s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
  // With "+08:00" at i = 19 the text must end at 25. The length is tested before s[i + 3] is read.
  return i + 6 == s.size() && s[i + 3] == ':' && oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
  auto raw = rec::from_text<RawManifest>(text);
  if (!raw) return Err(raw.error());
  if (raw->version && raw->name) return Err("duplicate field `version`");
  const auto& version_text = raw->version ? raw->version : raw->name;
  if (!version_text) return Err("missing field `version`");
  auto v = parse_version(*version_text);
  if (!v) return Err(v.error());

  ReleaseManifest m;
  m.version = std::move(*v);
  m.notes = raw->notes;
  if (raw->pub_date && !valid_rfc3339(*raw->pub_date))
    return Err("invalid `pub_date` \"" + *raw->pub_date + "\": not an RFC 3339 date-time");
  m.pub_date = raw->pub_date;
  if (raw->platforms) {
    for (const auto& [key, p] : *raw->platforms)
      if (auto st = check_package(p, " for platform " + key); !st) return Err(st.error());
    m.platforms = std::move(raw->platforms);
  } else {
    if (!raw->url) return Err("missing field `url`");
    if (!raw->signature) return Err("missing field `signature`");
    PackageRef p{*raw->url, *raw->signature};
    if (auto st = check_package(p, ""); !st) return Err(st.error());
    m.package = std::move(p);
  }
  return m;
}

Result<PackageRef> ReleaseManifest::package_for(const std::string& platform_key) const {
  // Without `platforms` the key is ignored and `package` must be set, as parse_manifest ensures;
  // dereferencing an empty one is undefined.
  if (!platforms) return *package;
  auto it = platforms->find(platform_key);
  if (it == platforms->end())
    return Err("the release " + version.str() + " offers no package for the platform \"" + platform_key + "\"");
  return it->second;
}

}  // namespace update
