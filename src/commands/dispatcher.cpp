#include "commands/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/bigmem.hpp"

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

// Command bodies run on a pool of workers sized from the cores: enough for
// the page's reads to run side by side, few enough that the memory each
// worker keeps (its heap arena, its parser) stays bounded however many calls
// come at once. Calls beyond that wait for a worker while bodies keep
// ending (a burst of reads, the page's start). A body that waits for long
// (the folder picker for the user, a classification run or a research call
// for the model) must not hold up the others: when calls wait, every worker's
// body has run for kStalled and none has ended meanwhile, the pool starts
// more workers for them. A worker beyond the pool's size, not counting those
// whose body has run for long, ends when nothing waits for it.
constexpr auto kStalled = std::chrono::milliseconds(200);
// When the pool falls idle, at most this often, the heap's free pages go
// back to the system: a large read's high-water mark is not kept.
constexpr auto kReleaseEvery = std::chrono::seconds(2);

struct Pool {
  using Clock = std::chrono::steady_clock;
  struct Job {
    uint64_t id;
    std::function<void()> run;
    std::function<void()> no_worker;  // the job cannot run: no worker could be started for it
  };
  struct Worker {
    bool busy = false;
    Clock::time_point since;  // when its job started
  };

  const size_t size = pool_size();
  std::mutex mu;
  std::condition_variable work;   // jobs for the workers
  std::condition_variable watch;  // for the watcher
  std::deque<Job> jobs;
  std::list<Worker> workers;
  size_t idle = 0, starting = 0;
  uint64_t next_id = 0;
  bool watcher = false;
  Clock::time_point last_end;  // when a job last ended
  bool ran = false;            // a job ended since the heap was last released
  Clock::time_point released;

  // Waiting jobs that no idle or starting worker will take.
  size_t uncovered() const { return jobs.size() > idle + starting ? jobs.size() - idle - starting : 0; }
  // Workers whose body has run for long.
  size_t long_running(Clock::time_point now) const {
    size_t n = 0;
    for (const Worker& w : workers)
      if (w.busy && now - w.since >= kStalled) ++n;
    return n;
  }

  void run_worker() {
    std::unique_lock<std::mutex> lk(mu);
    --starting;
    auto me = workers.emplace(workers.end());
    for (;;) {
      while (jobs.empty()) {
        if (workers.size() - long_running(Clock::now()) > size) {
          workers.erase(me);
          return;
        }
        ++idle;
        work.wait(lk);
        --idle;
      }
      Job job = std::move(jobs.front());
      jobs.pop_front();
      me->busy = true;
      me->since = Clock::now();
      lk.unlock();
      job.run();
      job = Job{};  // the call's captures go before the lock is taken again
      lk.lock();
      me->busy = false;
      last_end = Clock::now();
      ran = true;
      if (jobs.empty()) watch.notify_one();
    }
  }

  // Starts a worker for the waiting job `id`; when none can be started,
  // that job (if still waiting) is taken back and told. Called unlocked.
  void start_for(uint64_t id);

  // Starts workers for jobs held up behind bodies that wait, and releases
  // the heap's free pages when the pool falls idle.
  void run_watcher() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      const auto now = Clock::now();
      if (uncovered() > 0) {
        // Held up since the last body ended or the last one started.
        auto from = last_end;
        for (const Worker& w : workers)
          if (w.busy) from = std::max(from, w.since);
        const size_t room = size - std::min(size, workers.size() + starting);
        const bool held_up = starting == 0 && now - from >= kStalled;
        if (room > 0 || held_up) {
          // Held up: as many as wait, at most the pool's size at once.
          const size_t n = std::min(uncovered(), held_up ? size : room);
          std::vector<uint64_t> ids;
          for (size_t i = jobs.size() - uncovered(); ids.size() < n; ++i) ids.push_back(jobs[i].id);
          starting += ids.size();
          lk.unlock();
          for (uint64_t id : ids) start_for(id);
          lk.lock();
          continue;
        }
        watch.wait_until(lk, starting ? now + kStalled : from + kStalled);
        continue;
      }
      const bool quiet = jobs.empty() && idle == workers.size() && starting == 0;
      if (ran && quiet) {
        if (now - released < kReleaseEvery) {
          watch.wait_until(lk, released + kReleaseEvery);
          continue;
        }
        ran = false;
        released = now;
        lk.unlock();
        bigmem::release_free_heap();
        lk.lock();
        continue;
      }
      watch.wait(lk);
    }
  }
};

Pool& pool() {
  static Pool* p = [] {
    // Bodies read large files: what they free goes back to the system.
    bigmem::bound_heap();
    return new Pool();  // never destroyed: detached workers may outlive main
  }();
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

void Pool::start_for(uint64_t id) {
  if (start_thread([this] { run_worker(); })) return;
  std::function<void()> told;
  {
    std::lock_guard<std::mutex> g(mu);
    --starting;
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->id != id) continue;
      told = std::move(it->no_worker);
      jobs.erase(it);
      break;
    }
  }
  if (told) told();
}

}  // namespace

size_t pool_size() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 8); }

void set_thread_starter_for_tests(ThreadStarter starter) {
  std::lock_guard<std::mutex> g(g_starter_mu);
  g_starter = std::move(starter);
}

void spawn(std::function<void()> job, std::function<void()> no_worker) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lk(p.mu);
  if (!p.watcher) {
    try {
      std::thread([&p] { p.run_watcher(); }).detach();
      p.watcher = true;
    } catch (const std::system_error&) {
      // Tried again with the next call.
    }
  }
  const uint64_t id = p.next_id++;
  p.jobs.push_back({id, std::move(job), std::move(no_worker)});
  if (p.uncovered() == 0) {
    lk.unlock();
    p.work.notify_one();
    return;
  }
  if (p.workers.size() + p.starting < p.size) {
    ++p.starting;
    lk.unlock();
    p.start_for(id);
    return;
  }
  // Every worker busy: the watcher starts more if they stay so.
  lk.unlock();
  p.watch.notify_one();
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
  spawn([shared, body, text] {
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
  }, [shared] { shared->respond(false, json("command " + shared->name + ": no worker thread could be started")); });
  return true;
}

}  // namespace cmd
