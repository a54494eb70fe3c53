#pragma once
// The command table and the road of one call: look the name up, read the
// arguments by key, run the body (as a task off the calling thread, or at
// once for the immediate commands) and answer exactly once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace cmd {

// Sends messages to the page's handler of one channel, in the order sent.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  virtual void send(const json& msg) = 0;
};
// Turns the text form of a channel reference into a sender; null when the
// text names no channel of the calling page.
using ChannelResolver = std::function<std::shared_ptr<ChannelSender>(const std::string& ref)>;

struct Call {
  std::string name;
  json args = json::object();
  bool raw_bytes = false;  // the page sent bytes instead of an argument object
  std::string window = "main";
  ChannelResolver channels;
  // Called exactly once, on any thread: ok with the value, or not ok with the error text.
  std::function<void(bool ok, const json& value)> respond;
  // An ok answer that its command already wrote as compact JSON text comes
  // here instead, shared with whoever keeps it, never copied. A caller that
  // leaves it unset gets the text read back as a value through `respond`.
  std::function<void(std::shared_ptr<const std::string> text)> respond_text;
};

// Thrown by the argument reader; the dispatcher turns it into the call's error.
struct ArgError {
  std::string msg;
};

class Args {
 public:
  Args(const Call& call) : call_(call) {}

  template <class T>
  T req(const char* key) {
    const json* v = value(key);
    if (!v) bad(key, "missing required key `" + std::string(key) + "`");
    auto r = rec::from_value<T>(*v);
    if (!r) bad(key, r.error());
    return std::move(*r);
  }
  template <class T>
  std::optional<T> opt(const char* key) {
    const json* v = value(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = rec::from_value<T>(*v);
    if (!r) bad(key, r.error());
    return std::move(*r);
  }
  std::shared_ptr<ChannelSender> channel(const char* key);
  // The application handle parameter; fails the call when the command runs
  // without a window (headless).
  app::AppHandle& app();
  app::AppHandle* app_or_null() { return app::APP_HANDLE.get(); }
  const std::string& window() const { return call_.window; }
  const std::string& command() const { return call_.name; }

 private:
  const Call& call_;
  const json* value(const char* key);
  [[noreturn]] void bad(const char* key, const std::string& why) const;
};

using TaskBody = std::function<Result<json>(Args&)>;
using ImmediateBody = std::function<json()>;
// A body whose answer is already compact JSON text (a large answer kept
// while its files are unchanged).
using TextBody = std::function<Result<std::shared_ptr<const std::string>>(Args&)>;

class Table {
 public:
  void task(const std::string& name, TaskBody body);
  void immediate(const std::string& name, ImmediateBody body);
  void task_text(const std::string& name, TextBody body);
  bool has(const std::string& name) const { return entries_.count(name) > 0; }
  std::vector<std::string> names() const;

  struct Entry {
    bool immediate = false;
    TaskBody task;
    ImmediateBody now;
    TextBody text;
  };
  const Entry* find(const std::string& name) const;

 private:
  std::map<std::string, Entry> entries_;
};

// The application's table, built once from every module's registrations.
const Table& table();

// Handles a call: false (and no answer) when the name is not a command.
bool dispatch(Call call, const Table& t = table());

// The bridge's text when a name is not in the table.
std::string not_found_error(const std::string& name);

// Runs `job` on the command runtime's bounded pool of workers, or, when no
// worker could be started for it, calls `no_worker` instead (on any thread).
// Jobs wait for a worker while bodies keep ending; when every worker's body
// has run for long without any ending, the pool starts more, so a body that
// blocks for minutes never holds up the others.
void spawn(std::function<void()> job, std::function<void()> no_worker);
// The number of workers the pool keeps for bodies that do not block: the
// most that run side by side while none blocks.
size_t pool_size();

// How the runtime starts a worker thread: runs `fn` on a new thread, false
// when none could be started. Tests replace it to make starts fail; an empty
// function restores the real one.
using ThreadStarter = std::function<bool(std::function<void()> fn)>;
void set_thread_starter_for_tests(ThreadStarter starter);

}  // namespace cmd
