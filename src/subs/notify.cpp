/*
 * Decides which active subscriptions are due and words their reminders. notify_due turns the
 * stored records into views, checks each against a map from "uuid:bill" or "uuid:trial" to the
 * date last announced, and calls the given callback only where that date differs. The map is then
 * pruned to the keys still due and saved, so it has to be read before the loop and written after
 * it. show_notice is a callback target that passes a notice to the desktop.
 */
#include "subs/notify.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "app/app_handle.hpp"
#include "lib/statefile.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"

namespace subs {

std::string currency_symbol(const std::string& c) {
  if (c == "USD") return "$";
  if (c == "EUR") return "€";
  if (c == "GBP") return "£";
  // CNY, the default currency, ends here, as does any code not listed above.
  return "¥";
}

std::string day_text(int64_t days) { return days == 0 ? "今天" : std::to_string(days) + " 天后"; }

std::string price_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero: the largest double takes 309 digits and the tiniest ones
  // over 320 characters, so 400 leaves room.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string whole_text(double v) { return price_text(std::nearbyint(v)); }

static std::string account_suffix(const Subscription& s) { return s.account ? " · " + *s.account : ""; }

std::string bill_notice(const SubscriptionView& v) {
  // notify_due calls this only when days_until is set, so the fallback of 0 matters to other
  // callers only.
  return day_text(v.days_until.value_or(0)) + "扣费 " + currency_symbol(v.sub.currency) + price_text(v.sub.price) +
         account_suffix(v.sub);
}

std::string trial_notice(const SubscriptionView& v) {
  std::string renew;
  // The renewal price is rounded, 29.9 showing as 30, while bill_notice keeps the decimals.
  if (v.sub.renew_price) renew = ",之后按 " + currency_symbol(v.sub.currency) + whole_text(*v.sub.renew_price) + " 扣费";
  return "试用/优惠" + day_text(v.trial_days_until.value_or(0)) + "到期" + renew + account_suffix(v.sub);
}

std::string notice_body(const std::string& name, const std::string& notice) {
  return name.empty() ? notice : name + " · " + notice;
}

namespace {

constexpr const char* kTitle = "订阅提醒";

// Both ends count: 0 is today and 7 a week ahead. An empty value or a past date (-1) is outside.
bool in_window(const std::optional<int64_t>& d) { return d && *d >= 0 && *d <= 7; }

}  // namespace

std::vector<SubscriptionView> notify_due(const ShowNotice& show) {
  std::vector<SubscriptionView> views;
  for (auto& s : load_subscriptions()) views.push_back(to_view(std::move(s)));

  const std::string path = config::subs_notified_path();
  // Held until the function returns, so reading, comparing and rewriting the map form one step for
  // whoever takes the same lock.
  auto lock = fsx::lock_path(path);
  auto loaded = statefile::read_text(path);
  std::map<std::string, std::string> sent;
  std::string error = loaded.error;
  if (loaded.state == statefile::State::Ok) {
    auto m = rec::from_text<std::map<std::string, std::string>>(loaded.text);
    if (m) sent = std::move(*m);
    else {
      // Marks text that was read but did not parse, so that before_replace below treats the file
      // as damaged.
      loaded.state = statefile::State::Unparsable;
      error = m.error();
    }
  }

  std::set<std::string> due;
  std::vector<SubscriptionView> out;
  for (const auto& v : views) {
    // Skipped before any key enters `due`, so a paused record loses its entries and is announced
    // afresh once active again.
    if (v.sub.status != "active") continue;
    bool listed = false;
    if (v.next_billing && in_window(v.days_until)) {
      const std::string key = v.sub.uuid + ":bill";
      // Inserted even when nothing is shown; otherwise the pruning below would forget the entry
      // and the next pass would repeat the notice.
      due.insert(key);
      auto it = sent.find(key);
      // The date is compared, not just the key. A weekly bill due on day 100 becomes one for day
      // 107 on day 101, still inside the window, and needs a new notice.
      if (it == sent.end() || it->second != *v.next_billing) {
        show(kTitle, notice_body(v.sub.name, bill_notice(v)));
        sent[key] = *v.next_billing;
      }
      listed = true;
    }
    if (v.sub.trial_end && in_window(v.trial_days_until)) {
      const std::string key = v.sub.uuid + ":trial";
      due.insert(key);
      auto it = sent.find(key);
      if (it == sent.end() || it->second != *v.sub.trial_end) {
        show(kTitle, notice_body(v.sub.name, trial_notice(v)));
        sent[key] = *v.sub.trial_end;
      }
      listed = true;
    }
    // A record with both a bill and a trial end due is listed once, and also when both were
    // announced earlier.
    if (listed) out.push_back(v);
  }
  prune_notified(sent, due);

  json obj = json::object();
  for (const auto& [k, d] : sent) obj[k] = d;
  (void)fsx::create_dirs(config::data_dir(), 0700);
  // A damaged store is set aside first; failing that, the announcements of
  // this pass are simply made again next time.
  if (statefile::before_replace(loaded.state, path, error, "notify"))
    (void)fsx::write_atomic(path, jsonx::pretty(obj), 0600);
  return out;
}

void show_notice(const std::string& title, const std::string& body) {
  app::AppHandle* h = app::APP_HANDLE.get();
  if (!h) {
    debug_log("[notify] APP_HANDLE 未就绪,跳过本条通知");
    return;
  }
  if (auto st = h->notify(title, body); !st) debug_log("[notify] builder 报错: " + st.error());
}

}  // namespace subs
