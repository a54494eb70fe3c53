/*
 * Covers the index that maps topic ids to research documents, and the commands built on it. Tests
 * write markdown files into a temporary vault, then call the header parser, the scan or a command
 * through invoke, and compare the results. Commands find documents by the uuid_list in their front
 * matter, so a file's header, name and place decide whether it shows up. The last test checks that
 * the index is reused between scans yet follows each kind of change on disk, and its steps build
 * on one another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "lib/fsx.hpp"
#include "lib/statefile.hpp"
#include "research/index.hpp"
#include "research/research_env.hpp"
#include "support/invoke.hpp"

using namespace research_env;
using testing_support::invoke;

TEST(ResearchIndex, FrontMatterReading) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> uuids;  // absent: no front matter found
    std::string title;
  };
  // The rows pin a lenient line parser. Lists may have brackets, doubled brackets or none, and
  // empty items drop out, so [[ "a" , 'b',, c ]] gives a, b, c. Space is trimmed before the quotes
  // come off, which is why the title "Q "x" " keeps its inner quotes and final space. A closing
  // line is required but an opening one is not, so plain text above a rule is read as a header
  // too.
  const Case cases[] = {
      {"plain list", "---\ntitle: T\nuuid_list: [a, b]\n---\nbody", {{"a", "b"}}, "T"},
      {"quoted items, spaces, empty item, doubled brackets",
       "---\nuuid_list: [[ \"a\" , 'b',, c ]]\n---\n", {{"a", "b", "c"}}, ""},
      {"block list gives nothing", "---\nuuid_list:\n  - a\n  - b\n---\n", {{}}, ""},
      {"two lists accumulate, second title wins",
       "---\ntitle: one\nuuid_list: a\ntitle: 'two'\nuuid_list: [b]\n---\n", {{"a", "b"}}, "two"},
      {"capital key or space before colon set nothing", "---\nTitle: X\ntitle : Y\nuuid_list: [a]\n---\n", {{"a"}},
       ""},
      {"indented key without space after colon", "---\n   title:\"Q \"x\" \"\n\tuuid_list:[a]\n---\n", {{"a"}},
       "Q \"x\" "},
      {"mixed quotes at the ends", "---\ntitle: '\"T'\nuuid_list: a\n---\n", {{"a"}}, "T"},
      {"no closing line", "---\ntitle: T\nuuid_list: [a]\n", std::nullopt, ""},
      {"no front matter: text above a rule", "title: T\nuuid_list: a\n\n---\nmore", {{"a"}}, "T"},
      {"carriage returns", "---\r\ntitle: T\r\nuuid_list: [a]\r\n---\r\n", {{"a"}}, "T"},
  };
  for (const auto& c : cases) {
    auto h = research::read_doc_header(c.text);
    ASSERT_EQ(h.has_value(), c.uuids.has_value()) << c.name;
    // Absence was already matched above, and there is no header left to compare.
    if (!h) continue;
    EXPECT_EQ(h->uuids, *c.uuids) << c.name;
    EXPECT_EQ(h->title, c.title) << c.name;
  }
}

namespace {

// An Env whose documents go into the folder the scan reads. doc() takes a path relative to that
// folder, so "sub/deep.md" lands in a subfolder.
struct Docs : Env {
  std::string dir() const { return vault() + "/wiki/Research"; }
  void doc(const std::string& name, const std::string& text) const { home.write("vault/wiki/Research/" + name, text); }
};

}  // namespace

TEST(ResearchIndex, TopicsAndDocumentSelection) {
  Docs env;
  // Nothing has been written yet: a missing folder gives an empty list, not an error.
  EXPECT_EQ(invoke("list_research_topics").value, json::array());
  env.doc("2025-03-02-a.md", "---\nslug: a\ntitle: \"A\"\nuuid_list: [u1, u2, u3]\ndone_at: 2025-03-02\n---\n");
  env.doc("2025-03-10-b.md", "---\nslug: b\ntitle: B\nuuid_list: [u4]\n---\n");
  env.doc("2025-03-11-c.MD", "---\nuuid_list: [x1]\n---\n");
  env.doc(".md", "---\nuuid_list: [x2]\n---\n");
  env.doc(".x.md", "---\nuuid_list: [hidden]\n---\n");
  env.doc("notes.markdown", "---\nuuid_list: [x3]\n---\n");
  env.doc("sub/deep.md", "---\nuuid_list: [x4]\n---\n");
  // The last byte is not valid UTF-8, and that alone keeps this otherwise good document out of the
  // index.
  env.doc("bad.md", std::string("---\nuuid_list: [x5]\n---\n\xff"));
  // A directory with a matching name must not be taken for a document.
  fsx::create_dirs(env.dir() + "/folder.md");

  const auto topics = invoke("list_research_topics").value;
  std::vector<std::string> order;
  for (const auto& t : topics) order.push_back(t["uuid"]);
  // Descending by path bytes: ".x.md" ("." < "2") comes last; one
  // document's topics stay together.
  ASSERT_EQ(order.size(), 5u) << topics.dump();
  EXPECT_EQ(order[0], "u4");
  EXPECT_EQ(order[4], "hidden");
  // The order of ids within one document is not promised, so the three from the first document are
  // sorted before comparing. Positions 0 and 4 stay untouched and still prove the order between
  // documents.
  std::sort(order.begin() + 1, order.begin() + 4);
  EXPECT_EQ(order, (std::vector<std::string>{"u4", "u1", "u2", "u3", "hidden"}));
  // Compared as text, which also fixes the key order. The topic has no done_at, so that field is
  // checked through the index below.
  EXPECT_EQ(topics[0].dump(), R"({"uuid":"u4","slug":"b","title":"B","file_path":")" + env.dir() +
                                  R"(/2025-03-10-b.md"})");
  const auto index = research::scan_research_index();
  EXPECT_EQ(index->at("u1").done_at, "2025-03-02");
}

TEST(ResearchIndex, ReadDocStaysInsideTheFolder) {
  Docs env;
  env.doc("a.md", "---\ntitle: x\n---\nbody");
  env.doc("sub/b.txt", "inner");
  // This folder's name starts with "Research", so a plain text prefix test on the path would
  // wrongly let it in.
  env.home.write("vault/wiki/Research-old/c.md", "outside");
  EXPECT_EQ(invoke("read_research_doc", {{"filePath", env.dir() + "/a.md"}}).value, "---\ntitle: x\n---\nbody");
  EXPECT_EQ(invoke("read_research_doc", {{"filePath", env.dir() + "/sub/b.txt"}}).value, "inner");
  // A link inside the folder does not lead the read out of it.
  std::filesystem::create_symlink(env.vault() + "/wiki/Research-old/c.md", env.dir() + "/link.md");
  // The outside file named here does exist, so the refusal comes from where the path leads and not
  // from a failed read. The research folder itself is refused as well.
  for (const std::string& bad : std::vector<std::string>{env.dir() + "/link.md", env.dir() + "/../Research-old/c.md", env.vault() + "/wiki/Research-old/c.md",
                                env.dir(), env.dir() + "/sub/../../Research-old/c.md", "/etc/passwd"}) {
    auto a = invoke("read_research_doc", {{"filePath", bad}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.error(), "file_path 不在 wiki/Research/ 下") << bad;
  }
  // A missing file inside the folder passes the location check and reports the system error
  // instead.
  EXPECT_EQ(invoke("read_research_doc", {{"filePath", env.dir() + "/gone.md"}}).error(),
            "read: " + fsx::os_error(ENOENT));

  // Links inside the folder that lead out of it are refused like any outside path.
  env.home.write("secret.txt", "private");
  ASSERT_EQ(::symlink((env.home.path() + "/secret.txt").c_str(), (env.dir() + "/leak.md").c_str()), 0);
  // Here the link is a directory in the middle of the path, so checking only the last component
  // would miss it.
  ASSERT_EQ(::symlink(env.home.path().c_str(), (env.dir() + "/up").c_str()), 0);
  for (const std::string& link : {env.dir() + "/leak.md", env.dir() + "/up/secret.txt"})
    EXPECT_EQ(invoke("read_research_doc", {{"filePath", link}}).error(), "file_path 不在 wiki/Research/ 下") << link;
  // A link that stays inside is fine.
  ASSERT_EQ(::symlink((env.dir() + "/a.md").c_str(), (env.dir() + "/alias.md").c_str()), 0);
  EXPECT_EQ(invoke("read_research_doc", {{"filePath", env.dir() + "/alias.md"}}).value, "---\ntitle: x\n---\nbody");
}

TEST(ResearchIndex, ContentAndStatus) {
  Docs env;
  // Nothing at all.
  EXPECT_EQ(invoke("get_research_content", {{"uuid", "u1"}}).value.dump(),
            R"({"basics":null,"deep_file_path":null,"deep_title":null,"deep_content":null})");

  env.home.write("vault/.plans/u1.md", "plan one");
  // An empty plan still counts as present: basics is "" rather than null, and has_basics is true.
  env.home.write("vault/.plans/u2.md", "");
  env.doc("d.md", "---\nuuid_list: [u2, gone-doc]\n---\nDEEP");
  EXPECT_EQ(invoke("get_research_content", {{"uuid", "u1"}}).value.dump(),
            R"({"basics":"plan one","deep_file_path":null,"deep_title":null,"deep_content":null})");
  const auto u2 = invoke("get_research_content", {{"uuid", "u2"}}).value;
  EXPECT_EQ(u2["basics"], "");
  // The document has no title line, which gives an empty string. Null is kept for ids without any
  // document.
  EXPECT_EQ(u2["deep_title"], "");
  EXPECT_EQ(u2["deep_content"], "---\nuuid_list: [u2, gone-doc]\n---\nDEEP");

  const auto status =
      invoke("get_research_status_batch", {{"uuids", {"u1", "u2", "u1", "../.plans/u1", "nothing"}}}).value;
  // Five ids go in and four come out, because the repeated u1 shares one key.
  EXPECT_EQ(status.size(), 4u);
  EXPECT_EQ(status["u1"].dump(), R"({"has_basics":true,"has_deep":false})");
  EXPECT_EQ(status["u2"].dump(), R"({"has_basics":true,"has_deep":true})");
  // Joined to the plans folder as it stands, this id would lead back to u1.md, which exists. It
  // must still report false, so ids can't be used to walk paths.
  EXPECT_EQ(status["../.plans/u1"]["has_basics"], false);
  EXPECT_EQ(status["nothing"].dump(), R"({"has_basics":false,"has_deep":false})");
  EXPECT_EQ(invoke("get_research_status_batch", {{"uuids", json::array()}}).value, json::object());

  // The document is gone after the scan: path and title stay, content null.
  ::unlink((env.dir() + "/d.md").c_str());
  // Only this new file lists the id now, so the title E shows that the lookup followed the change
  // on disk.
  env.doc("e.md", "---\ntitle: E\nuuid_list: gone-doc\n---\n");
  EXPECT_EQ(invoke("get_research_content", {{"uuid", "gone-doc"}}).value["deep_title"], "E");
}

namespace {

// Read calls made by this thread so far.
long reads_by_this_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

}  // namespace

// The index is kept from one call to the next: settled documents are not
// read again while they look the same, and every change (a document renamed
// over at the same size, one edited in place, one added or removed, the
// folder replaced) shows in the next index.
TEST(ResearchIndex, KeptWhileUnchangedAndFollowsEveryChange) {
  Docs env;
  constexpr int kDocs = 30;
  // The callers' ids id1, ix1 and iy1 are equally long, so swapping them leaves the file size
  // unchanged and size alone can't reveal the edit.
  auto doc_text = [](int n, const std::string& id) {
    return "---\ntitle: T" + std::to_string(n) + "\nuuid_list: [" + id + "]\n---\nbody";
  };
  for (int n = 0; n < kDocs; ++n) env.doc("d" + std::to_string(n) + ".md", doc_text(n, "id" + std::to_string(n)));
  // Kept only once the folder and the documents are settled (a change in
  // the same clock tick could leave their times as they were).
  auto all_settled = [&] {
    if (!statefile::settled(statefile::look_at(env.dir()))) return false;
    for (int n = 0; n < kDocs; ++n)
      if (!statefile::settled(statefile::look_at(env.dir() + "/d" + std::to_string(n) + ".md"))) return false;
    return true;
  };
  // Waits at most 100 times 50 ms, about five seconds. The assertion after it stops the test if
  // the files are still too fresh, since the reuse checks would then prove nothing.
  for (int tries = 0; !all_settled() && tries < 100; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(all_settled());

  const auto first = research::scan_research_index();
  ASSERT_EQ(first->size(), size_t{kDocs});
  const long before = reads_by_this_thread();
  ASSERT_GE(before, 0);
  const auto again = research::scan_research_index();
  // The allowance of 2 is for the counter itself, which has to read its own file. A single read
  // for each document would already add 30.
  EXPECT_LE(reads_by_this_thread() - before, 2) << "no document read again";
  EXPECT_EQ(again, first) << "the same index, shared";

  struct Change {
    const char* name;
    std::function<void()> make;
    std::function<void(const research::ResearchIndex&)> check;
  };
  const std::string d1 = env.dir() + "/d1.md";
  // Run in this order, each on the state the last one left: the in-place edit expects ix1 from the
  // rename before it, and replacing the folder comes last because it drops everything else.
  const Change changes[] = {
      {"renamed over, same size",
       [&] {
         // Written under a name the scan ignores, then moved over d1.md, so the path now leads to
         // a different file of the same size.
         env.doc("new.tmp", doc_text(1, "ix1"));
         std::filesystem::rename(env.dir() + "/new.tmp", d1);
       },
       [](const auto& i) { EXPECT_TRUE(i.count("ix1") && !i.count("id1")); }},
      {"edited in place, same size",
       [&] {
         // Opening for both reading and writing keeps the content; writing alone would truncate
         // the file.
         std::fstream f(d1, std::ios::in | std::ios::out | std::ios::binary);
         // With an empty id the closing bracket stands where the id begins, at offset 26 for T1,
         // so the three characters written next cover the old id exactly.
         f.seekp(static_cast<std::streamoff>(doc_text(1, "").find("]")));
         f << "iy1";
       },
       [](const auto& i) { EXPECT_TRUE(i.count("iy1") && !i.count("ix1")); }},
      {"added", [&] { env.doc("zz.md", doc_text(99, "fresh")); },
       [](const auto& i) { EXPECT_EQ(i.at("fresh").title, "T99"); }},
      {"removed", [&] { std::filesystem::remove(env.dir() + "/d2.md"); },
       [](const auto& i) { EXPECT_FALSE(i.count("id2")); }},
      {"folder replaced",
       [&] {
         // The whole folder moves away and a new one appears at the same path. A single remaining
         // entry proves that nothing from the old folder is carried over.
         std::filesystem::rename(env.dir(), env.vault() + "/wiki/Old");
         env.doc("only.md", doc_text(7, "only"));
       },
       [](const auto& i) { EXPECT_EQ(i.size(), 1u); }},
  };
  for (const auto& c : changes) {
    c.make();
    // Scans at once, without waiting for the files to settle, so a fresh change must show even
    // while its times are still recent.
    const auto now = research::scan_research_index();
    EXPECT_NE(now, first) << c.name;
    c.check(*now);
  }
}
