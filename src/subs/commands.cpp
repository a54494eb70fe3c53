// Subscription commands: list, add, change, delete, extraction from a bill
// screenshot, due-date reminders and calendar entries.
#include "anthropic/anthropic.hpp"
#include "commands/dispatcher.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "subs/bill_extract.hpp"
#include "subs/calendar.hpp"
#include "subs/notify.hpp"
#include "subs/subscription.hpp"

namespace subs {

namespace {

json views_json(const std::vector<SubscriptionView>& views) {
  json arr = json::array();
  for (const auto& v : views) arr.push_back(v.to_json());
  return arr;
}

// Fills in what the caller left out before storing: an identifier, today's date as added_at, and
// "manual" as the source. Values already given are kept, so a record that came from a screenshot
// keeps its own source.
Result<json> add(Subscription sub) {
  if (utext::is_blank(sub.name)) return Err("订阅名为空");
  if (utext::is_blank(sub.uuid)) sub.uuid = new_sub_id_now();
  if (!sub.added_at) sub.added_at = vesk::clock::today_local();
  if (!sub.source) sub.source = "manual";
  auto st = update_subscriptions([&](std::vector<Subscription>& list) -> Status {
    // Stores a copy, because sub is still needed for the view returned below.
    list.push_back(sub);
    return {};
  });
  if (!st) return Err(st.error());
  return to_view(std::move(sub)).to_json();
}

// Replaces the stored record with the given uuid as a whole. Apart from added_at and source, a
// field the caller leaves empty is empty afterwards, so callers must send the full record.
Result<json> update(Subscription sub) {
  if (utext::is_blank(sub.uuid)) return Err("缺少 uuid");
  auto st = update_subscriptions([&](std::vector<Subscription>& list) -> Status {
    auto it = std::find_if(list.begin(), list.end(), [&](const Subscription& s) { return s.uuid == sub.uuid; });
    // The error leaves through update_subscriptions and reaches the caller by st; an unknown uuid
    // does not add a record.
    if (it == list.end()) return Err("未找到该订阅");
    // Filled into sub itself, which the lambda holds by reference, so the view returned after the
    // update shows the kept values too.
    if (!sub.added_at) sub.added_at = it->added_at;
    if (!sub.source) sub.source = it->source;
    *it = sub;
    return {};
  });
  if (!st) return Err(st.error());
  return to_view(std::move(sub)).to_json();
}

// The script route: the image path goes in as JSON on standard input, and a subscription is read
// from what the script prints. Failure to start, a bad exit and unreadable output have separate
// messages.
Result<json> extract_by_script(const std::string& image_path) {
  // The script sends what it is handed to a model: only an image.
  if (auto image = anthropic::check_image(image_path, anthropic::ImageUse::Extract); !image) return Err(image.error());
  const auto cfg = config::cfg();
  json in = json::object();
  in["image_path"] = image_path;
  proc::Options o;
  o.input = jsonx::compact(in);
  auto out = proc::run({config::py_bin(), cfg.scripts_dir + "/extract_subscription.py"}, o);
  if (!out.started) return Err("spawn extract_subscription.py: " + out.start_error);
  if (out.exit_code != 0 || out.signal) return Err("extract 失败: " + utext::utf8_lossy(out.err));
  const std::string text = utext::trim(utext::utf8_lossy(out.out));
  auto sub = read_subscription_text(text);
  // The script's own output is added to the message, since the parse error alone does not show
  // what was printed.
  if (!sub) return Err("解析抽取结果失败: " + sub.error() + " / 原文: " + text);
  debug_log("[extract_subscription] " + rec::debug_quote(image_path) + " -> name=" + rec::debug_quote(sub->name));
  return sub->to_json();
}

// Both engines end in a Subscription turned back into JSON, so the caller gets the same shape from
// either. The record is returned, not added to the list; that takes the add_subscription command.
Result<json> extract(const std::string& image_path) {
  if (config::cfg().engine == "python") return extract_by_script(image_path);
  auto fields = anthropic::extract_subscription(image_path);
  if (!fields) return Err(fields.error());
  auto sub = read_subscription_value(*fields);
  if (!sub) return Err("订阅字段解析失败:" + sub.error());
  return sub->to_json();
}

// Commands answer with JSON, so a success that has no value becomes null.
Result<json> null_or(const Status& st) {
  if (!st) return Err(st.error());
  return json(nullptr);
}

}  // namespace

// Binds command names to the functions above. The argument names are part of the interface with
// the caller, and some are in camel case, such as "imagePath" and "startDate".
void register_commands(cmd::Table& t) {
  t.task("get_subscriptions", [](cmd::Args&) -> Result<json> {
    auto stored = read_subscriptions();
    if (!stored) return Err(stored.error());
    std::vector<SubscriptionView> views;
    // The records may be moved from, because the list is this call's own and is not used again.
    for (auto& s : *stored) views.push_back(to_view(std::move(s)));
    // Sorting comes after the conversion since it works on views, not on stored records.
    sort_views(views);
    return views_json(views);
  });
  t.task("add_subscription", [](cmd::Args& a) -> Result<json> { return add(a.req<Subscription>("sub")); });
  t.task("update_subscription", [](cmd::Args& a) -> Result<json> { return update(a.req<Subscription>("sub")); });
  t.task("delete_subscription", [](cmd::Args& a) -> Result<json> {
    const auto id = a.req<std::string>("uuid");
    // The callback reports success whatever remove_by_id found, so deleting an unknown uuid is not
    // refused here.
    return null_or(update_subscriptions([&](std::vector<Subscription>& list) -> Status {
      remove_by_id(list, id);
      return {};
    }));
  });
  t.task("extract_subscription",
         [](cmd::Args& a) -> Result<json> { return extract(a.req<std::string>("imagePath")); });
  // The way to show a notice is passed in as a function, which keeps the choice of due
  // subscriptions apart from the display; the answer lists the views notify_due returns.
  t.task("notify_due_subscriptions",
         [](cmd::Args&) -> Result<json> { return views_json(notify_due(show_notice)); });
  t.task("add_to_calendar",
         [](cmd::Args& a) -> Result<json> { return null_or(add_to_calendar(a.req<std::string>("title"))); });
  t.task("add_subscription_to_calendar", [](cmd::Args& a) -> Result<json> {
    return null_or(add_subscription_to_calendar(a.req<std::string>("title"), a.req<std::string>("startDate"),
                                                a.req<std::string>("rrule")));
  });
}

}  // namespace subs
