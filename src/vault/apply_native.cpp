// The native applier: files, copies or trashes each screenshot of a list
// and records what took effect in processed.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "anthropic/anthropic.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "feedback/feedback.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "vault/actions.hpp"
#include "vault/processed_store.hpp"
#include "vault/vault.hpp"

namespace vault {

namespace {

const char* const kCounters[] = {"accepted", "changed",  "deleted_soft", "deleted_archive",
                                 "deleted_hard", "personal", "errors"};

void count(json& summary, const char* key) {
  const json& v = summary[key];
  const int64_t n = v.is_number_integer() ? v.get<int64_t>() : 0;
  summary[key] = n + 1;
}

bool source_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "{uuid}{.ext}": the source name's extension (after its last full stop,
// unless that is its first character) kept in its own case; an extension
// that is not UTF-8 is dropped. The identifier is made one safe file-name
// component first (a photo-library id "<UUID>/L0/001" becomes
// "<UUID>_L0_001"), so no copy lands outside its day folder.
std::string copy_name(const ActionIn& a) {
  std::string name = fsx::safe_component(a.uuid);
  const auto file = config::last_component(a.path);
  if (!file) return name;
  const auto dot = file->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  const std::string ext = file->substr(dot + 1);
  if (fsx::valid_utf8(ext)) name += "." + ext;
  return name;
}

// Copies `src` to `dest` (replacing it) through a temporary file created
// with `mode`, so a private copy is never readable by others.
Status copy_file(const std::string& src, const std::string& dest, unsigned mode) {
  auto bytes = fsx::read_file(src);
  if (!bytes) return Err(bytes.error());
  if (auto w = fsx::write_atomic(dest, *bytes, mode); !w) return Err(w.error().reason);
  return {};
}

// A processed record to store, with the result and the counter it answers for.
struct Pending {
  std::string uuid;
  json record;
  size_t result;
  std::string counter;
};

struct Applier {
  explicit Applier(const std::vector<ActionIn>& actions) : classified(actions) {}

  // The batch's entries of the classification cache, read once.
  const Classified classified;
  json summary = json::object();
  std::vector<Pending> records;  // in the order they took effect
  size_t current = 0;            // the index of the action being applied
  const std::string data = config::data_dir();

  void record(const ActionIn& a, const std::string& action, const std::optional<std::string>& category,
              std::string counter) {
    records.push_back({a.uuid, processed_record(action, category), current, std::move(counter)});
  }
  ActionResult fail(const ActionIn& a, std::string detail) {
    count(summary, "errors");
    return ActionResult{a.uuid, false, std::move(detail)};
  }

  ActionResult private_copy(const ActionIn& a) {
    if (!source_readable(a.path)) return fail(a, "path not found: " + a.path);
    if (auto image = anthropic::check_image(a.path, anthropic::ImageUse::File); !image) return fail(a, image.error());
    const std::string store = data + "/personal";
    const std::string today = vesk::clock::today_local();
    const std::string day = store + "/" + today;
    // Owner-only from the first moment: the copies are the user's secrets.
    (void)fsx::create_dirs(data);
    if (auto made = fsx::create_dirs(day, 0700); !made) return fail(a, "personal copy: " + made.error());
    const std::string name = copy_name(a);
    const std::string dest = day + "/" + name;
    if (!fsx::path_inside(day, dest)) return fail(a, "personal copy: refused name " + rec::debug_quote(name));
    if (auto copied = copy_file(a.path, dest, 0600); !copied) return fail(a, "personal copy: " + copied.error());
    (void)::chmod(store.c_str(), 0700);
    (void)::chmod(day.c_str(), 0700);

    json line = json::object();
    line["uuid"] = a.uuid;
    line["ts"] = today;
    line["category"] = a.category && !a.category->empty() ? *a.category : std::string("(unknown)");
    line["caption"] = "🔒 敏感截图";
    line["stored"] = utext::utf8_lossy(dest);
    const std::string text = jsonx::compact(line) + "\n";
    const std::string index = store + "/_index.jsonl";
    const int fd = ::open(index.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // One write per line, so lines of overlapping calls never interleave.
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }

    count(summary, "personal");
    record(a, "personal", a.category, "personal");
    return ActionResult{a.uuid, true, "🔒 personal → " + (fsx::valid_utf8(name) ? name : std::string())};
  }

  ActionResult accept_or_change(const ActionIn& a) {
    const bool change = a.type == "change";
    std::optional<std::string> former;
    if (change) former = classified.category(a.uuid);
    ActionResult r = handle_accept_or_change(a, classified);
    r.uuid = a.uuid;
    if (!r.ok) {
      count(summary, "errors");
      return r;
    }
    count(summary, change ? "changed" : "accepted");
    if (change && a.category) feedback::record(a.uuid, former, *a.category, "review");
    record(a, a.type, a.category, change ? "changed" : "accepted");
    return r;
  }

  ActionResult remove(const ActionIn& a) {
    const std::string strategy = a.delete_strategy.value_or("soft");
    if (strategy == "archive") {
      ActionIn noise = a;
      noise.category = "noise";
      noise.caption = "(已归档)";
      ActionResult r = handle_accept_or_change(noise, classified);
      r.uuid = a.uuid;
      if (!r.ok) {
        count(summary, "errors");
        return r;
      }
      return deleted(a, strategy, std::move(r));
    }
    if (strategy == "soft") {
      const std::string day = data + "/trash/" + vesk::clock::today_local();
      if (auto made = fsx::create_dirs(day, 0700); !made) return fail(a, "soft copy: " + made.error());
      const std::string dest = day + "/" + copy_name(a);
      if (!fsx::path_inside(day, dest)) return fail(a, "soft copy: refused name " + rec::debug_quote(copy_name(a)));
      // A source that is already gone still leaves the inbox. The copy may
      // be of a sensitive screenshot: owner-only like the private store.
      if (source_readable(a.path))
        if (auto copied = copy_file(a.path, dest, 0600); !copied) return fail(a, "soft copy: " + copied.error());
      return deleted(a, strategy, ActionResult{a.uuid, true, "soft → " + utext::utf8_lossy(dest)});
    }
    if (strategy == "hard") return fail(a, "hard delete (MVP 未实现 · 用 soft 或 archive 代替)");
    return fail(a, "unknown strategy: " + strategy);
  }

  ActionResult deleted(const ActionIn& a, const std::string& strategy, ActionResult r) {
    count(summary, ("deleted_" + strategy).c_str());
    record(a, "delete_" + strategy, std::nullopt, "deleted_" + strategy);
    return r;
  }

  ActionResult apply(const ActionIn& a) {
    const bool files = a.type == "accept" || a.type == "change";
    if (files && a.is_sensitive) return private_copy(a);
    if (files) return accept_or_change(a);
    if (a.type == "delete") return remove(a);
    return fail(a, "unknown action type: " + a.type);
  }
};

}  // namespace

ApplyOutput apply_actions_native(const std::vector<ActionIn>& actions) {
  Applier ap(actions);
  for (const char* k : kCounters) ap.summary[k] = 0;
  ApplyOutput out;
  for (const auto& a : actions) {
    ap.current = out.results.size();
    out.results.push_back(ap.apply(a));
  }
  // Merged under the file's lock into what is there now, so records other
  // writers added meanwhile survive; a replaced record keeps its place.
  auto written = update_processed([&](json& processed) {
    for (const auto& p : ap.records) processed[p.uuid] = p.record;
    return true;
  });
  if (!written) {
    // The work itself stays done (a later run recognises a filed shot and
    // records it then), but without its record the shot is not handled:
    // each one is answered as an error.
    debug_log("[apply_actions] processed.json: " + written.error());
    for (const auto& p : ap.records) {
      ActionResult& r = out.results[p.result];
      if (!r.ok) continue;
      r.ok = false;
      r.detail += " | 处理记录没存进 " + config::processed_json_path() + ":" + written.error();
      const json& n = ap.summary[p.counter];
      if (n.is_number_integer() && n.get<int64_t>() > 0) ap.summary[p.counter] = n.get<int64_t>() - 1;
      count(ap.summary, "errors");
    }
  }
  out.summary = std::move(ap.summary);
  return out;
}

}  // namespace vault
