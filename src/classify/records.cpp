/*
 * Maps the request and result structs to and from JSON, and decides which keys of a cache entry
 * are the classifier's own. The reading table, the writer and the key list each spell out the
 * field names, so a new result field has to be added to all three.
 */
#include "classify/records.hpp"

#include <array>

namespace classify {

using rec::field_keep;
using rec::field_or;
using rec::field_required;

ClassifyItemOut ClassifyItemOut::read_record(rec::In& in) {
  using O = ClassifyItemOut;
  // Built on the first call and then shared; C++ makes this initialisation thread-safe, which
  // matters because worker threads read records too.
  static const std::vector<rec::Field<O>> fields = {
      field_required("uuid", &O::uuid),
      field_keep("category", &O::category),
      field_keep("caption", &O::caption),
      field_or("entities", &O::entities, std::vector<std::string>{}),
      field_keep("confidence", &O::confidence),
      field_keep("priority", &O::priority),
      field_keep("is_sensitive", &O::is_sensitive),
      field_keep("music_title", &O::music_title),
      field_keep("music_artist", &O::music_artist),
      field_keep("error", &O::error),
  };
  return rec::read_struct(in, "ClassifyItemOut", fields);
}

template <class T>
static json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json ClassifyItemOut::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["category"] = opt(category);
  j["caption"] = opt(caption);
  // A list has no absent state here, so no entities are written as [] and not as null.
  j["entities"] = entities;
  j["confidence"] = opt(confidence);
  j["priority"] = opt(priority);
  j["is_sensitive"] = opt(is_sensitive);
  j["music_title"] = opt(music_title);
  j["music_artist"] = opt(music_artist);
  j["error"] = opt(error);
  return j;
}

ClassifyItemIn ClassifyItemIn::read_record(rec::In& in) {
  using I = ClassifyItemIn;
  static const std::vector<rec::Field<I>> fields = {
      field_required("uuid", &I::uuid),
      field_required("path", &I::path),
  };
  return rec::read_struct(in, "ClassifyItemIn", fields);
}

json ClassifyItemIn::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["path"] = path;
  return j;
}

// fail_count is listed although to_json never writes it: it lives only in the cache entry.
bool is_classifier_key(std::string_view key) {
  static constexpr std::array<std::string_view, 11> keys = {
      "uuid",         "category",    "caption",      "entities", "confidence", "priority",
      "is_sensitive", "music_title", "music_artist", "error",    "fail_count"};
  for (auto k : keys)
    if (k == key) return true;
  return false;
}

json error_record(const std::string& uuid, const std::string& error) {
  json j = json::object();
  j["uuid"] = uuid;
  // Either the null category or the error text alone makes failed() true once this is read back.
  j["category"] = nullptr;
  j["error"] = error;
  return j;
}

}  // namespace classify
