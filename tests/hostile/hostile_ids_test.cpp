// Hostile identifiers through every command that turns an identifier into a
// file name: nothing is written or read outside the command's own folder;
// the photo-library form "<UUID>/L0/001" works wherever a command takes it,
// and the research commands refuse what is not a plain name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "hostile_home.hpp"
#include "lib/fsx.hpp"
#include "lib/record.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;

namespace {

// The day of the fixed clock in hostile::Home, read in UTC; the trash and personal folders are
// named after it.
constexpr const char* kDay = "2026-03-04";
constexpr const char* kPhoto = "0A1B2C3D-0000-4000-8000-00000000000F/L0/001";
// kPhoto with each slash turned into an underscore, the name its files have on disk.
constexpr const char* kPhotoFile = "0A1B2C3D-0000-4000-8000-00000000000F_L0_001";
// Stands in each decoy file, so finding it in a new or changed file shows that a command read
// outside its folder.
const std::string kDecoy = "DECOY-CONTENT";
// The front matter keeps the identifier with its slashes. The file name has only underscores, so
// get_harvest needs this field to give the original form back.
const std::string kPhotoPlan = "---\nuuid: \"" + std::string(kPhoto) + "\"\ntitle: 看图\n---\nPHOTO PLAN\n";

// A file a traversal from any of the folders could reach lands beside it.
std::string outside_target() { return "/tmp/vesk-hostile-" + std::to_string(::getpid()); }

// The long chain of ".." climbs to the root and comes down in /tmp. The explicit length 6 keeps
// the NUL inside "dec\0oy", which would otherwise end at "dec". 300 characters exceed the usual
// 255-byte limit of a file name. kPhoto is the one form that has to work, and it stays last
// because the drawer check in the first test depends on that order.
std::vector<std::string> hostile_ids() {
  return {"..",
          ".",
          "/",
          "../decoy",
          "../../decoy",
          "a/../../decoy",
          "../../../../../../../../../.." + outside_target(),
          ".decoy",
          std::string("dec\0oy", 6),
          std::string(300, 'x'),
          kPhoto};
}

using Tree = std::map<std::string, std::string>;  // path -> content

// Maps each regular file below root to its content, so two snapshots show what a command wrote.
// Folders are not recorded, and an error while walking ends the walk with what was collected so
// far.
Tree snapshot(const std::string& root) {
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so links need their own test. Without it a file outside the
    // tree would be recorded under the link's path.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto bytes = fsx::read_file(it->path().string());
    // An unreadable file keeps an entry, so one that appears between two snapshots is still seen.
    t[it->path().string()] = bytes ? *bytes : std::string("<unreadable>");
  }
  return t;
}

// Adds the bait to the common home. All of it is written in the constructor, before a test takes
// its first snapshot, so it does not count as a command's output.
struct Env : hostile::Home {
  std::string data = home.data_dir();

  Env() {
    // Decoys wherever a traversal from the folders below could land.
    for (const char* rel : {"decoy.md", "Vault/decoy.md", "Vault/.plans/decoy.md", "decoy.json", "Vault/decoy.json",
                            "Vault/decoy.png", "decoy.png", ".veskshots/decoy.png", "Vault/.plans/regions/decoy.md"})
      home.write(rel, kDecoy);
    // The plan and the cached picture lie under the safe name, so a command that handles kPhoto
    // properly has something to find.
    home.write("Vault/.plans/" + std::string(kPhotoFile) + ".md", kPhotoPlan);
    home.write(".veskshots/photos_cache/" + std::string(kPhotoFile) + ".png", "PNG");
    json cache = json::object();
    // Each hostile identifier also gets a classification, so a command that looks one up finds an
    // entry instead of stopping for lack of it.
    for (const auto& id : hostile_ids()) cache[id] = {{"category", "tool"}, {"caption", "c"}};
    home.write(".veskshots/classifications.json", cache.dump());
  }
};

// Every file that is new or changed lies directly in one of `dirs` (or is a
// known state file of the data folder); decoys are never changed.
void expect_only_inside(const Tree& before, const Tree& after, const std::set<std::string>& dirs,
                        const std::string& data, const std::string& what) {
  static const std::set<std::string> state_files = {"processed.json", ".processed.json.lock", "debug.log",
                                                    "classifications.json", ".classifications.json.lock"};
  // Only the later snapshot is walked, so a file the command moved away is not reported here. An
  // unchanged file is skipped, while a changed decoy fails unless its folder is allowed.
  for (const auto& [path, content] : after) {
    auto old = before.find(path);
    if (old != before.end() && old->second == content) continue;
    const fs::path p(path);
    const std::string parent = p.parent_path().string();
    const bool ok = dirs.count(parent) || (parent == data && state_files.count(p.filename().string()));
    EXPECT_TRUE(ok) << what << " wrote " << path;
    // Checked for files in allowed folders too: the right destination does not excuse content read
    // from the wrong place.
    EXPECT_EQ(content.find(kDecoy), std::string::npos) << what << " copied a decoy into " << path;
  }
  // This target lies in /tmp, outside the tree that was snapshotted, so it is looked up by name
  // with each of the endings .png, .md and .json.
  EXPECT_FALSE(fs::exists(outside_target() + ".png")) << what;
  EXPECT_FALSE(fs::exists(outside_target() + ".md")) << what;
  EXPECT_FALSE(fs::exists(outside_target() + ".json")) << what;
}

// Makes an identifier fit for a trace line: at most 40 characters, with a NUL shown as 0, so
// "dec\0oy" reads dec0oy.
std::string shown(const std::string& id) {
  std::string s = id.substr(0, 40);
  for (auto& c : s)
    if (c == '\0') c = '0';
  return s;
}

}  // namespace

TEST(HostileIds, ApplyActionsKeepCopiesInTheirDayFolders) {
  Env env;
  const std::string trash = env.data + "/trash/" + kDay;
  const std::string personal = env.data + "/personal/" + kDay;
  int n = 0;
  for (const auto& id : hostile_ids()) {
    SCOPED_TRACE(shown(id));
    // The expected name comes from the same helper, so this test checks where the files land and
    // what is reported, not how the helper spells a name.
    const std::string safe = fsx::safe_component(id);
    // Taken before env.source() writes the screenshot, which is why the src folder is among the
    // allowed ones.
    const Tree before = snapshot(env.home.path());
    auto del = invoke("apply_actions",
                      {{"actions", {{{"uuid", id}, {"path", env.source("shot.png")}, {"type", "delete"}}}}});
    ASSERT_TRUE(del.ok) << del.error();
    EXPECT_EQ(del.value["results"][0]["detail"], "soft → " + trash + "/" + safe + ".png");
    // is_sensitive sends an accepted screenshot to the personal folder instead of its category's
    // drawer.
    auto priv = invoke("apply_actions", {{"actions",
                                          {{{"uuid", id},
                                            {"path", env.source("shot.png")},
                                            {"type", "accept"},
                                            {"category", "tool"},
                                            {"is_sensitive", true}}}}});
    ASSERT_TRUE(priv.ok) << priv.error();
    EXPECT_EQ(priv.value["results"][0]["detail"], "🔒 personal → " + safe + ".png");
    expect_only_inside(before, snapshot(env.home.path()), {trash, personal, env.data + "/personal", env.home.path() + "/src"},
                       env.data, "apply_actions");
    for (const auto& copy : {trash + "/" + safe + ".png", personal + "/" + safe + ".png"}) {
      EXPECT_EQ(*fsx::read_file(copy), testing_support::png_bytes("PNG bytes")) << copy;
      // Only the owner may read or write the trashed and the private copy.
      EXPECT_EQ(testing_support::file_mode(copy), 0600u) << copy;
    }
    // Filing it: the screenshot's plans are looked up by its safe name only.
    const Tree before_accept = snapshot(env.home.path());
    // A new name each round, f1.png to f11.png for the eleven identifiers, keeps one round's filed
    // picture from being confused with another's.
    auto acc = invoke("apply_actions", {{"actions",
                                         {{{"uuid", id},
                                           {"path", env.source("f" + std::to_string(++n) + ".png")},
                                           {"type", "accept"},
                                           {"category", "tool"}}}}});
    ASSERT_TRUE(acc.ok) << acc.error();
    EXPECT_TRUE(acc.value["results"][0]["ok"]) << acc.value.dump();
    expect_only_inside(before_accept, snapshot(env.home.path()),
                       {env.vault, env.vault + "/attachments", env.home.path() + "/digest/processed",
                        env.home.path() + "/digest/inbox", env.home.path() + "/src"},
                       env.data, "accept");
    const std::string drawer = env.home.read("Vault/_待研究清单.md");
    EXPECT_EQ(drawer.find(kDecoy), std::string::npos);
    // The drawer is a single file shared by all rounds. Once kPhoto's plan is in it, the text
    // could still be there for a later identifier, so kPhoto has to come last in the list.
    EXPECT_EQ(drawer.find("PHOTO PLAN") != std::string::npos, id == kPhoto);
  }
}

TEST(HostileIds, RegionsAndPlansStayInThePlansFolder) {
  Env env;
  const std::string plans = env.vault + "/.plans";
  const std::string regions = plans + "/regions";
  for (const auto& id : hostile_ids()) {
    SCOPED_TRACE(shown(id));
    const Tree before = snapshot(env.home.path());
    // The region and index commands take plain names only; the plan
    // commands one file-name component.
    const bool plain = id.find_first_not_of("x") == std::string::npos;
    // Of the listed identifiers only the 300 x's are plain; ".decoy" joins them as a component.
    // kPhoto is neither because of its slashes, so the region and plan commands refuse it although
    // its plan is on disk.
    const bool component = plain || id == ".decoy";
    auto added = invoke("add_region", {{"uuid", id}, {"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.5}});
    if (!plain) {
      EXPECT_EQ(added.error(), "uuid 不合法:" + id);
    } else {
      ASSERT_TRUE(added.ok) << added.error();
      // The 300 characters do not fit in a file name, so the region file is looked for under the
      // safe form.
      EXPECT_TRUE(fs::exists(regions + "/" + fsx::safe_component(id) + ".json"));
      auto listed = invoke("list_regions", {{"uuid", id}});
      ASSERT_TRUE(listed.ok) << listed.error();
      ASSERT_EQ(listed.value.size(), 1u);
      EXPECT_EQ(listed.value[0]["plan"], nullptr);
      for (const auto& rid : hostile_ids()) {
        auto gone = invoke("delete_region", {{"uuid", id}, {"id", rid}});
        ASSERT_FALSE(gone.ok);
        // The region id goes through the same name check. The 300 x's pass it and are merely not
        // found, while the others are refused as malformed.
        EXPECT_TRUE(gone.error().starts_with((rid == id ? "没找到框 " : "框 id 不合法:") + rid)) << gone.error();
      }
      // r1 is the region added above. Deleting it now also shows that none of the refused calls
      // removed it.
      EXPECT_TRUE(invoke("delete_region", {{"uuid", id}, {"id", "r1"}}).ok);
    }

    auto cached = invoke("get_cached_plan", {{"uuid", id}});
    EXPECT_EQ(cached.ok, component) << cached.error();
    if (cached.ok) {
      EXPECT_EQ(cached.value, nullptr);
    }
    // Unlike get_cached_plan, this command and the status batch succeed for each listed identifier
    // and show a useless one as empty, so the value is checked rather than an error.
    auto content = invoke("get_research_content", {{"uuid", id}});
    ASSERT_TRUE(content.ok) << content.error();
    EXPECT_EQ(content.value["basics"], nullptr);
    auto research = invoke("research_one", {{"uuid", id}, {"path", env.source("r.png")}, {"force", false}});
    // For the two accepted identifiers the outcome of research_one is left open; only the snapshot
    // below limits what it may write.
    if (!component) {
      EXPECT_EQ(research.error(), "截图 id 不合法:" + rec::debug_quote(id));
    }
    auto status = invoke("get_research_status_batch", {{"uuids", {id}}});
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value[id]["has_basics"], false);
    expect_only_inside(before, snapshot(env.home.path()), {regions, plans, env.home.path() + "/src"}, env.data,
                       "regions and plans");
  }
  EXPECT_EQ(invoke("add_region", {{"uuid", ""}, {"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.5}}).error(),
            "uuid 不合法:");
  // The harvest's research list gives the plan back under its own identifier.
  auto harvest = invoke("get_harvest", {{"keys", {"research"}}});
  ASSERT_TRUE(harvest.ok) << harvest.error();
  std::vector<std::string> ids;
  for (const auto& r : harvest.value["research"]) ids.push_back(r["uuid"].get<std::string>());
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string(kPhoto)), ids.end()) << harvest.value["research"].dump();
}

TEST(HostileIds, EventNotesAndThumbnailsStayInTheirFolders) {
  Env env;
  const std::string events = env.vault + "/wiki/Events";
  for (const auto& id : hostile_ids()) {
    SCOPED_TRACE(shown(id));
    const Tree before = snapshot(env.home.path());
    auto merged = invoke("merge_to_event", {{"uuids", {id}}, {"title", "事件"}});
    ASSERT_TRUE(merged.ok) << merged.error();
    const std::string path = merged.value.get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path().string(), events);
    const std::string note = *fsx::read_file(path);
    // Decoys named decoy.png lie around the picture cache: from photos_cache, "../decoy" plus .png
    // would reach the one in .veskshots.
    EXPECT_EQ(note.find("decoy.png"), std::string::npos) << note;
    // The photo-library form finds its picture by its safe file name, and
    // copies it into the vault's attachments under that name.
    EXPECT_EQ(note.find(std::string(kPhotoFile) + ".png") != std::string::npos, id == kPhoto) << note;
    expect_only_inside(before, snapshot(env.home.path()), {events, env.vault + "/wiki", env.vault + "/attachments"},
                       env.data, "merge_to_event");
    // With the error code, a missing folder gives an empty loop instead of an exception.
    std::error_code none;  // no attachments folder before the photo-library form
    for (const auto& e : fs::directory_iterator(env.vault + "/attachments", none))
      EXPECT_EQ(e.path().filename(), std::string(kPhotoFile) + ".png");
  }
}

TEST(HostileIds, VideoCardCommandsTouchOnlyCardsOfTheInbox) {
  Env env;
  const std::string card = "---\ntype: video-seed\nstatus: new\n---\n\n## 转译全文\n稿\n";
  env.home.write("Vault/Videos/ok.md", card);
  env.home.write("Vault/notes.md", card);
  env.home.write("secret.md", card);
  // The link's own path lies in Videos but its target does not, so a check on the path's text
  // alone would accept it. The card written above has already created the folder.
  fs::create_symlink(env.home.path() + "/secret.md", env.vault + "/Videos/link.md");
  const Tree before = snapshot(env.home.path());
  for (const std::string& bad : {env.vault + "/Videos/../notes.md", env.vault + "/notes.md",
                                 env.vault + "/Videos/link.md", env.home.path() + "/secret.md", std::string("Videos/ok.md"),
                                 env.vault + "/Videos"}) {
    SCOPED_TRACE(bad);
    auto mark = invoke("video_inbox_mark_ready", {{"filePath", bad}});
    ASSERT_FALSE(mark.ok);
    EXPECT_EQ(mark.error(), bad + " 不在知识库的 Videos 或 inbox 目录里,没动它");
    auto text = invoke("video_inbox_transcript", {{"filePath", bad}});
    ASSERT_FALSE(text.ok);
    EXPECT_EQ(text.error(), "读卡片失败:" + bad + " 不在知识库的 Videos 或 inbox 目录里");
  }
  // Equality is stricter than expect_only_inside: refused calls may not touch even the state
  // files. It has to come before ok.md is marked, which may change that card.
  EXPECT_EQ(snapshot(env.home.path()), before);
  // The same card text is accepted when it lies directly in Videos, so the refusals above are due
  // to the path and not to the content.
  ASSERT_TRUE(invoke("video_inbox_mark_ready", {{"filePath", env.vault + "/Videos/ok.md"}}).ok);
  EXPECT_EQ(invoke("video_inbox_transcript", {{"filePath", env.vault + "/Videos/ok.md"}}).value, "稿");
}

// A drawer path edited in taxonomy.json to leave the vault: the cluster has
// no drawer, and filing into it is refused with the path named.
TEST(HostileIds, DrawerPathsLeavingTheVaultAreRefused) {
  Env env;
  // Custom has to exist for "Custom/../../_x.md" to resolve on disk; the accepted drawer at the
  // end uses it too.
  fs::create_directories(env.vault + "/Custom");
  // Points at the vault's parent, so "Linked/_x.md" contains no ".." and yet would land in the
  // home folder.
  fs::create_symlink(env.home.path(), env.vault + "/Linked");
  for (const std::string& drawer : {std::string("../../outside/_x.md"), std::string("Custom/../../_x.md"),
                                    std::string("/tmp/_x.md"), std::string("Linked/_x.md"), std::string("")}) {
    SCOPED_TRACE(drawer);
    json tax = {{"overrides", json::object()},
                {"custom", {{{"id", "custom-0a1b2c3d"}, {"label", "x"}, {"drawer_file", drawer}}}},
                {"disabled", json::array()}};
    env.home.write(".veskshots/taxonomy.json", tax.dump());
    auto info = invoke("get_taxonomy");
    ASSERT_TRUE(info.ok) << info.error();
    // The custom cluster is expected last in the list, with null in place of the path it was
    // given.
    EXPECT_EQ(info.value.back()["drawer_file"], nullptr);
    // Taken after taxonomy.json is written, because that file is not among the allowed state files
    // and would count as a stray write.
    const Tree before = snapshot(env.home.path());
    const std::string src = env.source("d.png");
    auto acc = invoke("apply_actions",
                      {{"actions", {{{"uuid", "u1"}, {"path", src}, {"type", "accept"}, {"category", "custom-0a1b2c3d"}}}}});
    ASSERT_TRUE(acc.ok) << acc.error();
    // The command as a whole succeeds; the refusal is reported in the result of the single action,
    // so both levels are checked.
    EXPECT_EQ(acc.value["results"][0]["ok"], false);
    EXPECT_EQ(acc.value["results"][0]["detail"],
              "分类 custom-0a1b2c3d 的抽屉路径不在库里,没有归档:\"" + drawer + "\"");
    expect_only_inside(before, snapshot(env.home.path()), {env.home.path() + "/src"}, env.data, "filing");
    EXPECT_TRUE(fs::exists(src));  // the screenshot stays in the inbox
  }
  // A drawer inside the vault still works.
  json tax = {{"overrides", json::object()},
              {"custom", {{{"id", "custom-0a1b2c3d"}, {"label", "x"}, {"drawer_file", "Custom/x.md"}}}},
              {"disabled", json::array()}};
  env.home.write(".veskshots/taxonomy.json", tax.dump());
  auto acc = invoke("apply_actions", {{"actions",
                                       {{{"uuid", "u2"},
                                         {"path", env.source("e.png")},
                                         {"type", "accept"},
                                         {"category", "custom-0a1b2c3d"}}}}});
  ASSERT_TRUE(acc.ok);
  EXPECT_EQ(acc.value["results"][0]["ok"], true) << acc.value.dump();
  // The drawer's entry names the filed picture, which shows that the path from the taxonomy was
  // really used.
  EXPECT_NE(env.home.read("Vault/Custom/x.md").find("e.png"), std::string::npos);
}
