// A run on the native engine against a local fake of the Messages API.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "classify/stream.hpp"
#include "classify/worker.hpp"
#include "classifyrun/run_support.hpp"
#include "commands/dispatcher.hpp"
#include "support/fake_server.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"

using runtest::RecordingSender;
using testing_support::ScopedEnv;

namespace {

// Members are built in the order they are declared, and the constructor body edits the settings
// after that, when the home already exists. Destruction runs the other way, so the home goes last
// and its destructor waits for the filing thread.
struct NativeRun {
  runtest::RunHome home;
  fake::FakeServer api;
  // Must stay below api, because its initializer asks the running server for its address.
  ScopedEnv endpoint{"VESKOS_ENDPOINT_ANTHROPIC", api.url()};
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test-1234"};
  explicit NativeRun(unsigned concurrency) {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.engine = "";
      // The setting is eight bits wide, so a value above 255 would wrap. The tests here pass at
      // most 12.
      c.classify_concurrency = static_cast<uint8_t>(concurrency);
    });
  }
};

// With no items the final message has a null text, not "0/0". The call itself returns json null,
// as results travel through the channel alone.
TEST(StreamRun, EmptyBatchSendsOnlyDone) {
  runtest::RunHome home;
  RecordingSender out;
  auto r = classify::classify_batch_stream({}, "haiku", out);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(out.messages().size(), 1u);
  EXPECT_EQ(jsonx::compact(out.messages()[0]), R"({"kind":"done","result":null,"results":null,"message":null})");
}

// The replay follows the order of the items, "b" before "a", not the order of the cache. Entry "b"
// is a failure, but its count of 2 has used up the retries, so it is replayed like a success.
TEST(StreamRun, AllCachedReplaysAndHandsNothingOver) {
  runtest::RunHome home;
  home.write_cache({{"a", {{"uuid", "a"}, {"category", "tool"}, {"caption", "x"}, {"listened", true}}},
                    {"b", {{"uuid", "b"}, {"category", nullptr}, {"error", "e"}, {"fail_count", 2}}}});
  RecordingSender out;
  ASSERT_TRUE(classify::classify_batch_stream(runtest::items_of({{"b", "/b"}, {"a", "/a"}}), "haiku", out));
  auto m = out.messages();
  ASSERT_EQ(out.kinds(), (std::vector<std::string>{"replay", "done"}));
  ASSERT_EQ(m[0]["results"].size(), 2u);
  EXPECT_EQ(m[0]["results"][0]["uuid"], "b");
  // Keys that belong to the user stay in the cache and are not sent with a replayed result.
  EXPECT_FALSE(m[0]["results"][1].contains("listened"));
  EXPECT_TRUE(m[1]["message"].is_null());
  // The log helper returns an empty string when no log file exists, so this also holds if the run
  // logged nothing.
  EXPECT_EQ(home.log().find("[auto-accept]"), std::string::npos);
}

// Results are numbered in order of arrival, each is recorded by the rule
// (keeping the user's own keys), a missing file costs no request, and what
// is ready is handed over.
TEST(StreamRun, NativeStreamsRecordsAndHandsOver) {
  // Three workers make the order of arrival unpredictable, so the checks below must not depend on
  // it.
  NativeRun run(3);
  run.api.on("POST", "/", [](const fake::RawRequest&) { return fake::Reply::json(runtest::messages_reply("tool", "一个工具")); });
  // Both entries have failed once, which is below the limit of two, so they are queued again and
  // no replay message is sent. Each has a key of the user's own that must survive the new result.
  run.home.write_cache({
      {"retry-1", {{"uuid", "retry-1"}, {"category", nullptr}, {"error", "old"}, {"fail_count", 1}, {"listened", true}}},
      {"gone-00000", {{"uuid", "gone-00000"}, {"category", nullptr}, {"error", "x"}, {"fail_count", 1}, {"user_note", "mine"}}},
  });
  const std::string img = runtest::image();
  auto items = runtest::items_of({{"n1", img}, {"retry-1", img}, {"gone-00000", "/no/such/file.png"}, {"n2", img},
                                  {"n3", img}});
  RecordingSender out;
  auto r = classify::classify_batch_stream(items, "haiku", out);
  ASSERT_TRUE(r) << r.error();
  auto m = out.messages();
  // Five progress messages and one final message. An ASSERT, because the indexes below reach 5.
  ASSERT_EQ(m.size(), 6u);
  std::vector<std::string> uuids;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(m[i]["kind"], "progress");
    // The number belongs to the place in the stream and not to the item, so the first message
    // reads "1/5" whichever item finished first.
    EXPECT_EQ(m[i]["message"], std::to_string(i + 1) + "/5");
    // The failed item is among these five, so an error is sent with the full ten keys as well.
    EXPECT_EQ(m[i]["result"].size(), 10u);
    EXPECT_TRUE(m[i]["results"].is_null());
    uuids.push_back(m[i]["result"]["uuid"]);
  }
  // Sorted because arrival order differs between runs; what matters is that each item was reported
  // once.
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::string>{"gone-00000", "n1", "n2", "n3", "retry-1"}));
  EXPECT_EQ(jsonx::compact(m[5]), R"({"kind":"done","result":null,"results":null,"message":"5/5"})");
  // Five items less the missing file, which fails before any request is made.
  EXPECT_EQ(run.api.request_count(), 4u);

  json cache = run.home.cache();
  EXPECT_EQ(cache["gone-00000"]["error"], "file not found");
  // The earlier count of 1 goes up by one, since this attempt failed too.
  EXPECT_EQ(cache["gone-00000"]["fail_count"], 2);
  EXPECT_EQ(cache["gone-00000"]["user_note"], "mine");
  EXPECT_EQ(cache["retry-1"]["category"], "tool");
  // A success removes the failure count, yet the merge keeps "listened" from the old entry.
  EXPECT_FALSE(cache["retry-1"].contains("fail_count"));
  EXPECT_EQ(cache["retry-1"]["listened"], true);
  const std::string log = run.home.log();
  // The log cuts the identifier "gone-00000" to its first eight characters, and the attempt number
  // is the count after this failure.
  EXPECT_NE(log.find("[classify:native] gone-000 FAILED (attempt 2): Some(\"file not found\")\n"), std::string::npos)
      << log;
  // The five items less the one that failed.
  EXPECT_NE(log.find("[auto-accept] queuing 4 items\n"), std::string::npos) << log;
}

// The most requests in flight at once equals the number of workers.
TEST(StreamRun, WorkersFollowTheConcurrencySetting) {
  struct Case {
    unsigned concurrency;
    size_t items;
    int want;
  };
  // A setting of 0 still gives one worker, 12 is held to eight, and 4 with three items gives three
  // because a fourth would have nothing to do.
  for (const auto& c : std::vector<Case>{{0, 3, 1}, {12, 10, 8}, {4, 3, 3}}) {
    NativeRun run(c.concurrency);
    std::mutex mu;
    std::condition_variable cv;
    int in_flight = 0, most = 0;
    bool reached = false;
    run.api.on("POST", "/", [&](const fake::RawRequest&) {
      std::unique_lock<std::mutex> l(mu);
      // Raised and compared under the mutex, so most is the true peak even when requests arrive
      // together.
      most = std::max(most, ++in_flight);
      // Wakes the requests already held, so they test the new count.
      cv.notify_all();
      // Hold each request until the expected number are in flight, then a
      // little longer, so one worker too many would show.
      cv.wait_for(l, std::chrono::seconds(5), [&] { return reached || in_flight >= c.want; });
      // Once set, it lets later requests through when fewer remain than expected. With ten items
      // and eight workers the last two could never make eight, and each would wait the full five
      // seconds. A timeout sets it too, so a shortage of workers shows in the final check and not
      // as a hang.
      reached = true;
      // Waiting on the condition variable releases the mutex, so an extra request can get in and
      // raise the peak. A plain sleep here would keep it out.
      cv.wait_for(l, std::chrono::milliseconds(30));
      --in_flight;
      return fake::Reply::json(runtest::messages_reply("tool", "c"));
    });
    std::vector<std::pair<std::string, std::string>> v;
    for (size_t i = 0; i < c.items; ++i) v.emplace_back("u" + std::to_string(i), runtest::image());
    RecordingSender out;
    ASSERT_TRUE(classify::classify_batch_stream(runtest::items_of(v), "haiku", out));
    {
      // The server's threads wrote it; a socket is no hand-off the sanitizer sees.
      std::lock_guard<std::mutex> g(mu);
      EXPECT_EQ(most, c.want) << c.concurrency;
    }
    EXPECT_EQ(out.messages().back()["message"], std::to_string(c.items) + "/" + std::to_string(c.items));
  }
}

// A cancel before the run is cleared by it; one during the run stops it
// after the item in hand.
TEST(StreamRun, CancelEndsTheRunAfterTheItemInHand) {
  // One worker makes the requests strictly sequential, so the second request is the second item
  // and the counts below are exact.
  NativeRun run(1);
  classify::cancel_classify();
  // Atomic because the handler runs on the server's threads.
  std::atomic<int> seen{0};
  run.api.on("POST", "/", [&](const fake::RawRequest&) {
    // The cancel comes while the second item waits for its reply. That reply is still sent and
    // recorded, so the run ends at 2 of 5 with "cancelled" in place of "done".
    if (++seen == 2) {
      auto a = testing_support::invoke("cancel_classify");
      EXPECT_TRUE(a.ok && a.value.is_null());
    }
    return fake::Reply::json(runtest::messages_reply("tool", "c"));
  });
  std::vector<std::pair<std::string, std::string>> v;
  for (int i = 0; i < 5; ++i) v.emplace_back("c" + std::to_string(i), runtest::image());
  RecordingSender out;
  ASSERT_TRUE(classify::classify_batch_stream(runtest::items_of(v), "haiku", out));
  EXPECT_EQ(out.kinds(), (std::vector<std::string>{"progress", "progress", "cancelled"}));
  EXPECT_EQ(out.messages().back()["message"], "2/5");
  EXPECT_NE(run.home.log().find("[classify] 用户取消\n"), std::string::npos);
  // Results gained before the cancel are kept and handed over; the three items never begun leave
  // no cache entry.
  EXPECT_NE(run.home.log().find("[auto-accept] queuing 2 items\n"), std::string::npos);
  EXPECT_EQ(run.home.cache().size(), 2u);
  // The flag is shared by the whole process, so it is put back for the tests that follow.
  classify::CLASSIFY_CANCEL.store(false);
}

// Workers that cannot be started leave their share to the others; with none
// the run still ends, counting what it got.
TEST(StreamRun, UnstartableWorkersNeverHangTheRun) {
  // The paths do not exist, so each item ends in an error without a request, and no fake server is
  // needed.
  runtest::RunHome home;
  auto items = runtest::items_of({{"m1", "/no/1"}, {"m2", "/no/2"}, {"m3", "/no/3"}});
  struct Case {
    int can_start;
    std::vector<std::string> kinds;
  };
  // Three workers are asked for in both rows. With none started the run ends at once with "0/3";
  // with one started, that worker takes all three items and the text is "3/3".
  for (const auto& c : std::vector<Case>{{0, {"done"}}, {1, {"progress", "progress", "progress", "done"}}}) {
    std::vector<std::thread> threads;
    int started = 0;
    RecordingSender out;
    // The callback stands in for thread creation, and returning false reports that a worker could
    // not be started.
    auto n = classify::run_native(items, "haiku", 3, out, [&](std::function<void()> job) {
      if (started >= c.can_start) return false;
      ++started;
      threads.emplace_back(std::move(job));
      return true;
    });
    // The callback made these threads, so the test must join them; destroying a joinable
    // std::thread ends the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(out.kinds(), c.kinds);
    EXPECT_EQ(out.messages().back()["message"], std::to_string(n) + "/3");
  }
}

// The command as the page calls it: wire argument names and the channel.
TEST(StreamRun, CommandReadsItsArgumentsAndChannel) {
  // The item is already cached, so the command can finish without an engine or a server.
  runtest::RunHome home;
  home.write_cache({{"a", {{"uuid", "a"}, {"category", "tool"}, {"caption", "x"}}}});
  auto out = std::make_shared<RecordingSender>();
  cmd::Call call;
  call.name = "classify_batch_stream";
  call.args = {{"items", json::array({{{"uuid", "a"}, {"path", "/a"}}})}, {"onEvent", "ch-1"}};
  // Gives the sender for this one reference and null for any other, so messages arrive only if the
  // command read "onEvent".
  call.channels = [&](const std::string& ref) -> std::shared_ptr<cmd::ChannelSender> {
    return ref == "ch-1" ? out : nullptr;
  };
  // Lets the test wait for the answer, whichever thread gives it. A second answer would throw, as
  // a promise can be set once.
  std::promise<std::pair<bool, json>> p;
  call.respond = [&](bool ok, const json& v) { p.set_value({ok, v}); };
  // An ASSERT, because waiting on the future below could block forever if no command took the
  // call.
  ASSERT_TRUE(cmd::dispatch(std::move(call)));
  auto [ok, value] = p.get_future().get();
  EXPECT_TRUE(ok) << value.dump();
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(out->kinds(), (std::vector<std::string>{"replay", "done"}));
}

}  // namespace
