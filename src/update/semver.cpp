/*
 * Parses, prints and orders semantic versions. parse_version cuts the text at "+" and "-", splits
 * the pieces at dots and checks each before storing it, so a parsed Version has no empty
 * identifiers and no leading zeros in its numeric parts. The comparison depends on that when it
 * ranks numeric identifiers by their length. str joins the stored parts again, without a leading
 * "v".
 */
#include "update/semver.hpp"

#include <charconv>

namespace update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<uint64_t> number(std::string_view s, const char* what) {
  if (!all_digits(s)) return Err(std::string("invalid ") + what + " version number: \"" + std::string(s) + "\"");
  if (s.size() > 1 && s[0] == '0')
    return Err(std::string("invalid leading zero in ") + what + " version number: \"" + std::string(s) + "\"");
  uint64_t v = 0;
  // from_chars reports overflow instead of wrapping: 18446744073709551615 is the largest number
  // that passes.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    return Err(std::string(what) + " version number too large: \"" + std::string(s) + "\"");
  return v;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The callers' checks then reject them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

}  // namespace

std::string Version::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + join(pre);
  if (!build.empty()) s += "+" + join(build);
  return s;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // Build metadata is not looked at, so 1.0.0+a and 1.0.0+b are equal here and under ==, which
  // uses this operator.
  if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
  if (pre.empty()) return std::strong_ordering::greater;
  if (o.pre.empty()) return std::strong_ordering::less;
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    const std::string& a = pre[i];
    const std::string& b = o.pre[i];
    bool an = all_digits(a), bn = all_digits(b);
    // Numeric identifiers stay text, so even one too long for 64 bits can be compared. "9" is
    // below "10" because 1 digit is fewer than 2; at equal length, text order is numeric order.
    if (an && bn) {
      if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = a.compare(b) <=> 0; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the shorter list ranks lower: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return pre.size() <=> o.pre.size();
}

Result<Version> parse_version(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (s.empty()) return Err("empty version \"" + std::string(text) + "\"");
  Version v;
  std::string_view core = s;
  std::string_view pre, build;
  // The flags tell "1.2.3-" from "1.2.3". Both leave `pre` empty, but the first must fail, and
  // does when split yields one empty identifier.
  bool has_pre = false, has_build = false;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" the dash
  // belongs to the build, not to a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto nums = split(core, '.');
  if (nums.size() != 3)
    return Err("invalid version \"" + std::string(text) + "\": expected major.minor.patch");
  static const char* names[] = {"major", "minor", "patch"};
  // Must keep the order of `names`, as one index serves both.
  uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = number(nums[i], names[i]);
    if (!n) return Err(n.error());
    *slots[i] = *n;
  }
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!ident_chars(id)) return Err("invalid pre-release identifier in \"" + std::string(text) + "\"");
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return Err("invalid leading zero in pre-release identifier in \"" + std::string(text) + "\"");
      v.pre.emplace_back(id);
    }
  }
  if (has_build) {
    // Leading zeros are allowed here, as in "+007", since build identifiers are never compared.
    for (auto id : split(build, '.')) {
      if (!ident_chars(id)) return Err("invalid build metadata in \"" + std::string(text) + "\"");
      v.build.emplace_back(id);
    }
  }
  return v;
}

}  // namespace update
