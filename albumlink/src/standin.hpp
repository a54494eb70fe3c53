#pragma once
// The directory-backed stand-in for the system photo library, read afresh on
// every call:
//   <root>/library.json  {"assets": [asset, ...]}
//   <root>/auth.json     {"status": S, "grant": S, "delay": seconds}
//                        (S a status word or its number; missing file:
//                        not determined, and a request grants "authorized")
//   <root>/originals/    the original files the assets' resources name
// <root> is ALBUMLINK_LIBRARY_DIR, else ${XDG_DATA_HOME:-~/.local/share}/albumlink/library.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "photo_source.hpp"

namespace albumlink::standin {

using nlohmann::json;

std::string default_root();
std::string metadata_path(const std::string& root);
std::string auth_path(const std::string& root);

struct AuthState {
  int status = kNotDetermined;
  int grant = kAuthorized;  // what a request turns "not determined" into
  double delay = 0;         // how long the user takes to answer
};
// A status word or number; absent for anything else.
std::optional<int> auth_value(const json& v);
// Missing file: the defaults.
tl::expected<AuthState, std::string> read_auth(const std::string& root);
json auth_to_json(const AuthState& a);
bool write_auth(const std::string& root, const AuthState& a, std::string* why);

// The metadata document, checked; a missing file reads as an empty library.
tl::expected<json, std::string> read_metadata(const std::string& root);
tl::expected<std::vector<Asset>, std::string> parse_assets(const json& doc, const std::string& root);
bool write_metadata(const std::string& root, const json& doc, std::string* why);

// Folders created 0700; files written through a temporary file and a rename.
bool make_private_dirs(const std::string& dir);
bool write_file_atomic(const std::string& path, const std::string& bytes, std::string* why);

class Source : public PhotoSource {
 public:
  explicit Source(std::string root) : root_(std::move(root)) {}
  int authorization_status() override;
  int request_authorization() override;
  tl::expected<std::vector<Asset>, std::string> assets() override;
  void write_resource(const Asset& asset, const Resource& resource, const std::string& file, bool allow_network,
                      WriteDone done) override;
  void wait_for_change() override;

 private:
  std::string root_;
  std::string seen_;  // signature of the metadata file at the last read
};

}  // namespace albumlink::standin

namespace albumlink {
// The photo library of this system.
std::shared_ptr<PhotoSource> default_source();
}  // namespace albumlink
