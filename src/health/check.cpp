/*
 * Checks whether the app is ready to work and reports each finding as a HealthItem with a status
 * of ok, info, warn or fail and, where the user can act, a fix text. run_health_check goes through
 * the sources, the folders written to, the AI engine and the state files set aside; a failed check
 * adds its item and the later ones still run. The photo library is reached through the callables
 * of a PhotoLibrary, so a caller can hand in others than the real ones. The write probe does
 * change the disk: it creates missing folders and writes a small file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "anthropic/anthropic.hpp"
#include "config/config.hpp"
#include "health/health.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "photos/photos.hpp"
#include "providers/text.hpp"

namespace health {

namespace {

// One fixed name, so a probe left behind by a broken run is overwritten by the next instead of
// piling up.
const char* const kProbeName = ".veskos-write-probe";

// An item of one check, with the check's display name.
HealthItem item(const std::string& key, std::string status, std::string detail) {
  // A key missing from this table gives an item with an empty title, not an error, so a new check
  // needs a row here.
  static const std::pair<const char*, const char*> kTitles[] = {
      {"sources", "截图来源"}, {"photos", "「照片」图库"}, {"folders", "监听文件夹"},
      {"vault", "知识库"},     {"workspace", "本机工作区"}, {"ai", "分类引擎"},
      {"set_aside", "状态文件"},
  };
  std::string title;
  for (const auto& [k, t] : kTitles)
    if (key == k) title = t;
  return HealthItem(key, title, std::move(status), std::move(detail));
}
HealthItem photos(std::string status, std::string detail) { return item("photos", std::move(status), std::move(detail)); }
HealthItem ai(std::string status, std::string detail) { return item("ai", std::move(status), std::move(detail)); }

// What the user can do when the library cannot be listed, by its authorisation.
std::string listing_fix(const std::string& auth) {
  if (auth == "unavailable") return "照片组件缺失 —— 重新安装 VeskOS 即可;也可以先只用「监听文件夹」";
  if (auth == "restricted") return "受限通常来自 MDM 或屏幕使用时间,需要设备管理者放开";
  if (auth == "denied") return "系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
  // The status is a text by design: a failed query is the one that begins "error:".
  if (auth.rfind("error:", 0) == 0) return "照片组件异常 —— 重装 VeskOS 可修复;在那之前可以先用「监听文件夹」";
  return "在「数据源」里点「连接照片图库」并允许访问";
}


// An empty kind counts as Anthropic. For the other engines ok means that the key is not blank, not
// that it has been tried.
HealthItem ai_item(const config::ProviderCfg& p) {
  if (!p.kind.empty() && p.kind != "anthropic") {
    const std::string engine = engine_label(p.kind, p.base_url) + "(" + p.model + ")";
    if (utext::is_blank(p.api_key))
      return ai("warn", "选了 " + engine + ",但还没填 API key")
          .with_fix("去「设置 › AI 引擎」填上 key 并点「测一下」—— 不填也能浏览已有内容,只是分类不了");
    return ai("ok", engine);
  }
  auto key = anthropic::api_key_with_source();
  if (!key) return ai("warn", "还没配 API key").with_fix("可以先逛,想分类截图时再去「AI 引擎」填 —— 不填也能浏览已有内容");
  if (key->source == "env") return ai("ok", "Anthropic Haiku(环境变量)");
  if (key->source == "settings") return ai("ok", "Anthropic Haiku(设置里的 key)");
  return ai("ok", "Anthropic Haiku(旧 .env)");
}

}  // namespace

HealthItem::HealthItem(std::string key, std::string title, std::string status, std::string detail)
    : key(std::move(key)), title(std::move(title)), status(std::move(status)), detail(std::move(detail)) {}

// Meant for chaining on a temporary, as in item(...).with_fix(...). The item is moved out, so a
// named one would need std::move and is spent afterwards.
HealthItem HealthItem::with_fix(std::string text) && {
  fix = std::move(text);
  return std::move(*this);
}

json HealthItem::to_json() const {
  json j = {{"key", key}, {"title", title}, {"status", status}, {"detail", detail}};
  // Without a fix the key is left out altogether, not sent as null.
  if (fix) j["fix"] = *fix;
  return j;
}

std::string HealthItem::line() const {
  return "[" + status + "] " + title + ": " + detail + (fix ? " → " + *fix : "");
}

PhotoLibrary PhotoLibrary::real() { return {photos::list_recent, photos::auth_status, photos::count_screenshots}; }

// Proves write access by really writing, because permission bits say nothing of a read-only mount
// or a full disk. Both the folder creation and the open are bound to `root`.
Status probe_writable(const std::string& root, const std::string& dir) {
  if (auto made = fsx::create_dirs_within(root, dir); !made) return made;
  const std::string probe = dir + "/" + kProbeName;
  // Never through a link, not even one inside: the probe must not truncate
  // another file.
  struct stat st;
  // A failing lstat is the usual case, as no probe exists yet. ELOOP is also what open reports for
  // a link under O_NOFOLLOW.
  if (::lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Err(fsx::os_error(ELOOP));
  auto opened = fsx::open_within(root, probe, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opened) return Err(opened.error());
  const int fd = *opened;
  int err = 0;
  // A short write need not set errno, hence EIO when it is 0.
  if (::write(fd, "ok", 2) != 2) err = errno ? errno : EIO;
  // close can report a write error that was held back until now; an earlier error takes
  // precedence. The result is returned only after the descriptor is closed and the removal tried.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Another run may have removed it already; that is no failure.
  (void)fsx::remove_within(root, probe);
  if (err != 0) return Err(fsx::os_error(err));
  return {};
}

// Where this desktop's own screenshots go instead.
#ifdef __APPLE__
constexpr const char* kEmptyLibraryFix =
    "VeskOS 只认 iPhone/iPad 截屏后经 iCloud 同步进「照片」的那种(照片 App 里「截屏」相簿);Mac 上 "
    "⌘⇧3/⌘⇧4 截的图默认存在桌面、不进「照片」,拖进「照片」的图片也不算截屏。想先试用:在「数据源」里添加一个截图"
    "文件夹(文件夹来源)";
#else
constexpr const char* kEmptyLibraryFix =
    "VeskOS 只认 iPhone/iPad 截屏后经 iCloud 同步进「照片」的那种(照片 App 里「截屏」相簿);这台电脑上按 PrtSc "
    "截的图存在「图片」文件夹的 Screenshots 里、不进「照片」。想先试用:在「数据源」里添加一个截图文件夹(文件夹来源)";
#endif

// An empty list for today has several causes, told apart in order. Limited access is ruled out
// before the total is counted, since it could otherwise pass for a library without screenshots.
HealthItem photos_item(const PhotoLibrary& lib) {
  auto today = lib.list_recent(1);
  if (!today) return photos("fail", today.error()).with_fix(listing_fix(lib.auth_status()));
  if (!today->empty()) return photos("ok", "今天读到 " + std::to_string(today->size()) + " 张截屏");
  if (lib.auth_status() == "limited")
    return photos("warn", "只授权了『仅选定照片』—— 新截屏读不到,永远是 0 张")
        .with_fix("系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」");
  // 36500 days is about a hundred years, which in effect covers the whole library.
  auto total = lib.count_screenshots(36500);
  if (!total) return photos("info", "今天读到 0 张截屏 —— 没能核对图库里有没有截屏:" + total.error());
  if (*total == 0)
    return photos("warn", "已授权,但图库里一张「截屏」类型的照片都没有").with_fix(kEmptyLibraryFix);
  auto week = lib.count_screenshots(7);
  // A failed weekly count only drops this part of the sentence.
  const std::string suffix = week ? ",最近 7 天 " + std::to_string(*week) + " 张" : "";
  return photos("info", "今天还没有新截屏(图库里共 " + std::to_string(*total) + " 张截屏" + suffix + ")");
}

// The address is examined before the general openai_compat label, so a known service reached
// through that kind gets its own name. An unrecognised kind is shown as it is.
std::string engine_label(const std::string& kind, const std::string& base_url) {
  const std::string u = utext::lower(base_url);
  if (kind == "gemini" || providers::text::contains(u, "generativelanguage")) return "Gemini";
  if (providers::text::contains(u, "dashscope")) return "千问";
  if (providers::text::contains(u, "deepseek")) return "DeepSeek";
  if (providers::text::contains(u, "volces") || providers::text::contains(u, "volcengine")) return "豆包";
  if (providers::text::contains(u, "openai.com")) return "OpenAI";
  if (kind == "openai_compat") return "OpenAI 兼容引擎";
  return kind;
}

std::vector<HealthItem> run_health_check(const PhotoLibrary& lib) {
  const config::AppConfig c = config::cfg();
  std::vector<HealthItem> items;

  if (config::enabled_sources().empty()) {
    items.push_back(item("sources", "fail", "一个来源都没启用")
                        .with_fix("在「数据源」里连接「照片」图库,或添加一个截图文件夹"));
  } else {
    // Stops at the first enabled photos source, so repeated entries in the settings give one item.
    for (const auto& s : c.sources) {
      if (s.kind == "photos" && s.enabled) {
        items.push_back(photos_item(lib));
        break;
      }
    }
    const std::vector<std::string> paths = config::enabled_folder_paths(c.sources);
    if (!paths.empty()) {
      size_t unreachable = 0;
      for (const auto& p : paths)
        if (!fsx::is_dir(p)) ++unreachable;
      // One unreachable folder is enough to turn the item to warn, even if the others can be
      // reached.
      if (unreachable > 0)
        items.push_back(item("folders", "warn", std::to_string(unreachable) + " 个目录当前访问不到(可能是云盘还没同步下来)")
                            .with_fix("确认这些目录还在,或在「数据源」里移除它们"));
      else
        items.push_back(item("folders", "ok", std::to_string(paths.size()) + " 个目录可访问"));
    }
  }

  // The probe creates attachments when it is missing, so a passing check also leaves that folder
  // in place.
  if (auto st = probe_writable(c.vault_dir, c.vault_dir + "/attachments"))
    items.push_back(item("vault", "ok", "可写入:" + c.vault_dir));
  else
    items.push_back(item("vault", "fail", "写不进去:" + st.error()).with_fix("在「数据源」里换一个你有写权限的目录"));

  const std::string data = config::data_dir();
  Status ws = probe_writable(data, data);
  // Runs only if the data folder passed, so the error shown is the first one met.
  if (ws) ws = probe_writable(config::imports_dir(), config::imports_dir());
  items.push_back(ws ? item("workspace", "ok", data) : item("workspace", "fail", ws.error()));

  items.push_back(ai_item(c.classify_provider));
  // Data that seems to have vanished can be found again: every damaged state
  // file set aside during this run is named with its copy.
  for (const auto& a : fsx::set_aside_this_run())
    items.push_back(item("set_aside", "warn", a.original + " 读不懂,原文件已另存为 " + a.copy)
                        .with_fix("里面的内容还在副本里;要找回请打开副本对照恢复"));
  return items;
}

}  // namespace health
