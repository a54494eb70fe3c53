#include <jsc/jsc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "lib/background.hpp"
#include "lib/bigmem.hpp"
#include "lib/log.hpp"
#include "library/switch.hpp"
#include "providers/providers.hpp"

namespace host {

namespace {

// This process runs script only to carry the page's calls. Every call that
// arrives leaves its message in the engine's heap, a few hundred bytes that
// the engine, sized for a page's script, collects only after tens of
// thousands of calls: over a day's use that reads as steady growth. A heap
// that starts small and grows little between collections stays flat;
// collecting one this size takes a few milliseconds. Set before the engine
// starts, and for this process only (the web processes keep their own).
void bound_script_heap() {
  jsc_options_set_uint("smallHeapSize", 16 * 1024);
  jsc_options_set_double("heapGrowthMaxIncrease", 1.1);
}

}  // namespace

int run(int argc, char** argv, const RunOptions& opts) {
  // Before any thread starts: the heap's bounds hold for every thread's arena.
  bigmem::bound_heap();
  bound_script_heap();
  // The builder's settings, fixed here: the setup hook, the URL opener with
  // link clicks, file dialogs, the update feed from the manifest, and the
  // command dispatcher; the host wires each of them up in Host::start.
  // The program's path as started: after an update has replaced the install
  // folder, the restart runs the new program at this same path.
  std::string exe_path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe_path.data(), exe_path.size() - 1);
  exe_path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // A vault switch cut short by a kill is finished before anything reads
  // the settings or the indexes.
  library::finish_interrupted_switch();
  // Programs the app starts find the stand-in tools (sips) first.
  providers::use_standin_tools();
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  const assets::Table& table = opts.assets ? *opts.assets : assets::ui_table();
  const cmd::Table& commands = opts.table ? *opts.table : cmd::table();

  ContextOutcome made = build_context_on_thread([&table] { return build_context(table); });
  if (made.kind == ContextOutcome::ThreadFailed) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", made.error.c_str());
    return 101;
  }
  if (made.kind == ContextOutcome::CreationFailed) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", made.error.c_str());
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 101;
  }
  // One app per data folder: a second launch hands over to the running one
  // (which comes forward) and ends, so two apps never write one HOME. Without
  // a session bus there is nobody to ask, and the app runs on its own.
  const std::string app_id = instance_app_id(made.context->app.identifier, config::data_dir());
  GtkApplication* unique = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(unique), nullptr, &err)) {
    std::fprintf(stderr, "[window] single-instance check unavailable: %s\n", err ? err->message : "?");
    g_clear_error(&err);
  } else if (g_application_get_is_remote(G_APPLICATION(unique))) {
    g_application_activate(G_APPLICATION(unique));
    // The call goes out asynchronously: make sure it left before exiting.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(unique)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }
  // Temporary files of writes a killed run left behind.
  (void)bg::start("cleanup", [] {
    const size_t n = config::remove_interrupted_writes();
    if (n) debug_log("[setup] removed " + std::to_string(n) + " temporary files of interrupted writes");
  });
  // The host lives until the process ends: command workers may still hand
  // answers to it while the program shuts down.
  auto* h = new Host(std::move(*made.context), automation, commands, opts.start_page);
  g_signal_connect(unique, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* host = static_cast<Host*>(data);
                     if (Window* w = host->find_window("main")) {
                       debug_log(kRaisedBySecondLaunch);
                       Host::reshow(w);
                     }
                   }),
                   h);
  h->start();
  gtk_main();
  const int code = h->exit_code();
  if (h->restart_requested()) {
    std::fflush(nullptr);
    execv(exe_path.empty() ? "/proc/self/exe" : exe_path.c_str(), argv);
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace host
