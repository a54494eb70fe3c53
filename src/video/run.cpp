#include "video/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "video/anytocopy.hpp"
#include "video/classify.hpp"
#include "video/inbox.hpp"
#include "video/pipeline.hpp"
#include "video/run_state.hpp"

namespace video_run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUntitled = "无标题";
constexpr const char* kStateRefusedTail = "从空状态重跑会把付过钱的链接再提交一次,本次不跑;修好或移走它再试";
// A link failed after its transcript: without the transcript file a retry
// can only transcribe again, which is charged, so it is reported at the
// transcription stage, where the card says so.
constexpr const char* kUnsavedTail = " —— 转译稿没存下来,重试要重新提交转译";

std::string now_at() { return vesk::clock::iso_of_epoch_local(vesk::clock::now_epoch()); }

std::string str_of(const json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& entry_of(const json& state, const std::string& url) {
  static const json kNone;
  auto urls = state.find("urls");
  if (urls == state.end() || !urls->is_object()) return kNone;
  auto e = urls->find(url);
  return e == urls->end() ? kNone : *e;
}

bool has_status(const json& entry, std::string_view status) {
  return entry.is_object() && entry.contains("status") && entry["status"].is_string() &&
         entry["status"].get<std::string>() == status;
}

// An entry with its keys in the order given.
json entry(std::initializer_list<std::pair<const char*, std::string>> kv) {
  json e = json::object();
  for (const auto& [k, v] : kv) e[k] = v;
  return e;
}

// Names in a folder of the vault (invalid UTF-8 replaced; none through a
// link leading out of it); nothing when it cannot be listed.
void list_names(const std::string& dir, video_pipeline::CardIndex& out) {
  auto listed = fsx::list_within(config::cfg().vault_dir, dir);
  if (!listed) return;
  for (const auto& e : *listed) out.add(utext::utf8_lossy(e.name));
}

// A card written into the vault, never through a link leading out of it;
// the texts are atomic_write's.
Status write_card(const std::string& card, const std::string& body) {
  auto w = fsx::write_within(config::cfg().vault_dir, card, body, 0644);
  if (w) return {};
  const auto& e = w.error();
  if (e.stage == fsx::WriteStage::Write) return Err("写 " + e.path + " 失败:" + e.reason);
  return Err("落盘 " + card + " 失败:" + e.reason);
}

// "{dir}/{slug}.txt", or with "-2", "-3", … when that name is taken, so two
// videos of one day and title never share (and overwrite) one transcript.
std::string transcript_path(const std::string& dir, const std::string& today, const std::string& title) {
  const std::string base = dir + "/" + video_pipeline::slugify(today + "-" + title, 60);
  std::string path = base + ".txt";
  for (int n = 2; fsx::exists(path); ++n) path = base + "-" + std::to_string(n) + ".txt";
  return path;
}

std::string outside_folder(const std::string& path, const std::string& dir) {
  return "落盘 " + path + " 失败:不在 " + dir + " 里";
}

// Creates the links file with its header when it is missing. Error texts
// are the run's.
Status ensure_links_file(const std::string& links) {
  struct stat st {};
  if (::stat(links.c_str(), &st) == 0) return {};
  const std::string home = video_inbox::env_home();
  const std::string icloud = home + "/Library/Mobile Documents/com~apple~CloudDocs";
  if (links.rfind(home + "/Library/Mobile Documents/", 0) == 0 && !fsx::exists(icloud)) {
    return Err("收件箱文件设在 iCloud 云盘里,但这台 Mac 没开 iCloud 云盘(" + icloud +
               " 不存在)—— 系统设置 › Apple 账户 › iCloud 里打开,或在 设置 › 应用管理 › 视频收件箱 换个路径");
  }
  const std::string parent = fs::path(links).parent_path().string();
  if (!parent.empty()) {
    if (auto made = fsx::create_dirs(parent); !made) return Err("建不了收件箱目录 " + parent + ":" + made.error());
  }
  return atomic_write(links, video_pipeline::links_file_header());
}

// One run's working data: what it reads once and what it answers.
struct Run {
  const LogFn& log;
  const std::string& today;
  Writer state;
  std::string transcripts;
  std::string cards;
  std::string vault_inbox;
  RunOutcome out;
  // The cards folder and the vault's inbox, listed once per run (at the
  // first title to check) and kept up to date with the cards written since.
  std::optional<video_pipeline::CardIndex> names;

  // A step the journal could not take is still in memory, and the state
  // file gets it when the run folds its work in.
  void set(const std::string& url, json e) {
    if (auto w = state.set(url, std::move(e)); !w) log("  ⚠️ " + w.error());
  }

  void fail_transcribe(const std::string& url, const std::string& error, const std::string* task_id) {
    ++out.failed;
    json e = entry({{"status", "failed"}, {"stage", "transcribe"}, {"error", error}, {"at", now_at()}});
    if (task_id) e["task_id"] = *task_id;
    set(url, std::move(e));
  }

  // `stored`: the transcript file holds the text, so a retry classifies
  // again from it for free.
  void fail_classify(const std::string& url, const std::string& error, const std::string& title,
                     const std::string& transcript, bool stored) {
    if (!stored) {
      fail_transcribe(url, error + kUnsavedTail, nullptr);
      return;
    }
    ++out.failed;
    set(url, entry({{"status", "failed"},
                    {"stage", "classify"},
                    {"error", error},
                    {"title", title},
                    {"transcript", transcript},
                    {"at", now_at()}}));
  }

  // From the transcript to the card: the duplicate check, the
  // classification and the card file.
  void finish(const Task& t, size_t index, const Progress& progress, const std::string& title,
              const std::string& text, const std::string& transcript, bool stored) {
    progress.write(out.ok + out.failed, index, "classify", title, t.url);
    if (title != kUntitled) {
      if (!names) {
        names.emplace();
        list_names(cards, *names);
        list_names(vault_inbox, *names);
      }
      if (auto dup = names->find(video_pipeline::slugify(title, 50))) {
        ++out.ok;
        ++out.duplicates;
        log("  ♻️ 重复视频:已有同名卡 " + *dup + ",不重复出卡");
        set(t.url, entry({{"status", "ok"},
                          {"duplicate_of", *dup},
                          {"title", title},
                          {"transcript", transcript},
                          {"at", now_at()}}));
        return;
      }
    }
    auto meta = anthropic::classify_video(title, text, anthropic::video_project_pool());
    if (!meta) {
      log("  ❌ 分类失败:" + meta.error());
      fail_classify(t.url, meta.error(), title, transcript, stored);
      return;
    }
    const std::string name =
        video_pipeline::card_filename(today, title, [&](const std::string& n) { return fsx::exists(cards + "/" + n); });
    const std::string card = cards + "/" + name;
    const json& current = entry_of(state.state(), t.url);
    const std::string author = video_pipeline::extract_author(t.line).value_or(str_of(current, "author"));
    const std::string saved_at = video_pipeline::extract_saved_at(t.line).value_or(str_of(current, "saved_at"));
    const std::string body =
        video_pipeline::render_seed_card(today, title, t.url, transcript, text, *meta, author, saved_at);
    // The name comes from the service's title: it must name a file in the folder.
    Status w = fsx::path_inside(cards, card) ? write_card(card, body) : Err(outside_folder(card, cards));
    if (!w) {
      log("  ❌ 落卡失败:" + w.error());
      fail_classify(t.url, w.error(), title, transcript, stored);
      return;
    }
    ++out.ok;
    out.cards.push_back(card);
    if (names) names->add(name);
    log("  🌱 " + name);
    set(t.url, entry({{"status", "ok"},
                      {"card", card},
                      {"title", title},
                      {"author", author},
                      {"saved_at", saved_at},
                      {"transcript", transcript},
                      {"at", now_at()}}));
  }
};

std::string trimmed_str(const json& entry, const char* key) { return utext::trim(str_of(entry, key)); }

Plan plan_of(const json& current) {
  if (trimmed_str(current, "stage") == "classify" && !trimmed_str(current, "title").empty() &&
      !trimmed_str(current, "transcript").empty()) {
    return Plan::Reclassify;
  }
  if (!trimmed_str(current, "task_id").empty()) return Plan::Resume;
  return Plan::Submit;
}

}  // namespace

Result<RunOutcome> run(std::optional<uint32_t> limit, bool retry_failed, const std::vector<std::string>& retry_only,
                       const std::string& today, const LogFn& log) {
  RunOutcome out;
  if (auto c = anytocopy::creds(); !c) {
    out.blocked = c.error();
    return out;
  }
  LockGuard lock(acquire_lock());
  if (!lock.held()) {
    log(std::string("⏳ ") + kBusyRun);
    out.blocked = kBusyRun;
    out.busy = true;
    return out;
  }

  const auto cfg = config::cfg();
  const std::string links = cfg.video_links_file;
  if (auto made = ensure_links_file(links); !made) return Err(made.error());
  auto text = read_links(links);
  if (!text) return Err(text.error());

  const auto parts = video_pipeline::parse_inbox(*text);
  LoadedState loaded = load_state_checked();
  // Starting from an empty state would submit (and pay for) every link again.
  if (auto why = refusal(loaded, kStateRefusedTail)) {
    log("⛔ " + *why);
    out.blocked = *why;
    return out;
  }
  Run r{log, today, Writer(std::move(loaded)), transcripts_dir(), cfg.vault_dir + "/Videos", cfg.vault_dir + "/inbox",
        {}, std::nullopt};
  // What a run that died left in the journal goes into the state file now;
  // a link it was submitting when it died is failed, never submitted again.
  const auto cut_short = r.state.settle_interrupted();
  for (const auto& url : cut_short) log("⚠️ 上次提交到一半中断,记为没收成,不再自动提交:" + url);
  if (r.state.unfolded()) (void)r.state.fold();
  const json& state = r.state.state();
  const auto candidates = video_pipeline::collect_candidates(
      parts.inbox, parts.done, [&](const std::string& u) { return is_known(state, u); });
  ::unlink(progress_path().c_str());

  std::vector<Task> work;
  std::unordered_set<std::string> listed;
  auto add = [&](const std::string& url, const std::string& line) {
    if (listed.insert(url).second) work.push_back({url, line});
  };
  const json& urls = state["urls"];
  for (const auto& [url, e] : urls.items()) {
    if (has_status(e, "submitted")) add(url, url);
  }
  if (!work.empty()) log("↻ 上次中途退出留下 " + std::to_string(work.size()) + " 条已提交的任务,先续查");
  for (const auto& c : candidates) add(c.url, c.line);
  if (retry_failed) {
    const std::unordered_set<std::string> only(retry_only.begin(), retry_only.end());
    // A link cut short just now has not been shown to the user yet: paying
    // for it again is the user's call, made from the failed list.
    const std::unordered_set<std::string> unseen(cut_short.begin(), cut_short.end());
    for (const auto& [url, e] : urls.items()) {
      if (has_status(e, "failed") && (only.empty() || only.count(url)) && !unseen.count(url)) add(url, url);
    }
  }
  if (work.empty()) {
    log("✅ 没有新链接,收工。");
    return out;
  }
  if (limit && *limit != 0 && work.size() > *limit) {
    r.out.skipped = static_cast<uint32_t>(work.size() - *limit);
    log("✂️ 本次上限 " + std::to_string(*limit) + " 条,剩余 " + std::to_string(r.out.skipped) + " 条留在收件箱");
    work.resize(*limit);
  }
  if (auto made = fsx::create_dirs(r.transcripts, 0700); !made) {
    return Err("建不了转译稿目录 " + r.transcripts + ":" + made.error());
  }
  if (auto made = fsx::create_dirs_within(cfg.vault_dir, r.cards); !made)
    return Err("建不了落卡目录 " + r.cards + ":" + made.error());

  {
    const Progress progress = Progress::start(work.size());
    const size_t n = work.size();
    for (size_t i = 0; i < n; ++i) {
      const Task& t = work[i];
      const size_t p = i + 1;
      log("[" + std::to_string(p) + "/" + std::to_string(n) + "] " + t.url);
      progress.write(r.out.ok + r.out.failed, p, "transcribe", "", t.url);

      const json current = entry_of(state, t.url);
      const Plan plan = plan_of(current);
      if (plan == Plan::Reclassify) {
        const std::string title = trimmed_str(current, "title");
        const std::string transcript = trimmed_str(current, "transcript");
        if (auto saved = read_transcript(transcript)) {
          log("  ↻ 转译稿还在,只重跑分类");
          r.finish(t, p, progress, title, *saved, transcript, true);
          continue;
        }
        // This retry was offered as free: it never pays. Without the
        // transcript the link goes back to the transcription stage, whose
        // retry the card offers as charged.
        const std::string gone =
            "转译稿 " + transcript + " 读不回来了,这次没有重新提交;再点重试会重新提交转译,按条计费";
        log("  ❌ " + gone);
        r.fail_transcribe(t.url, gone, nullptr);
        continue;
      }
      std::string task_id;
      if (plan == Plan::Resume) {
        task_id = trimmed_str(current, "task_id");
        log("  ↻ 上次已提交,续查 task=" + task_id + "(不重新提交)");
      } else {
        const size_t left = n - p + 1;
        // Marked (and synced) before the paid request: a run that dies
        // before it hears back leaves the mark, and the next one reports
        // the link instead of paying for it again.
        if (auto marked = r.state.mark_submitting(t.url); !marked) {
          r.out.skipped += static_cast<uint32_t>(left);
          log("  ⛔ " + marked.error() + " —— 本轮收手," + std::to_string(left) + " 条留在收件箱");
          r.out.blocked = "记不下提交前的标记(" + marked.error() + "),没有提交。" + std::to_string(left) +
                          " 条链接留在收件箱,没有扣费";
          break;
        }
        auto submitted = anytocopy::submit(t.url);
        if (!submitted) {
          const auto& e = submitted.error();
          if (e.kind == anytocopy::SubmitError::Kind::Unreachable) {
            (void)r.state.unmark(t.url);
            r.out.skipped += static_cast<uint32_t>(left);
            log("  📡 " + e.message + " —— 本轮收手," + std::to_string(left) + " 条留在收件箱");
            r.out.blocked = e.message + "。" + std::to_string(left) + " 条链接留在收件箱,没有扣费";
            break;
          }
          log("  ❌ 提交失败:" + e.message);
          r.fail_transcribe(t.url, e.message, nullptr);
          continue;
        }
        task_id = *submitted;
        log("  [anytocopy] submitted task=" + task_id);
        r.set(t.url, entry({{"status", "submitted"}, {"task_id", task_id}, {"at", now_at()}}));
      }

      auto done = anytocopy::wait(task_id, log);
      if (!done) {
        log("  ❌ 转译失败:" + done.error().message);
        r.fail_transcribe(t.url, done.error().message, done.error().resumable ? &task_id : nullptr);
        continue;
      }
      const std::string title = utext::is_blank(done->first) ? kUntitled : done->first;
      const std::string transcript = transcript_path(r.transcripts, today, title);
      Status w = fsx::path_inside(r.transcripts, transcript)
                     ? atomic_write(transcript, "来源: " + t.url + "\n\n" + done->second)
                     : Err(outside_folder(transcript, r.transcripts));
      if (!w) {
        log("  ⚠️ 转译稿没存下来(" + w.error() + "),分类若失败将无法免费重试");
      }
      r.finish(t, p, progress, title, done->second, transcript, static_cast<bool>(w));
    }
    log("✅ 新处理 " + std::to_string(r.out.ok) + " 条 · ❌ 失败 " + std::to_string(r.out.failed) + " 条");
  }
  if (r.state.unfolded()) (void)r.state.fold();
  return r.out;
}

}  // namespace video_run
