// The reference for the app's start and memory: a bare WebKitGTK window of
// the app's size showing one static page, drawn the way the app draws on
// this machine (the same choice of rendering, from the same inputs), or with
// WebKit's default settings when started with --webkit-defaults. Closing the
// window ends it. Measured by bench/start_bench.py.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "host/logic/rendering.hpp"

namespace {

const char* const kPage = R"(<!doctype html>
<html lang="zh"><head><meta charset="utf-8"><title>bare</title>
<style>
  body { margin: 0; font: 14px system-ui, sans-serif; background: #faf8f3; color: #222; }
  header { padding: 16px 40px; font-size: 22px; font-weight: 600; }
  main { display: grid; grid-template-columns: repeat(3, 1fr); gap: 16px; padding: 0 40px; }
  section { background: #fff; border-radius: 16px; padding: 16px; min-height: 140px; box-shadow: 0 1px 3px #0002; }
  h3 { font-size: 28px; margin: 0 0 8px; }
</style></head>
<body><header>VeskOS</header>
<main>
  <section><h3>12 月 17 日</h3><p>A static card.</p></section>
  <section><h3>收件箱</h3><p>A static card.</p></section>
  <section><h3>书与音乐</h3><p>A static card.</p></section>
</main></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool defaults = argc > 1 && std::strcmp(argv[1], "--webkit-defaults") == 0;
  WebKitSettings* settings = webkit_settings_new();
  // As the app's windows: without a GPU, no accelerated compositing and no WebGL.
  if (!defaults && host::choose_rendering(g_getenv("VESKOS_RENDERING"), g_getenv("LIBGL_ALWAYS_SOFTWARE"),
                                          host::render_node_usable()) == host::Rendering::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bare");
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///bare/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
