// Measures the command bridge of the real host in a real window: round trips
// of a trivial command (one after another, and all at once) and the
// throughput of one channel. The page (bench/page) does the timing and hands
// its report back through the bridge; this program prints it and exits.
#include <cstdio>

#include "host/host.hpp"

const assets::Table& bench_assets_table();

int main(int argc, char** argv) {
  static int status = 1;
  cmd::Table t;
  t.task("ping", [](cmd::Args&) -> Result<json> { return json(nullptr); });
  t.task("stream", [](cmd::Args& a) -> Result<json> {
    auto ch = a.channel("onEvent");
    auto n = a.req<uint32_t>("count");
    for (uint32_t i = 0; i < n; ++i) ch->send(json{{"i", i}});
    return json(nullptr);
  });
  t.task("bench_report", [](cmd::Args& a) -> Result<json> {
    json report = a.req<json>("report");
    std::printf("%s\n", jsonx::pretty(report).c_str());
    std::fflush(stdout);
    status = report.contains("error") ? 1 : 0;
    a.app().exit(status);
    return json(nullptr);
  });
  host::RunOptions o;
  o.table = &t;
  o.assets = &bench_assets_table();
  o.start_page = "bench.html";
  int code = host::run(argc, argv, o);
  return code == 0 ? status : code;
}
