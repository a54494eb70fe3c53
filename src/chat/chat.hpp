#pragma once
// The follow-up chat on a research plan: the conversation lives in the plan
// note itself, as a "## 追问" section of question-and-answer turns. This
// module reads a plan's body, appends turns, keeps the section when a plan
// is researched again, and runs the research_chat command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace chat {

// "\n## 追问\n": the line that opens a plan's follow-up section.
inline constexpr const char* kFollowUpMarker = "\n## 追问\n";

// The text to write in place of the plan at `plan_path`: `fresh` unchanged,
// unless the old plan has a follow-up section and `fresh` has none; then
// `fresh` without trailing white space, "\n" and the old section from its
// marker to the end. An unreadable old plan counts as absent.
std::string carry_over(const std::string& plan_path, const std::string& fresh);

// The plan after its front matter, leading white space removed; the whole
// text when it has no closed front matter.
std::string_view body_of(std::string_view plan);

// The plan with one turn appended: the question on one line, heading lines
// of the answer turned bold (the answer sits under a "###" heading), the
// section heading added on the first turn.
std::string append_turn(std::string_view plan, std::string_view question, std::string_view answer);

// The answer of research_chat: the whole plan after the turn, and the
// engine's figures for the answer.
struct ChatOutput {
  std::string markdown;
  uint64_t tokens_in = 0;
  uint64_t tokens_out = 0;
  uint32_t searches = 0;
  std::string model;
  json to_json() const;
};

// Asks the research engine a follow-up question on the plan of a screenshot
// (or of one of its regions) and appends the turn to that plan.
Result<ChatOutput> research_chat(const std::string& uuid, const std::optional<std::string>& region,
                                 const std::string& path, const std::string& question,
                                 const std::optional<std::string>& model);

}  // namespace chat
