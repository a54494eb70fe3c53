/*
 * Builds the host's fixed context on a separate thread and reports failure as a value: an
 * exception is caught on that thread, kept as text and turned into an outcome after the join.
 * Drag-and-drop handling is a small state machine, in which data opens a hover, a leave is only
 * marked, and then a drop ends the hover or settle() turns the mark into an event. The remaining
 * functions are independent helpers for setup, the icon, dropped paths and the application id.
 */
#include "host/logic/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <glib.h>

#include "config/config.hpp"
#include "lib/digest.hpp"
#include "lib/log.hpp"

namespace host {

Context build_context(const assets::Table& table) {
  auto app = manifest::parse_app(manifest::app_json_text());
  if (!app) throw std::runtime_error(app.error());
  auto auth = acl::Authority::parse(manifest::capability_json_text());
  if (!auth) throw std::runtime_error(auth.error());
  Context c;
  c.app = std::move(*app);
  c.authority = std::move(*auth);
  // Only the address is kept, so the table must outlive the context.
  c.assets = &table;
  c.icon_rgba = default_icon_rgba();
  return c;
}

std::vector<uint8_t> default_icon_rgba() {
  // A rounded square in the app's ink blue with a light "V".
  const int n = 32;
  std::vector<uint8_t> px(static_cast<size_t>(n * n * 4), 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * n + x) * 4)];
      // Distance beyond the inner square 4..27, zero inside it. Pixel (1, 1) gives 9 + 9 = 18 > 16
      // and stays transparent; (2, 1) gives 4 + 9 = 13 and is painted, which rounds the corner.
      int dx = std::max({4 - x, x - 27, 0}), dy = std::max({4 - y, y - 27, 0});
      if (dx * dx + dy * dy > 16) continue;
      p[0] = 0x2b, p[1] = 0x3a, p[2] = 0x67, p[3] = 0xff;
      // The two strokes of the V meet at (16, 24) from (8, 8) and (24, 8).
      bool v = y >= 8 && y <= 24 && (std::abs((x - 8) * 2 - (y - 8)) <= 2 || std::abs((24 - x) * 2 - (y - 8)) <= 2);
      if (v) p[0] = 0xf4, p[1] = 0xf1, p[2] = 0xea;
    }
  return px;
}

namespace {

struct ThreadJob {
  const std::function<Context()>* build;
  std::optional<Context> context;
  std::string error;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), "vesk-context");
  // An exception that left the thread's start function would end the whole process.
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

ContextOutcome build_context_on_thread(const std::function<Context()>& build, size_t stack_bytes) {
  ContextOutcome out;
  // The new thread writes into this local object, so the join must come before `job` is read or
  // goes out of scope.
  ThreadJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t{};
  if (rc == 0) rc = pthread_create(&t, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    out.kind = ContextOutcome::ThreadFailed;
    // The pthread calls return their error code instead of setting errno.
    out.error = std::strerror(rc);
    return out;
  }
  pthread_join(t, nullptr);
  if (!job.context) {
    out.kind = ContextOutcome::CreationFailed;
    out.error = job.error;
    return out;
  }
  out.context = std::move(job.context);
  return out;
}

void setup_hook(app::AppHandle* handle, const std::function<bool()>& register_main_close) {
  if (!app::APP_HANDLE.set(handle)) std::fputs(kSetupAgain, stderr);
  refresh_asset_scope();
  if (!register_main_close()) debug_log(kNoMainWindow);
}

std::vector<std::string> paths_from_uri_list(const std::string& text) {
  std::vector<std::string> out;
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) out.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return out;
}

std::vector<DropTracker::Event> DropTracker::on_data(const std::vector<std::string>& paths) {
  std::vector<Event> ev;
  // Fresh data cancels a marked leave, even when it holds no paths.
  leave_pending_ = false;
  if (paths.empty()) return ev;  // not files: nothing for the page
  paths_ = paths;
  if (!inside_) {
    inside_ = true;
    ev.push_back({"file-drop-enter", json{{"paths", paths_}}});
  }
  return ev;
}

void DropTracker::on_leave() {
  if (inside_) leave_pending_ = true;
}

std::vector<DropTracker::Event> DropTracker::on_drop(int x, int y) {
  std::vector<Event> ev;
  leave_pending_ = false;
  // A leave just before the drop has left `inside_` and `paths_` untouched, so the drop can still
  // name its files.
  if (inside_) ev.push_back({"file-drop", json{{"paths", paths_}, {"x", x}, {"y", y}}});
  inside_ = false;
  paths_.clear();
  return ev;
}

std::vector<DropTracker::Event> DropTracker::settle() {
  std::vector<Event> ev;
  if (leave_pending_) {
    leave_pending_ = false;
    inside_ = false;
    paths_.clear();
    ev.push_back({"file-drop-leave", json::object()});
  }
  return ev;
}

std::string instance_app_id(const std::string& identifier, const std::string& data_dir) {
  // D-Bus name elements may not start with a digit: the digest goes behind a letter.
  return identifier + ".i" + digest::sha256_hex(data_dir).substr(0, 16);
}

}  // namespace host
