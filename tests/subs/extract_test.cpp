/*
 * Checks how a model's reply about a screenshot turns into a subscription record. Two tests call
 * bill_fields() and bill_price() directly to pin the clean-up of single values. The other two
 * invoke extract_subscription: one over the native route against a local fake server, the other
 * with the Python engine, where shell scripts take the script's place. Server replies are queued
 * before the calls that use them, and the final request count shows which calls got that far.
 */
#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "providers/test_env.hpp"
#include "subs/bill_extract.hpp"
#include "support/fake_server.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

using test_env::ScopedEnv;
using testing_support::invoke;

namespace {

// The model's text stays a string inside the message, so JSON in it has to be parsed a second time
// by the code under test.
std::string reply_with_text(const std::string& text) { return jsonx::compact(wire::text_message(text)); }

}  // namespace

TEST(BillExtraction, FieldMapping) {
  // Comparing compact text also fixes the field order. A reply that is not an object yields the
  // defaults. Status and source from the model are ignored: "paused" and "voice" come out as
  // active and screenshot, and its uuid and trial_end are dropped. "Yearly" is lower-cased, but
  // the unknown "annual" falls back to monthly.
  struct Case {
    const char* model;
    const char* result;
  } cases[] = {
      {R"([1,2])",
       R"({"name":"未识别订阅","account":null,"plan":null,"price":0.0,"currency":"CNY","cycle":"monthly","cycle_days":null,"first_billed":null,"billing_day":null,"category":null,"status":"active","payment_method":null,"note":null,"source":"screenshot"})"},
      {R"({"name":"  Netflix ","account":" ","plan":"高级 4K","price":15.99,"currency":"usd","cycle":"Yearly","cycle_days":30,"first_billed":"每月5号","billing_day":"15","category":"影音","payment_method":"Apple","note":"家庭组","uuid":"x","trial_end":"2025-01-01","status":"paused","source":"voice"})",
       R"({"name":"Netflix","account":null,"plan":"高级 4K","price":15.99,"currency":"USD","cycle":"yearly","cycle_days":null,"first_billed":"每月5号","billing_day":15,"category":"影音","status":"active","payment_method":"Apple","note":"家庭组","source":"screenshot"})"},
      {R"({"name":12,"cycle":"annual","billing_day":15.9})",
       R"({"name":"12","account":null,"plan":null,"price":0.0,"currency":"CNY","cycle":"monthly","cycle_days":null,"first_billed":null,"billing_day":15,"category":null,"status":"active","payment_method":null,"note":null,"source":"screenshot"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonx::compact(anthropic::bill_fields(json::parse(c.model))), c.result) << c.model;

  // cycle_days survives only with a custom cycle and is cut to a whole number, so 90.7 gives 90.
  // billing_day must lie between 1 and 31. Both reject text with anything besides the number,
  // unlike the price. A price of 1e999 overflows to infinity, which JSON cannot express and prints
  // as null.
  struct Small {
    const char* model;
    const char* key;
    const char* value;
  } smalls[] = {
      {R"({"cycle":"custom","cycle_days":90})", "cycle_days", "90"},
      {R"({"cycle":"custom","cycle_days":"90"})", "cycle_days", "90"},
      {R"({"cycle":"custom","cycle_days":90.7})", "cycle_days", "90"},
      {R"({"cycle":"custom","cycle_days":"30天"})", "cycle_days", "null"},
      {R"({"cycle":"monthly","cycle_days":30})", "cycle_days", "null"},
      {R"({"billing_day":0})", "billing_day", "null"},
      {R"({"billing_day":32})", "billing_day", "null"},
      {R"({"billing_day":-3})", "billing_day", "null"},
      {R"({"billing_day":"每月15号"})", "billing_day", "null"},
      {R"({"name":""})", "name", "\"未识别订阅\""},
      {R"({"price":"1e999"})", "price", "null"},
  };
  for (const auto& s : smalls)
    EXPECT_EQ(jsonx::compact(anthropic::bill_fields(json::parse(s.model))[s.key]), s.value) << s.model;
}

TEST(BillExtraction, PriceRule) {
  // The first number in the text counts and ends where it can no longer continue: "1,299" gives 1
  // and "5-3" gives 5. A minus directly before the digits is a sign even after other text, so
  // "x-5" gives -5. Text without a number, booleans and null give 0.
  struct Case {
    json v;
    double price;
  } cases[] = {
      {json("¥68/月"), 68},   {json("$99.99/year"), 99.99}, {json("1,299"), 1},  {json("免费"), 0},
      {json(15.99), 15.99},   {json(" 12.5 "), 12.5},       {json("-3元"), -3},  {json("x-5"), -5},
      {json("5-3"), 5},       {json(true), 0},              {json(nullptr), 0},  {json("1e2"), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::bill_price(c.v), c.price) << c.v.dump();
  EXPECT_EQ(anthropic::bill_price(std::nullopt), 0);
  // Infinity is passed on here; the record refuses it later, as the native route below shows.
  EXPECT_TRUE(std::isinf(anthropic::bill_price(json("inf"))));
}

TEST(BillExtraction, NativeRouteAgainstFakeService) {
  testing_support::TempHome home;
  fake::FakeServer server;
  // Sends the native route to the local server instead of the public service.
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", server.url());
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
  // The object sits in a code fence, which has to be removed before parsing.
  server.push(fake::Reply::json(reply_with_text(
      "```json\n{\"name\":\"ChatGPT Plus\",\"price\":\"$20/月\",\"currency\":\"usd\",\"billing_day\":3}\n```")));
  auto a = invoke("extract_subscription", {{"imagePath", test_env::fixture("tiny.png")}});
  ASSERT_TRUE(a.ok) << a.error();
  // The result is a full record although nothing has been stored: uuid is empty, and fields that
  // bill_fields() does not supply, such as added_at, are null.
  EXPECT_EQ(jsonx::compact(a.value),
            R"({"uuid":"","name":"ChatGPT Plus","account":null,"plan":null,"price":20.0,"currency":"USD","cycle":"monthly","cycle_days":null,"first_billed":null,"billing_day":3,"category":null,"status":"active","payment_method":null,"note":null,"added_at":null,"source":"screenshot","trial_end":null,"renew_price":null})");

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "sk-test");
  json body = json::parse(req.body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body["max_tokens"], 400);
  const std::string system = body["system"];
  // Counting the line breaks and matching the opening catches an accidental change to the prompt
  // without repeating all of it.
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 18);
  EXPECT_EQ(system.rfind("你是订阅账单信息抽取器。", 0), 0u);
  EXPECT_NE(system.find("\n\n字段(拿不准的一律给 null,不要编造):\n"), std::string::npos);
  EXPECT_EQ(body["messages"][0]["content"][0]["type"], "image");
  EXPECT_EQ(body["messages"][0]["content"][1], (json{{"type", "text"}, {"text", "抽取这张截图里的订阅信息"}}));
  // Holds only if keys keep the order they were written in; sorted keys would put max_tokens
  // first.
  EXPECT_EQ(jsonx::compact(body).find(R"({"model")"), 0u);

  // Errors: an answer without JSON, a price the record refuses, a missing image, no key.
  server.push(fake::Reply::json(reply_with_text("抱歉")));
  EXPECT_EQ(invoke("extract_subscription", {{"imagePath", test_env::fixture("tiny.png")}}).error(),
            "模型未返回 JSON: expected value at line 1 column 1 / 原文: 抱歉");
  // "inf" becomes an infinite price, then null in JSON, and the record does not accept null as a
  // number.
  server.push(fake::Reply::json(reply_with_text(R"({"price":"inf"})")));
  EXPECT_EQ(invoke("extract_subscription", {{"imagePath", test_env::fixture("tiny.png")}}).error(),
            "订阅字段解析失败:invalid type: null, expected f64");
  EXPECT_EQ(invoke("extract_subscription", {{"imagePath", "/no/such.png"}}).error(), "图片不存在:/no/such.png");
  // Hides the key set at the top for the rest of the test.
  ScopedEnv nokey("ANTHROPIC_API_KEY", std::nullopt);
  EXPECT_EQ(invoke("extract_subscription", {{"imagePath", test_env::fixture("tiny.png")}}).error(),
            anthropic::kNoKeyError);
  // One successful call and two bad replies; the missing image and the missing key were refused
  // before a request was sent.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(BillExtraction, ScriptRoute) {
  testing_support::TempHome home;
  testing_support::TempDir scripts;
  // With /bin/sh as the interpreter, the .py file written for each case is run as a shell script.
  test_env::edit_config([&](config::AppConfig& c) {
    c.engine = "python";
    c.py_bin = "/bin/sh";
    c.scripts_dir = scripts.path();
  });
  // Each script reads its input to the end even when it ignores it, so the side writing to it does
  // not meet a closed pipe. Column 11 in the last error is the length of {"price":1}.
  struct Case {
    const char* script;
    bool ok;
    const char* answer;  // the record's name, or the error
  } cases[] = {
      {"cat > \"$(dirname \"$0\")/in.txt\"; printf '  {\"name\":\"iCloud+\",\"price\":6}\\n'", true, "iCloud+"},
      {"cat >/dev/null; echo boom >&2; exit 1", false, "extract 失败: boom\n"},
      {"cat >/dev/null", false, "解析抽取结果失败: EOF while parsing a value at line 1 column 0 / 原文: "},
      {"cat >/dev/null; echo '{\"price\":1}'", false,
       "解析抽取结果失败: missing field `name` at line 1 column 11 / 原文: {\"price\":1}"},
  };
  for (const auto& c : cases) {
    scripts.write("extract_subscription.py", c.script);
    auto a = invoke("extract_subscription", {{"imagePath", "/pics/bill 1.png"}});
    ASSERT_EQ(a.ok, c.ok) << c.script << " " << a.value.dump();
    if (c.ok) {
      EXPECT_EQ(a.value["name"], c.answer);
      // The script's object is completed with an empty uuid, but source stays null, whereas the
      // native route sets screenshot.
      EXPECT_EQ(a.value["uuid"], "");
      EXPECT_TRUE(a.value["source"].is_null());
    } else {
      EXPECT_EQ(a.error(), c.answer);
    }
  }
  // Written by the first script only; the path arrives as JSON on standard input, its space
  // intact.
  EXPECT_EQ(fsx::read_file(scripts.file("in.txt")).value(), R"({"image_path":"/pics/bill 1.png"})");
}
