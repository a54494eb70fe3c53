/*
 * Drives the command dispatcher from the outside: small tables of commands are built, calls go in
 * through cmd::dispatch, and what reaches the respond callback is compared. Where one answer at a
 * time is enough, `call` turns that callback into a blocking function; tests that need many calls
 * in flight fill in cmd::Call themselves. Workers outlive a single test, so a test can meet idle
 * threads left by an earlier one. Bodies that block wait on a gate which the test opens once it
 * has seen what it wants. One test looks at the real command table instead of a made-up one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "commands/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/own_allocator.hpp"
#include "support/temp_home.hpp"

namespace {

// Keeps the messages of one channel in the order they arrive. The lock is needed because a body
// sends from its worker thread. The test reads `got` without it, but only after the answer came,
// when the body has finished sending.
struct Recorder : cmd::ChannelSender {
  std::mutex mu;
  std::vector<json> got;
  void send(const json& m) override {
    std::lock_guard<std::mutex> g(mu);
    got.push_back(m);
  }
};

// Sends one call and blocks until it is answered. `res` turns a channel reference into a sender,
// and `raw` marks the arguments as raw bytes. Because it waits, it must not run a body on this
// thread's behalf that needs a later step of the same thread to finish.
testing_support::Answer call(const cmd::Table& t, const std::string& name, const json& args,
                             cmd::ChannelResolver res = nullptr, bool raw = false) {
  cmd::Call c;
  c.name = name;
  c.args = args;
  c.raw_bytes = raw;
  c.channels = std::move(res);
  std::promise<testing_support::Answer> p;
  auto f = p.get_future();
  // The callback borrows the local promise, which works because f.get() below waits until the
  // answer is set. An answer may come only once: a second set_value on the same promise throws.
  c.respond = [&p](bool ok, const json& v) { p.set_value({ok, v}); };
  // A false result is taken as an unknown name. Nobody will then call respond, so going on to
  // f.get() would wait forever; the error is built here and looks like any other failed answer.
  if (!cmd::dispatch(std::move(c), t)) return {false, json(cmd::not_found_error(name))};
  return f.get();
}

// One command for each behaviour under test: a required argument, an optional one, an error, a
// channel, no arguments, and an immediate answer. Immediate bodies take no Args and return plain
// json, so they have no error path of their own.
cmd::Table demo_table() {
  cmd::Table t;
  t.task("open_app", [](cmd::Args& a) -> Result<json> { return json(a.req<std::string>("name")); });
  t.task("list_recent_screenshots", [](cmd::Args& a) -> Result<json> {
    // The optional is empty both for a missing key and for null, which "absent" makes visible. A
    // value such as -1 never reaches the next line; the call ends with the argument error.
    auto d = a.opt<uint32_t>("days");
    return d ? json(*d) : json("absent");
  });
  t.task("fails", [](cmd::Args&) -> Result<json> { return Err("体坏了"); });
  t.task("stream", [](cmd::Args& a) -> Result<json> {
    auto ch = a.channel("onEvent");
    // All messages go out before the body returns, so a caller holding the answer can expect the
    // full hundred.
    for (int i = 0; i < 100; ++i) ch->send(json{{"i", i}});
    return json(nullptr);
  });
  t.task("no_params", [](cmd::Args&) -> Result<json> { return json(1); });
  t.immediate("now", [] { return json("at once"); });
  return t;
}

TEST(Dispatcher, ArgumentRules) {
  cmd::Table t = demo_table();
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* answer;  // value dump, or error text
  };
  // Unknown keys are ignored. Null counts as absent for an optional argument but as a wrong type
  // for a required one. A u32 ends at 4294967295, so 4294967296 is the first value refused. Names
  // match exactly: a capital letter or a trailing space is not found, and that space shows as a
  // double one in the message.
  const Case cases[] = {
      {"open_app", R"({"name":"Preview","extra":1})", true, "\"Preview\""},
      {"open_app", R"({})", false, "invalid args `name` for command `open_app`: missing required key `name`"},
      {"open_app", R"({"name":null})", false,
       "invalid args `name` for command `open_app`: invalid type: null, expected a string"},
      {"list_recent_screenshots", R"({})", true, "\"absent\""},
      {"list_recent_screenshots", R"({"days":null})", true, "\"absent\""},
      {"list_recent_screenshots", R"({"days":7})", true, "7"},
      {"list_recent_screenshots", R"({"days":-1})", false,
       "invalid args `days` for command `list_recent_screenshots`: invalid value: integer `-1`, expected u32"},
      {"list_recent_screenshots", R"({"days":4294967296})", false,
       "invalid args `days` for command `list_recent_screenshots`: invalid value: integer `4294967296`, expected u32"},
      {"fails", R"({})", false, "体坏了"},
      {"Open_app", R"({})", false, "command Open_app not found"},
      {"open_app ", R"({})", false, "command open_app  not found"},
      {"now", R"({})", true, "\"at once\""},
  };
  for (const auto& c : cases) {
    auto a = call(t, c.name, json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args;
    // Values are compared as dumped JSON, so a string keeps its quotes (`"Preview"`) and a number
    // has none (`7`). Errors are compared as plain text.
    EXPECT_EQ(a.ok ? a.value.dump() : a.error(), c.answer) << c.name << " " << c.args;
  }
  // Raw bytes have no keys, so the failure comes when the body asks for `name`, not when the call
  // is dispatched.
  auto raw = call(t, "open_app", json(), nullptr, true);
  EXPECT_NE(raw.error().find("raw bytes"), std::string::npos);
  EXPECT_TRUE(call(t, "no_params", json(), nullptr, true).ok);  // a command without data never looks
}

TEST(Dispatcher, ChannelMessagesArriveInOrder) {
  cmd::Table t = demo_table();
  auto rec = std::make_shared<Recorder>();
  auto a = call(t, "stream", {{"onEvent", "__CHANNEL__:1"}},
                [rec](const std::string& ref) -> std::shared_ptr<cmd::ChannelSender> {
                  // The resolver knows a single reference and gives null for others, so a changed
                  // or cut reference would not reach the recorder.
                  return ref == "__CHANNEL__:1" ? rec : nullptr;
                });
  ASSERT_TRUE(a.ok);
  // Must stop the test on a wrong size, because the loop below indexes up to 99.
  ASSERT_EQ(rec->got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rec->got[i]["i"], i);
  // This resolver would accept any reference, so the refusal of the number 5 has to come from the
  // argument check itself.
  auto bad = call(t, "stream", {{"onEvent", 5}}, [rec](const std::string&) { return rec; });
  EXPECT_NE(bad.error().find("not a channel reference"), std::string::npos);
}

TEST(Dispatcher, BlockingBodiesDoNotStarveOthers) {
  cmd::Table t;
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future lets every blocked body wait on its own copy, and one set_value releases them
  // all.
  std::shared_future<void> open = gate->get_future().share();
  t.task("block", [open](cmd::Args&) -> Result<json> {
    open.wait();
    return json(nullptr);
  });
  t.task("quick", [](cmd::Args&) -> Result<json> { return json(2); });
  std::vector<std::future<testing_support::Answer>> blocked;
  // Each blocking call needs a thread of its own because `call` waits. The futures are declared
  // after the table, so they are destroyed first, and destroying one waits for its thread; the
  // table outlives its users.
  for (int i = 0; i < 64; ++i) blocked.push_back(std::async(std::launch::async, [&t] { return call(t, "block", {}); }));
  auto q = std::async(std::launch::async, [&t] { return call(t, "quick", {}); });
  // The gate is still shut here, so a quick answer cannot be owed to a blocked body having ended.
  ASSERT_EQ(q.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(q.get().value, 2);
  gate->set_value();
  for (auto& b : blocked) EXPECT_TRUE(b.get().ok);
}

// However many calls come at once, no more bodies run side by side than the
// pool keeps workers (each worker keeps a heap arena and a parser of its
// own); the calls that wait still answer.
TEST(Dispatcher, CallsAtOnceRunOnABoundedPool) {
  cmd::Table t;
  // `running` counts the bodies inside right now, and `peak` is the highest such count seen.
  std::atomic<int> running{0}, peak{0};
  t.task("read", [&](cmd::Args&) -> Result<json> {
    const int now = ++running;
    // Raises `peak` to `now` without a lock. A failed exchange reloads p, so the loop ends once a
    // higher value stands: with peak 3 and two bodies holding 4 and 5, if 5 lands first the other
    // reads 5 and stops.
    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
    // Milliseconds of work, as a read of a large file takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // Spins instead of sleeping, so the body really keeps its worker busy while other calls pile
    // up behind it.
    while (std::chrono::steady_clock::now() < until) {
    }
    --running;
    return json(1);
  });
  // All at once, as the page's start sends them.
  std::vector<std::shared_ptr<std::promise<testing_support::Answer>>> answers;
  // Uses dispatch directly, since `call` would wait for each answer and the bodies would never
  // overlap. The promise is shared between the list and the callback because it must outlive this
  // loop step.
  for (int i = 0; i < 64; ++i) {
    auto p = std::make_shared<std::promise<testing_support::Answer>>();
    answers.push_back(p);
    cmd::Call c;
    c.name = "read";
    c.respond = [p](bool ok, const json& v) { p->set_value({ok, v}); };
    ASSERT_TRUE(cmd::dispatch(std::move(c), t));
  }
  // Collecting every answer first makes `peak` final, and no body is left that could touch the
  // local counters by reference.
  for (auto& a : answers) EXPECT_EQ(a->get_future().get().value, 1);
  EXPECT_LE(peak.load(), static_cast<int>(cmd::pool_size()));
  EXPECT_GE(cmd::pool_size(), 4u);
}

// Memory of this process held in RAM, on Linux. The first two fields of statm are total and
// resident pages; 1000 resident pages of 4096 bytes give 4096000. Both stay 0 if the file cannot
// be opened.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// What a body freed goes back to the system once the work is done, also
// where it lies in holes of the heap that freeing alone never returns.
TEST(Dispatcher, MemoryFreedByBodiesIsGivenBack) {
#ifdef VESK_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
#endif
  // 65536 bytes times 3000 is 196608000. A block of this size lies below glibc's default limit for
  // giving an allocation its own mapping, so it comes from the heap, where freeing does not by
  // itself return it.
  constexpr size_t kBlock = 64 << 10, kBlocks = 3000;  // about 190 MB
  cmd::Table t;
  // Owned by the test, not the body: these small blocks must stay allocated until the last
  // measurement.
  std::vector<void*> kept;
  t.task("large_read", [&kept](cmd::Args&) -> Result<json> {
    std::vector<void*> freed;
    for (size_t i = 0; i < kBlocks; ++i) {
      freed.push_back(std::malloc(kBlock));
      // Writing to the block makes its pages resident. Untouched memory would not show in the
      // count, and there would be nothing to give back.
      std::memset(freed.back(), 1, kBlock);
      kept.push_back(std::malloc(16));  // between the blocks: the heap's top cannot shrink
    }
    for (void* p : freed) std::free(p);
    return json(nullptr);
  });
  const size_t before = resident_bytes();
  ASSERT_TRUE(call(t, "large_read", {}).ok);
  // Allows a quarter of the load to remain, 49152000 bytes, so about three quarters must have gone
  // back to the system.
  const size_t limit = before + kBlock * kBlocks / 4;
  size_t now = resident_bytes();
  // The memory may go back only after the answer has been sent, so this polls for up to 200 times
  // 50 ms, ten seconds, and stops as soon as the limit is met.
  for (int i = 0; i < 200 && now > limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = resident_bytes();
  }
  EXPECT_LE(now, limit) << "resident " << (now >> 20) << " MB, " << (before >> 20) << " MB before";
  for (void* p : kept) std::free(p);
}

// The whole table, by the module that owns each body: a command lost,
// renamed or added shows here. Only two answer at once on the calling thread.
TEST(Dispatcher, TableHoldsExactlyTheAppCommands) {
  const std::vector<std::vector<std::string>> groups = {
      {"get_app_config", "get_config_error", "get_paths", "mac_screenshot_dir", "pick_folder", "save_app_config"},
      {"check_for_update", "get_desktop_state", "install_update", "open_app", "save_desktop_state"},
      {"get_processed_map", "get_quick_scan_status", "list_library", "list_recent_screenshots", "photos_auth_status",
       "photos_request_auth", "quick_scan_today", "scan_folders_now", "search_screenshots"},
      {"anthropic_key_status", "validate_provider", "validate_search_key"},
      {"add_cluster", "cancel_classify", "classify_batch_stream", "clear_classify_cache", "disable_cluster",
       "dismiss_batch", "enable_cluster", "estimate_classify_cost", "get_feedback_summary", "get_taxonomy",
       "init_default_taxonomy_if_fresh", "remove_cluster", "reset_cluster_labels", "set_classify_category",
       "set_cluster_label", "undismiss_batch"},
      {"apply_actions", "merge_to_event", "save_user_note"},
      {"add_manual_todo", "add_subscription", "add_subscription_to_calendar", "add_to_calendar",
       "apple_music_open_play", "delete_manual_todo", "delete_subscription", "extract_subscription",
       "fetch_douban_book_cover", "find_music", "get_harvest", "get_subscriptions", "get_today_todos", "mark_listened",
       "netease_search_play", "notify_due_subscriptions", "set_book_status", "toggle_manual_todo",
       "update_subscription", "voice_available", "voice_cancel", "voice_start", "voice_stop_and_extract",
       "weread_read_stats", "weread_search_book", "weread_sync_highlights"},
      {"add_region", "auto_research_all", "delete_region", "get_auto_research_status", "get_cached_plan",
       "get_research_content", "get_research_status_batch", "list_regions", "list_research_topics",
       "read_research_doc", "research_chat", "research_one", "research_region", "start_research"},
      {"video_inbox_go", "video_inbox_ignore_failed", "video_inbox_links_mtime", "video_inbox_list",
       "video_inbox_mark_ready", "video_inbox_mark_skipped", "video_inbox_mark_talked", "video_inbox_process",
       "video_inbox_process_native", "video_inbox_progress", "video_inbox_status", "video_inbox_transcript"},
      {"get_blogger_daily", "get_blogger_daily_run", "get_board_snapshot", "get_index_series", "get_recipe_cards",
       "get_research_board", "get_vesk_board", "list_voice_briefs", "open_blogger_daily", "open_kitra",
       "open_research_board", "open_vesk_manager", "read_voice_brief_audio", "vesk_run"},
      {"discover_fingerprints", "export_all_data", "export_diagnostics", "health_check", "probe_vault",
       "switch_vault"},
  };
  std::vector<std::string> want;
  for (const auto& g : groups) want.insert(want.end(), g.begin(), g.end());
  std::sort(want.begin(), want.end());
  // Guards the list above itself, so that an edit to it is made on purpose. A new command needs
  // its name in a group and this number raised.
  ASSERT_EQ(want.size(), 114u);
  auto have = cmd::table().names();
  std::sort(have.begin(), have.end());
  std::vector<std::string> missing, extra;
  // set_difference needs both sides sorted the same way, hence the two sorts. A renamed command
  // shows up twice: its old name in `missing`, its new one in `extra`.
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "lost or renamed";
  EXPECT_EQ(extra, std::vector<std::string>{}) << "not app commands";
  std::vector<std::string> immediate;
  for (const auto& n : have)
    if (cmd::table().find(n)->immediate) immediate.push_back(n);
  // `have` is sorted, so these come out in alphabetical order. The extra parentheses keep the
  // preprocessor from splitting the list at its comma.
  EXPECT_EQ(immediate, (std::vector<std::string>{"anthropic_key_status", "mac_screenshot_dir"}));

  testing_support::TempHome home;
  auto p = testing_support::invoke("pick_folder", {{"prompt", "x"}});
  EXPECT_FALSE(p.ok);  // no window in tests
}

}  // namespace

// A worker that cannot start fails its own call and no other: a call queued
// meanwhile by another thread still runs and answers.
TEST(Dispatcher, FailedWorkerStartAnswersOnlyItsOwnCall) {
  // Works in two stages: first all idle workers are tied up so that the next call needs a new
  // thread, then the start of that thread is made to fail while a second call is queued.
  cmd::Table t;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  auto running = std::make_shared<std::atomic<int>>(0);
  t.task("block", [open, running](cmd::Args&) -> Result<json> {
    ++*running;
    open.wait();
    return json(nullptr);
  });
  t.task("mine", [](cmd::Args&) -> Result<json> { return json("mine ran"); });
  t.task("theirs", [](cmd::Args&) -> Result<json> { return json("theirs ran"); });
  // Dispatches without waiting, so it can also be used from inside a thread starter. The answer
  // arrives through the shared promise.
  auto dispatch_to = [&t](const std::string& name, std::shared_ptr<std::promise<testing_support::Answer>> p) {
    cmd::Call c;
    c.name = name;
    c.respond = [p](bool ok, const json& v) { p->set_value({ok, v}); };
    cmd::dispatch(std::move(c), t);
  };

  // Occupy every idle worker left by earlier tests: one blocking call at a
  // time, each running before the next, until one needs a new thread.
  std::atomic<int> starts{0};
  // Starts real threads but counts them. The first count tells that no idle worker was left to
  // take the call.
  cmd::set_thread_starter_for_tests([&starts](std::function<void()> fn) {
    ++starts;
    std::thread(std::move(fn)).detach();
    return true;
  });
  std::vector<std::future<testing_support::Answer>> blocked;
  // With three idle workers, the first three calls leave `starts` at 0 and the fourth raises it to
  // 1, ending the loop with four calls blocked. The cap of 1000 keeps it finite.
  while (starts == 0 && blocked.size() < 1000) {
    auto p = std::make_shared<std::promise<testing_support::Answer>>();
    blocked.push_back(p->get_future());
    dispatch_to("block", p);
    const int want = static_cast<int>(blocked.size());
    // Waits up to about 30 seconds for the new body to be running. Without this, the next call
    // could be sent while a worker is still on its way to the previous one, and the count of idle
    // workers would mean nothing.
    for (int i = 0; i < 30000 && *running < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(*running, want);
  }

  auto theirs = std::make_shared<std::promise<testing_support::Answer>>();
  auto latch = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = latch->get_future().share();
  std::atomic<int> calls{0};
  cmd::set_thread_starter_for_tests([&, go](std::function<void()> fn) {
    // Only the first start fails. The dispatch inside it enters the pool again on this same
    // thread, which fixes the order: `theirs` is queued before the failure is reported. A start it
    // asks for sees a count of 1 and takes the branch below.
    if (calls++ == 0) {
      // While this start is failing, another thread queues its own call.
      dispatch_to("theirs", theirs);
      return false;
    }
    // The new worker is held at the latch until `mine` has its answer. Running at once, it might
    // take `mine` from the queue and hide the failure.
    std::thread([fn = std::move(fn), go] {
      go.wait();
      fn();
    }).detach();
    return true;
  });
  auto mine = call(t, "mine", {});
  latch->set_value();
  // The starter holds references to locals of this test, so it has to be removed before they go
  // away.
  cmd::set_thread_starter_for_tests(nullptr);
  EXPECT_FALSE(mine.ok);
  EXPECT_EQ(mine.value, "command mine: no worker thread could be started");
  auto answer = theirs->get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, "theirs ran");
  // Lets the blocked bodies finish, so their workers are free again for whatever runs next.
  gate->set_value();
  for (auto& b : blocked) EXPECT_TRUE(b.get().ok);
}
