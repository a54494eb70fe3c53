/*
 * Looks up compressed web files by path, unpacks them on demand and labels them with a content
 * type. A request address is cut down to a decoded path, then tried under several names until one
 * is found and unpacks. The type comes from the found name, or from the first bytes of the
 * unpacked body when the name tells nothing. The table is sorted once, when built, and its lookups
 * change nothing in it.
 */
#include "host/logic/assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>

namespace assets {

Table::Table(std::vector<Entry> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), hashes_(std::move(script_hashes)) {
  // The binary search in find needs this order. The hashes are stored as they come, so their order
  // is the caller's.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

const Entry* Table::find(std::string_view path) const {
  // Declared outside the branch because path may point into it until the search is over.
  std::string key;
  if (path.empty() || path[0] != '/') {
    key = "/" + std::string(path);
    path = key;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

bool Table::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::string> Table::get(std::string_view path) const {
  const Entry* e = find(path);
  if (!e) return std::nullopt;
  auto plain = brotli_decompress(e->compressed);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::vector<std::string> Table::paths() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.emplace_back(e.path);
  return out;
}

// Unpacks the whole input through a 64 KiB buffer, one round for each filled buffer, and returns
// either the complete contents or an error, never a part.
Result<std::string> brotli_decompress(std::string_view packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return Err("brotli: out of memory");
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  size_t avail_in = packed.size();
  uint8_t buf[64 * 1024];
  BrotliDecoderResult r;
  do {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    // The decoder moves next_in and avail_in forward across rounds, while the output pointer and
    // room start anew in each.
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is now the room left unused, so the difference is what this round wrote.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input was given at once, so a decoder asking for more means a truncated stream; bytes left
  // after the end of the stream fail too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return Err("brotli: corrupt data");
  return out;
}

std::string percent_decode_lossy(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there: "%41" is decoded, while a trailing "%4" is kept as it stands. The
    // casts matter because isxdigit is undefined for negative char values.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      raw += static_cast<char>(g_ascii_xdigit_value(s[i + 1]) * 16 + g_ascii_xdigit_value(s[i + 2]));
      i += 2;
    } else {
      raw += s[i];
    }
  }
  // The length is passed so that a decoded NUL does not cut off the bytes after it.
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string request_path(std::string_view url, std::string_view origin) {
  size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.size() >= origin.size() && url.substr(0, origin.size()) == origin &&
      (url.size() == origin.size() || url[origin.size()] == '/'))
    path = url.substr(origin.size());
  // Done before decoding, so a final "%2F" is not taken for the trailing slash.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = percent_decode_lossy(path);
  if (p.empty()) return "index.html";
  if (p[0] == '/') p.erase(0, 1);
  return p;
}

std::optional<Served> serve(const Table& t, std::string_view url, std::string_view origin) {
  std::string p = request_path(url, origin);
  // "settings" tries "settings", "settings.html", "settings/index.html" and last "index.html", so
  // an unknown path gets the application page.
  for (const std::string& cand : {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    if (!t.contains(cand)) continue;
    auto body = t.get(cand);
    if (!body) continue;  // undecodable counts as missing
    Served s;
    s.path = cand[0] == '/' ? cand : "/" + cand;
    // Must come before the body is moved out below, since it reads the body's first bytes.
    s.content_type = content_type(s.path, std::string_view(*body).substr(0, 512));
    s.body = std::move(*body);
    return s;
  }
  return std::nullopt;
}

std::string content_type(std::string_view path, std::string_view head) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"avif", "image/avif"},       {"heic", "image/heic"},
      {"heif", "image/heif"},      {"ico", "image/x-icon"},      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},       {"tiff", "image/tiff"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},       {"md", "text/markdown"},
      {"pdf", "application/pdf"},  {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},        {"ogg", "audio/ogg"},         {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},  {"webm", "video/webm"},
  };
  size_t slash = path.rfind('/');
  // Only the last segment is searched for a dot, so the folder in "/v1.2/readme" does not yield an
  // extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, t] : kTypes)
      if (ext == e) {
        std::string type = t;
        // "app.JS" is lowered to "js" and answered as "text/javascript;charset=utf-8"; images
        // other than SVG, fonts and media get no charset.
        if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml")
          type += ";charset=utf-8";
        return type;
      }
  }
  // substr stops at the end of head, so a head shorter than the signature simply does not match.
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF is a container that WAV uses as well, so bytes 8 to 11 must name the format.
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("%PDF-")) return "application/pdf";
  std::string lower(head.substr(0, 64));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Markup may follow blank space, but the tag must begin within the first 64 bytes to be seen.
  size_t ws = lower.find_first_not_of(" \t\r\n");
  if (ws != std::string::npos && (lower.compare(ws, 14, "<!doctype html") == 0 || lower.compare(ws, 5, "<html") == 0))
    return "text/html;charset=utf-8";
  return "application/octet-stream";
}

}  // namespace assets
