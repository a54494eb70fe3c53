#include "update/open_app.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <system_error>
#include <thread>

#include "anthropic/anthropic.hpp"
#include "lib/fsx.hpp"

namespace update {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

bool same_name(const char* candidate, const std::string& folded) {
  if (!candidate) return false;
  GText c(g_utf8_casefold(candidate, -1));
  return folded == c.get();
}

// The application is known by its name as written in its desktop entry
// (untranslated or in the current language) or by its desktop id, compared
// without regard to case.
bool matches(GAppInfo* info, const std::string& folded) {
  if (same_name(g_app_info_get_name(info), folded) || same_name(g_app_info_get_display_name(info), folded))
    return true;
  if (G_IS_DESKTOP_APP_INFO(info)) {
    GText untranslated(g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "Name"));
    if (same_name(untranslated.get(), folded)) return true;
  }
  if (const char* id = g_app_info_get_id(info)) {
    std::string s = id;
    const std::string suffix = ".desktop";
    if (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
      s.resize(s.size() - suffix.size());
    if (same_name(s.c_str(), folded)) return true;
  }
  return false;
}

// The other system's image viewer, which has no namesake here.
bool is_image_viewer_name(const std::string& name) { return name == "Preview"; }

// Only an image is handed on: a file of another kind could be a program or a
// launcher that its default handler would run. Answers the image's media type.
Result<std::string> image_type(const std::string& path) {
  if (path.empty() || path[0] != '/') return Err("no such file: " + path);
  auto head = fsx::read_head(path, 64);
  if (!head) return Err("no such file: " + path);
  auto type = anthropic::sniff_media_type(*head);
  if (!type) return Err("not an image: " + path);
  return *type;
}

Status launch(const std::string& name, const std::optional<std::string>& path) {
  const std::string failed = "open -a " + name + " failed: ";
  std::string type = "image/png";
  if (path) {
    auto t = image_type(*path);
    if (!t) return Err(failed + t.error());
    type = *t;
  }
  GText folded_text(g_utf8_casefold(name.c_str(), -1));
  const std::string folded = folded_text.get();

  GAppInfo* found = nullptr;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l && !found; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    if (matches(info, folded)) found = G_APP_INFO(g_object_ref(info));
  }
  g_list_free_full(all, g_object_unref);
  // Applications of the other system that have no namesake here are stood in
  // for by the desktop's default for what they do.
  if (!found && is_image_viewer_name(name)) found = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!found) return Err(failed + "Unable to find application named '" + name + "'");

  GList* files = nullptr;
  if (path) files = g_list_append(files, g_file_new_for_path(path->c_str()));
  GAppLaunchContext* ctx = g_app_launch_context_new();
  GError* error = nullptr;
  gboolean ok = g_app_info_launch(found, files, ctx, &error);
  g_list_free_full(files, g_object_unref);
  g_object_unref(ctx);
  g_object_unref(found);
  if (!ok) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(failed + why);
  }
  return {};
}

}  // namespace

Status open_app(const std::string& name, const std::optional<std::string>& path) {
  // The launcher runs on a thread of its own with a private main context,
  // so nothing it schedules lands on the window's event loop.
  Status result;
  try {
    std::thread worker([&] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      result = launch(name, path);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    worker.join();
  } catch (const std::system_error& e) {
    return Err("spawn open: " + std::string(e.what()));
  }
  return result;
}

}  // namespace update
