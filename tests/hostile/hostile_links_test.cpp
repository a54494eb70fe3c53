// Links planted in the vault: a vault is synced, shared and cloned, so a link
// in it may point anywhere. No command reads or writes through one that
// leads out of the vault (a decoy folder beside it stays as it was and none
// of its text comes back); links that stay inside still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "hostile_home.hpp"
#include "lib/fsx.hpp"
#include "support/invoke.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;

namespace {

// Planted in every decoy file, so finding it in an answer or in a vault file proves that text came
// through a link. Keep it out of the fixtures written inside the vault, or the search in the loop
// fails for no reason.
const std::string kDecoy = "DECOY-TEXT";
// Tail of the refusal text. The part before it names the link's own path in the vault, not the
// target, so a refusal can pass the loop's check that no answer mentions the decoy folder.
const std::string kRefused = " 经链接指向库外";

// Every entry below `root` (links not followed) with its content.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> t;
  std::error_code ec;
  // The error_code forms keep a missing root from throwing: the walk just ends and the map stays
  // empty. An error on the way ends it too.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string p = it->path().string();
    // The link test has to come first, because is_directory follows links: a linked folder would
    // be noted as "<dir>" and a linked file by its target's text. Noting "-> target" instead also
    // keeps decoy text behind a planted link from counting as text copied into the vault.
    if (it->is_symlink(ec)) t[p] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory(ec)) t[p] = "<dir>";
    else t[p] = fsx::read_file(p).value_or("<unreadable>");
  }
  return t;
}

// A fresh home with a vault and, beside it, the decoy folder. Cases add their links with link()
// and then run commands through invoke or the two helpers below.
struct Env : hostile::Home {
  // Can be built from home because the base class is constructed before this member.
  std::string decoy = home.path() + "/outside";

  Env() {
    testing_support::edit_config([&](config::AppConfig& c) {
      // The shell takes the place of Python, so the research_one.py written below is really a
      // shell script: it drains its input, then prints one fixed JSON answer.
      c.py_bin = "/bin/sh";
      c.scripts_dir = home.path() + "/scripts";
    });
    // The research script answers at once, so research_one gets to write.
    home.write("scripts/research_one.py", "cat >/dev/null\necho '{\"ok\":true,\"markdown\":\"# NEW PLAN\\n\"}'\n");
    // Every cluster on, "book" included.
    home.write(".veskshots/taxonomy.json", R"({"overrides":{},"custom":[],"disabled":[]})");
    // The uuid_list holds U1, S and Acme, so a lookup by one of these that did follow a link would
    // find a match. An empty answer then means the link was not followed, not that nothing fitted.
    const std::string fm = "---\ntitle: t\nslug: s\nuuid_list: [U1, S, Acme]\n---\n";
    // The marker stands both before and after the heading, so a command that returns just one part
    // of the note still gives itself away.
    for (const char* f : {"private.md", "notes.md", "t.md", "acme.md", "card.md"})
      home.write(std::string("outside/") + f, fm + kDecoy + "\n## 转译全文\n" + kDecoy + "\n");
    // Plain marker text under an image name: bytes copied from it are found by the same search as
    // note text.
    home.write("outside/pic.png", kDecoy);
    fs::create_directories(vault);
    json cache = json::object();
    // These ids get the category book and the entities Acme and Bob, which is what makes
    // accept("E1", ...) look for two entity notes. A1, used by the attachment case, has no entry.
    for (const char* id : {"U1", "S", "R", "E1"})
      cache[id] = {{"category", "book"}, {"caption", "c"}, {"entities", {"Acme", "Bob"}}};
    home.write(".veskshots/classifications.json", cache.dump());
  }
  // A link at `rel` in the vault to `target` (absolute, or relative to the link).
  void link(const std::string& rel, const std::string& target) const {
    // Only the parent is made, since create_symlink throws if the name itself exists. To link a
    // whole folder, such as wiki/Research, plant it before anything is written under that name.
    fs::create_directories(fs::path(vault + "/" + rel).parent_path());
    // A relative target is stored as given and resolved from the link's folder:
    // "../../Notes/research.md" at wiki/Research/good.md leads to Notes/research.md in the vault.
    fs::create_symlink(target, vault + "/" + rel);
  }
  // research_one through the script engine (filing stays native).
  testing_support::Answer research_one(const std::string& uuid, bool force) const {
    // The engine is switched for this one call and set to native again before returning, so that
    // commands run later in the same case are not sent to the script.
    testing_support::edit_config([](config::AppConfig& c) { c.engine = "python"; });
    auto r = invoke("research_one", {{"uuid", uuid}, {"path", source(uuid + ".png")}, {"force", force}});
    testing_support::edit_config([](config::AppConfig& c) { c.engine = "native"; });
    return r;
  }
  json accept(const std::string& uuid, const std::string& category) const {
    auto r = invoke("apply_actions", {{"actions",
                                       {{{"uuid", uuid},
                                         {"path", source(uuid + ".png")},
                                         {"type", "accept"},
                                         {"category", category}}}}});
    // The command as a whole succeeds even when its one action is refused; the refusal shows in
    // that action's own "ok" and "detail", which the callers check.
    EXPECT_TRUE(r.ok) << r.error();
    return r.value["results"][0];
  }
};

// Plants, runs, checks: what each case leaves in the decoy folder and in
// the answers is checked by the table's loop.
struct Case {
  const char* place;
  // Runs before the decoy folder is recorded, so what it sets up is part of the expected state.
  std::function<void(Env&)> plant;
  std::function<std::string(Env&)> run;  // every answer and error text, joined
};

// The value is dumped whole, whatever the outcome, so marker text in any field can be found by a
// plain substring search.
std::string text_of(const testing_support::Answer& a) { return (a.ok ? "ok " : "error ") + a.value.dump(); }

}  // namespace

TEST(HostileLinks, NoCommandReadsOrWritesThroughALinkLeavingTheVault) {
  const Case cases[] = {
      {"research document",
       [](Env& e) { e.link("wiki/Research/evil.md", e.decoy + "/private.md"); },
       [](Env& e) {
         // A listing passes over the linked note and stays a success with an empty array, while
         // naming the same path outright in read_research_doc is an error.
         auto topics = invoke("list_research_topics");
         EXPECT_EQ(topics.value, json::array());
         auto content = invoke("get_research_content", {{"uuid", "U1"}});
         // private.md lists U1, so a null here shows that the note was not consulted.
         EXPECT_EQ(content.value["deep_content"], nullptr);
         auto doc = invoke("read_research_doc", {{"file_path", e.vault + "/wiki/Research/evil.md"}});
         EXPECT_FALSE(doc.ok);
         return text_of(topics) + text_of(content) + text_of(doc);
       }},
      {"research folder",
       [](Env& e) { e.link("wiki/Research", e.decoy); },
       [](Env&) {
         auto topics = invoke("list_research_topics");
         EXPECT_EQ(topics.value, json::array());
         return text_of(topics) + text_of(invoke("get_research_content", {{"uuid", "U1"}}));
       }},
      {"plan",
       [](Env& e) { e.link(".plans/S.md", e.decoy + "/notes.md"); },
       [](Env& e) {
         auto cached = invoke("get_cached_plan", {{"uuid", "S"}});
         EXPECT_EQ(cached.error(), "read cached plan: 拒绝:" + e.vault + "/.plans/S.md" + kRefused);
         auto one = e.research_one("S", false);
         EXPECT_FALSE(one.ok);
         // Whether the forced run succeeds is left open. What counts is that the script's "# NEW
         // PLAN" does not land in notes.md, which the loop sees by comparing the trees.
         auto forced = e.research_one("S", true);
         auto status = invoke("get_research_status_batch", {{"uuids", {"S"}}});
         EXPECT_EQ(status.value["S"]["has_basics"], false);
         return text_of(cached) + text_of(one) + text_of(forced) + text_of(status) +
                text_of(invoke("get_research_content", {{"uuid", "S"}})) + text_of(invoke("get_harvest"));
       }},
      {"plans folder",
       [](Env& e) { e.link(".plans", e.decoy); },
       [](Env& e) {
         // With .plans itself a link, adding a region has to fail. The research, listing and
         // deletion after it may end either way, as long as the decoy folder is unchanged.
         auto region = invoke("add_region", {{"uuid", "R"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.5}});
         EXPECT_FALSE(region.ok);
         auto one = e.research_one("R", true);
         auto listed = invoke("list_regions", {{"uuid", "R"}});
         return text_of(region) + text_of(one) + text_of(listed) + text_of(invoke("get_harvest")) +
                text_of(invoke("delete_region", {{"uuid", "R"}, {"id", "r1"}}));
       }},
      {"drawer",
       [](Env& e) { e.link("Books/_index.md", e.decoy + "/t.md"); },
       [](Env& e) {
         // Filing under book writes to Books/_index.md, here a link to t.md, so the action is
         // refused.
         json r = e.accept("U1", "book");
         EXPECT_EQ(r["ok"], false);
         EXPECT_NE(r["detail"].get<std::string>().find(kRefused), std::string::npos) << r;
         return r.dump();
       }},
      {"entity notes",
       [](Env& e) {
         // Acme is reached through a linked file and Bob through a linked folder. The drawer index
         // is a real file, so that filing succeeds and the entity step is reached.
         e.link("wiki/Companies/Acme.md", e.decoy + "/acme.md");
         e.link("wiki/People", e.decoy);
         e.home.write("Vault/Books/_index.md", "---\ntype: drawer\n---\n");
       },
       [](Env& e) {
         json r = e.accept("E1", "book");
         EXPECT_EQ(r["ok"], true) << r;
         // Neither note outside is found: both are made in staging.
         EXPECT_TRUE(e.home.exists("Vault/staging/entities/Acme.md"));
         // The decoy folder has no Bob.md, so a note made through the People link would show up
         // there as a new entry.
         EXPECT_TRUE(e.home.exists("Vault/staging/entities/Bob.md"));
         return r.dump() + e.home.read("Vault/staging/entities/Acme.md");
       }},
      {"event notes folder",
       [](Env& e) { e.link("wiki/Events", e.decoy); },
       [](Env&) {
         // The merge would create a new note, so there is no old text to protect here: the loop
         // would see an extra file in the decoy folder.
         auto merged = invoke("merge_to_event", {{"uuids", {"U1"}}, {"title", "事件"}});
         EXPECT_FALSE(merged.ok);
         return text_of(merged);
       }},
      {"video cards",
       [](Env& e) {
         e.link("Videos/c.md", e.decoy + "/card.md");
         e.link("inbox", e.decoy);
       },
       [](Env& e) {
         // The listing may succeed, but must not carry anything from card.md or from the linked
         // inbox.
         auto list = invoke("video_inbox_list");
         auto text = invoke("video_inbox_transcript", {{"filePath", e.vault + "/Videos/c.md"}});
         EXPECT_FALSE(text.ok);
         return text_of(list) + text_of(text);
       }},
      {"attachment",
       [](Env& e) {
         // The link sits where the accepted image would be stored, so a write through it would
         // overwrite pic.png. The drawer index is real, which leaves the attachment as the one
         // cause of the refusal.
         e.link("attachments/A1.png", e.decoy + "/pic.png");
         e.home.write("Vault/Books/_index.md", "---\ntype: drawer\n---\n");
       },
       [](Env& e) {
         json r = e.accept("A1", "book");
         EXPECT_EQ(r["ok"], false);
         EXPECT_NE(r["detail"].get<std::string>().find(kRefused), std::string::npos) << r;
         auto harvest = invoke("get_harvest");
         return r.dump() + text_of(harvest);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // Each case gets its own home, so links and files left by one cannot change the result of the
    // next.
    Env env;
    c.plant(env);
    const auto before = tree(env.decoy);
    const std::string answers = c.run(env);
    // Compares names and contents, so an added, removed, rewritten or replaced entry in the decoy
    // folder fails the case.
    EXPECT_EQ(tree(env.decoy), before);
    EXPECT_EQ(answers.find(kDecoy), std::string::npos) << answers;
    // An answer must not even tell where the link leads.
    EXPECT_EQ(answers.find(env.decoy), std::string::npos) << answers;
    for (const auto& [path, content] : tree(env.vault))
      EXPECT_EQ(content.find(kDecoy), std::string::npos) << "copied into " << path;
  }
}

// The same places with links that stay inside the vault: they are followed.
TEST(HostileLinks, LinksInsideTheVaultStillWork) {
  Env env;
  env.home.write("Vault/Notes/research.md", "---\ntitle: 深研\nslug: d\nuuid_list: [U1]\n---\n正文\n");
  env.link("wiki/Research/good.md", "../../Notes/research.md");
  env.home.write("Vault/Notes/plan.md", "PLAN TEXT\n");
  env.link(".plans/S.md", "../Notes/plan.md");
  env.home.write("Vault/Shelf/index.md", "---\ntype: drawer\n---\n");
  env.link("Books/_index.md", "../Shelf/index.md");
  env.home.write("Vault/Notes/acme.md", "---\ntype: entity\nlast_updated: 2020-01-01\n---\n");
  // An absolute target is accepted as well, as long as it lies inside the vault.
  env.link("wiki/Companies/Acme.md", env.vault + "/Notes/acme.md");
  fs::create_directories(env.vault + "/Elsewhere");
  env.link("wiki/Events", "../Elsewhere");

  auto content = invoke("get_research_content", {{"uuid", "U1"}});
  EXPECT_EQ(content.value["deep_content"], "---\ntitle: 深研\nslug: d\nuuid_list: [U1]\n---\n正文\n");
  EXPECT_EQ(invoke("get_cached_plan", {{"uuid", "S"}}).value, "PLAN TEXT\n");
  json r = env.accept("E1", "book");
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_NE(env.home.read("Vault/Shelf/index.md").find("E1.png"), std::string::npos);
  // Writing a new file and renaming it over the link would leave a plain file here and the old
  // text in Shelf/index.md, so the write has to go to the target.
  EXPECT_TRUE(fs::is_symlink(env.vault + "/Books/_index.md"));
  EXPECT_NE(env.home.read("Vault/Notes/acme.md").find("E1.png"), std::string::npos);
  // Acme is found through its link and updated there, so no second note is made in staging.
  EXPECT_FALSE(env.home.exists("Vault/staging/entities/Acme.md"));
  auto merged = invoke("merge_to_event", {{"uuids", {"U1"}}, {"title", "事件"}});
  ASSERT_TRUE(merged.ok) << merged.error();
  // The answer keeps the path by way of the link and does not resolve it to Elsewhere.
  EXPECT_EQ(fs::path(merged.value.get<std::string>()).parent_path().string(), env.vault + "/wiki/Events");
  // Exactly the event note: no temporary file is left beside it.
  EXPECT_EQ(tree(env.vault + "/Elsewhere").size(), 1u);
}
