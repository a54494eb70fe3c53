// The data export through the real command table: folder and file names,
// secrets removed, byte copies, private modes, skipped and failing cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::file_mode;
using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Stands in for a secret that was set. An unset secret is exported as an empty string instead, so
// a reader can still tell the two states apart.
const char* kMasked = "(已配置,导出时移除)";

// The expectation records a failed command but does not stop the test, so the caller goes on with
// whatever value the answer holds.
json export_ok(const json& args) {
  auto a = invoke("export_all_data", args);
  EXPECT_TRUE(a.ok) << a.error();
  return a.value;
}

// Keeps the order of the answer, so comparing the result with a vector also checks the order in
// which files are listed.
std::vector<std::string> files_of(const json& answer) { return answer.at("files").get<std::vector<std::string>>(); }

}  // namespace

// One table both builds the stored config and checks the exported one, so a new row is covered on
// both sides.
TEST(DataExport, SecretsAreReplacedAndEverythingElseKept) {
  TempHome h;
  TempDir dest;
  struct Row {
    const char* pointer;
    const char* stored;
    const char* exported;
  };
  // Each stored secret contains "secret-", which the search of the raw text below relies on. A new
  // secret row needs that marker too, or a leak of it would go unseen there.
  const Row rows[] = {
      {"/anthropic_api_key", "", ""},  // never set: still visible as unset
      {"/weread_api_key", "wr-secret-1", kMasked},
      {"/veskchef_api_token", "chef-secret-2", kMasked},
      {"/bocha_api_key", "bocha-secret-3", kMasked},
      {"/tavily_api_key", "tvly-secret-4", kMasked},
      {"/anytocopy_api_key", "atc-secret-5", kMasked},
      {"/anytocopy_api_secret", "atc-secret-6", kMasked},
      {"/classify_provider/api_key", "cls-secret-7", kMasked},
      {"/research_provider/api_key", "res-secret-8", kMasked},
      {"/classify_provider/kind", "openai_compat", "openai_compat"},
      {"/classify_provider/base_url", "https://llm.example", "https://llm.example"},
      {"/classify_provider/model", "m-1", "m-1"},
      {"/veskchef_api_base", "https://chef.example", "https://chef.example"},
      {"/vault_dir", "/v/Vault", "/v/Vault"},
  };
  json stored = json::object();
  // Assigning through a JSON pointer creates missing parents, so "/classify_provider/api_key"
  // first makes the classify_provider object.
  for (const auto& r : rows) stored[json::json_pointer(r.pointer)] = r.stored;
  stored["fingerprints"] = json::array({{{"name", "Vesk厨"}, {"aliases", json::array()}, {"domains", {"vesk.app"}}}});
  h.write(".veskshots/config.json", stored.dump());

  json answer = export_ok({{"destDir", dest.path()}});
  // The raw text is kept beside the parsed form because the leak search and the layout checks need
  // the exact bytes.
  const std::string text = *fsx::read_file(answer["path"].get<std::string>() + "/config.json");
  json exported = json::parse(text);
  for (const auto& r : rows) EXPECT_EQ(exported[json::json_pointer(r.pointer)], r.exported) << r.pointer;
  EXPECT_EQ(exported["fingerprints"], stored["fingerprints"]);
  // Finds a leaked value under any member, even one without a row. The member name
  // "anytocopy_api_secret" does not match, since no hyphen follows it.
  EXPECT_EQ(text.find("secret-"), std::string::npos) << "a secret value leaked into the export";
  // Every member of the settings whose name marks a secret is covered.
  for (const auto& obj : {exported, exported["classify_provider"], exported["research_provider"]}) {
    // items() walks one level only, which is why the two provider objects are listed next to the
    // top level.
    for (const auto& [k, v] : obj.items()) {
      const bool secret = k.find("key") != std::string::npos || k.find("token") != std::string::npos ||
                          k.find("secret") != std::string::npos;
      if (secret) {
        EXPECT_TRUE(v == "" || v == kMasked) << k;
      }
    }
  }
  // rfind with position 0 matches only at the start, so this pins the two-space indentation and
  // schema_version as the first member.
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": ", 0), 0u);
  EXPECT_NE(text.back(), '\n');
}

TEST(DataExport, CopiesStateFilesPrivatelyIntoTheDatedDesktopFolder) {
  TempHome h;
  // Late evening on the US west coast is already the next day in UTC.
  ScopedEnv tz("TZ", "America/Los_Angeles");
  // 23:30 at UTC-8 is 07:30 UTC on March 2, so the folder name must carry 2024-03-02 although the
  // local date is March 1.
  ScopedEnv now("VESKOS_NOW", "2024-03-01T23:30:00-08:00");
  h.write(".veskshots/config.json", R"({"vault_dir":"/v/Vault","digest_root":"/v/digest"})");
  const std::vector<std::pair<std::string, std::string>> data = {
      {"classifications.json", R"({"u1":{"category":"tool"}})"},
      {"processed.json", R"({"u1":{"action":"accept"}})"},
      {"feedback.jsonl", "{\"uuid\":\"u1\"}\n{\"uuid\":\"u2\"}\n"},
      {"desktop.json", R"({"schema":1})"},
      {"subscriptions.json", "[]"},
      {"manual_todos.json", R"([{"text":"买菜"}])"},
  };
  for (const auto& [name, body] : data) h.write(".veskshots/" + name, body);
  // The exact file list expected below is what proves that this file stays out of the export.
  h.write(".veskshots/debug.log", "not exported");

  json answer = export_ok(json::object());
  const std::string folder = h.path() + "/Desktop/VeskOS-导出-2024-03-02";
  EXPECT_EQ(answer["path"], folder);
  EXPECT_EQ(files_of(answer),
            (std::vector<std::string>{"config.json", "classifications.json", "processed.json", "feedback.jsonl",
                                      "desktop.json", "subscriptions.json", "manual_todos.json", "说明.md"}));
  // Adds up the sizes on disk of all listed files, the rewritten config and the readme included,
  // to compare with the reported byte count.
  uint64_t total = 0;
  for (const auto& name : files_of(answer)) {
    total += std::filesystem::file_size(folder + "/" + name);
    EXPECT_EQ(file_mode(folder + "/" + name), 0600u) << name;
  }
  EXPECT_EQ(answer["bytes"], total);
  EXPECT_EQ(file_mode(folder), 0700u);
  for (const auto& [name, body] : data) EXPECT_EQ(*fsx::read_file(folder + "/" + name), body) << name;

  const std::string readme = *fsx::read_file(folder + "/说明.md");
  EXPECT_EQ(readme.rfind("# VeskOS 数据导出\n\n", 0), 0u);
  EXPECT_NE(readme.find("\n- 知识库(笔记 + 截图附件):`/v/Vault`\n- 消化工作区(收件箱 / 已归档原图):`/v/digest`\n"),
            std::string::npos);
  EXPECT_NE(readme.find("\n2. 删掉 `" + h.data_dir() + "`(就是这些文件的原始位置)\n"), std::string::npos);
  EXPECT_TRUE(readme.ends_with("从来就没往任何服务器传过。\n"));

  // A second export the same UTC day reuses the folder and overwrites.
  h.write(".veskshots/classifications.json", "{}");
  // An explicit null destDir must act like a missing one and lead to the same Desktop folder.
  json again = export_ok({{"destDir", nullptr}});
  EXPECT_EQ(again["path"], folder);
  EXPECT_EQ(*fsx::read_file(folder + "/classifications.json"), "{}");
}

TEST(DataExport, MissingOrUncopyableDataFilesAreLeftOut) {
  struct Case {
    const char* name;
    std::function<void(const TempHome&)> setup;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"fresh installation", [](const TempHome&) {}, {"config.json", "说明.md"}},
      {"cache that cannot be read",
       [](const TempHome& h) {
         // A directory under the cache's name exists but cannot be read as a file.
         // manual_todos.json is still expected, so one such entry must not end the export.
         std::filesystem::create_directories(h.data_dir() + "/classifications.json");
         h.write(".veskshots/manual_todos.json", "[]");
       },
       {"config.json", "manual_todos.json", "说明.md"}},
  };
  for (const auto& c : cases) {
    // Every case gets its own home and destination, so no file from an earlier case can show up in
    // the list.
    TempHome h;
    TempDir dest;
    c.setup(h);
    json answer = export_ok({{"destDir", dest.path()}});
    EXPECT_EQ(files_of(answer), c.files) << c.name;
  }
}

TEST(DataExport, FolderThatCannotBeMadeIsReported) {
  TempHome h;
  // Fixes the date so that the dated folder name matches the plain file created below to block it.
  ScopedEnv now("VESKOS_NOW", "2024-03-02T12:00:00Z");
  TempDir dir;
  dir.write("plain-file", "x");
  dir.write("VeskOS-导出-2024-03-02", "x");
  struct Case {
    std::string dest;
    std::string error;
  };
  // The first destination lies beneath a plain file, so it cannot be created. The second exists,
  // but a file already occupies the dated folder name inside it. Both must give the same message.
  const Case cases[] = {
      {dir.file("plain-file") + "/sub", "建目录失败:File exists (os error 17)"},
      {dir.path(), "建目录失败:File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    auto a = invoke("export_all_data", {{"destDir", c.dest}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error) << c.dest;
  }
}
