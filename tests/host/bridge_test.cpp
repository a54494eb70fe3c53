#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "host/logic/bridge.hpp"
#include "app_manifest.hpp"

namespace {

struct FakePlatform : bridge::Platform {
  std::vector<std::string> calls;
  Status open_url(const std::string& url) override { calls.push_back("open " + url); return {}; }
  Status reveal_item_in_dir(const std::string& p) override { calls.push_back("reveal " + p); return {}; }
  Status start_dragging(const std::string& l) override { calls.push_back("drag " + l); return {}; }
  Status toggle_maximize(const std::string& l) override { calls.push_back("max " + l); return {}; }
};

std::atomic<int> g_runs{0};

// A large answer its command keeps as JSON text.
std::shared_ptr<const std::string> kept_answer() {
  static const auto text = std::make_shared<const std::string>(R"([{"uuid":"a","caption":"caf\u00e9 \"1\""},2])");
  return text;
}

const cmd::Table& test_table() {
  static const cmd::Table t = [] {
    cmd::Table x;
    x.task("echo", [](cmd::Args& a) -> Result<json> {
      ++g_runs;
      return json{{"text", a.req<std::string>("text")}};
    });
    x.task("stream", [](cmd::Args& a) -> Result<json> {
      auto ch = a.channel("onEvent");
      auto n = a.req<uint32_t>("count");
      for (uint32_t i = 0; i < n; ++i) ch->send(json{{"i", i}});
      return json(nullptr);
    });
    x.task_text("kept", [](cmd::Args&) -> Result<std::shared_ptr<const std::string>> { return kept_answer(); });
    return x;
  }();
  return t;
}

struct Answer {
  bool ok;
  json value;
};

// A bridge with a main queue that the test drains by hand, like the GTK
// main loop would.
struct Harness {
  FakePlatform platform;
  acl::Authority authority = *acl::Authority::parse(manifest::capability_json_text());
  std::atomic<int> wakes{0};
  bridge::MainQueue queue{[this] { ++wakes; }};
  std::shared_ptr<bridge::Inbox> inbox =
      std::make_shared<bridge::Inbox>([this] { queue.post([this] { inbox->flush(); }); });
  bridge::Bridge b{authority, "k3y", bridge::AppInfo{"VeskOS", "0.40.2", "com.vesk.veskos", "2.50"}, platform,
                   test_table()};

  bridge::Page page(const std::string& label = "main", const std::string& url = "app://localhost/index.html") {
    return bridge::Page{label, url, inbox};
  }
  static std::string msg(const std::string& cmd, const json& args, const std::string& key = "k3y") {
    return json{{"key", key}, {"cmd", cmd}, {"args", args}}.dump();
  }
  // Sends one call and waits (up to 5 s) for its answer.
  std::optional<Answer> call(const bridge::Page& p, const std::string& text) {
    auto prom = std::make_shared<std::promise<Answer>>();
    auto fut = prom->get_future();
    b.handle(p, text, [prom](bool ok, bridge::ReplyText t) { prom->set_value(Answer{ok, json::parse(std::string(t))}); });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }
};

}  // namespace

TEST(Bridge, ForeignPagesAreRefusedBeforeAnythingRuns) {
  Harness h;
  int before = g_runs;
  for (const char* url : {"https://evil.example/x", "file:///home/ann/board_snapshot.html", "about:blank"}) {
    auto a = h.call(h.page("main", url), Harness::msg("echo", {{"text", "hi"}}));
    ASSERT_TRUE(a) << url;
    EXPECT_FALSE(a->ok);
    EXPECT_NE(a->value.get<std::string>().find("is not one of the app's own pages"), std::string::npos);
    // Even with the run key and a built-in command.
    auto v = h.call(h.page("main", url), Harness::msg("plugin:app|version", json::object()));
    EXPECT_FALSE(v->ok);
  }
  EXPECT_EQ(g_runs, before);
}

TEST(Bridge, CallsWithoutTheRunKeyAreDropped) {
  Harness h;
  int before = g_runs;
  testing::internal::CaptureStderr();
  bool answered = false;
  h.b.handle(h.page(), Harness::msg("echo", {{"text", "hi"}}, "guess"), [&](bool, bridge::ReplyText) { answered = true; });
  h.b.handle(h.page(), "not json", [&](bool, bridge::ReplyText) { answered = true; });
  std::string err = testing::internal::GetCapturedStderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(answered);
  EXPECT_EQ(g_runs, before);
  EXPECT_NE(err.find("dropped call echo"), std::string::npos);
}

TEST(Bridge, OwnAndBuiltInCommands) {
  Harness h;
  struct Case {
    std::string label, cmd;
    json args;
    bool ok;
    json value;  // expected answer (or error text)
  };
  const Case cases[] = {
      {"main", "echo", {{"text", "你好"}}, true, {{"text", "你好"}}},
      {"kitra", "echo", {{"text", "x"}}, true, {{"text", "x"}}},
      {"main", "echo", json::object(), false, "invalid args `text` for command `echo`: missing required key `text`"},
      {"main", "nope", json::object(), false, "command nope not found"},
      {"main", "plugin:app|version", json::object(), true, "0.40.2"},
      {"blogger-daily", "plugin:app|name", json::object(), true, "VeskOS"},
      {"main", "plugin:window|set_title", {{"title", "x"}}, false, "plugin:window|set_title not allowed by the access-control list"},
      {"kitra", "plugin:event|listen", {{"event", "photos:warmed"}}, false, "plugin:event|listen not allowed by the access-control list"},
      {"main", "plugin:menu|new", json::object(), false, "plugin:menu|new is not supported by this desktop host"},
      {"main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open url file:///etc/passwd"},
      {"main", "plugin:opener|open_url", {{"url", "obsidian://open?file=a"}}, true, nullptr},
      {"main", "plugin:opener|reveal_item_in_dir", {{"path", "/tmp/a.png"}}, true, nullptr},
      {"vesk-manager", "plugin:window|start_dragging", json::object(), true, nullptr},
      {"main", "plugin:window|internal_toggle_maximize", json::object(), true, nullptr},
  };
  for (const auto& c : cases) {
    auto a = h.call(h.page(c.label), Harness::msg(c.cmd, c.args));
    ASSERT_TRUE(a) << c.cmd;
    EXPECT_EQ(a->ok, c.ok) << c.cmd << " " << a->value.dump();
    EXPECT_EQ(a->value, c.value) << c.cmd;
  }
  EXPECT_EQ(h.platform.calls, (std::vector<std::string>{"open obsidian://open?file=a", "reveal /tmp/a.png",
                                                        "drag vesk-manager", "max main"}));
}

TEST(Bridge, ChannelMessagesArriveInOrderInBatches) {
  Harness h;
  const uint32_t n = 5000;
  std::atomic<bool> done{false};
  h.b.handle(h.page(), Harness::msg("stream", {{"count", n}, {"onEvent", bridge::channel_ref(7)}}),
             [&](bool ok, bridge::ReplyText) { EXPECT_TRUE(ok); done = true; });
  std::vector<json> got;
  int fetches = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> batch;
    ++fetches;
    h.b.handle(h.page(), Harness::msg("plugin:bridge|fetch", json::object()),
               [&](bool, bridge::ReplyText t) { batch = std::string(t); });
    while (!batch && std::chrono::steady_clock::now() < deadline) {
      if (!h.queue.drain()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(batch);
    for (auto& item : json::parse(*batch)) {
      EXPECT_EQ(item["c"], 7);
      got.push_back(item["m"]);
    }
  }
  ASSERT_EQ(got.size(), n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(got[i]["i"], i);
  EXPECT_LT(fetches, static_cast<int>(n));  // batched, not one round trip per message
  EXPECT_LE(h.wakes.load(), fetches);       // at most one pending flush per waiting fetch
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Bridge, InboxKeepsEventsForListenersAndDropsTheOldPage) {
  int flushes = 0;
  bridge::Inbox in([&] { ++flushes; });
  in.push_event("photos:warmed", "{}");
  EXPECT_EQ(in.queued(), 0u);  // nobody listens
  int id = in.listen("photos:warmed");
  in.push_event("photos:warmed", "{\"n\":1}");
  uint64_t old = in.generation();
  in.push_channel(old, 1, "\"a\"");
  EXPECT_EQ(in.queued(), 2u);
  std::string batch;
  in.fetch([&](std::string b) { batch = std::move(b); });
  EXPECT_EQ(batch, "[{\"e\":\"photos:warmed\",\"p\":{\"n\":1}},{\"c\":1,\"m\":\"a\"}]");

  // A waiting fetch is answered by one flush however many messages come.
  batch.clear();
  in.fetch([&](std::string b) { batch = std::move(b); });
  in.push_channel(old, 1, "1");
  in.push_channel(old, 1, "2");
  EXPECT_EQ(flushes, 1);
  in.flush();
  EXPECT_EQ(batch, "[{\"c\":1,\"m\":1},{\"c\":1,\"m\":2}]");

  EXPECT_TRUE(in.unlisten("photos:warmed", id));
  in.push_event("photos:warmed", "{}");
  in.new_page();
  in.push_channel(old, 1, "\"late\"");  // a channel of the page that went away
  in.listen("photos:warmed");
  EXPECT_EQ(in.queued(), 0u);
}

TEST(Bridge, MainQueueWakesOncePerDrain) {
  std::atomic<int> wakes{0};
  bridge::MainQueue q([&] { ++wakes; });
  std::vector<int> order;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) q.post([&order, t, i] { order.push_back(t * 1000 + i); });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.drain(), 1000u);
  // Each thread's jobs ran in the order it posted them.
  std::vector<int> last(4, -1);
  for (int v : order) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  q.post([] {});
  EXPECT_EQ(wakes, 2);
}

TEST(Bridge, ChannelReferences) {
  EXPECT_EQ(bridge::parse_channel_ref(bridge::channel_ref(42)), 42u);
  for (const char* bad : {"", "42", "__VESKOS_CHANNEL__:", "__VESKOS_CHANNEL__:4x", "__VESKOS_CHANNEL__:-1"})
    EXPECT_FALSE(bridge::parse_channel_ref(bad)) << bad;
  // Only the relay of the bridge's own script world holds the key and the
  // handler; the page's script has neither.
  const std::string relay = bridge::world_script("abc", "vesk");
  EXPECT_NE(relay.find("const KEY = \"abc\";"), std::string::npos);
  EXPECT_NE(relay.find("window.webkit.messageHandlers[\"vesk\"]"), std::string::npos);
  EXPECT_NE(relay.find("const CARRIER = \"" + std::string(bridge::kCarrier) + "\";"), std::string::npos);
  const std::string shim = bridge::shim_script(json{{"OPEN_METEO", "https://api.open-meteo.com"}});
  EXPECT_NE(shim.find("data-vesk-drag-region"), std::string::npos);
  EXPECT_NE(shim.find(R"(Object.freeze({"OPEN_METEO":"https://api.open-meteo.com"}))"), std::string::npos);
  EXPECT_EQ(shim.find("KEY"), std::string::npos);
  EXPECT_EQ(shim.find("messageHandlers"), std::string::npos);
}

// A kept answer goes out behind its tag; a page that names the tag of the
// text it holds is told so instead of getting the text again, while the
// command answers that very text.
TEST(Bridge, KeptAnswerTheCallerHoldsIsNotSentAgain) {
  Harness h;
  auto call = [&](const json& have) {
    auto prom = std::make_shared<std::promise<bridge::ReplyText>>();
    auto fut = prom->get_future();
    json m = json::parse(Harness::msg("kept", json::object()));
    if (!have.is_null()) m["have"] = have;
    h.b.handle(h.page(), m.dump(), [prom](bool, bridge::ReplyText t) { prom->set_value(std::move(t)); });
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return fut.get();
  };
  const auto first = call(nullptr);
  ASSERT_EQ(first.head().substr(0, 1), "k");
  EXPECT_EQ(first.view().data(), kept_answer()->data()) << "still uncopied";
  const std::string tag(first.head().substr(1, first.head().size() - 2));
  EXPECT_EQ(first.head().back(), ':');
  struct Case {
    const char* name;
    json have;
    std::string head, text;  // what the reply holds
  };
  const Case cases[] = {
      {"the tag held", json(std::stoull(tag)), "", "s" + tag},
      {"another tag", json(std::stoull(tag) + 7), "k" + tag + ":", *kept_answer()},
      {"no tag", nullptr, "k" + tag + ":", *kept_answer()},
      {"not a number", "x", "k" + tag + ":", *kept_answer()},
  };
  for (const auto& c : cases) {
    const auto r = call(c.have);
    EXPECT_EQ(r.head(), c.head) << c.name;
    EXPECT_EQ(r.view(), c.text) << c.name;
  }
}

TEST(Bridge, KeptAnswerTextReachesTheReplyUncopied) {
  Harness h;
  auto prom = std::make_shared<std::promise<std::pair<bool, bridge::ReplyText>>>();
  auto fut = prom->get_future();
  h.b.handle(h.page(), Harness::msg("kept", json::object()),
             [prom](bool ok, bridge::ReplyText t) { prom->set_value({ok, std::move(t)}); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [ok, text] = fut.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text.view(), *kept_answer());
  EXPECT_EQ(text.view().data(), kept_answer()->data());
  // A caller without a text receiver gets the text read back as a value.
  cmd::Call call;
  call.name = "kept";
  std::promise<json> plain;
  call.respond = [&plain](bool, const json& v) { plain.set_value(v); };
  ASSERT_TRUE(cmd::dispatch(std::move(call), test_table()));
  EXPECT_EQ(plain.get_future().get(), json::parse(*kept_answer()));
}
