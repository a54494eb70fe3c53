/*
 * Converts subscription records to and from JSON and guards the file that stores them. Loading,
 * strict reading and updating each take the file lock and then go through read_store, which
 * reports a state along with the list. They differ in what they make of a damaged file: an empty
 * list, an error, or a refusal to write. The id helpers build a new record's key from the clock.
 */
#include "subs/subscription.hpp"

#include <chrono>
#include <cstdio>

#include "lib/statefile.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"

namespace subs {

// These three defaults feed both the member initialisers and read_record, so a fresh record and
// one read with keys absent start from the same values.
std::string default_currency() { return "CNY"; }
std::string default_cycle() { return "monthly"; }
std::string default_status() { return "active"; }

// Lists the same 18 names in the same order as to_json. A field added here but not there would be
// lost the next time update_subscriptions rewrites the file.
Subscription Subscription::read_record(rec::In& in) {
  using S = Subscription;
  return rec::read_struct<S>(in, "Subscription",
                             {
                                 rec::field_or("uuid", &S::uuid, std::string()),
                                 rec::field_required("name", &S::name),
                                 rec::field_keep("account", &S::account),
                                 rec::field_keep("plan", &S::plan),
                                 rec::field_or("price", &S::price, 0.0),
                                 rec::field_or("currency", &S::currency, default_currency()),
                                 rec::field_or("cycle", &S::cycle, default_cycle()),
                                 rec::field_keep("cycle_days", &S::cycle_days),
                                 rec::field_keep("first_billed", &S::first_billed),
                                 rec::field_keep("billing_day", &S::billing_day),
                                 rec::field_keep("category", &S::category),
                                 rec::field_or("status", &S::status, default_status()),
                                 rec::field_keep("payment_method", &S::payment_method),
                                 rec::field_keep("note", &S::note),
                                 rec::field_keep("added_at", &S::added_at),
                                 rec::field_keep("source", &S::source),
                                 rec::field_keep("trial_end", &S::trial_end),
                                 rec::field_keep("renew_price", &S::renew_price),
                             });
}

template <class T>
static json opt(const std::optional<T>& v) {
  // Both arms are wrapped in json so that the conditional has a single type.
  return v ? json(*v) : json(nullptr);
}

json Subscription::to_json() const {
  json o = json::object();
  o["uuid"] = uuid;
  o["name"] = name;
  o["account"] = opt(account);
  o["plan"] = opt(plan);
  o["price"] = price;
  o["currency"] = currency;
  o["cycle"] = cycle;
  o["cycle_days"] = opt(cycle_days);
  o["first_billed"] = opt(first_billed);
  o["billing_day"] = opt(billing_day);
  o["category"] = opt(category);
  o["status"] = status;
  o["payment_method"] = opt(payment_method);
  o["note"] = opt(note);
  o["added_at"] = opt(added_at);
  o["source"] = opt(source);
  o["trial_end"] = opt(trial_end);
  o["renew_price"] = opt(renew_price);
  return o;
}

Result<Subscription> read_subscription_text(std::string_view text) { return rec::from_text<Subscription>(text); }
Result<Subscription> read_subscription_value(const json& v) { return rec::from_value<Subscription>(v); }

namespace {

struct Loaded {
  statefile::State state = statefile::State::Missing;
  std::vector<Subscription> list;
  std::string error;
};

// Takes no lock itself; the caller must hold it. The list is filled only when the state ends as
// Ok, so an empty list alone does not tell a missing file from a damaged one.
Loaded read_store(const std::string& path) {
  Loaded l;
  auto t = statefile::read_text(path);
  l.state = t.state;
  l.error = t.error;
  if (t.state != statefile::State::Ok) return l;
  auto list = rec::from_text<std::vector<Subscription>>(t.text);
  if (!list) {
    // The file was readable but its text was not a list, so Ok is replaced and callers can judge
    // by the state alone.
    l.state = statefile::State::Unparsable;
    l.error = list.error();
    return l;
  }
  l.list = std::move(*list);
  return l;
}

}  // namespace

std::vector<Subscription> load_subscriptions() {
  const std::string path = config::subscriptions_path();
  auto lock = fsx::lock_path(path);
  // State and error are dropped here, so this list must not be written back: after a damaged read
  // it would replace the user's file with an empty one. Changes go through update_subscriptions.
  return read_store(path).list;
}

Result<std::vector<Subscription>> read_subscriptions() {
  const std::string path = config::subscriptions_path();
  auto lock = fsx::lock_path(path);
  Loaded l = read_store(path);
  if (auto why = statefile::damage(l.state, path, l.error)) return Err(*why);
  // The list is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(l.list);
}

std::string stored_text(const std::vector<Subscription>& list) {
  json arr = json::array();
  for (const auto& s : list) arr.push_back(s.to_json());
  return jsonx::pretty(arr);
}

Status update_subscriptions(const std::function<Status(std::vector<Subscription>&)>& change) {
  const std::string path = config::subscriptions_path();
  auto lock = fsx::lock_path(path);
  // Must come before `change`: the list is empty after a failed read, and writing it would wipe
  // the records.
  Loaded l = read_store(path);
  // The user's subscriptions never vanish because the file was edited by hand.
  if (auto refused = statefile::refuse_damaged(l.state, path, l.error); !refused) return refused;
  // Runs with the lock held, so `change` should work on the list it is given and not call the
  // loaders, which ask for the same lock. If it fails halfway, the partly edited list is simply
  // discarded.
  if (auto st = change(l.list); !st) return st;
  (void)fsx::create_dirs(config::data_dir(), 0700);
  // The result of creating the directory is ignored above; a directory that is still absent
  // surfaces here as a failed write.
  if (auto w = fsx::write_atomic(path, stored_text(l.list), 0600); !w) return Err(statefile::describe(w.error()));
  return {};
}

void remove_by_id(std::vector<Subscription>& list, const std::string& id) {
  // Duplicates of the id all go, and an id that matches nothing leaves the list unchanged.
  std::erase_if(list, [&](const Subscription& s) { return s.uuid == id; });
}

std::string new_sub_id(int64_t secs, uint32_t nanos) {
  if (secs < 0) return "sub-0";
  // Seconds times a billion can exceed 64 bits for large inputs, so the product is formed in 128.
  unsigned __int128 n = static_cast<unsigned __int128>(secs) * 1'000'000'000u + nanos;
  // The loop below yields no digits for zero, which would leave a bare "sub-".
  if (n == 0) return "sub-0";
  std::string hex;
  while (n) {
    // Takes the lowest four bits first and puts each digit in front: 26 gives "a", then "1a", with
    // no leading zeros.
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(n & 0xf)]);
    n >>= 4;
  }
  return "sub-" + hex;
}

std::string new_sub_id_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Checked before splitting, because division truncates toward zero: -5 would give 0 seconds and
  // a remainder that wraps to a huge unsigned number.
  if (ns < 0) return new_sub_id(-1, 0);
  return new_sub_id(ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000));
}

}  // namespace subs
