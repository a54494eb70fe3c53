#pragma once
// The classifier's result record and its request item, as they travel in
// the classification cache, the progress messages and the script protocol.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace classify {

struct ClassifyItemOut {
  std::string uuid;
  std::optional<std::string> category;
  std::optional<std::string> caption;
  std::vector<std::string> entities;
  std::optional<std::string> confidence;
  std::optional<std::string> priority;
  std::optional<bool> is_sensitive;
  std::optional<std::string> music_title;
  std::optional<std::string> music_artist;
  std::optional<std::string> error;

  // A failed attempt: an error, or no category the taxonomy accepted.
  bool failed() const { return error.has_value() || !category.has_value(); }

  static ClassifyItemOut read_record(rec::In& in);
  static Result<ClassifyItemOut> from_json(const json& v) { return rec::from_value<ClassifyItemOut>(v); }
  // All ten keys in order, absent values as null.
  json to_json() const;
};

struct ClassifyItemIn {
  std::string uuid;
  std::string path;

  static ClassifyItemIn read_record(rec::In& in);
  json to_json() const;
};

// The ten record keys and fail_count: the part of a cache entry that a new
// classification replaces. Every other key (user_note, noted_at, listened,
// book_status, added_at, ...) belongs to other features and is kept.
bool is_classifier_key(std::string_view key);

// {"uuid", "category": null, "error"}: what a classification route answers
// when it got no classification.
json error_record(const std::string& uuid, const std::string& error);

}  // namespace classify
