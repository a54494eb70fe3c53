// The inbox's whole road on a fresh home: a classification run through the
// command the board calls, the automatic filing it hands over to, and the
// notes the vault ends up with; then a review decision through apply_actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "../classifyrun/run_support.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/wire.hpp"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

namespace {

// Sends one command through the dispatcher and waits for its answer. Whatever channel id the
// arguments name, the lookup returns the same sender, or null when the caller passed none.
json call(const std::string& name, json args, std::shared_ptr<cmd::ChannelSender> channel = nullptr) {
  cmd::Call c;
  c.name = name;
  c.args = std::move(args);
  c.channels = [channel](const std::string&) { return channel; };
  std::promise<std::pair<bool, json>> p;
  // The promise is captured by reference, which holds because get() below keeps this function from
  // returning before the answer is in. The command must answer once: a second set_value would
  // throw.
  c.respond = [&](bool ok, const json& v) { p.set_value({ok, v}); };
  EXPECT_TRUE(cmd::dispatch(std::move(c)));
  auto [ok, value] = p.get_future().get();
  // A refused command fails the test here, but its value is still returned, so the caller's checks
  // run as well.
  EXPECT_TRUE(ok) << value.dump();
  return value;
}

TEST(Pipeline, ClassifiedScreenshotsAreFiledIntoTheVaultAndReviewedOutOfTheInbox) {
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  runtest::RunHome run;
  const auto& home = run.home;
  fake::FakeServer api;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_ANTHROPIC", api.url()};
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test-1234"};
  // Both images get this same answer, so they share a caption and a category and can be told apart
  // only by uuid and file name. Naming two entities is what gives the entity note something to
  // link to.
  api.on("POST", "/", [](const fake::RawRequest&) {
    json answer = {{"category", "tool"}, {"caption", "一个命令行工具"}, {"entities", {"Apple", "OpenAI"}},
                   {"confidence", 0.9}, {"priority", "low"}, {"is_sensitive", false}};
    return fake::Reply::json(wire::text_message(answer.dump()).dump());
  });

  const std::string a = home.path() + "/shots/AAAAAAAA-0000-0000-0000-000000000001.png";
  const std::string b = home.path() + "/shots/AAAAAAAA-0000-0000-0000-000000000002.png";
  fs::create_directories(home.path() + "/shots");
  fs::copy_file(runtest::image(), a);
  fs::copy_file(runtest::image(), b);
  // Never created, so this item's classification fails while its neighbours go through.
  const std::string gone = home.path() + "/shots/missing.png";

  auto out = std::make_shared<runtest::RecordingSender>();
  const json items = json::array({{{"uuid", "u-a"}, {"path", a}}, {{"uuid", "u-b"}, {"path", b}},
                                  {{"uuid", "u-gone"}, {"path", gone}}});
  // The command itself answers null; results travel over the channel. The failed item still counts
  // as one progress event, so three items give three, and "done" comes last.
  EXPECT_TRUE(call("classify_batch_stream", {{"items", items}, {"onEvent", "ch"}}, out).is_null());
  EXPECT_EQ(out->kinds(), (std::vector<std::string>{"progress", "progress", "progress", "done"}));

  // The filing runs on its own thread after the command answered.
  vault::wait_auto_accept_idle();
  // Read only after the wait above: the filing thread writes these records, and an earlier read
  // could find them absent or incomplete.
  json records = json::parse(home.read(".veskshots/processed.json"));
  ASSERT_TRUE(records.contains("u-a") && records.contains("u-b")) << records.dump();
  EXPECT_FALSE(records.contains("u-gone")) << "a failed classification is never filed";
  EXPECT_EQ(records["u-a"]["action"], "accept");
  EXPECT_EQ(records["u-a"]["note_ref"]["vault_file"], "_待研究清单.md");

  const std::string vault = config::cfg().vault_dir;
  const std::string drawer = fsx::read_file(vault + "/_待研究清单.md").value_or("");
  // The note holds the caption as a list entry with the image embedded on the indented line below,
  // under the source's own file name.
  EXPECT_NE(drawer.find("- 一个命令行工具\n  ![[AAAAAAAA-0000-0000-0000-000000000001.png|240]]"), std::string::npos) << drawer;
  EXPECT_TRUE(fs::exists(vault + "/attachments/AAAAAAAA-0000-0000-0000-000000000002.png"));
  EXPECT_FALSE(fs::exists(a)) << "the source moves into the processed folder";
  EXPECT_TRUE(fs::exists(config::processed_dir() + "/AAAAAAAA-0000-0000-0000-000000000001.png"));
  // One answer named both entities, so the note of the first must link to the second.
  const std::string apple = fsx::read_file(vault + "/staging/entities/Apple.md").value_or("");
  EXPECT_NE(apple.find("[[OpenAI]]"), std::string::npos) << apple;

  // The review removes the failed one from the inbox with a soft deletion.
  const json review = call("apply_actions",
                           {{"actions", json::array({{{"uuid", "u-gone"}, {"path", gone}, {"type", "delete"}}})}});
  // The deletion succeeds although no file exists at that path.
  EXPECT_EQ(review["summary"]["deleted_soft"], 1);
  // Parsed afresh, since the earlier copy was taken before the review wrote its own record.
  records = json::parse(home.read(".veskshots/processed.json"));
  EXPECT_EQ(records["u-gone"]["action"], "delete_soft");
  EXPECT_EQ(records["u-a"]["action"], "accept") << "the filing's records stay";
}

// The headless tool files what it classified before it exits: the filing
// thread the run hands over to is waited for.
TEST(Pipeline, HeadlessToolWaitsForTheFilingItStarted) {
  runtest::RunHome run;
  const auto& home = run.home;
  fake::FakeServer api;
  api.on("POST", "/", [](const fake::RawRequest&) {
    json answer = {{"category", "tool"}, {"caption", "一个命令行工具"}, {"entities", json::array()},
                   {"confidence", 0.9}, {"priority", "low"}, {"is_sensitive", false}};
    return fake::Reply::json(wire::text_message(answer.dump()).dump());
  });
  fs::create_directories(home.path() + "/shots");
  const std::string a = home.path() + "/shots/AAAAAAAA-0000-0000-0000-000000000003.png";
  fs::copy_file(runtest::image(), a);
  // The arguments have the same form as in the test above, but here they reach the command as text
  // on a command line.
  const json args = {{"items", json::array({{{"uuid", "u-a"}, {"path", a}}})}, {"onEvent", "ch"}};
  proc::Options o;
  // Set for the child process alone; this test's own environment stays as it was. HOME points the
  // tool at the temporary home, so its records can be read back from there.
  o.env_set = {{"HOME", home.path()},
               {"VESKOS_ENDPOINT_ANTHROPIC", api.url()},
               {"ANTHROPIC_API_KEY", "sk-test-1234"}};
  o.timeout = std::chrono::seconds(120);
  auto r = proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "classify_batch_stream", args.dump()}, o);
  ASSERT_TRUE(r.ok()) << r.err;
  // Nothing is waited for here, unlike in the test above: once the tool has exited, no thread of
  // it is left to finish the filing, so the record must already be on disk.
  json records = json::parse(home.read(".veskshots/processed.json"));
  EXPECT_EQ(records["u-a"]["action"], "accept") << records.dump();
  EXPECT_FALSE(fs::exists(a)) << "the source was moved by the filing";
}

}  // namespace
