#include "host/host.hpp"

#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <tuple>

#include "host/logic/fit.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"

namespace host {

namespace {

Host* g_host = nullptr;  // the one host of the process, for C callbacks

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

std::string view_uri(WebKitWebView* v) {
  const char* u = v ? webkit_web_view_get_uri(v) : nullptr;
  return u ? u : "";
}

// Holds a page's pending answer. Whoever takes the answer gives it on the
// main thread; an answer nobody gave is released there too.
struct Pending {
  WebKitScriptMessageReply* reply;
};
void release(Pending p) { webkit_script_message_reply_unref(p.reply); }
struct ReplyBox {
  std::mutex mu;
  std::optional<Pending> p;
  std::optional<Pending> take() {
    std::lock_guard<std::mutex> g(mu);
    auto out = p;
    p.reset();
    return out;
  }
  ~ReplyBox() {
    auto left = take();
    if (!left) return;
    if (on_main_thread()) release(*left);
    else if (g_host) g_host->post([l = *left] { release(l); });
  }
};

// The answer a page's promise receives: "o" + JSON, "e" + JSON, or as the
// bridge marked it (the raw-bytes answer "b" + Base64, a kept text behind
// its tag, the tag of a kept text the page holds). It goes out behind the
// carrier's mark as the message the promise is rejected with, which WebKit
// hands over as a plain string: a script value made for it would be a copy
// in this process's script heap (most of it at two bytes a character) that
// stays there until the heap is next collected, and the engine leaves that
// to its own timing while no script runs here. The relay takes the text out.
void send_reply(const Pending& p, bool ok, const bridge::ReplyText& reply) {
  const std::string_view head = reply.head(), text = reply.view();
  std::string s;
  s.reserve(bridge::kCarrier.size() + head.size() + text.size() + 1);
  s += bridge::kCarrier;
  if (!head.empty()) s += head;
  else if (!ok || text.empty() || (text[0] != bridge::kBytesMark && text[0] != bridge::kSameMark)) s += ok ? 'o' : 'e';
  s += text;
  webkit_script_message_reply_return_error_message(p.reply, s.c_str());
}

// A response reading `body`. The response holds the stream's only
// reference, so the bytes are freed once WebKit has read them.
WebKitURISchemeResponse* bytes_response(std::string body) {
  auto* copy = new std::string(std::move(body));
  const auto n = static_cast<gint64>(copy->size());
  GBytes* b = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, n);
  g_object_unref(s);
  return resp;
}

// Lets the app's pages read asset answers (and their statuses) with fetch.
void allow_app_origin(WebKitURISchemeResponse* resp) {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(acl::kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
}

void finish_status(WebKitURISchemeRequest* req, int status, const std::string& reason) {
  const char* phrase = status == 404 ? "Not Found" : status == 403 ? "Forbidden" : "Error";
  std::string body = std::to_string(status) + " " + phrase + ": " + reason + "\n";
  WebKitURISchemeResponse* resp = bytes_response(std::move(body));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), phrase);
  webkit_uri_scheme_response_set_content_type(resp, "text/plain;charset=utf-8");
  allow_app_origin(resp);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

gboolean on_queue_wake(gpointer) {
  if (g_host) g_host->drain();
  return G_SOURCE_REMOVE;
}

// ---- window callbacks ----------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->close_quits) {
    g_host->exit(0);
    return TRUE;
  }
  gtk_widget_hide(GTK_WIDGET(w->gtk));
  return TRUE;
}

// The page (window.close()) or the automation asked to close the view: the
// same request as the window's close button.
void on_view_close(WebKitWebView*, gpointer data) { on_delete(nullptr, nullptr, data); }

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
    w->pressed = true;
    w->button = e->button;
    w->root_x = e->x_root;
    w->root_y = e->y_root;
    w->time = e->time;
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->button == 1) static_cast<Window*>(data)->pressed = false;
  return FALSE;
}

// A navigation that fails before the new page commits leaves the page that is
// showing in place, as the macOS web view does: the recipe window's loading
// page then reports the failure itself instead of giving way to an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent ev, gchar* uri, GError* err, gpointer data) {
  debug_log("[window] " + static_cast<Window*>(data)->label + " 加载失败 " + (uri ? uri : "") + ": " +
            (err ? err->message : ""));
  return ev == WEBKIT_LOAD_STARTED ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  if (ev == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->inbox->new_page();
}

gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  g_host->on_script_message(static_cast<Window*>(data), value, reply);
  return TRUE;
}

// Link clicks: a primary click on a link that opens a new window (or with
// Control or Shift held) to a web, mail or phone address goes to the
// system's handler instead of the web view; Command (Super) or Option (Alt)
// leave it to the web view.
// Windows without the opener (the research board, the recipe app) keep
// every click in the web view. A window of the app's own pages never leaves
// them, whatever asks (a click, a script, a frame): another address goes to
// the browser when the user asked for it, and is dropped otherwise.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<Window*>(data);
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  const std::string url = uri ? uri : "";
  const auto to_browser = [&] {
    webkit_policy_decision_ignore(decision);
    auto st = g_host->open_url(url);
    if (!st) debug_log("[window] 打开链接失败:" + st.error());
    return TRUE;
  };
  const bool clicked = webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (clicked && g_host->opens_links(w)) {
    guint mods = webkit_navigation_action_get_modifiers(a);
    acl::LinkClick click;
    click.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    click.button = webkit_navigation_action_get_mouse_button(a);
    click.command = mods & (GDK_SUPER_MASK | GDK_META_MASK);
    click.option = mods & GDK_MOD1_MASK;
    click.control_or_shift = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    click.url = url;
    if (acl::opener_takes_click(click)) return to_browser();
  }
  if (!w->app_pages_only) return FALSE;
  switch (acl::app_window_navigation(url, webkit_navigation_action_is_user_gesture(a))) {
    case acl::Navigation::Follow:
      return FALSE;
    case acl::Navigation::Browser:
      return to_browser();
    case acl::Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  debug_log("[window] " + w->label + " 只显示应用自己的页面,没有打开 " + url);
  return TRUE;
}

// File drops: the page gets the real paths as application events.
void emit_drop_events(Window* w, const std::vector<DropTracker::Event>& evs) {
  for (const auto& e : evs) w->inbox->push_event(e.name, jsonx::compact(e.payload));
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* w = static_cast<Window*>(p);
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  bool uri_list = target && std::string(target) == "text/uri-list";
  g_free(target);
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint len = gtk_selection_data_get_length(data);
  if (!uri_list || !bytes || len <= 0) return;
  std::vector<std::string> paths =
      paths_from_uri_list(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)));
  if (!paths.empty()) emit_drop_events(w, w->drops.on_data(paths));
}

gboolean settle_drops(gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->settle_source = 0;
  emit_drop_events(w, w->drops.settle());
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->drops.on_leave();
  if (!w->settle_source) w->settle_source = g_timeout_add(50, settle_drops, w);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer p) {
  auto* w = static_cast<Window*>(p);
  emit_drop_events(w, w->drops.on_drop(x, y));
  return FALSE;  // the web view goes on with its own drop handling
}

// The work area of the monitor a window opens on: the one it is on once
// shown, before that the one under the pointer (where a centred window
// goes), else the primary one.
GdkRectangle work_area(GtkWindow* gtk, bool mapped) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk));
  GdkMonitor* m = nullptr;
  if (mapped) m = gdk_display_get_monitor_at_window(d, gtk_widget_get_window(GTK_WIDGET(gtk)));
  if (!m) {
    if (GdkSeat* seat = gdk_display_get_default_seat(d); seat && gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      m = gdk_display_get_monitor_at_point(d, x, y);
    }
  }
  if (!m) m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  GdkRectangle area{};
  if (m) gdk_monitor_get_workarea(m, &area);
  return area;
}

// Shrinks a realized window that would not fit its monitor's work area with
// its title bar and frame, so no control of it lies off screen; `sized`, when
// given, is the widget whose size request is the window's minimum, which
// gives way too. Before it is shown the window knows its own title bar and
// frame; once shown, the window manager's frame counts too, and a window
// sticking out is moved in. Answers the window's fitted size.
Extent fit_window(GtkWindow* gtk, GtkWidget* sized, bool mapped) {
  int width = 0, height = 0;
  gtk_window_get_size(gtk, &width, &height);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(gtk));
  if (!gw) return {width, height};
  const GdkRectangle area = work_area(gtk, mapped);
  GdkRectangle outer{};
  if (mapped) gdk_window_get_frame_extents(gw, &outer);
  else gdk_window_get_geometry(gw, nullptr, nullptr, &outer.width, &outer.height);
  int min_w = -1, min_h = -1;
  if (sized) gtk_widget_get_size_request(sized, &min_w, &min_h);
  const Extent min{std::max(0, min_w), std::max(0, min_h)};
  const Extent chrome{outer.width - width, outer.height - height};
  const WindowFit fit = fit_to_area({width, height}, min, chrome, {area.width, area.height});
  if (sized && !(fit.min == min))
    gtk_widget_set_size_request(sized, min_w < 0 ? -1 : fit.min.width, min_h < 0 ? -1 : fit.min.height);
  if (fit.size.width != width || fit.size.height != height) gtk_window_resize(gtk, fit.size.width, fit.size.height);
  if (!mapped || area.width <= 0 || area.height <= 0) return fit.size;
  const int outer_w = fit.size.width + chrome.width, outer_h = fit.size.height + chrome.height;
  const int x = std::clamp(outer.x, area.x, std::max(area.x, area.x + area.width - outer_w));
  const int y = std::clamp(outer.y, area.y, std::max(area.y, area.y + area.height - outer_h));
  if (x != outer.x || y != outer.y) gtk_window_move(gtk, x, y);
  return fit.size;
}

void fit_to_screen(Window* w, bool mapped) { fit_window(w->gtk, GTK_WIDGET(w->view), mapped); }

gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  fit_to_screen(static_cast<Window*>(data), true);
  return FALSE;
}

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) { g_host->on_app_request(req); }
void on_asset_scheme(WebKitURISchemeRequest* req, gpointer) { g_host->on_asset_request(req); }

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return g_host->on_automation_view(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const manifest::AppManifest& m = manifest::app();
  webkit_application_info_set_name(info, m.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(m.semver.major), static_cast<guint64>(m.semver.minor),
                                      static_cast<guint64>(m.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

// The ☰ application menu: about and quit.
GtkWidget* app_menu_button() {
  const std::string& product = manifest::app().product_name;
  GtkWidget* button = gtk_menu_button_new();
  gtk_button_set_label(GTK_BUTTON(button), "☰");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, "菜单");
  gtk_widget_set_can_focus(button, FALSE);
  GtkWidget* menu = gtk_menu_new();
  const std::string about = "关于 " + product;
  const std::string quit = "退出 " + product;
  GtkWidget* about_item = gtk_menu_item_new_with_label(about.c_str());
  GtkWidget* quit_item = gtk_menu_item_new_with_label(quit.c_str());
  g_signal_connect_swapped(about_item, "activate", G_CALLBACK(+[](gpointer) { g_host->show_about(); }), nullptr);
  g_signal_connect_swapped(quit_item, "activate", G_CALLBACK(+[](gpointer) { g_host->exit(0); }), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), about_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
  gtk_widget_show_all(menu);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
  return button;
}

}  // namespace

Host::Host(Context ctx, bool automation, const cmd::Table& table, std::string start_page)
    : ctx_(std::move(ctx)),
      automation_(automation),
      rendering_(choose_rendering(g_getenv("VESKOS_RENDERING"), g_getenv("LIBGL_ALWAYS_SOFTWARE"),
                                  render_node_usable())),
      start_page_(std::move(start_page)),
      queue_([] { g_idle_add_full(G_PRIORITY_DEFAULT, on_queue_wake, nullptr, nullptr); }),
      bridge_(ctx_.authority, bridge::new_run_key(),
              bridge::AppInfo{ctx_.app.product_name, ctx_.app.version, ctx_.app.identifier,
                              std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version())},
              *this, table) {
  g_host = this;
  csp_ = manifest::content_security_policy();
  frame_csp_ = manifest::snapshot_frame_policy();
  for (const auto& p : ctx_.app.asset_protocol_scope) {
    auto st = scope_.allow_pattern(p);
    if (!st) std::fprintf(stderr, "[asset-scope] %s\n", st.error().c_str());
  }
}

Host::~Host() {
  g_host = nullptr;
}

void Host::start() {
  // One web context for every window; its stored data lives in folders
  // named after the app's identifier under the XDG data and cache homes.
  std::string data = std::string(g_get_user_data_dir()) + "/" + ctx_.app.identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + ctx_.app.identifier;
  // The pages' local storage (the weather city among it) is the user's data:
  // owner-only like the rest, whatever modes the web view gives what it
  // creates inside.
  for (const std::string* dir : {&data, &cache}) {
    (void)fsx::create_dirs(*dir, 0700);
    (void)::chmod(dir->c_str(), 0700);
  }
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Without a GPU the CPU draws every frame. There the pages' scripts skip
  // the optimizing compiler and compile to machine code only what runs
  // often (ten times WebKit's counts): the start's run-once code stays
  // interpreted, which spares about 5 MB of code and of the compilers' own
  // pages, while a grid of 3,000 tiles switched its filter as fast as with
  // the defaults. Set before the first web process starts, which inherits
  // them; what the user set stays.
  if (rendering_ == Rendering::Software) {
    g_setenv("JSC_useDFGJIT", "0", FALSE);
    g_setenv("JSC_thresholdForJITAfterWarmUp", "5000", FALSE);
    g_setenv("JSC_thresholdForJITSoon", "1000", FALSE);
  }
  // A web process gives back what it keeps only for speed once it holds
  // more than about 10 MB of its own: every 5 s it drops unused fonts and
  // caches and returns free heap pages to the system, so an idle window
  // holds what it shows (WebKit's defaults act only far above that, every
  // 30 s). The heavier release (collecting garbage, dropping compiled code)
  // waits for half a gigabyte, out of reach of the app's pages.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 1024);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.01);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  web_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                         "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(mgr);
  webkit_web_context_register_uri_scheme(web_, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web_, "asset", on_asset_scheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");
  webkit_security_manager_register_uri_scheme_as_secure(sec, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "asset");
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon_size,
                                             ctx_.icon_size, ctx_.icon_size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  // The windows the manifest declares exist before the setup hook runs.
  for (const auto& def : ctx_.app.windows) {
    WindowSpec s;
    s.label = def.label;
    s.url = def.label == "main" && !start_page_.empty() ? start_page_ : def.url;
    s.title = def.hidden_title ? "" : def.title;
    s.width = static_cast<int>(def.width);
    s.height = static_cast<int>(def.height);
    s.min_width = static_cast<int>(def.min_width);
    s.min_height = static_cast<int>(def.min_height);
    s.center = def.center;
    s.header_bar = def.title_bar_style == "overlay";
    open_window(s);
  }

  setup_hook(this, [this] {
    bool found = false;
    register_main_close_rule(found);
    return found;
  });
}

void Host::register_main_close_rule(bool& found) {
  Window* w = find_window("main");
  found = w != nullptr;
  if (w) w->close_quits = true;
}

Window* Host::find_window(const std::string& label) {
  std::lock_guard<std::mutex> g(windows_mu_);
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

Window* Host::open_window(const WindowSpec& ws) {
  auto w = std::make_unique<Window>();
  Window* wp = w.get();
  w->label = ws.label;
  w->app_pages_only = ws.bridge && ws.app_pages_only;
  w->inbox = std::make_shared<bridge::Inbox>([wp] {
    g_host->post([wp] { wp->inbox->flush(); });
  });

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (ws.bridge) {
    // The message handler lives in a script world of its own, which only
    // the bridge script below ever enters, and only in the top frame of the
    // app's own pages: a sub-frame (an agent's snapshot) or an outside page
    // cannot even see the handler, let alone post to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, bridge::kHandlerName,
                                                                           bridge::kWorldName);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + bridge::kHandlerName).c_str(),
                     G_CALLBACK(on_script_message_cb), wp);
    const std::string own_pages = std::string(acl::kAppOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    const std::string relay = bridge::world_script(bridge_.run_key(), bridge::kHandlerName);
    WebKitUserScript* in_world =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kWorldName, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, in_world);
    webkit_user_script_unref(in_world);
    const std::string shim = bridge::shim_script(manifest::page_endpoints());
    WebKitUserScript* in_page = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, in_page);
    webkit_user_script_unref(in_page);
  }

  WebKitSettings* settings = webkit_settings_new();
  if (rendering_ == Rendering::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
  }
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VESKOS_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("VESKOS_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  // The page's own background colour from the first frame on, so the window
  // shows no white flash while the page loads.
  if (ws.background) {
    GdkRGBA rgba{(*ws.background)[0] / 255.0, (*ws.background)[1] / 255.0, (*ws.background)[2] / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &rgba);
  }

  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_press), wp);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_release), wp);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), wp);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), wp);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), wp);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), wp);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), wp);
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), wp);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), wp);

  w->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->gtk, ws.title.c_str());
  gtk_window_set_default_size(w->gtk, ws.width, ws.height);
  // The sizes are the page's, as the default size is: a title bar and the
  // window's frame come on top of them.
  if (ws.min_width > 0 || ws.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(w->view), ws.min_width > 0 ? ws.min_width : -1,
                                ws.min_height > 0 ? ws.min_height : -1);
  if (ws.center) gtk_window_set_position(w->gtk, GTK_WIN_POS_CENTER);
  if (ws.background) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: rgb(" + std::to_string((*ws.background)[0]) + "," +
                       std::to_string((*ws.background)[1]) + "," + std::to_string((*ws.background)[2]) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->gtk)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  g_signal_connect(w->gtk, "delete-event", G_CALLBACK(on_delete), wp);

  if (ws.header_bar) {
    // Where the page would reach under the title bar, the window keeps the
    // desktop's own: a header bar above the page holds the window buttons
    // (in the desktop's order) and the application menu, so none of our
    // controls ever lies over the page. The page's drag regions still move
    // the window.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(bar), FALSE);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), app_menu_button());
    gtk_window_set_titlebar(w->gtk, bar);
  }
  gtk_container_add(GTK_CONTAINER(w->gtk), GTK_WIDGET(w->view));

  // Ctrl+Q quits like the application menu's quit item.
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType) -> gboolean {
                                           g_host->exit(0);
                                           return TRUE;
                                         }),
                                         nullptr, nullptr));
  gtk_window_add_accel_group(w->gtk, accel);
  g_object_unref(accel);

  // The page and the title bar first, so the realized window knows its
  // whole size and is fitted to the screen before it appears.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (GtkWidget* bar = gtk_window_get_titlebar(w->gtk)) gtk_widget_show_all(bar);
  gtk_widget_realize(GTK_WIDGET(w->gtk));
  fit_to_screen(wp, false);
  g_signal_connect(w->gtk, "map-event", G_CALLBACK(on_first_map), wp);
  gtk_widget_show(GTK_WIDGET(w->gtk));
  std::string url = ws.url;
  if (url.find("://") == std::string::npos) url = std::string(acl::kAppOrigin) + "/" + url;
  webkit_web_view_load_uri(w->view, url.c_str());
  {
    std::lock_guard<std::mutex> g(windows_mu_);
    windows_.push_back(std::move(w));
  }
  return wp;
}

void Host::reshow(Window* w) {
  gtk_widget_show(GTK_WIDGET(w->gtk));
  gtk_window_deiconify(w->gtk);
  gtk_window_present(w->gtk);
}

bool Host::opens_links(Window* w) {
  const std::string name = "plugin:opener|open_url";
  return acl::check(ctx_.authority, name, w->label, acl::is_local_page(view_uri(w->view))).route ==
         acl::Route::Plugin;
}

WebKitWebView* Host::on_automation_view() {
  if (!automation_view_given_) {
    automation_view_given_ = true;
    if (Window* m = find_window("main")) return m->view;
  }
  WindowSpec s;
  s.label = "automation-" + std::to_string(++automation_windows_);
  s.url = "about:blank";
  s.app_pages_only = false;
  return open_window(s)->view;
}

void Host::show_about() {
  Window* m = find_window("main");
  GdkPixbuf* logo = gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon_size,
                                             ctx_.icon_size, ctx_.icon_size * 4, nullptr, nullptr);
  gtk_show_about_dialog(m ? m->gtk : nullptr, "program-name", ctx_.app.product_name.c_str(), "version",
                        ctx_.app.version.c_str(), "comments", ctx_.app.package.description.c_str(), "logo", logo,
                        nullptr);
  g_object_unref(logo);
}

// ---- bridge ----------------------------------------------------------------

bridge::Reply Host::make_reply(WebKitScriptMessageReply* reply) {
  auto box = std::make_shared<ReplyBox>();
  box->p = Pending{webkit_script_message_reply_ref(reply)};
  return [this, box](bool ok, bridge::ReplyText text) {
    auto p = box->take();
    if (!p) return;
    if (on_main_thread()) {
      send_reply(*p, ok, text);
      release(*p);
      return;
    }
    post([p = *p, ok, text = std::move(text)] {
      send_reply(p, ok, text);
      release(p);
    });
  };
}

void Host::on_script_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  bridge::Page page{w->label, view_uri(w->view), w->inbox};
  bridge_.handle(page, text, make_reply(reply));
}

// ---- schemes ---------------------------------------------------------------

void Host::on_app_request(WebKitURISchemeRequest* req) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto served = assets::serve(*ctx_.assets, uri ? uri : "", acl::kAppOrigin);
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the application page is missing");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  WebKitURISchemeResponse* resp = bytes_response(std::move(served->body));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, served->content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const char* path = webkit_uri_scheme_request_get_path(req);
  const bool snapshot_frame = path && manifest::kSnapshotFramePage == path;
  soup_message_headers_append(h, "Content-Security-Policy", snapshot_frame ? frame_csp_.c_str() : csp_.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

void Host::on_asset_request(WebKitURISchemeRequest* req) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req);
  bool local = acl::is_local_page(view_uri(v));
  assetscope::Decision d = scope_.check(uri ? uri : "", local);
  if (d.status != 200) {
    finish_status(req, d.status, d.reason);
    return;
  }
  GFile* f = g_file_new_for_path(d.real_path.c_str());
  GError* err = nullptr;
  GFileInputStream* in = g_file_read(f, nullptr, &err);
  g_object_unref(f);
  struct stat st{};
  if (!in || ::stat(d.real_path.c_str(), &st) != 0) {
    finish_status(req, 404, err ? err->message : "unreadable");
    if (err) g_error_free(err);
    if (in) g_object_unref(in);
    return;
  }
  std::string head(512, '\0');
  {
    std::ifstream peek(d.real_path, std::ios::binary);
    peek.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(peek.gcount()));
  }
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), st.st_size);
  g_object_unref(in);
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, assets::content_type(d.real_path, head).c_str());
  allow_app_origin(resp);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

// ---- application handle ----------------------------------------------------

Status Host::allow_asset_dir(const std::string& dir) { return scope_.allow_dir(dir); }

void Host::emit(const std::string& event, const json& payload) {
  std::string text = jsonx::compact(payload);
  std::vector<std::shared_ptr<bridge::Inbox>> inboxes;
  {
    std::lock_guard<std::mutex> g(windows_mu_);
    for (auto& w : windows_) inboxes.push_back(w->inbox);
  }
  for (auto& in : inboxes) in->push_event(event, text);
}

Status Host::eval_in_window(const std::string& label, const std::string& script) {
  if (!find_window(label)) return Err("window " + label + " not found");
  post([this, label, script] {
    if (Window* w = find_window(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

namespace {
struct PickState {
  std::promise<std::optional<std::string>> answer;
};
void on_pick_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<std::shared_ptr<PickState>*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* p = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (p) path = p;
    g_free(p);
  }
  (*st)->answer.set_value(path);
  delete st;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}
// The chooser sizes itself from the font (taller than a laptop screen at
// times) once its parts are mapped: it is fitted to its screen then, and kept
// within that size.
gboolean on_chooser_map(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_chooser_map), nullptr);
  const Extent fit = fit_window(GTK_WINDOW(widget), nullptr, true);
  GdkGeometry most{};
  most.max_width = fit.width;
  most.max_height = fit.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &most, GDK_HINT_MAX_SIZE);
  return FALSE;
}
}  // namespace

Result<std::optional<std::string>> Host::pick_folder(const std::string& prompt) {
  if (on_main_thread()) return Err("the folder picker cannot wait on the main thread");
  auto st = std::make_shared<PickState>();
  auto answer = st->answer.get_future();
  post([this, st, prompt]() mutable {
    // Modal and attached to the main window: it opens over it (never off
    // screen on its own) and the page waits behind it.
    Window* main = find_window("main");
    GtkWidget* d = gtk_file_chooser_dialog_new(prompt.c_str(), main ? main->gtk : nullptr,
                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
                                               "选择", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    g_signal_connect(d, "map-event", G_CALLBACK(on_chooser_map), nullptr);
    g_signal_connect(d, "response", G_CALLBACK(on_pick_response), new std::shared_ptr<PickState>(std::move(st)));
    gtk_widget_show(d);
  });
  st.reset();  // the dialog's callback holds the only promise now
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return Err(e.what());
  }
}

template <class T>
T Host::on_main(std::function<T()> fn, T if_dropped) {
  if (on_main_thread()) return fn();
  auto answer = std::make_shared<std::promise<T>>();
  auto result = answer->get_future();
  post([answer, fn = std::move(fn)] { answer->set_value(fn()); });
  answer.reset();  // a job dropped at shutdown breaks the promise
  try {
    return result.get();
  } catch (const std::future_error&) {
    return if_dropped;
  }
}

bool Host::has_window(const std::string& label) { return find_window(label) != nullptr; }

Status Host::build_window(const app::WindowRequest& req) {
  if (req.label.empty() || req.width <= 0 || req.height <= 0)
    return Err("window `" + req.label + "`: a label and a positive size are needed");
  return on_main<Status>(
      [this, req]() -> Status {
        // Two requests for the same label at the same moment: the later one
        // shows the window the first has built.
        if (Window* w = find_window(req.label)) {
          reshow(w);
          return {};
        }
        WindowSpec s;
        s.label = req.label;
        s.url = req.page;
        s.title = req.title;
        s.width = req.width;
        s.height = req.height;
        if (req.min_size) std::tie(s.min_width, s.min_height) = *req.min_size;
        s.center = false;
        s.background = req.background;
        s.bridge = req.bridge;
        open_window(s);
        return {};
      },
      Err("window `" + req.label + "`: the application is shutting down"));
}

void Host::reshow_window(const std::string& label) {
  on_main<bool>(
      [this, label] {
        Window* w = find_window(label);
        if (w) reshow(w);
        return w != nullptr;
      },
      false);
}

void Host::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void Host::restart() {
  post([this] {
    restart_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::string Host::version() const { return ctx_.app.version; }

Status Host::reveal_path(const std::string& path) {
  return on_main<Status>([this, path] { return reveal_item_in_dir(path); },
                         Err("reveal " + path + ": the application is shutting down"));
}

// Desktop notifications through the notification service (libnotify), on
// the main thread like every other GLib call of the host.
Status Host::notify(const std::string& title, const std::string& body) {
  return on_main<Status>(
      [this, title, body]() -> Status {
        if (!notify_is_initted() && !notify_init(ctx_.app.product_name.c_str()))
          return Err("the notification service is not available");
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* err = nullptr;
        const bool shown = notify_notification_show(n, &err);
        g_object_unref(n);
        if (shown) return {};
        std::string m = err ? err->message : "failed";
        if (err) g_error_free(err);
        return Err(m);
      },
      Err("notify: the application is shutting down"));
}

// ---- built-in commands -----------------------------------------------------

Status Host::open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string m = err ? err->message : "failed";
    if (err) g_error_free(err);
    return Err("open " + url + ": " + m);
  }
  return {};
}

Status Host::reveal_item_in_dir(const std::string& path) {
  struct stat st{};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0)
    return Err("reveal " + path + ": no such file or folder");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string u = uri ? uri : "";
  g_free(uri);
  // The file manager's ShowItems selects the item in its folder.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    const gchar* items[] = {u.c_str(), nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  if (err) g_error_free(err);
  // No file manager on the bus: open the folder that holds it.
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
  g_free(dir);
  std::string du = dir_uri ? dir_uri : "";
  g_free(dir_uri);
  return open_url(du);
}

Status Host::start_dragging(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return Err("window " + label + " not found");
  if (!w->pressed) return {};  // the button is already up: nothing to drag
  gtk_window_begin_move_drag(w->gtk, static_cast<gint>(w->button), static_cast<gint>(w->root_x),
                             static_cast<gint>(w->root_y), w->time);
  w->pressed = false;
  return {};
}

Status Host::toggle_maximize(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return Err("window " + label + " not found");
  if (gtk_window_is_maximized(w->gtk)) gtk_window_unmaximize(w->gtk);
  else gtk_window_maximize(w->gtk);
  return {};
}

}  // namespace host
