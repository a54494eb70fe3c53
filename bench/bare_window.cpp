// The reference for the app's start and memory: a bare WebKitGTK window of
// the app's size with WebKit's default settings, showing one static page.
// Closing the window ends it. Measured by bench/start_bench.py.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bare");
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///bare/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
