/*
 * Watches one path through GIO on a thread of its own and calls back once changes have paused for
 * the quiet period. The constructor starts the thread and waits until the monitor has been tried.
 * Each relevant event restarts a timer, whose expiry runs the callback on the watch's thread. The
 * destructor asks the loop to quit, joins the thread and only then frees the loop and context it
 * was using.
 */
#include "platform/file_watch.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <thread>

namespace platform {

// Everything below runs on the watch's thread, inside its own main context,
// except the quit request, which is handed to that context.
struct FileWatch::State {
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GFileMonitor* monitor = nullptr;
  GSource* pending = nullptr;  // the quiet-period timer of the last change
  guint quiet_ms = 0;
  std::function<void()> on_change;
  // Written before the constructor's wait ends and not changed later, so watching() reads it
  // without a lock.
  bool watching = false;
  std::thread thread;
};

namespace {

using State = FileWatch::State;

// Destroying detaches the timer from the context; the unref then gives up the reference kept since
// its creation. Does nothing when no timer is set.
void drop_pending(State* s) {
  if (!s->pending) return;
  g_source_destroy(s->pending);
  g_source_unref(s->pending);
  s->pending = nullptr;
}

gboolean on_quiet(gpointer data) {
  auto* s = static_cast<State*>(data);
  // Cleared before the callback, so pending no longer names a timer that has fired.
  drop_pending(s);
  // Runs on the watch's thread, so the callback must not destroy the FileWatch: the destructor
  // would have the thread join itself.
  s->on_change();
  return G_SOURCE_REMOVE;
}

void on_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  // Only the file's content and presence matter.
  if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
      event == G_FILE_MONITOR_EVENT_UNMOUNTED)
    return;
  auto* s = static_cast<State*>(data);
  // Each event replaces the timer, so a burst gives one call. With a quiet period of 300 ms,
  // events at 0, 100 and 250 ms lead to a single callback at about 550 ms.
  drop_pending(s);
  s->pending = g_timeout_source_new(s->quiet_ms);
  g_source_set_callback(s->pending, on_quiet, s, nullptr);
  g_source_attach(s->pending, s->ctx);
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

FileWatch::FileWatch(std::string path, std::function<void()> on_change, std::chrono::milliseconds quiet)
    : path_(std::move(path)), state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->on_change = std::move(on_change);
  // A negative period becomes 0; converted to unsigned it would turn into a very long wait.
  s->quiet_ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, quiet.count()));
  s->ctx = g_main_context_new();
  s->loop = g_main_loop_new(s->ctx, FALSE);
  std::promise<void> started;
  auto ready = started.get_future();
  s->thread = std::thread([s, path = path_, &started] {
    // The monitor reports to the context that is the thread's default when
    // it is made.
    g_main_context_push_thread_default(s->ctx);
    GFile* file = g_file_new_for_path(path.c_str());
    s->monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (s->monitor) {
      g_signal_connect(s->monitor, "changed", G_CALLBACK(on_event), s);
      s->watching = true;
    }
    // Signalled even when no monitor could be made, or the constructor would wait forever. The
    // loop runs in that case too, so the destructor can end it in the same way.
    started.set_value();
    g_main_loop_run(s->loop);
    // A change still in its quiet period when the watch ends is dropped without a callback.
    drop_pending(s);
    if (s->monitor) {
      g_signal_handlers_disconnect_by_data(s->monitor, s);
      g_file_monitor_cancel(s->monitor);
      g_object_unref(s->monitor);
      s->monitor = nullptr;
    }
    g_main_context_pop_thread_default(s->ctx);
  });
  ready.wait();
}

FileWatch::~FileWatch() {
  State* s = state_.get();
  // The thread has owned the context since pushing it as its default, so the quit is queued there
  // and not run on the caller's thread. A quit sent before the loop starts running is thus kept
  // and handled once it does.
  g_main_context_invoke(s->ctx, quit_loop, s->loop);
  s->thread.join();
  g_main_loop_unref(s->loop);
  g_main_context_unref(s->ctx);
}

bool FileWatch::watching() const { return state_->watching; }

}  // namespace platform
