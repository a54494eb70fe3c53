/*
 * Turns one page message into a refusal, a built-in answer or a dispatched command. The order of
 * checks in handle is fixed: sender, command name, run key, then the access decision that picks
 * the route. Callbacks given to a command hold the reply, the sent texts and a weak inbox, not the
 * bridge itself, so they can still be called after handle returns. Errors go back as JSON strings,
 * and kept texts and binary values carry a one-letter mark in front.
 */
#include "host/logic/bridge.hpp"

#include <sys/random.h>

#include <cstdio>

#include "anthropic/anthropic.hpp"
#include "lib/json.hpp"

namespace bridge {

namespace {

constexpr std::string_view kChannelPrefix = "__VESKOS_CHANNEL__:";

std::string err_text(const std::string& msg) { return jsonx::compact(json(msg)); }

// Sends to the page that made the call. The weak pointer makes a send after the inbox is gone do
// nothing, and the inbox drops messages whose generation is no longer current.
class ChannelSenderImpl : public cmd::ChannelSender {
 public:
  ChannelSenderImpl(std::weak_ptr<Inbox> inbox, uint64_t generation, uint64_t id)
      : inbox_(std::move(inbox)), generation_(generation), id_(id) {}
  void send(const json& msg) override {
    if (auto in = inbox_.lock()) in->push_channel(generation_, id_, jsonx::compact(msg));
  }

 private:
  std::weak_ptr<Inbox> inbox_;
  uint64_t generation_, id_;
};

// An argument of the wrong type gives the same empty result as an absent one, so callers report
// both as a missing key.
std::optional<std::string> str_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Texts are compared by shared object, not by content: an equal text in a new object gets a new
// tag. A page holding tag 3 gets "s3" when the same object comes again, or "k4:" and the text when
// a new object takes the next tag.
ReplyText SentTexts::answer(uint64_t have, std::shared_ptr<const std::string> text) {
  std::lock_guard<std::mutex> g(mu_);
  // Tags start at 1, which leaves 0 free to mean that the page holds nothing.
  if (have) {
    auto it = by_tag_.find(have);
    if (it != by_tag_.end() && it->second.lock() == text) return std::string(1, kSameMark) + std::to_string(have);
  }
  // One tag per text: a text sent before keeps its tag.
  for (auto it = by_tag_.begin(); it != by_tag_.end();) {
    // The search also clears out entries whose text has died, up to the point where a match ends
    // it.
    const auto held = it->second.lock();
    if (held == text) return ReplyText(std::move(text), kKeptMark + std::to_string(it->first) + ":");
    it = held ? std::next(it) : by_tag_.erase(it);
  }
  // The map keeps only a weak pointer, so it does not prolong a text's life. It must be filled
  // before the move on the next line empties the pointer.
  by_tag_.emplace(++last_, text);
  return ReplyText(std::move(text), kKeptMark + std::to_string(last_) + ":");
}

std::string new_run_key() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop goes on
    // until all 16 are filled, which gives 32 hex digits.
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string channel_ref(uint64_t id) { return std::string(kChannelPrefix) + std::to_string(id); }

std::optional<uint64_t> parse_channel_ref(std::string_view ref) {
  if (ref.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  std::string_view num = ref.substr(kChannelPrefix.size());
  // At most 15 digits keeps the value below 10^15, so the sum below cannot overflow 64 bits.
  if (num.empty() || num.size() > 15) return std::nullopt;
  uint64_t v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The authority, platform and table are kept by reference and must outlive the bridge; the key and
// app info are its own.
Bridge::Bridge(const acl::Authority& authority, std::string run_key, AppInfo info, Platform& platform,
               const cmd::Table& table)
    : authority_(authority), key_(std::move(run_key)), info_(std::move(info)), platform_(platform), table_(table) {}

void Bridge::handle(const Page& page, std::string_view text, Reply reply) {
  auto msg = jsonx::parse(text);
  std::string name;
  if (msg && msg->is_object() && msg->contains("cmd") && (*msg)["cmd"].is_string())
    name = (*msg)["cmd"].get<std::string>();
  // The sender first: a page that is not the app's own gets a clear refusal
  // and nothing runs for it, whatever the message holds.
  const bool local = acl::is_local_page(page.url);
  if (!local) {
    reply(false, err_text(acl::foreign_page_error(name.empty() ? "(unnamed call)" : name, page.url)));
    return;
  }
  if (name.empty()) {
    std::fprintf(stderr, "[bridge] dropped a message that is not a command call\n");
    return;
  }
  // A name that is not empty proves the message parsed to an object, so msg is used without a test
  // from here on.
  auto key = msg->find("key");
  if (key == msg->end() || !key->is_string() || key->get<std::string>() != key_) {
    std::fprintf(stderr, "[bridge] dropped call %s without this run's key\n", name.c_str());
    return;
  }
  json args = msg->contains("args") ? (*msg)["args"] : json::object();
  if (args.is_null()) args = json::object();
  const bool raw = msg->contains("raw") && (*msg)["raw"].is_boolean() && (*msg)["raw"].get<bool>();
  // The tag of the kept text the page holds from an earlier answer.
  const uint64_t have =
      msg->contains("have") && (*msg)["have"].is_number_unsigned() ? (*msg)["have"].get<uint64_t>() : 0;

  acl::Decision d = acl::check(authority_, name, page.label, local);
  if (d.route == acl::Route::Refused) {
    reply(false, err_text(d.error));
    return;
  }
  if (d.route == acl::Route::Plugin) {
    plugin(page, name, args, d, std::move(reply));
    return;
  }

  cmd::Call call;
  call.name = name;
  call.args = std::move(args);
  call.raw_bytes = raw;
  call.window = page.label;
  std::weak_ptr<Inbox> weak = page.inbox;
  // Taken while the call is handled, so a channel opened by this page cannot reach one loaded
  // later in the same window.
  uint64_t generation = page.inbox ? page.inbox->generation() : 0;
  call.channels = [weak, generation](const std::string& ref) -> std::shared_ptr<cmd::ChannelSender> {
    auto id = parse_channel_ref(ref);
    if (!id) return nullptr;
    return std::make_shared<ChannelSenderImpl>(weak, generation, *id);
  };
  // reply is copied rather than moved because the text answer and the unknown-command answer below
  // need it too.
  call.respond = [reply](bool ok, const json& value) {
    // A binary value is a raw-bytes answer: it travels as Base64 behind the
    // "b" mark and reaches the page as an ArrayBuffer, never as JSON.
    if (ok && value.is_binary()) {
      const auto& bytes = value.get_binary();
      reply(true, std::string(1, kBytesMark) +
                      anthropic::base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      return;
    }
    reply(ok, jsonx::compact(value));
  };
  // Shares ownership of the sent texts, so the answer does not depend on the bridge still being
  // there.
  call.respond_text = [reply, sent = sent_, have](std::shared_ptr<const std::string> text) {
    reply(true, sent->answer(have, std::move(text)));
  };
  // A false result is answered here, so dispatch must not have replied itself in that case: a call
  // gets one answer.
  if (!cmd::dispatch(std::move(call), table_)) reply(false, err_text(cmd::not_found_error(name)));
}

void Bridge::plugin(const Page& page, const std::string& name, const json& args, const acl::Decision& d,
                    Reply reply) {
  // done and missing capture by reference and are good only during this call; the fetch below
  // copies reply because its answer may come later.
  auto done = [&](const Status& st) {
    if (st) reply(true, "null");
    else reply(false, err_text(st.error()));
  };
  auto missing = [&](const char* key) {
    reply(false, err_text("invalid args `" + std::string(key) + "` for command `" + name + "`: missing required key `" +
                          key + "`"));
  };
  if (name == authority_.channel_fetch) {
    if (!page.inbox) return reply(true, "[]");
    // The inbox answers at once if messages are queued, otherwise it keeps this callback until
    // some arrive.
    page.inbox->fetch([reply](std::string batch) { reply(true, std::move(batch)); });
    return;
  }
  if (name == "plugin:app|version") return reply(true, jsonx::compact(json(info_.version)));
  if (name == "plugin:app|name") return reply(true, jsonx::compact(json(info_.name)));
  if (name == "plugin:app|identifier") return reply(true, jsonx::compact(json(info_.identifier)));
  if (name == "plugin:app|host_version") return reply(true, jsonx::compact(json(info_.host_version)));
  if (name == "plugin:opener|open_url") {
    auto url = str_arg(args, "url");
    if (!url) return missing("url");
    auto with = str_arg(args, "with");
    // The address and the optional "with" are both checked before anything opens; the platform
    // then receives only the address.
    auto st = acl::check_open_url(authority_, d, *url, with);
    if (!st) return done(st);
    return done(platform_.open_url(*url));
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    auto path = str_arg(args, "path");
    if (!path) return missing("path");
    return done(platform_.reveal_item_in_dir(*path));
  }
  if (name == "plugin:event|listen") {
    auto event = str_arg(args, "event");
    if (!event) return missing("event");
    if (!page.inbox) return reply(false, err_text("this page cannot receive events"));
    return reply(true, std::to_string(page.inbox->listen(*event)));
  }
  if (name == "plugin:event|unlisten") {
    auto event = str_arg(args, "event");
    if (!event) return missing("event");
    // The key is tested first because reading an absent key from a const json object is undefined.
    // An unknown or missing id still gets the "null" answer.
    if (page.inbox && args.contains("eventId") && args["eventId"].is_number_integer())
      page.inbox->unlisten(*event, args["eventId"].get<int>());
    return reply(true, "null");
  }
  if (name == "plugin:window|start_dragging") return done(platform_.start_dragging(page.label));
  if (name == "plugin:window|internal_toggle_maximize") return done(platform_.toggle_maximize(page.label));
  // Reached by a command that was routed here but has no branch above.
  reply(false, err_text(name + " is not supported by this desktop host"));
}

}  // namespace bridge
