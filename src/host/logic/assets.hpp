#pragma once
// The embedded web files: a table of brotli-compressed files found by exact
// path, and how a request under the app's own scheme picks one of them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace assets {

struct Entry {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // brotli bytes, static storage
};

class Table {
 public:
  Table(std::vector<Entry> entries, std::vector<std::string> script_hashes);
  // Exact match; a path without a leading "/" gets one. Each call
  // decompresses afresh; contents that fail to decompress count as missing.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::vector<std::string> paths() const;
  // "'sha256-…'" for every script file, in path order.
  const std::vector<std::string>& script_hashes() const { return hashes_; }

 private:
  const Entry* find(std::string_view path) const;
  std::vector<Entry> entries_;  // sorted by path
  std::vector<std::string> hashes_;
};

// The table built from the UI folder at build time.
const Table& ui_table();

Result<std::string> brotli_decompress(std::string_view packed);

// Percent-decodes; bytes that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view s);

// The path an address under `origin` ("app://localhost") asks for, as the
// table lookup sees it: query and fragment cut, one trailing "/" dropped,
// percent-decoded, one leading "/" removed, "" becoming "index.html".
std::string request_path(std::string_view url, std::string_view origin);

struct Served {
  std::string path;  // the table path that answered
  std::string body;
  std::string content_type;
};
// Resolves a request: the path, then path + ".html", path + "/index.html",
// then "index.html"; nothing only when even the application page is missing.
std::optional<Served> serve(const Table& t, std::string_view url, std::string_view origin);

// Content type from the file name, with a look at the first bytes for names
// the table does not know.
std::string content_type(std::string_view path, std::string_view head);

}  // namespace assets
