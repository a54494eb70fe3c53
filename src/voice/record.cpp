/*
 * Converts a subscription between its record text and its JSON answer. read_record pairs key names
 * with struct members for the record reader, and to_json writes the same keys from the same
 * members. The two lists and the struct have to change together, since nothing ties a key in one
 * list to its twin in the other.
 */
#include "voice/record.hpp"

namespace voice {

Subscription Subscription::read_record(rec::In& in) {
  using S = Subscription;
  // Only name is registered through field_required; the other 17 go through field_keep, and the
  // struct gives some of them starting values, such as "CNY" for currency.
  return rec::read_struct<S>(in, "Subscription",
                             {
                                 rec::field_keep("uuid", &S::uuid),
                                 rec::field_required("name", &S::name),
                                 rec::field_keep("account", &S::account),
                                 rec::field_keep("plan", &S::plan),
                                 rec::field_keep("price", &S::price),
                                 rec::field_keep("currency", &S::currency),
                                 rec::field_keep("cycle", &S::cycle),
                                 rec::field_keep("cycle_days", &S::cycle_days),
                                 rec::field_keep("first_billed", &S::first_billed),
                                 rec::field_keep("billing_day", &S::billing_day),
                                 rec::field_keep("category", &S::category),
                                 rec::field_keep("status", &S::status),
                                 rec::field_keep("payment_method", &S::payment_method),
                                 rec::field_keep("note", &S::note),
                                 rec::field_keep("added_at", &S::added_at),
                                 rec::field_keep("source", &S::source),
                                 rec::field_keep("trial_end", &S::trial_end),
                                 rec::field_keep("renew_price", &S::renew_price),
                             });
}

json Subscription::to_json() const {
  // An unset optional is written as null rather than left out, so the set of keys does not depend
  // on the data: no cycle_days gives "cycle_days": null.
  auto opt = [](const auto& v) -> json { return v ? json(*v) : json(nullptr); };
  json j = json::object();
  j["uuid"] = uuid;
  j["name"] = name;
  j["account"] = opt(account);
  j["plan"] = opt(plan);
  j["price"] = price;
  j["currency"] = currency;
  j["cycle"] = cycle;
  j["cycle_days"] = opt(cycle_days);
  j["first_billed"] = opt(first_billed);
  j["billing_day"] = opt(billing_day);
  j["category"] = opt(category);
  j["status"] = status;
  j["payment_method"] = opt(payment_method);
  j["note"] = opt(note);
  j["added_at"] = opt(added_at);
  j["source"] = opt(source);
  j["trial_end"] = opt(trial_end);
  j["renew_price"] = opt(renew_price);
  return j;
}

}  // namespace voice
