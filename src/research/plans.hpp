#pragma once
// Research plans: one Markdown note per screenshot in the vault's ".plans"
// folder, used as a cache; the research_one run (built-in engines or the
// research_one.py script) and the plan writer that keeps the follow-up
// section of the plan it replaces.
//
// Every writer of a plan file (this run, region research, the follow-up
// chat, automatic research) holds fsx::lock_path(plan path) across its
// read and its write, so a forced re-run never drops a follow-up turn
// appended meanwhile.
#include <cstdint>
#include <optional>
#include <string>

#include "chat/chat.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "providers/providers.hpp"

namespace research {

// The image to research for a screenshot: `path` while a file is there,
// else the screenshot's image wherever it is now (filing moves a fresh
// screenshot out of the import store while a view still holds the old
// path), else `path` unchanged so the engine reports it missing.
std::string image_of(const std::string& uuid, const std::string& path);

// "{vault_dir}/.plans" of the current settings.
std::string plans_dir();
// Plans hold what the user researched: owner-only, as the rest of their data.
inline constexpr unsigned kPlanMode = 0600;
// "{plans_dir}/{uuid}.md", the identifier made one safe file-name component
// (fsx::safe_component): plain identifiers keep their names, a photo-library
// id "<UUID>/L0/001" names "<UUID>_L0_001.md".
std::string plan_path(const std::string& uuid);

// Replaces the plan at `path` with `fresh` (follow-up section carried over),
// creating the folder, through a temporary file and a rename, under the
// file's lock. Answers the text written.
// Error: "研究跑完了,但写进知识库失败({path}):{why}".
Result<std::string> store_plan(const std::string& path, const std::string& fresh);

// A screenshot identifier that names a plan file: one file-name component
// (not empty, ".", "..", nor holding "/" or NUL). Error "截图 id 不合法:{quoted}".
Status check_plan_id(const std::string& uuid);

// Refuses, before anything is paid for, a screenshot path whose first bytes
// are not an image; one that cannot be read passes (the engine says why).
// Error: "不是图片文件,没有拿去研究:{path}".
Status check_screenshot_image(const std::string& path);

// The answer of research_one and of region research.
struct ResearchOutput {
  bool ok = false;
  std::optional<std::string> markdown;
  std::optional<std::string> error;
  bool cached = false;
  std::optional<uint64_t> tokens_in;
  std::optional<uint64_t> tokens_out;
  std::optional<uint32_t> searches;
  std::optional<std::string> model;
  json to_json() const;

  static ResearchOutput failed(std::string why);
  static ResearchOutput from_answer(std::string stored, const providers::ChatAnswer& a);
};

// The script engine's answer, parsed from its standard output.
struct ScriptAnswer {
  bool ok = false;
  std::string markdown;
  std::optional<std::string> error;
  std::optional<uint64_t> tokens_in;
  std::optional<uint64_t> tokens_out;
  std::optional<uint32_t> searches;
  std::optional<std::string> model;
};
// Runs "{py_bin} {scripts_dir}/research_one.py" with {"uuid","path","model"}
// on its input. Errors "spawn research_one.py: {}", "parse research out: {} (stderr: {})".
Result<ScriptAnswer> run_research_script(const std::string& uuid, const std::string& path, const std::string& model);

// The research_one command: the cached plan unless `force`, else a run of
// the configured engine, stored on success. Engine failures come back in
// the record; only request, file and script errors are errors.
Result<ResearchOutput> research_one(const std::string& uuid, const std::string& path,
                                    const std::optional<std::string>& model, bool force);

// The research of one region of a screenshot, on a crop of the region with
// the whole screenshot as context, kept as the region's plan. Request errors
// (identifiers, region file, unknown region, unreadable plan) are errors;
// engine, crop and write failures come back in the record.
Result<ResearchOutput> research_region(const std::string& uuid, const std::string& region_id, const std::string& path,
                                       const std::optional<std::string>& model, bool force);

// The plan's text, or absent when there is none. Error "read cached plan: {}".
Result<std::optional<std::string>> get_cached_plan(const std::string& uuid);

}  // namespace research
