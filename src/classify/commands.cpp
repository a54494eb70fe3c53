// The classification cache commands the review views call outside a run:
// dismiss and restore, forget results, move by hand (recording the
// correction), price a run, and sum up the corrections. Every cache change
// is one locked read-modify-write that rewrites the file only when an entry
// really changed; a failed write is the command's error, not a silent count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classify/cache.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "cost/cost.hpp"
#include "feedback/feedback.hpp"
#include "lib/log.hpp"
#include "providers/text.hpp"
#include "taxonomy/taxonomy.hpp"

namespace classify {

namespace {

using Uuids = std::vector<std::string>;

json* object_entry(json& cache, const std::string& uuid) {
  auto it = cache.find(uuid);
  return it != cache.end() && it->is_object() ? &*it : nullptr;
}

Result<json> dismiss_batch(const Uuids& uuids) {
  uint64_t count = 0;
  auto r = update_classify_cache([&](json& cache) {
    bool changed = false;
    for (const auto& u : uuids) {
      json* e = object_entry(cache, u);
      if (!e) continue;
      auto l = e->find("listened");
      if (l == e->end() || *l != true) {
        (*e)["listened"] = true;
        changed = true;
      }
      ++count;
    }
    return changed;
  });
  if (!r) return Err(r.error());
  debug_log("[dismiss_batch] " + std::to_string(count) + " items");
  return json(count);
}

Result<json> undismiss_batch(const Uuids& uuids) {
  uint64_t count = 0;
  auto r = update_classify_cache([&](json& cache) {
    for (const auto& u : uuids)
      if (json* e = object_entry(cache, u)) count += swap_remove(*e, {"listened"});
    return count > 0;
  });
  if (!r) return Err(r.error());
  debug_log("[undismiss_batch] restored " + std::to_string(count) + " items");
  return json(count);
}

Result<json> clear_classify_cache(const Uuids& uuids) {
  uint64_t count = 0;
  auto r = update_classify_cache([&](json& cache) {
    count = swap_remove(cache, uuids);
    return count > 0;
  });
  if (!r) return Err(r.error());
  debug_log("[clear_classify_cache] removed " + std::to_string(count) + " entries");
  return json(nullptr);
}

Result<json> set_classify_category(const std::string& uuid, const std::string& category) {
  auto cluster = taxonomy::runtime_by_id(category);
  if (!cluster || !cluster->enabled) return Err("未知分类:" + category);

  std::optional<std::string> previous;
  bool made = false;
  // An entry of another type than an object is refused, not replaced: what
  // it held is kept aside and the answer says so.
  auto r = update_classify_entry(
      uuid,
      [&] {
        made = true;
        return json{{"uuid", uuid}, {"category", category}, {"caption", ""}, {"confidence", "high"}};
      },
      [&](json& e) {
        if (made) return true;
        auto c = e.find("category");
        if (c != e.end() && c->is_string()) previous = c->get<std::string>();
        bool changed = previous != category;
        // Stored as given: a legacy id stays a legacy id.
        e["category"] = category;
        // A moved failure is no failure any more, so no run queues it again.
        changed |= swap_remove(e, {"error", "fail_count"}) > 0;
        return changed;
      });
  if (!r) return Err(r.error());
  feedback::record(uuid, previous, category, "manual");
  debug_log("[set_classify_category] " + providers::text::first_chars(uuid, 8) + " " + previous.value_or("-") + " -> " + category);
  return json(nullptr);
}

}  // namespace

void register_commands(cmd::Table& t) {
  t.task("dismiss_batch", [](cmd::Args& a) { return dismiss_batch(a.req<Uuids>("uuids")); });
  t.task("undismiss_batch", [](cmd::Args& a) { return undismiss_batch(a.req<Uuids>("uuids")); });
  t.task("clear_classify_cache", [](cmd::Args& a) { return clear_classify_cache(a.req<Uuids>("uuids")); });
  t.task("set_classify_category", [](cmd::Args& a) {
    auto uuid = a.req<std::string>("uuid");
    auto category = a.req<std::string>("category");
    return set_classify_category(uuid, category);
  });
  t.task("estimate_classify_cost", [](cmd::Args& a) -> Result<json> {
    return cost::estimate(a.req<uint64_t>("count")).to_json();
  });
  t.task("get_feedback_summary", [](cmd::Args&) -> Result<json> { return feedback::summarize().to_json(); });
}

}  // namespace classify
