#pragma once
// What a video is, in the user's terms: one of six categories, a caption,
// why it may have been saved, and up to three of the user's own projects
// it bears on. Asked of the Messages API when a key exists, else of the
// local `claude` command-line tool.
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "video/pipeline.hpp"

namespace anthropic {

inline constexpr const char* kVideoCategories[] = {"投研", "AI与Agent", "产品设计", "烹饪", "生活", "其他"};

// Fingerprint names (when enabled) and chat topics, trimmed, distinct.
std::vector<std::string> video_project_pool();
std::string video_prompt(const std::string& title, const std::string& transcript, const std::vector<std::string>& pool);
Result<video_pipeline::VideoMeta> parse_video_meta(const std::string& reply, const std::string& title);
// One model call with one re-ask when the reply holds no valid JSON.
Result<video_pipeline::VideoMeta> classify_video(const std::string& title, const std::string& transcript,
                                                 const std::vector<std::string>& pool);

}  // namespace anthropic
