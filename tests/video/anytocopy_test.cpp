// The transcription client against a local fake of the service.
#include <gtest/gtest.h>

#include "http/http.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "video/anytocopy.hpp"

using testing_support::ScopedEnv;
using testing_support::TempHome;
using Kind = anytocopy::TaskState::Kind;

namespace {

// The endpoint override includes this path, so request targets seen by the fake server begin with
// it.
constexpr const char* kBasePath = "/vip/open-api/v1";

void set_creds(const std::string& key, const std::string& secret) {
  testing_support::edit_config([&](config::AppConfig& c) {
    c.anytocopy_api_key = key;
    c.anytocopy_api_secret = secret;
  });
}

// The order of members matters: the endpoint is built from server.url(), so the server must exist
// first, and on destruction the variable is restored before the server goes. The keys are padded
// with spaces on purpose, to show that they are trimmed before being sent.
struct Service {
  TempHome home;
  fake::FakeServer server;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_ANYTOCOPY", server.url() + kBasePath};
  Service() {
    set_creds(" k1 ", " s1 ");
    // Without a pause between polls the sixty-poll timeout test finishes quickly. The wording of
    // the timeout message does not change with it.
    anytocopy::set_poll_pause_for_tests(std::chrono::milliseconds(0));
  }
};

// The argument is inserted as raw JSON, so it must be a complete value, not bare text.
fake::Reply query_reply(const std::string& data) { return fake::Reply::json(R"({"data":)" + data + "}"); }

}  // namespace

TEST(Anytocopy, SubmitSendsTheLinkAndKeys) {
  Service s;
  // The padded task id must come back trimmed, as the check for "t-1" shows.
  s.server.push(fake::Reply::json(R"({"data":{"taskId":" t-1 "}})"));
  // The link loses its query and fragment before it is encoded, so x, y and frag are absent from
  // the target below.
  auto id = anytocopy::submit("https://www.douyin.com/video/7?x=1&y=2#frag");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "t-1");
  auto req = s.server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, std::string(kBasePath) +
                            "/video/extract?workUrl=https%3A%2F%2Fwww.douyin.com%2Fvideo%2F7&taskType=TEXT");
  EXPECT_EQ(req.header("X-API-Key"), "k1");
  EXPECT_EQ(req.header("X-API-Secret"), "s1");
  // Everything travels in the query string; the POST has an empty body.
  EXPECT_EQ(req.body, "");
}

TEST(Anytocopy, SubmitAnswers) {
  Service s;
  const std::string long_body = R"({"code":1,"pad":")" + std::string(400, 'p') + R"("})";
  struct Case {
    fake::Reply reply;
    bool ok;
    std::string text;  // the identifier or the failure message
  };
  // The id may be the data value itself, or its taskId or id field, and may be a number. A usable
  // id wins even over HTTP 500. Without one, a non-blank msg is the error; otherwise the answer is
  // quoted, up to 300 characters for JSON and 200 for anything else, here "<html>" (6) plus 194 x.
  const Case cases[] = {
      {fake::Reply::json(R"({"data":12345})"), true, "12345"},
      {fake::Reply::json(R"({"data":{"taskId":"","id":7}})"), true, "7"},
      {fake::Reply::json(R"({"data":{"taskId":"9"}})", 500), true, "9"},
      {fake::Reply::json(R"({"data":"  ","msg":"  余额不足 "})"), false, "余额不足"},
      {fake::Reply::json(R"({"msg":" "})"), false, "提交没拿到 taskId,原文:{\"msg\":\" \"}"},
      {fake::Reply::json(long_body), false, "提交没拿到 taskId,原文:" + long_body.substr(0, 300)},
      // Not JSON: the HTTP status in words, and the start of the body when there is one.
      {fake::Reply::text("<html>" + std::string(300, 'x'), "text/html", 502), false,
       "提交响应不是合法 JSON(HTTP 502)/ 原文:<html>" + std::string(194, 'x')},
      {fake::Reply::text("", "text/plain", 404), false, "提交响应不是合法 JSON(HTTP 404,内容为空)"},
  };
  for (const auto& c : cases) {
    s.server.push(c.reply);
    auto r = anytocopy::submit("http://v/1");
    // ASSERT, because the branches below read either the value or the error, and the wrong one
    // must not be touched.
    ASSERT_EQ(r.has_value(), c.ok) << c.reply.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error().kind, anytocopy::SubmitError::Kind::Failed);
      EXPECT_EQ(r.error().message, c.text);
    }
  }
}

TEST(Anytocopy, SubmitTransportOutcomes) {
  Service s;
  // A closed port or a name that does not resolve: nothing reached the service.
  for (const char* base : {"http://127.0.0.1:1", "http://no-such-host.invalid"}) {
    // Hides the fixture's endpoint for one pass of the loop and restores it at the end, so the
    // later submits reach the fake server again.
    ScopedEnv e{"VESKOS_ENDPOINT_ANYTOCOPY", base + std::string(kBasePath)};
    auto r = anytocopy::submit("http://v/1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, anytocopy::SubmitError::Kind::Unreachable) << r.error().message;
    // rfind with position 0 is a prefix test. The rest of the message comes from the transport and
    // is left open.
    EXPECT_EQ(r.error().message.rfind("连不上 anytocopy:", 0), 0u) << r.error().message;
  }
  // Connected, then dropped: the request may have been charged.
  fake::Reply drop;
  drop.mode = fake::Reply::Mode::CloseWithoutReply;
  s.server.push(drop);
  auto r = anytocopy::submit("http://v/1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, anytocopy::SubmitError::Kind::Failed);
  EXPECT_EQ(r.error().message.rfind("提交转译任务失败(请求可能已到达):", 0), 0u) << r.error().message;
  // A crashed worker.
  auto url = anytocopy::build_url("video/extract", {{"workUrl", "http://v/crash"}, {"taskType", "TEXT"}});
  // The crash is tied to one exact URL, so it is built with the same path, parameters and order
  // that submit uses.
  http::set_crash_url_for_tests(*url);
  auto c = anytocopy::submit("http://v/crash");
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // setting active for later tests.
  http::set_crash_url_for_tests("");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "http 线程崩溃");
}

TEST(Anytocopy, NoCredentialsNoRequest) {
  Service s;
  // A secret of blanks counts as missing, even though the key is present.
  set_creds("k", "  ");
  EXPECT_EQ(anytocopy::creds().error(), anytocopy::kNoCreds);
  auto r = anytocopy::submit("http://v/1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, anytocopy::SubmitError::Kind::Failed);
  EXPECT_EQ(r.error().message, anytocopy::kNoCreds);
  std::vector<std::string> log;
  // Missing credentials count as failed polls: wait logs five of them and then gives up. The error
  // is resumable, since the task itself has not been reported as failed.
  auto w = anytocopy::wait("t", [&](const std::string& l) { log.push_back(l); });
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().resumable);
  EXPECT_EQ(w.error().message, std::string("连续 5 次查不到转译进度:") + anytocopy::kNoCreds + "。task=t");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], std::string("[anytocopy] 查询没打通(第 1 次连续)task=t:") + anytocopy::kNoCreds);
  // Neither submit nor wait may contact the service without credentials.
  EXPECT_EQ(s.server.request_count(), 0u);
}

TEST(Anytocopy, ParseQuery) {
  struct Case {
    std::string answer;
    Kind kind;
    std::string text;
    std::string title;
  };
  // Longer than the title limit: the text keeps all 50 characters while the title stops at 30.
  const std::string fifty(50, 'a');
  // Status is trimmed and compared without regard to case, but "FAIL" is not a known word. A
  // failure with an empty errorMessage keeps it empty; only a missing one gets the default text.
  // For a finished task the title comes from the content, "好菜" being the part before "！", and from
  // the title field when the content is blank. Empty transcript fields are passed over, so "text"
  // yields to "result".
  const Case cases[] = {
      {R"({"data":{"status":" processing "}})", Kind::Running, "", ""},
      {R"({"data":{"status":"waiting"}})", Kind::Running, "", ""},
      {R"({"data":{"status":"FAIL"}})", Kind::Unknown, "FAIL", ""},
      {R"({"data":{"status":1}})", Kind::Unknown, "(空状态)", ""},
      {R"({"code":0})", Kind::Unknown, "响应里没有 data", ""},
      {R"({"data":{"status":"failed","errorMessage":""}})", Kind::Failed, "", ""},
      {R"({"data":{"status":"FAILURE"}})", Kind::Failed, "任务执行失败", ""},
      {R"({"data":{"status":"Success","content":"好菜！第二句 #美食\r\n下一行","textContent":" 正文 "}})", Kind::Done,
       "【标题文案】\n好菜！第二句 #美食\r\n下一行\n\n【视频文稿】\n正文", "好菜"},
      {R"({"data":{"status":"SUCCESS","content":" #a #b ","transcript":"T"}})", Kind::Done,
       "【标题文案】\n#a #b\n\n【视频文稿】\nT", "#a #b"},
      {R"({"data":{"status":"SUCCESS","content":")" + fifty + R"("}})", Kind::Done, "【标题文案】\n" + fifty,
       std::string(30, 'a')},
      {R"({"data":{"status":"SUCCESS","content":" ","title":" 标题 ","text":"","result":"R"}})", Kind::Done,
       "【视频文稿】\nR", "标题"},
      {R"({"data":{"status":"SUCCESS"}})", Kind::Done, "", ""},
  };
  for (const auto& c : cases) {
    auto st = anytocopy::parse_query(json::parse(c.answer));
    EXPECT_EQ(st.kind, c.kind) << c.answer;
    EXPECT_EQ(st.text, c.text) << c.answer;
    EXPECT_EQ(st.title, c.title) << c.answer;
  }
}

TEST(Anytocopy, WaitCountersAndOutcomes) {
  Service s;
  const auto unknown = query_reply(R"({"status":"HUH"})");
  const auto running = query_reply(R"({"status":"PROCESSING"})");
  // Four unknown, one running, four unknown, then done: the run resets the count.
  for (int i = 0; i < 4; ++i) s.server.push(unknown);
  s.server.push(running);
  // Without the reset, the first of these would be the fifth unknown state and wait would give up
  // before the success.
  for (int i = 0; i < 4; ++i) s.server.push(unknown);
  s.server.push(query_reply(R"({"status":"SUCCESS","title":"T","text":"稿"})"));
  std::vector<std::string> log;
  auto done = anytocopy::wait("t9", [&](const std::string& l) { log.push_back(l); });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->first, "T");
  EXPECT_EQ(done->second, "【视频文稿】\n稿");
  // One line for each of the eight unknown answers; the running and the final one log nothing.
  EXPECT_EQ(log.size(), 8u);
  EXPECT_EQ(log[3], "[anytocopy] 未知状态 HUH(第 4 次连续)task=t9");
  auto req = s.server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, std::string(kBasePath) + "/video/query?taskId=t9");
  EXPECT_EQ(req.header("X-API-Key"), "k1");

  // Unknown states and failed polls alternate: neither resets the other.
  log.clear();
  // With the closing unknown this makes nine polls. If the kinds reset each other, neither count
  // would pass 1; if they shared one count, wait would stop at the fifth poll. Stopping at the
  // ninth, the fifth unknown, shows separate counters.
  for (int i = 0; i < 4; ++i) {
    s.server.push(unknown);
    s.server.push(fake::Reply::text("oops"));
  }
  s.server.push(unknown);
  auto gave_up = anytocopy::wait("t9", [&](const std::string& l) { log.push_back(l); });
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(gave_up.error().resumable);
  EXPECT_EQ(gave_up.error().message, "转译任务连续 5 次返回未知状态「HUH」—— 可能是 anytocopy 改了接口。task=t9");
  EXPECT_EQ(log[1], "[anytocopy] 查询没打通(第 1 次连续)task=t9:查询响应不是合法 JSON(HTTP 200)/ 原文:oops");

  // Final words of the service are not resumable.
  s.server.push(query_reply(R"({"status":"SUCCESS","content":"  "})"));
  // parse_query reports success without text as Done with an empty string; it is wait that turns
  // this into an error.
  auto empty = anytocopy::wait("t9", [](const std::string&) {});
  EXPECT_FALSE(empty.error().resumable);
  EXPECT_EQ(empty.error().message, "转译完成但没有提取到任何文本");
  s.server.push(query_reply(R"({"status":"FAILED","errorMessage":"视频已删除"})"));
  auto failed = anytocopy::wait("t9", [](const std::string&) {});
  EXPECT_FALSE(failed.error().resumable);
  EXPECT_EQ(failed.error().message, "视频已删除");
}

TEST(Anytocopy, WaitTimesOutAfterSixtyPolls) {
  Service s;
  // A standing handler answers any number of polls, so the test does not have to queue an exact
  // count.
  s.server.on("GET", std::string(kBasePath) + "/video/query",
              [](const fake::RawRequest&) { return query_reply(R"({"status":"PROCESSING"})"); });
  auto r = anytocopy::wait("t1", [](const std::string&) {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().resumable);
  EXPECT_EQ(r.error().message, "转译超时(等了约 240 秒仍未完成)。task=t1");
  // A running state never adds to the give-up counters, so only the limit of 60 polls ends the
  // wait.
  EXPECT_EQ(s.server.request_count(), 60u);
}

TEST(Anytocopy, NormalizeWorkUrl) {
  struct Case {
    std::string in, out;
  };
  // The query is cut, along with any fragment after it, for /video/ paths on the two www hosts,
  // and the host comes out in lower case. A fragment without a query stays, and so do links on
  // v.douyin.com, user pages, other sites and text that is no URL.
  const Case cases[] = {
      {"https://www.douyin.com/video/123?modal_id=1&x=2#c", "https://www.douyin.com/video/123"},
      {"https://WWW.Douyin.com/video/5?", "https://www.douyin.com/video/5"},
      {"https://www.iesdouyin.com/share/video/9/?region=CN", "https://www.iesdouyin.com/share/video/9/"},
      {"https://v.douyin.com/video/abc/?x=1", "https://v.douyin.com/video/abc/?x=1"},
      {"https://www.douyin.com/user/abc?x=1", "https://www.douyin.com/user/abc?x=1"},
      {"https://www.douyin.com/video/1#frag", "https://www.douyin.com/video/1#frag"},
      {"https://www.bilibili.com/video/BV1?p=1", "https://www.bilibili.com/video/BV1?p=1"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(anytocopy::normalize_work_url(c.in), c.out) << c.in;
}

TEST(Anytocopy, BuildUrlFormEncodes) {
  Service s;
  // Form encoding, not plain percent encoding: a space becomes "+", "~" becomes %7E, and é is
  // encoded as its two UTF-8 bytes, C3 A9. Escaping "&" and "=" keeps the value from splitting
  // into extra parameters.
  auto u = anytocopy::build_url("video/query", {{"taskId", "a b&c=d/é~"}});
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, s.server.url() + kBasePath + "/video/query?taskId=a+b%26c%3Dd%2F%C3%A9%7E");
}
