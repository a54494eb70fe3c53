#pragma once
// The system prompt sent to the vision model with every screenshot, built
// afresh on each call from the settings (product fingerprints) and the
// taxonomy (archived built-ins drop out, the user's own clusters join in).
//
// Classification routes:
//   Messages API:       system = prompt::classify_system()
//   OpenAI-compatible:  system = prompt::classify_system() + prompt::classify_addendum_compat()
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.hpp"
#include "taxonomy/taxonomy.hpp"

namespace prompt {

// The complete system prompt for the current settings and taxonomy.
std::string classify_system();
// The fingerprint rules for OpenAI-compatible models, or "" when no
// fingerprint is in use.
std::string classify_addendum_compat();

// ---- The same, from explicit inputs ---------------------------------------

struct Inputs {
  std::vector<taxonomy::RuntimeCluster> clusters;  // taxonomy order
  bool fingerprints_enabled = false;
  std::vector<config::Fingerprint> fingerprints;
};

std::string build_classify_system(const Inputs& in);
std::string build_addendum_compat(bool fingerprints_enabled, const std::vector<config::Fingerprint>& fingerprints);

// The fixed base text with its three placeholders.
std::string_view base_text();
// Drops the blocks of the given built-in ids from the base text.
std::string drop_clusters(std::string_view text, const std::vector<std::string>& disabled_ids);
// Fingerprints that take part: switched on, and a non-blank name or any
// alias or domain.
std::vector<config::Fingerprint> used_fingerprints(bool enabled, const std::vector<config::Fingerprint>& all);
// The name and aliases of a fingerprint, trimmed, blank ones left out.
std::vector<std::string> product_names(const config::Fingerprint& f);

}  // namespace prompt
