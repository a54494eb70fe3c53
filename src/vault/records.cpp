/*
 * Turns actions, their results and the whole output into JSON objects and reads them back. Reading
 * hands a list of field descriptions to rec::read_struct, while writing sets the same key names by
 * hand, so a renamed key has to change in both places. ActionIn alone reads through FormSpy,
 * because its rule for left-out values depends on the form of the input.
 */
#include "vault/actions.hpp"

namespace vault {

namespace {

// Passes every read through to `inner` and notes whether the outermost
// structure came as an array, so a record can refuse short arrays while its
// object form still treats the same fields as optional.
class FormSpy : public rec::In {
 public:
  explicit FormSpy(rec::In& inner) : inner_(inner) {}
  bool array_form() const { return array_; }

  std::string str() override { return inner_.str(); }
  bool boolean() override { return inner_.boolean(); }
  uint64_t uint(uint64_t max, const char* type) override { return inner_.uint(max, type); }
  int64_t sint(int64_t min, int64_t max, const char* type) override { return inner_.sint(min, max, type); }
  double f64(const char* type) override { return inner_.f64(type); }
  json any() override { return inner_.any(); }
  void skip() override { inner_.skip(); }
  bool take_null() override { return inner_.take_null(); }
  // The flag is set before `body` runs, so it is already right when a field handler asks for it.
  // Another structure read through the same spy would overwrite it, so the spy suits only records
  // whose fields hold no structures of their own.
  void structure(const std::string& expected, const std::function<void(bool)>& body) override {
    inner_.structure(expected, [&](bool is_object) {
      array_ = !is_object;
      body(is_object);
    });
  }
  void seq(const std::string& expected, const std::function<void()>& body) override { inner_.seq(expected, body); }
  void map(const std::string& expected, const std::function<void()>& body) override { inner_.map(expected, body); }
  bool next_element() override { return inner_.next_element(); }
  std::optional<std::string> next_key() override { return inner_.next_key(); }

 private:
  rec::In& inner_;
  bool array_ = false;
};

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

ActionIn ActionIn::read_record(rec::In& in) {
  FormSpy spy(in);
  // In the array form the six leading values must all be there.
  auto optional_text = [&spy](const char* name, std::optional<std::string> ActionIn::*member) {
    // The handler decides what a left-out value means: an object with just uuid, path and type
    // gets nullopt for the three texts, while an array of those three values fails at category. It
    // holds `spy` by reference and so must not outlive this call.
    return rec::field<ActionIn, std::optional<std::string>>(name, member, [&spy, member](ActionIn& a) {
      if (spy.array_form()) rec::fail("invalid length, expected struct ActionIn with 6 or 7 elements");
      a.*member = std::nullopt;
    });
  };
  // The reader must be `spy`, not `in`: otherwise array_form() would stay false and short arrays
  // would pass. Only is_sensitive may be left out of an array, and then becomes false.
  return rec::read_struct<ActionIn>(spy, "ActionIn",
                                    {rec::field_required("uuid", &ActionIn::uuid),
                                     rec::field_required("path", &ActionIn::path),
                                     rec::field_required("type", &ActionIn::type),
                                     optional_text("category", &ActionIn::category),
                                     optional_text("caption", &ActionIn::caption),
                                     optional_text("delete_strategy", &ActionIn::delete_strategy),
                                     rec::field_or("is_sensitive", &ActionIn::is_sensitive, false)});
}

// All seven keys are written every time; a text without a value becomes null instead of dropping
// out.
json ActionIn::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["path"] = path;
  j["type"] = type;
  j["category"] = text_or_null(category);
  j["caption"] = text_or_null(caption);
  j["delete_strategy"] = text_or_null(delete_strategy);
  j["is_sensitive"] = is_sensitive;
  return j;
}

// All three fields are required in either form, so this reads from `in` without a spy.
ActionResult ActionResult::read_record(rec::In& in) {
  return rec::read_struct<ActionResult>(in, "ActionResult",
                                        {rec::field_required("uuid", &ActionResult::uuid),
                                         rec::field_required("ok", &ActionResult::ok),
                                         rec::field_required("detail", &ActionResult::detail)});
}

json ActionResult::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["ok"] = ok;
  j["detail"] = detail;
  return j;
}

ApplyOutput ApplyOutput::read_record(rec::In& in) {
  return rec::read_struct<ApplyOutput>(in, "ApplyOutput",
                                       {rec::field_required("results", &ApplyOutput::results),
                                        rec::field_required("summary", &ApplyOutput::summary)});
}

// Results keep their order, and no results give an empty array, not null.
json ApplyOutput::to_json() const {
  json list = json::array();
  for (const auto& r : results) list.push_back(r.to_json());
  json j = json::object();
  j["results"] = std::move(list);
  j["summary"] = summary;
  return j;
}

}  // namespace vault
