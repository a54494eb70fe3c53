/*
 * Exports the settings and the listed state files into a folder named after the UTC date, and
 * offers this as a command. export_all creates the folder, writes the masked settings, copies the
 * files and writes the readme, adding to the result as it goes. A failure with the folder,
 * settings or readme ends the export with an error, and what was already written stays. A second
 * export to the same place on the same UTC day uses the same folder name.
 */
#include "dataexport/dataexport.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "clock/clock.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "config/config.hpp"
#include "desktop/desktop.hpp"
#include "feedback/feedback.hpp"
#include "lib/fsx.hpp"

namespace dataexport {

namespace {

// The export holds the user's data and settings: readable by the user only.
constexpr unsigned kFileMode = 0600;
// A folder needs the execute bit to be entered, hence 0700 where files get 0600.
constexpr unsigned kFolderMode = 0700;

// A new secret setting must be added to this list, or it is exported in clear text.
const char* const kTopSecrets[] = {"anthropic_api_key", "weread_api_key",      "veskchef_api_token",
                                   "bocha_api_key",     "tavily_api_key",      "anytocopy_api_key",
                                   "anytocopy_api_secret"};
const char* const kProviders[] = {"classify_provider", "research_provider"};

// Looks the key up with find, because operator[] would add a null member for a key that is absent.
// Values that are not strings are left as they are.
void mask(json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) *it = kRemovedSecret;
}

// Where a state file lives, and the name its copy gets in the export folder.
struct Source {
  std::string path;
  const char* name;
};

// Built on each call, so the paths follow the home folder of that moment.
std::vector<Source> sources() {
  return {
      {config::classify_cache_path(), "classifications.json"},
      {config::processed_json_path(), "processed.json"},
      {feedback::feedback_path(), "feedback.jsonl"},
      {desktop::desktop_path(), "desktop.json"},
      {config::subscriptions_path(), "subscriptions.json"},
      {config::manual_todos_path(), "manual_todos.json"},
  };
}

// Only the three paths vary. The table of files is fixed text and not derived from sources(), so a
// change to that list has to be carried over here by hand.
std::string readme(const std::string& vault, const std::string& digest, const std::string& data) {
  std::string s;
  s += "# VeskOS 数据导出\n";
  s += "\n";
  s += "这份导出里是 VeskOS 存在**自己私有目录**里的东西。你的笔记和截图不在这里 ——\n";
  s += "它们本来就在你自己的目录下,不需要导出:\n";
  s += "\n";
  s += "- 知识库(笔记 + 截图附件):`" + vault + "`\n";
  s += "- 消化工作区(收件箱 / 已归档原图):`" + digest + "`\n";
  s += "\n";
  s += "## 这个包里有什么\n";
  s += "\n";
  s += "| 文件 | 是什么 |\n";
  s += "|---|---|\n";
  s += "| `config.json` | 你的设置。**API key 等机密已移除** |\n";
  s += "| `classifications.json` | 每张截图的分类结果(含 caption / 实体 / 溯源) |\n";
  s += "| `processed.json` | 每张图最终怎么处理的、落到了哪个文件 |\n";
  s += "| `feedback.jsonl` | 你手动改过的分类(用于改进分类质量) |\n";
  s += "| `desktop.json` | 桌面卡片的开关与顺序 |\n";
  s += "| `subscriptions.json` | 订阅助手的数据 |\n";
  s += "\n";
  s += "## 想彻底卸载\n";
  s += "\n";
  s += "1. 把 VeskOS.app 拖进废纸篓\n";
  s += "2. 删掉 `" + data + "`(就是这些文件的原始位置)\n";
  s += "3. 知识库和截图**不用动** —— 它们是你的,VeskOS 只是往里写过东西\n";
  s += "\n";
  s += "没有账号要注销,没有服务器上的副本 —— 从来就没往任何服务器传过。\n";
  return s;
}

// Keeps only the system's reason from a failed write and drops the stage at which it happened.
Status write_file(const std::string& path, const std::string& bytes) {
  auto w = fsx::write_atomic(path, bytes, kFileMode);
  if (!w) return Err(w.error().reason);
  return {};
}

}  // namespace

json ExportResult::to_json() const {
  json j = json::object();
  j["path"] = path;
  j["files"] = files;
  j["bytes"] = bytes;
  return j;
}

// Changes its argument in place, so pass a JSON copy and not one that will be saved as the real
// settings. Anything but an object is left untouched.
void remove_secrets(json& settings) {
  if (!settings.is_object()) return;
  for (const char* key : kTopSecrets) mask(settings, key);
  for (const char* provider : kProviders) {
    auto it = settings.find(provider);
    if (it != settings.end() && it->is_object()) mask(*it, "api_key");
  }
}

// Takes one copy of the settings at the start, so config.json and the paths named in the readme
// agree even if the settings change meanwhile.
Result<ExportResult> export_all(const std::optional<std::string>& dest_dir) {
  const config::AppConfig c = config::cfg();
  const std::string dest = dest_dir ? *dest_dir : config::home() + "/Desktop";
  ExportResult out;
  out.path = dest + "/VeskOS-导出-" + vesk::clock::today_utc();

  // Missing parents (a Desktop that does not exist yet) get the usual mode;
  // only the export folder itself is private.
  auto made = fsx::create_dirs(dest);
  if (made) made = fsx::create_dirs(out.path, kFolderMode);
  if (!made) return Err("建目录失败:" + made.error());

  json settings = c.to_json();
  remove_secrets(settings);
  const std::string settings_text = jsonx::pretty(settings);
  if (auto w = write_file(out.path + "/config.json", settings_text); !w) return Err(w.error());
  out.files.push_back("config.json");
  out.bytes = settings_text.size();

  // A data file that is missing or cannot be copied is simply left out.
  for (const auto& src : sources()) {
    struct stat st{};
    if (::stat(src.path.c_str(), &st) != 0) continue;
    auto bytes = fsx::read_file(src.path);
    if (!bytes) continue;
    if (!write_file(out.path + "/" + src.name, *bytes)) continue;
    // Reached only after the copy was written, so a skipped file appears neither in the list nor
    // in the byte total.
    out.files.push_back(src.name);
    out.bytes += static_cast<uint64_t>(st.st_size);
  }

  const std::string text = readme(c.vault_dir, c.digest_root, config::data_dir());
  if (auto w = write_file(out.path + "/说明.md", text); !w) return Err(w.error());
  out.files.push_back("说明.md");
  out.bytes += text.size();
  return out;
}

// Without destDir the export goes to the Desktop.
void register_commands(cmd::Table& t) {
  t.task("export_all_data", [](cmd::Args& a) -> Result<json> {
    auto dest = a.opt<std::string>("destDir");
    auto r = export_all(dest);
    if (!r) return Err(r.error());
    return r->to_json();
  });
}

}  // namespace dataexport
