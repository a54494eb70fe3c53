/*
 * Drives the Gemini research call against a fake server and checks both directions: the JSON sent
 * (path, key header, part order) and how the reply becomes markdown, search count and token
 * counts. Each reply is queued on env.gemini first, and the recorded request is read back
 * afterwards. The failure test covers replies without usable text as well as an image that can't
 * be read, which must fail before anything is sent.
 */
#include <gtest/gtest.h>

#include "providers/research.hpp"
#include "research/research_env.hpp"
#include "research/run.hpp"

using namespace research_env;

namespace {

// Wraps the parts in a single candidate. Keys from extra are set at the top level afterwards, so
// one named "candidates" would replace the wrapped parts.
std::string gemini_reply(const json& parts, const json& extra = json::object()) {
  json j = {{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}})}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j.dump();
}

}  // namespace

TEST(GeminiResearch, RequestAndAnswer) {
  Env env;
  const std::string shot = test_env::fixture("tiny.png");
  // The part without text sits between two text parts to show that it is skipped and that the
  // texts are joined by a newline: "A" and "B" end up as "A\nB". The meta block at the end is cut
  // from the body, and its title moves to the front matter.
  json reply = json::parse(gemini_reply(json::array({{{"text", "## 是什么\nA"}}, {{"functionCall", {}}},
                                                     {{"text", "B\n```meta\n{\"title\":\"T\"}\n```"}}})));
  // The search count is the length of this list, so three queries give searches == 3.
  reply["candidates"][0]["groundingMetadata"] = {{"webSearchQueries", {"q1", "q2", "q3"}}};
  reply["usageMetadata"] = {{"promptTokenCount", 120}, {"candidatesTokenCount", 45}};
  env.gemini.push(fake::Reply::json(reply.dump()));

  // The spaces around the key must be gone in the header, and the empty model falls back to the
  // default name.
  auto r = providers::research_gemini(test_env::provider("gemini", "", " g-key ", ""), "U", shot, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->model, "gemini-3.6-flash");
  EXPECT_EQ(r->searches, 3u);
  EXPECT_EQ(r->tokens_in, 120u);
  EXPECT_EQ(r->tokens_out, 45u);
  EXPECT_NE(r->markdown.find("title: \"T\"\n"), std::string::npos);
  EXPECT_TRUE(r->markdown.ends_with("---\n\n## 是什么\nA\nB")) << r->markdown;

  const auto req = env.gemini.requests()[0];
  EXPECT_EQ(req.path, "/v1beta/models/gemini-3.6-flash:generateContent");
  EXPECT_EQ(req.header("x-goog-api-key"), "g-key");
  const json body = json::parse(req.body);
  // Comparing vectors fixes the order of the keys, not just their presence.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"system_instruction", "contents", "tools", "generationConfig"}));
  EXPECT_EQ(body["system_instruction"]["parts"][0]["text"], anthropic::research_system_prompt());
  EXPECT_EQ(body["tools"].dump(), R"([{"google_search":{}}])");
  EXPECT_EQ(body["generationConfig"].dump(), R"({"maxOutputTokens":4000})");
  const json& parts = body["contents"][0]["parts"];
  EXPECT_EQ(body["contents"][0]["role"], "user");
  // Without a crop there are two parts, the image first and the question last. A crop goes between
  // them, as the next test shows.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["inline_data"].begin().key(), "mime_type");
  EXPECT_EQ(parts[0]["inline_data"]["mime_type"], "image/png");
  EXPECT_EQ(parts[1].dump(), R"({"text":"看这张截图,给我一份研究 plan。"})");
}

TEST(GeminiResearch, CropAndStoredModel) {
  Env env;
  env.gemini.push(fake::Reply::json(gemini_reply(json::array({{{"text", "x"}}}))));
  auto r = providers::research_gemini(test_env::provider("gemini", "", "k", "gemini-pro-x"), "U",
                                      test_env::fixture("tiny.png"), test_env::fixture("tiny.jpg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->model, "gemini-pro-x");
  EXPECT_EQ(r->searches, 0u);
  const auto req = env.gemini.requests()[0];
  EXPECT_EQ(req.path, "/v1beta/models/gemini-pro-x:generateContent");
  // Copied out on purpose: a reference would point into the parsed temporary, which is gone after
  // this statement.
  const json parts = json::parse(req.body)["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  // The type follows each file: the crop is a JPEG although the main image is a PNG.
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "image/jpeg");
  EXPECT_EQ(parts[2]["text"], anthropic::kResearchRegionAsk);
}

TEST(GeminiResearch, Failures) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  // An error object wins and falls back to "unknown" without a message. Whitespace-only text
  // counts as empty, and valid JSON of the wrong shape must end in an ordinary error as well.
  const Case cases[] = {
      {"error with message", R"({"error":{"code":400,"message":"API key not valid"}})",
       "Gemini API error: API key not valid"},
      {"error without a string message", R"({"error":{"code":500}})", "Gemini API error: unknown"},
      {"only non-text parts", gemini_reply(json::array({{{"functionCall", {{"name", "f"}}}}})), "Gemini 返回空内容"},
      {"blank text", gemini_reply(json::array({{{"text", " \n "}}})), "Gemini 返回空内容"},
      {"reply not an object", R"([1,2])", "Gemini 返回空内容"},
  };
  for (const auto& c : cases) {
    Env env;
    env.gemini.push(fake::Reply::json(c.reply));
    auto r = providers::research_gemini(test_env::provider("gemini", "", "k", ""), "U", test_env::fixture("tiny.png"),
                                        std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // The main image is readable here and only the crop is missing, so the crop also has to be read
  // before the request goes out.
  Env env;
  auto r = providers::research_gemini(test_env::provider("gemini", "", "k", ""), "U", test_env::fixture("tiny.png"),
                                      env.home.path() + "/no-crop.png");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("read image: "));
  EXPECT_EQ(env.gemini.request_count(), 0u);
}
