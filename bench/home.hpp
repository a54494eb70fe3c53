#pragma once
// A generated home for the benchmarks of the read commands: a vault and a
// data folder as the vault writer, the classifier and an outside research
// assistant leave them, with `n` filed screenshots.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/json.hpp"

namespace bench_home {

namespace fs = std::filesystem;

inline const char* const kWords[] = {"invoice", "receipt", "flight", "boarding pass", "recipe", "chart", "stock",
                              "weather", "map", "chat", "article", "book", "song", "code", "error", "table"};
inline const char* const kApps[] = {"Safari", "WeChat", "Mail", "Notes", "Xcode", "Terminal", "微信", "备忘录"};
// Among them those the task board and the day's lists take up.
inline const char* const kCategories[] = {"reference", "tool", "inspiration", "learning", "media", "watch", "personal"};
// The palette's queries: one that every caption holds, a common word, a
// rare one, a CJK one and one found nowhere.
inline const char* const kQueries[] = {"screenshot", "invoice", "boarding pass 7", "截图", "no such words"};

inline std::string uuid_of(size_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
  return buf;
}

// Research documents in the vault, as an outside assistant writes them:
// front matter naming three screenshots of the category "tool", then a few
// kilobytes of text.
inline constexpr size_t kResearchDocs = 1000;

// A home as the vault writer and the classifier leave it: processed.json
// (pretty), classifications.json (compact, the classifier's full record),
// one image per filed screenshot in the vault's attachments (all but every
// tenth, which finds no image anywhere) and the research documents.
inline void fill_home(const std::string& home, size_t n) {
  const std::string data = home + "/.veskshots";
  const std::string vault = home + "/Screenshots Vault";
  fs::create_directories(data);
  fs::create_directories(vault + "/attachments");
  json processed = json::object();
  json cache = json::object();
  for (size_t i = 0; i < n; ++i) {
    const std::string id = uuid_of(i);
    const char* cat = kCategories[i % 7];
    char day[16];
    std::snprintf(day, sizeof day, "2024-%02zu-%02zu", 1 + i % 12, 1 + i % 28);
    processed[id] = json{{"action", i % 13 == 0 ? "delete_trash" : "accept"},
                         {"category", cat},
                         {"ts", day},
                         {"note_ref", json{{"vault_file", std::string("Drawers/") + cat + ".md"},
                                           {"vault_dir", vault},
                                           {"section", "Inbox"}}}};
    const std::string caption = std::string("Screenshot of ") + kWords[i % 16] + " " + std::to_string(i % 97) +
                                " in " + kApps[i % 8] + (i % 5 == 0 ? ",第" + std::to_string(i) + "张截图" : "");
    cache[id] = json{{"uuid", id},
                     {"category", cat},
                     {"caption", caption},
                     {"entities", json::array({kWords[(i + 3) % 16], kApps[(i + 1) % 8]})},
                     {"confidence", "high"},
                     {"priority", "normal"},
                     {"is_sensitive", false},
                     {"music_title", nullptr},
                     {"music_artist", nullptr},
                     {"error", nullptr}};
    // Only entries the day's to-do list has taken up carry their own date.
    if (i % 20 == 0) cache[id]["added_at"] = std::string(day) + "T09:30:00Z";
    if (i % 10 != 9) std::ofstream(vault + "/attachments/" + id + ".png");
  }
  fs::create_directories(vault + "/wiki/Research");
  std::string body;
  while (body.size() < 4000) body += "## 发现\n这是一段研究笔记,记录了工具的用法、价格和替代品。Some notes in English too.\n\n";
  for (size_t d = 0; d < kResearchDocs; ++d) {
    std::string ids;
    for (size_t k = 0; k < 3; ++k) {
      const size_t i = (d * 3 + k) * 7 + 1;  // category "tool"
      if (i < n) ids += (ids.empty() ? "" : ", ") + uuid_of(i);
    }
    char name[64];
    std::snprintf(name, sizeof name, "/wiki/Research/2025-%02zu-%02zu-topic-%zu.md", 1 + d % 12, 1 + d % 28, d);
    std::ofstream(vault + name) << "---\ntitle: \"研究 " << d << "\"\nslug: topic-" << d << "\nstatus: done\nuuid_list: [" << ids
                                << "]\ndone_at: 2025-03-0" << 1 + d % 9 << "\n---\n\n# 研究 " << d << "\n\n" << body;
  }
  std::ofstream(data + "/processed.json") << jsonx::pretty(processed);
  std::ofstream(data + "/classifications.json") << jsonx::compact(cache);
}

}  // namespace bench_home
