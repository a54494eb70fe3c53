#include "commands/dispatcher.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>


namespace cmd {

void register_all(Table& t);  // table.cpp

const json* Args::value(const char* key) {
  if (call_.raw_bytes) bad(key, "expected a value for key `" + std::string(key) + "` but the call carried raw bytes");
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(key);
  if (it == call_.args.end()) return nullptr;
  return &*it;
}

void Args::bad(const char* key, const std::string& why) const {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + why};
}

std::shared_ptr<ChannelSender> Args::channel(const char* key) {
  const json* v = value(key);
  if (!v) bad(key, "missing required key `" + std::string(key) + "`");
  std::shared_ptr<ChannelSender> s;
  if (v->is_string() && call_.channels) s = call_.channels(v->get<std::string>());
  if (!s) bad(key, "the value is not a channel reference");
  return s;
}

app::AppHandle& Args::app() {
  app::AppHandle* h = app::APP_HANDLE.get();
  if (!h) throw ArgError{"命令 " + call_.name + " 需要应用窗口,无窗口运行时不可用"};
  return *h;
}

void Table::task(const std::string& name, TaskBody body) {
  Entry e;
  e.task = std::move(body);
  entries_[name] = std::move(e);
}
void Table::immediate(const std::string& name, ImmediateBody body) {
  Entry e;
  e.immediate = true;
  e.now = std::move(body);
  entries_[name] = std::move(e);
}
void Table::task_text(const std::string& name, TextBody body) {
  Entry e;
  e.text = std::move(body);
  entries_[name] = std::move(e);
}
std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}
const Table::Entry* Table::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const Table& table() {
  static const Table t = [] {
    Table x;
    register_all(x);
    return x;
  }();
  return t;
}

std::string not_found_error(const std::string& name) { return "command " + name + " not found"; }

namespace {

struct Pool {
  struct Job {
    uint64_t id;
    std::function<void()> run;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  size_t idle = 0;
  uint64_t next_id = 0;

  void worker() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      ++idle;
      bool got = cv.wait_for(lk, std::chrono::seconds(30), [&] { return !jobs.empty(); });
      --idle;
      if (!got) return;  // idle for long: let the thread go
      auto job = std::move(jobs.front().run);
      jobs.pop_front();
      lk.unlock();
      job();
      lk.lock();
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: detached workers may outlive main
  return *p;
}

std::mutex g_starter_mu;
ThreadStarter g_starter;  // empty: std::thread

bool start_thread(std::function<void()> fn) {
  ThreadStarter starter;
  {
    std::lock_guard<std::mutex> g(g_starter_mu);
    starter = g_starter;
  }
  if (starter) return starter(std::move(fn));
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

void set_thread_starter_for_tests(ThreadStarter starter) {
  std::lock_guard<std::mutex> g(g_starter_mu);
  g_starter = std::move(starter);
}

bool spawn(std::function<void()> job) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lk(p.mu);
  const uint64_t id = p.next_id++;
  p.jobs.push_back({id, std::move(job)});
  if (p.idle >= p.jobs.size()) {
    lk.unlock();
    p.cv.notify_one();
    return true;
  }
  lk.unlock();
  if (start_thread([&p] { p.worker(); })) return true;
  // No new worker. Take back this job, and only this one (others may have
  // been queued meanwhile), unless a worker already took it.
  std::lock_guard<std::mutex> g(p.mu);
  for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it) {
    if (it->id != id) continue;
    p.jobs.erase(it);
    return false;
  }
  return true;
}

bool dispatch(Call call, const Table& t) {
  const Table::Entry* e = t.find(call.name);
  if (!e) return false;
  if (e->immediate) {
    json v = e->now();
    call.respond(true, v);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  TaskBody body = e->task;
  TextBody text = e->text;
  bool started = spawn([shared, body, text] {
    Args args(*shared);
    try {
      if (text) {
        auto r = text(args);
        if (!r) shared->respond(false, json(r.error()));
        else if (shared->respond_text) shared->respond_text(std::move(*r));
        else shared->respond(true, json::parse(**r));
        return;
      }
      auto r = body(args);
      if (r) shared->respond(true, *r);
      else shared->respond(false, json(r.error()));
    } catch (const ArgError& a) {
      shared->respond(false, json(a.msg));
    } catch (const std::exception& ex) {
      shared->respond(false, json(std::string("command ") + shared->name + " failed: " + ex.what()));
    }
  });
  if (!started) shared->respond(false, json("command " + shared->name + ": no worker thread could be started"));
  return true;
}

}  // namespace cmd
