/*
 * Produces, stores and reads back the one Markdown plan a screenshot has under the vault's .plans
 * folder. research_one drives it: it checks the identifier, answers from a stored plan unless
 * forced, settles on an image, then runs either the provider dispatch or a Python script, as the
 * configured engine says. Both routes end in store_plan, and the text that function returns is
 * what the caller gets. The plan file is the only cache, so its presence alone decides whether an
 * engine runs again.
 */
#include "research/plans.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "anthropic/anthropic.hpp"
#include "config/config.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"

namespace {

// The whole plan as UTF-8 text, or the reason it is not one; never through a
// link leading out of the vault.
Result<std::string> read_text(const std::string& path) {
  auto bytes = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (!bytes) return Err(bytes.error());
  if (!fsx::valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Anything there, a link included (reading it says where it leads).
bool something_at(const std::string& path) { return fsx::exists(path); }

// Reads a count without wrapping or guessing: a missing value, a negative number, a fraction or a
// string gives no count. The range test comes before the cast, so 4294967296 read as uint32_t is
// absent and not 0.
template <class T>
std::optional<T> count_of(const json* v) {
  if (!v) return std::nullopt;
  uint64_t n = 0;
  if (v->is_number_unsigned()) n = v->get<uint64_t>();
  else if (v->is_number_integer() && v->get<int64_t>() >= 0) n = static_cast<uint64_t>(v->get<int64_t>());
  else return std::nullopt;
  if (n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(n);
}

}  // namespace


namespace research {

// The given path wins while it exists; the lookup by identifier helps when the image has moved
// since the caller learned its path. If both fail, the given path goes back unchanged and
// check_screenshot_image has to judge it.
std::string image_of(const std::string& uuid, const std::string& path) {
  if (fsx::exists(path)) return path;
  if (auto now = intake::find_thumb(uuid)) return *now;
  return path;
}

std::string plans_dir() { return config::cfg().vault_dir + "/.plans"; }
std::string plan_path(const std::string& uuid) { return plans_dir() + "/" + fsx::safe_component(uuid) + ".md"; }

Result<std::string> store_plan(const std::string& path, const std::string& fresh) {
  // A plan that was paid for but not kept would be paid for again by the
  // next run: that is a failure, not a success.
  const std::string failed = "研究跑完了,但写进知识库失败(" + path + "):";
  const std::string vault = config::cfg().vault_dir;
  // Taken before carry_over is handed the path and kept in scope until the return, so that
  // building the text and writing it fall under one lock.
  auto lock = fsx::lock_within(vault, path);
  const std::string text = chat::carry_over(path, fresh);
  const size_t slash = path.rfind('/');
  // "/v/.plans/ab.md" gives "/v/.plans" to create. A path without a slash, or with its only one in
  // front, names no folder to make.
  if (slash != std::string::npos && slash > 0)
    if (auto dir = fsx::create_dirs_within(vault, path.substr(0, slash)); !dir) return Err(failed + dir.error());
  if (auto w = fsx::write_within(vault, path, text, kPlanMode); !w) return Err(failed + w.error().reason);
  // The text as written, which may differ from fresh after carry_over; callers must show this one
  // to match the file.
  return text;
}

// Keeps the identifier a single file name, since plan_path builds a path from it. Only the whole
// names "." and ".." are refused, so "a..b" passes. A zero byte would end the name early in system
// calls that take C strings.
Status check_plan_id(const std::string& uuid) {
  if (uuid.empty() || uuid == "." || uuid == ".." || uuid.find('/') != std::string::npos ||
      uuid.find('\0') != std::string::npos)
    return Err("截图 id 不合法:" + rec::debug_quote(uuid));
  return {};
}

Status check_screenshot_image(const std::string& path) {
  return anthropic::check_image(path, anthropic::ImageUse::Research);
}

// Every key is present in each reply; a value that is not known is null, so readers need not test
// for missing keys.
json ResearchOutput::to_json() const {
  json j = json::object();
  j["ok"] = ok;
  j["markdown"] = markdown ? json(*markdown) : json(nullptr);
  j["error"] = error ? json(*error) : json(nullptr);
  j["cached"] = cached;
  j["tokens_in"] = tokens_in ? json(*tokens_in) : json(nullptr);
  j["tokens_out"] = tokens_out ? json(*tokens_out) : json(nullptr);
  j["searches"] = searches ? json(*searches) : json(nullptr);
  j["model"] = model ? json(*model) : json(nullptr);
  return j;
}

ResearchOutput ResearchOutput::failed(std::string why) {
  ResearchOutput o;
  o.error = std::move(why);
  return o;
}

// Takes the text from store_plan separately because the answer's own markdown is the version
// before carry_over.
ResearchOutput ResearchOutput::from_answer(std::string stored, const providers::ChatAnswer& a) {
  ResearchOutput o;
  o.ok = true;
  o.markdown = std::move(stored);
  o.tokens_in = a.tokens_in;
  o.tokens_out = a.tokens_out;
  o.searches = a.searches;
  o.model = a.model;
  return o;
}

// Exchanges one JSON object each way with the script. An Err means the script did not start or its
// output did not parse; a failure the script reports itself comes back as an answer with ok false,
// so the caller can tell the two apart.
Result<ScriptAnswer> run_research_script(const std::string& uuid, const std::string& path, const std::string& model) {
  const config::AppConfig c = config::cfg();
  json input = json::object();
  input["uuid"] = uuid;
  input["path"] = path;
  input["model"] = model;
  proc::Options opts;
  opts.input = jsonx::compact(input);
  const proc::Output out = proc::run({config::py_bin(), c.scripts_dir + "/research_one.py"}, opts);
  if (!out.started) return Err("spawn research_one.py: " + out.start_error);
  auto parsed = rec::from_text<json>(out.out);
  // The script's error stream is added because a Python traceback lands there. It may hold any
  // bytes, hence the lossy conversion.
  if (!parsed)
    return Err("parse research out: " + parsed.error() + " (stderr: " + utext::utf8_lossy(out.err) + ")");
  const json& v = *parsed;
  ScriptAnswer a;
  // Only a JSON true counts as success; 1 or "true" does not. contains has to come before v["ok"],
  // as indexing a const object by a missing key is undefined.
  a.ok = v.is_object() && v.contains("ok") && v["ok"].is_boolean() && v["ok"].get<bool>();
  if (const std::string* md = providers::text::str_at(v, "/markdown")) a.markdown = *md;
  if (!a.ok) {
    if (const std::string* e = providers::text::str_at(v, "/error")) a.error = *e;
    return a;
  }
  a.tokens_in = count_of<uint64_t>(providers::text::at(v, "/tokens/in"));
  a.tokens_out = count_of<uint64_t>(providers::text::at(v, "/tokens/out"));
  a.searches = count_of<uint32_t>(providers::text::at(v, "/searches"));
  if (const std::string* m = providers::text::str_at(v, "/model")) a.model = *m;
  return a;
}

// Failures take two forms. A bad identifier, an unreadable stored plan, a refused image or a
// script that broke down is an Err; an engine's refusal or a failed store is a normal output with
// its error filled in.
Result<ResearchOutput> research_one(const std::string& uuid, const std::string& path,
                                    const std::optional<std::string>& model, bool force) {
  if (auto ok = check_plan_id(uuid); !ok) return Err(ok.error());
  const std::string plan = plan_path(uuid);
  // A plan that exists but cannot be read is reported and not silently replaced by a new run;
  // force is the way past it.
  if (!force && something_at(plan)) {
    auto text = read_text(plan);
    if (!text) return Err("read cache: " + text.error());
    ResearchOutput o;
    o.ok = true;
    o.cached = true;
    o.markdown = std::move(*text);
    return o;
  }
  const std::string chosen = model.value_or("haiku");
  const std::string image = image_of(uuid, path);
  // Done before the engines split, so neither is started on an image that fails the check.
  if (auto ok = check_screenshot_image(image); !ok) return Err(ok.error());
  if (config::cfg().engine != "python") {
    auto answer = providers::research_dispatch(uuid, image, chosen, std::nullopt);
    if (!answer) return ResearchOutput::failed(answer.error());
    auto stored = store_plan(plan, answer->markdown);
    if (!stored) return ResearchOutput::failed(stored.error());
    return ResearchOutput::from_answer(std::move(*stored), *answer);
  }
  auto script = run_research_script(uuid, image, chosen);
  if (!script) return Err(script.error());
  if (!script->ok) {
    ResearchOutput o;
    o.error = script->error;
    return o;
  }
  auto stored = store_plan(plan, script->markdown);
  if (!stored) return ResearchOutput::failed(stored.error());
  ResearchOutput o;
  o.ok = true;
  o.markdown = std::move(*stored);
  o.tokens_in = script->tokens_in;
  o.tokens_out = script->tokens_out;
  o.searches = script->searches;
  o.model = script->model;
  return o;
}

// Never starts research. No stored plan is a success holding an empty optional, distinct from an
// error for a bad identifier or a failed read.
Result<std::optional<std::string>> get_cached_plan(const std::string& uuid) {
  if (auto ok = check_plan_id(uuid); !ok) return Err(ok.error());
  const std::string plan = plan_path(uuid);
  if (!something_at(plan)) return std::optional<std::string>{};
  auto text = read_text(plan);
  if (!text) return Err("read cached plan: " + text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace research
