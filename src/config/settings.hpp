/*
 * Holds the settings as plain structs that own their contents, so changing a copy leaves the one
 * it came from alone. Values come in through read_record or deserialize and go out through to_json
 * or the two serialize methods. A fresh configuration should come from AppConfig::defaults(),
 * because the member initialisers cover only numbers and flags; the strings of AppConfig{} are
 * empty.
 */
#pragma once
// The settings record and its three sub-records. Every field is a plain
// value; copies are deep. Readers follow the strict record rules; writers
// emit every key, in declaration order, never null.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace config {

struct SourceCfg {
  std::string id;
  std::string kind;
  std::string label;
  bool enabled = true;
  std::string path;
  std::string storage;
  // The initialisers of this and the next two members are repeated as fallbacks in read_record;
  // keep both in step, or built and read sources will differ. The type holds at most 255.
  uint8_t max_depth = 3;
  uint32_t first_scan_days = 90;
  uint64_t min_bytes = 10000;
  std::vector<std::string> include_ext;
  bool materialize_cloud = false;

  static SourceCfg folder(const std::string& path);
  static SourceCfg photos();
  static SourceCfg read_record(rec::In& in);
  json to_json() const;
  // Compares member by member in declaration order, lists included, so a newly added member takes
  // part without further code.
  bool operator==(const SourceCfg&) const = default;
};

struct ProviderCfg {
  std::string kind;
  std::string base_url;
  std::string api_key;
  std::string model;

  static ProviderCfg read_record(rec::In& in);
  json to_json() const;
  bool operator==(const ProviderCfg&) const = default;
};

struct Fingerprint {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> domains;

  static Fingerprint read_record(rec::In& in);
  json to_json() const;
  bool operator==(const Fingerprint&) const = default;
};

struct AppConfig {
  uint32_t schema_version = 1;
  std::string user_name;
  std::vector<SourceCfg> sources;
  bool photos_enabled = true;
  std::vector<std::string> watch_folders;
  std::string digest_root;
  std::string vault_dir;
  std::string scripts_dir;
  std::string py_bin;
  bool onboarded = false;
  std::string anthropic_api_key;
  std::string engine;
  std::string weread_api_key;
  std::string veskchef_api_base;
  std::string veskchef_api_token;
  ProviderCfg classify_provider;
  ProviderCfg research_provider;
  // Repeated as the fallback in AppConfig::read_record, like schema_version and the flags.
  uint8_t classify_concurrency = 4;
  std::string vault_dialect;
  bool fingerprints_enabled = false;
  std::vector<Fingerprint> fingerprints;
  std::vector<std::string> chat_topics;
  std::string bocha_api_key;
  std::string tavily_api_key;
  std::string anytocopy_api_key;
  std::string anytocopy_api_secret;
  std::string video_links_file;

  static AppConfig read_record(rec::In& in);
  // The all-defaults record: what the reader makes of "{}".
  static AppConfig defaults();
  static Result<AppConfig> deserialize(std::string_view text);
  static Result<AppConfig> deserialize(const json& value);
  json to_json() const;
  std::string serialize_pretty() const;
  std::string serialize_compact() const;
  bool operator==(const AppConfig&) const = default;
};

}  // namespace config
