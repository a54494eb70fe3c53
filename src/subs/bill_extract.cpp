/*
 * Reads a subscription from a bill screenshot in a single Messages call. The image and a fixed
 * prompt form the request, the JSON object is taken out of the reply's text, and bill_fields maps
 * it onto a fixed set of fields. The mapping treats the model's values as unreliable: what does
 * not fit is replaced by a default or null, so an odd value does not fail the extraction. Failures
 * come from the file, the key, the call or a reply without a readable object.
 */
#include "subs/bill_extract.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "anthropic/anthropic.hpp"
#include "lib/utext.hpp"

namespace anthropic {

namespace {

// The system text of the bill reader (18 lines, each ending in a line feed).
const char* const kBillPrompt = R"P(
你是订阅账单信息抽取器。用户会给你一张截图(可能是 App 订阅页、支付记录、
会员中心、邮件收据、订单详情等)。请抽取其中的「订阅/会员」信息,只输出一个 JSON 对象,不要任何解释、不要 markdown 代码块。

字段(拿不准的一律给 null,不要编造):
- name:         服务/平台名,如 "Netflix" "ChatGPT Plus" "爱奇艺" "iCloud+"。必填,实在看不出给截图里最像服务名的文字。
- account:      账户标识(邮箱/手机号/用户名),用于区分多账户;没有给 null
- plan:         套餐名,如 "高级 4K" "Pro 年付";没有给 null
- price:        金额数字(只要数字,不要货币符号),如 68 / 15.99;看不出给 0
- currency:     货币码 CNY/USD/EUR/JPY/GBP 等,默认 "CNY"(人民币￥/元)
- cycle:        计费周期,只能是 "monthly"|"yearly"|"quarterly"|"weekly"|"custom";看不出默认 "monthly"
- cycle_days:   仅当 cycle="custom" 时给天数(整数),否则 null
- first_billed: 首次/参考扣费日,格式 "YYYY-MM-DD";只看到"每月X号"这类给 null(用 billing_day)
- billing_day:  每月扣费日(1-31 的整数);看不出给 null
- category:     归类,中文:影音/音乐/AI/工具/云存储/新闻/阅读/游戏/教育/其他;拿不准给 null
- payment_method: 支付方式,如 "微信" "支付宝" "Apple" "信用卡";没有给 null
- note:         其它值得记的备注(如"含广告""家庭组");没有给 null

价格与周期尽量成对:看到"¥68/月"→ price=68, currency=CNY, cycle=monthly;"$99.99/year"→ price=99.99, currency=USD, cycle=yearly。
)P";

// The billing cycles bill_fields accepts, in lower case and the same five the prompt allows;
// another word becomes "monthly".
const char* kCycles[] = {"monthly", "quarterly", "yearly", "weekly", "custom"};

// Uses the root locale so the result does not depend on the user's language; under Turkish rules
// the "i" in "inr" would become a dotted capital.
std::string upper(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  std::string out;
  u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Absent means no object or no such key. A key holding null is present and comes back as a JSON
// null, which callers must handle too.
std::optional<json> get(const json& v, const char* key) {
  if (!v.is_object() || !v.contains(key)) return std::nullopt;
  return v.at(key);
}

}  // namespace

double bill_price(const std::optional<json>& v) {
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return 0;
  const std::string s = v->get<std::string>();
  // The whole trimmed text gets the first try, so a plain "15.99" does not go through the salvage
  // below.
  if (auto d = parse_decimal(utext::trim(s))) return *d;
  // A number salvaged from text such as "¥68/月": from the first digit,
  // "." or "-", collect digits and dots ("-" only first).
  std::string got;
  bool started = false;
  // Walks bytes, not characters. In "¥68/月" the two bytes of the sign are no ASCII digits and are
  // skipped, "6" and "8" are collected, "/" ends the loop, and "68" gives 68.
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    if (!started) {
      if (!(digit || c == '.' || c == '-')) continue;
      started = true;
      got += c;
      continue;
    }
    if (digit || c == '.') got += c;
    else break;
  }
  // Collected text that is not a number, such as a lone "-", must not fail the bill, so the price
  // falls back to 0.
  return parse_decimal(got).value_or(0);
}

json bill_fields(const json& v) {
  auto text = [&](const char* key) { return nz(get(v, key)); };
  auto or_null = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };

  // Lowered before the comparison, so "Yearly" is accepted as "yearly"; "biweekly" is not in the
  // list and turns into "monthly".
  std::string cycle = utext::lower(text("cycle").value_or("monthly"));
  if (std::find(std::begin(kCycles), std::end(kCycles), cycle) == std::end(kCycles)) cycle = "monthly";
  // Kept just for a custom cycle: "monthly" with 30 days stores null here.
  json cycle_days = nullptr;
  if (cycle == "custom")
    if (auto n = loose_u32(get(v, "cycle_days"))) cycle_days = *n;
  json billing_day = nullptr;
  // Days outside 1 to 31 are dropped, so 0 or 32 becomes null rather than a date that cannot
  // occur.
  if (auto n = loose_u32(get(v, "billing_day")); n && *n >= 1 && *n <= 31) billing_day = *n;
  const double price = bill_price(get(v, "price"));

  json o = json::object();
  o["name"] = text("name").value_or("未识别订阅");
  o["account"] = or_null(text("account"));
  o["plan"] = or_null(text("plan"));
  // JSON has no infinity or NaN, so such a price is written as null.
  o["price"] = std::isfinite(price) ? json(price) : json(nullptr);
  o["currency"] = upper(text("currency").value_or("CNY"));
  o["cycle"] = cycle;
  o["cycle_days"] = cycle_days;
  o["first_billed"] = or_null(text("first_billed"));
  o["billing_day"] = billing_day;
  o["category"] = or_null(text("category"));
  o["status"] = "active";
  o["payment_method"] = or_null(text("payment_method"));
  o["note"] = or_null(text("note"));
  o["source"] = "screenshot";
  return o;
}

json bill_request_body(const json& image_block) {
  json text_block = json::object();
  text_block["type"] = "text";
  text_block["text"] = "抽取这张截图里的订阅信息";
  json msg = json::object();
  msg["role"] = "user";
  msg["content"] = json::array({image_block, text_block});
  json body = json::object();
  body["model"] = kHaiku;
  body["max_tokens"] = 400;
  body["system"] = std::string(kBillPrompt).substr(1);  // without the raw string's first line feed
  body["messages"] = json::array({msg});
  return body;
}

Result<json> extract_subscription(const std::string& image_path) {
  // Checked first so that a missing file gets its own message, before the image is read or the key
  // looked up.
  struct stat st;
  if (::stat(image_path.c_str(), &st) != 0) return Err("图片不存在:" + image_path);
  auto block = image_block(image_path, ImageUse::Extract);
  if (!block) return Err(block.error());
  json body = bill_request_body(*block);
  auto key = api_key_with_source();
  if (!key) return Err(key.error());
  auto reply = messages_at(official_base(), key->key, body, 40);
  if (!reply) return Err(reply.error());
  auto v = extract_json_object(content_text(*reply));
  if (!v) return Err(v.error());
  return bill_fields(*v);
}

}  // namespace anthropic
