#pragma once
// The command bridge's page-independent half: what one message from a page
// turns into. The GTK layer hands it the message text with the calling page
// (window label, current address, inbox) and a reply function; this code
// checks the sender, the run key and the allow-list, answers the built-in
// commands and hands the app's own commands to the dispatcher.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "host/logic/access.hpp"
#include "host/logic/queue.hpp"
#include "lib/result.hpp"

namespace bridge {

struct Page {
  std::string label;              // window label
  std::string url;                // the page's current address
  std::shared_ptr<Inbox> inbox;   // its channel messages and events
};

// The text of one answer: its own bytes, or the kept text of a large answer
// shared with the command that wrote it, so it is never copied on the way
// (behind a short mark of its own, `head`, when it has one).
class ReplyText {
 public:
  ReplyText(std::string text) : own_(std::move(text)) {}
  ReplyText(const char* text) : own_(text) {}
  ReplyText(std::shared_ptr<const std::string> kept, std::string head = {})
      : own_(std::move(head)), kept_(std::move(kept)) {}
  // The mark before a kept text; empty for a text of its own.
  std::string_view head() const { return kept_ ? std::string_view(own_) : std::string_view(); }
  // The text after the head.
  std::string_view view() const { return kept_ ? std::string_view(*kept_) : std::string_view(own_); }
  // A copy of the whole text (head and text): spelled out, since the type
  // exists so that a kept text is not copied.
  explicit operator std::string() const { return std::string(head()) + std::string(view()); }

 private:
  std::string own_;
  std::shared_ptr<const std::string> kept_;
};

// Answers a call exactly once, from any thread: ok with the JSON text of the
// value, or not ok with the JSON text of the error (a string). A raw-bytes
// answer is ok with kBytesMark followed by the bytes in Base64 (no JSON text
// begins with that letter).
//
// A kept answer text (one the command shares while nothing it was made from
// changed) goes out as kKeptMark, a tag, ":" and the text; a page that
// names the tag of the text it holds (the call's "have") and would get that
// very text again gets kSameMark and the tag instead, and answers what it
// holds.
using Reply = std::function<void(bool ok, ReplyText json_text)>;
inline constexpr char kBytesMark = 'b';
// What an answer's text follows on its way to the page's relay (which takes
// it off): the text rides the message a call's promise is rejected with, and
// a rejection without it is a failure of the call itself.
inline constexpr std::string_view kCarrier = "veskos-answer:";
inline constexpr char kKeptMark = 'k';
inline constexpr char kSameMark = 's';

// The kept texts sent to the pages, by tag: only while a text is alive can
// a page be told it holds it.
class SentTexts {
 public:
  // The reply for `text` to a page holding the text tagged `have` (0: none).
  ReplyText answer(uint64_t have, std::shared_ptr<const std::string> text);

 private:
  std::mutex mu_;
  uint64_t last_ = 0;
  std::map<uint64_t, std::weak_ptr<const std::string>> by_tag_;
};

// The window-system side of the built-in commands (main thread).
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status reveal_item_in_dir(const std::string& path) = 0;
  virtual Status start_dragging(const std::string& label) = 0;
  virtual Status toggle_maximize(const std::string& label) = 0;
};

struct AppInfo {
  std::string name, version, identifier, host_version;
};

class Bridge {
 public:
  Bridge(const acl::Authority& authority, std::string run_key, AppInfo info, Platform& platform,
         const cmd::Table& table = cmd::table());

  // One message from `page` (main thread). Calls without the run key are
  // dropped with a line on standard error and never answered.
  void handle(const Page& page, std::string_view text, Reply reply);

  const std::string& run_key() const { return key_; }

 private:
  void plugin(const Page& page, const std::string& name, const json& args, const acl::Decision& d, Reply reply);

  const acl::Authority& authority_;
  std::string key_;
  AppInfo info_;
  Platform& platform_;
  const cmd::Table& table_;
  std::shared_ptr<SentTexts> sent_ = std::make_shared<SentTexts>();
};

// A fresh random key for this run (hex).
std::string new_run_key();

// The text form of a channel reference, and back.
std::string channel_ref(uint64_t id);
std::optional<uint64_t> parse_channel_ref(std::string_view ref);

// The page script injected into the top frame of the app's own pages:
// window.__VESKOS__ with invoke / channel / listen / version and the table
// of outside-service addresses the page calls itself (name -> base address),
// and the window-drag regions. It holds no key and never sees the message
// handler.
std::string shim_script(const json& endpoints);

// The relay injected beside it into the bridge's own script world: the one
// script that holds this run's key and posts to the message handler.
std::string world_script(const std::string& run_key, const std::string& handler_name);

// The message handler's name on window.webkit.messageHandlers, and the
// script world it is registered in (none of the page's frames runs there).
inline constexpr const char* kHandlerName = "vesk";
inline constexpr const char* kWorldName = "veskos-bridge";

}  // namespace bridge
