/*
 * Stores the desktop layout as JSON in the data directory and serves it through two commands.
 * Nothing is cached: load() reads the file each time, and save() replaces it whole under a lock.
 * The two treat a damaged file differently, as load() falls back to a default state while save()
 * first looks at what it is about to replace.
 */
#include "desktop/desktop.hpp"

#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "config/paths.hpp"
#include "lib/fsx.hpp"
#include "lib/statefile.hpp"

namespace desktop {

DesktopItem DesktopItem::read_record(rec::In& in) {
  using I = DesktopItem;
  static const std::vector<rec::Field<I>> fields = {
      rec::field_required("id", &I::id),
      rec::field_keep("enabled", &I::enabled),
      rec::field_keep("w", &I::w),
      rec::field_keep("h", &I::h),
      rec::field_keep("sized", &I::sized),
  };
  return rec::read_struct(in, "DesktopItem", fields);
}

// Unset members are left out instead of written as null, so an item with only an id becomes an
// object with that single key.
json DesktopItem::to_json() const {
  json j = json::object();
  j["id"] = id;
  if (enabled) j["enabled"] = *enabled;
  if (w) j["w"] = *w;
  if (h) j["h"] = *h;
  if (sized) j["sized"] = *sized;
  return j;
}

DesktopState DesktopState::read_record(rec::In& in) {
  using S = DesktopState;
  static const std::vector<rec::Field<S>> fields = {
      rec::field_or("schema", &S::schema, uint32_t{1}),
      rec::field_keep("apps", &S::apps),
      rec::field_keep("desktop", &S::desktop),
  };
  return rec::read_struct(in, "DesktopState", fields);
}

// Both containers are created before their loops, so an empty state still has {} for apps and []
// for desktop.
json DesktopState::to_json() const {
  json j = json::object();
  j["schema"] = schema;
  j["apps"] = json::object();
  for (const auto& [k, v] : apps) j["apps"][k] = v;
  j["desktop"] = json::array();
  for (const auto& it : desktop) j["desktop"].push_back(it.to_json());
  return j;
}

std::string desktop_path() { return config::data_dir() + "/desktop.json"; }

// Missing, unreadable and unparsable files all look the same to the caller. That is why save()
// examines the old file itself: the state it is given may be defaults that stand in for a damaged
// layout.
DesktopState load() {
  auto t = statefile::read_text(desktop_path());
  if (t.state != statefile::State::Ok) return DesktopState{};
  auto st = rec::from_text<DesktopState>(t.text);
  if (!st) return DesktopState{};
  return *st;
}

// The directory comes first, since the lock and the file depend on a path inside it. The text is
// built before the lock is taken, which keeps the locked part short.
Status save(const DesktopState& s) {
  auto d = fsx::create_dirs(config::data_dir(), 0700);
  if (!d) return Err("create data dir: " + d.error());
  std::string text = jsonx::pretty(s.to_json());
  auto lock = fsx::lock_path(desktop_path());
  // A layout that cannot be read is not replaced; one that cannot be parsed
  // is kept aside first (the user may have edited it by hand).
  auto old = statefile::read_text(desktop_path());
  // Starts as the read error; text that reads but does not parse replaces it with the parser's
  // message.
  std::string why = old.error;
  if (old.state == statefile::State::Ok) {
    auto parsed = rec::from_text<DesktopState>(old.text);
    if (!parsed) {
      old.state = statefile::State::Unparsable;
      why = parsed.error();
    }
  }
  // An error here ends the save before anything is written, so the old layout stays in place.
  if (auto guard = statefile::before_replace(old.state, desktop_path(), why, "desktop"); !guard)
    return Err(guard.error());
  auto w = fsx::write_atomic(desktop_path(), text, 0600);
  if (!w) {
    // Tells a failure while writing from the later stages, which are all reported as "rename".
    if (w.error().stage == fsx::WriteStage::Write) return Err("write: " + w.error().reason);
    return Err("rename: " + w.error().reason);
  }
  return {};
}

void register_commands(cmd::Table& t) {
  t.task("get_desktop_state", [](cmd::Args&) -> Result<json> { return load().to_json(); });
  t.task("save_desktop_state", [](cmd::Args& a) -> Result<json> {
    DesktopState s = a.req<DesktopState>("state");
    auto st = save(s);
    if (!st) return Err(st.error());
    return json(nullptr);
  });
}

}  // namespace desktop
