/*
 * Registers the two settings checks as tasks, each of which reads its arguments by their camelCase
 * names, runs the matching validator and returns its verdict as JSON.
 */
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "providers/providers.hpp"

namespace providers {

namespace {

// Wraps the verdict text as a JSON string and passes an error on unchanged.
Result<json> as_json(Result<std::string> r) {
  if (!r) return Err(r.error());
  return json(std::move(*r));
}

}  // namespace

void register_commands(cmd::Table& t) {
  t.task("validate_provider", [](cmd::Args& a) -> Result<json> {
    const auto kind = a.req<std::string>("kind");
    const auto base_url = a.req<std::string>("baseUrl");
    const auto api_key = a.req<std::string>("apiKey");
    const auto model = a.req<std::string>("model");
    return as_json(validate_provider(kind, base_url, api_key, model));
  });
  t.task("validate_search_key", [](cmd::Args& a) -> Result<json> {
    const auto kind = a.req<std::string>("kind");
    const auto api_key = a.req<std::string>("apiKey");
    return as_json(validate_search_key(kind, api_key));
  });
}

}  // namespace providers
