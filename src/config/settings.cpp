/*
 * Translates the settings records between JSON and their structs. Each read_record passes a table
 * of keys, members and fallbacks to rec::read_struct, and each to_json writes the same keys back;
 * AppConfig holds the other three records as members and elements. A new setting therefore needs
 * three edits: the struct, the reader's table and to_json. Left out of the table it is not read
 * back, and left out of to_json it is lost at the next save.
 */
#include "config/settings.hpp"

#include "config/config.hpp"
#include "config/paths.hpp"

namespace config {

using rec::field;
using rec::field_or;
using rec::field_required;

// Wraps a default function as a setter that stores f() into member m of the record being read. The
// field tables are static and built once, so passing d_vault_dir() itself would freeze the home
// folder of the first read; passing the function delays the call until the default is applied.
template <class R>
static std::function<void(R&)> call(std::string R::*m, std::string (*f)()) {
  return [m, f](R& r) { r.*m = f(); };
}

// A source has no default for id and kind, so both are registered as required. The numeric
// fallbacks 3, 90 and 10000 repeat the member initialisers of the struct and must change together
// with them. Storage differs on purpose of the reader: an absent key gives "unknown", while a
// plainly constructed SourceCfg holds an empty string.
SourceCfg SourceCfg::read_record(rec::In& in) {
  static const std::vector<rec::Field<SourceCfg>> fields = {
      field_required("id", &SourceCfg::id),
      field_required("kind", &SourceCfg::kind),
      field_or("label", &SourceCfg::label, std::string()),
      field_or("enabled", &SourceCfg::enabled, true),
      field_or("path", &SourceCfg::path, std::string()),
      field<SourceCfg, std::string>("storage", &SourceCfg::storage, call(&SourceCfg::storage, d_storage)),
      field_or("max_depth", &SourceCfg::max_depth, uint8_t{3}),
      field_or("first_scan_days", &SourceCfg::first_scan_days, uint32_t{90}),
      field_or("min_bytes", &SourceCfg::min_bytes, uint64_t{10000}),
      field_or("include_ext", &SourceCfg::include_ext, std::vector<std::string>{}),
      field_or("materialize_cloud", &SourceCfg::materialize_cloud, false),
  };
  return rec::read_struct(in, "SourceCfg", fields);
}

// Writes defaults out like any other value. Once a source is saved with min_bytes 10000, changing
// the fallback in the reader no longer affects it, because the key is present.
json SourceCfg::to_json() const {
  json j = json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["label"] = label;
  j["enabled"] = enabled;
  j["path"] = path;
  j["storage"] = storage;
  j["max_depth"] = max_depth;
  j["first_scan_days"] = first_scan_days;
  j["min_bytes"] = min_bytes;
  j["include_ext"] = include_ext;
  j["materialize_cloud"] = materialize_cloud;
  return j;
}

// No key is required, so an empty object reads as the equal of ProviderCfg{}. An empty kind
// carries meaning: cost::estimate takes it as no provider chosen and prices the batch as
// "claude-haiku".
ProviderCfg ProviderCfg::read_record(rec::In& in) {
  static const std::vector<rec::Field<ProviderCfg>> fields = {
      field_or("kind", &ProviderCfg::kind, std::string()),
      field_or("base_url", &ProviderCfg::base_url, std::string()),
      field_or("api_key", &ProviderCfg::api_key, std::string()),
      field_or("model", &ProviderCfg::model, std::string()),
  };
  return rec::read_struct(in, "ProviderCfg", fields);
}

json ProviderCfg::to_json() const {
  json j = json::object();
  j["kind"] = kind;
  j["base_url"] = base_url;
  j["api_key"] = api_key;
  j["model"] = model;
  return j;
}

// Only name is required; a fingerprint without aliases or domains reads with empty lists.
Fingerprint Fingerprint::read_record(rec::In& in) {
  static const std::vector<rec::Field<Fingerprint>> fields = {
      field_required("name", &Fingerprint::name),
      field_or("aliases", &Fingerprint::aliases, std::vector<std::string>{}),
      field_or("domains", &Fingerprint::domains, std::vector<std::string>{}),
  };
  return rec::read_struct(in, "Fingerprint", fields);
}

json Fingerprint::to_json() const {
  json j = json::object();
  j["name"] = name;
  j["aliases"] = aliases;
  j["domains"] = domains;
  return j;
}

// No key at this level may become required, because defaults() reads an empty object and relies on
// success. Fixed fallbacks use field_or; those that come from the d_ functions go through call().
// An empty object thus yields user_name "Vesk", engine "native" and classify_concurrency 4, with
// the paths built under the current home folder.
AppConfig AppConfig::read_record(rec::In& in) {
  using A = AppConfig;
  // Built on the first read and shared by later ones, so nothing that depends on the moment of
  // reading may be stored in it as a plain value.
  static const std::vector<rec::Field<A>> fields = {
      field_or("schema_version", &A::schema_version, uint32_t{1}),
      field_or("user_name", &A::user_name, std::string("Vesk")),
      field_or("sources", &A::sources, std::vector<SourceCfg>{}),
      field_or("photos_enabled", &A::photos_enabled, true),
      field_or("watch_folders", &A::watch_folders, std::vector<std::string>{}),
      field<A, std::string>("digest_root", &A::digest_root, call(&A::digest_root, d_digest_root)),
      field<A, std::string>("vault_dir", &A::vault_dir, call(&A::vault_dir, d_vault_dir)),
      field<A, std::string>("scripts_dir", &A::scripts_dir, call(&A::scripts_dir, d_scripts_dir)),
      field<A, std::string>("py_bin", &A::py_bin, call(&A::py_bin, d_py_bin)),
      field_or("onboarded", &A::onboarded, false),
      field_or("anthropic_api_key", &A::anthropic_api_key, std::string()),
      field<A, std::string>("engine", &A::engine, call(&A::engine, d_engine)),
      field_or("weread_api_key", &A::weread_api_key, std::string()),
      field<A, std::string>("veskchef_api_base", &A::veskchef_api_base,
                            call(&A::veskchef_api_base, d_veskchef_base)),
      field_or("veskchef_api_token", &A::veskchef_api_token, std::string()),
      field_or("classify_provider", &A::classify_provider, ProviderCfg{}),
      field_or("research_provider", &A::research_provider, ProviderCfg{}),
      field_or("classify_concurrency", &A::classify_concurrency, uint8_t{4}),
      field<A, std::string>("vault_dialect", &A::vault_dialect, call(&A::vault_dialect, d_dialect)),
      field_or("fingerprints_enabled", &A::fingerprints_enabled, false),
      field_or("fingerprints", &A::fingerprints, std::vector<Fingerprint>{}),
      field_or("chat_topics", &A::chat_topics, std::vector<std::string>{}),
      field_or("bocha_api_key", &A::bocha_api_key, std::string()),
      field_or("tavily_api_key", &A::tavily_api_key, std::string()),
      field_or("anytocopy_api_key", &A::anytocopy_api_key, std::string()),
      field_or("anytocopy_api_secret", &A::anytocopy_api_secret, std::string()),
      field<A, std::string>("video_links_file", &A::video_links_file,
                            call(&A::video_links_file, d_video_links_file)),
  };
  return rec::read_struct(in, "AppConfig", fields);
}

// Dereferences the result unchecked, which holds only while every AppConfig field has a fallback.
// AppConfig{} is no substitute: it leaves user_name, engine and the paths empty.
AppConfig AppConfig::defaults() { return *rec::from_value<AppConfig>(json::object()); }

// One overload starts from raw text, the other from a value the caller has already parsed; both
// end in the same field table and hand back the reader's error.
Result<AppConfig> AppConfig::deserialize(std::string_view text) { return rec::from_text<AppConfig>(text); }
Result<AppConfig> AppConfig::deserialize(const json& value) { return rec::from_value<AppConfig>(value); }

// Secrets are included as they stand, since this is also the form to be read back. Output meant to
// leave the application must pass through dataexport::remove_secrets first, as export_all does.
json AppConfig::to_json() const {
  json j = json::object();
  j["schema_version"] = schema_version;
  j["user_name"] = user_name;
  // Set to an array before the loop, so that an empty source list is written as [] and not left
  // out.
  j["sources"] = json::array();
  for (const auto& s : sources) j["sources"].push_back(s.to_json());
  j["photos_enabled"] = photos_enabled;
  j["watch_folders"] = watch_folders;
  j["digest_root"] = digest_root;
  j["vault_dir"] = vault_dir;
  j["scripts_dir"] = scripts_dir;
  j["py_bin"] = py_bin;
  j["onboarded"] = onboarded;
  j["anthropic_api_key"] = anthropic_api_key;
  j["engine"] = engine;
  j["weread_api_key"] = weread_api_key;
  j["veskchef_api_base"] = veskchef_api_base;
  j["veskchef_api_token"] = veskchef_api_token;
  // Nested objects with their own api_key, so masking only the top-level keys would miss them.
  j["classify_provider"] = classify_provider.to_json();
  j["research_provider"] = research_provider.to_json();
  j["classify_concurrency"] = classify_concurrency;
  j["vault_dialect"] = vault_dialect;
  j["fingerprints_enabled"] = fingerprints_enabled;
  j["fingerprints"] = json::array();
  for (const auto& f : fingerprints) j["fingerprints"].push_back(f.to_json());
  j["chat_topics"] = chat_topics;
  j["bocha_api_key"] = bocha_api_key;
  j["tavily_api_key"] = tavily_api_key;
  j["anytocopy_api_key"] = anytocopy_api_key;
  j["anytocopy_api_secret"] = anytocopy_api_secret;
  j["video_links_file"] = video_links_file;
  return j;
}

std::string AppConfig::serialize_pretty() const { return jsonx::pretty(to_json()); }
std::string AppConfig::serialize_compact() const { return jsonx::compact(to_json()); }

}  // namespace config
