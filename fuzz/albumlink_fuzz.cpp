// The photo bridge's inputs on arbitrary bytes. Line 1: the helper's
// command line (arguments separated by tabs). Line 2: the listing call's
// days and time budget. The rest: the stand-in library's metadata file,
// whose assets (and authorisation status) a library in memory then lists.
// The helper's reader accepts only its five commands with a day count that
// fits 32 bits; every answer is JSON; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "common.hpp"
#include "listing.hpp"
#include "standin.hpp"

namespace {

using albumlink::json;

// A library that holds the given assets and can export none of them.
class MemorySource : public albumlink::PhotoSource {
 public:
  MemorySource(int status, std::vector<albumlink::Asset> assets) : status_(status), assets_(std::move(assets)) {}
  int authorization_status() override { return status_; }
  int request_authorization() override { return status_; }
  tl::expected<std::vector<albumlink::Asset>, std::string> assets() override { return assets_; }
  void write_resource(const albumlink::Asset&, const albumlink::Resource&, const std::string&, bool,
                      albumlink::WriteDone done) override {
    done(std::string("only in the cloud"));
  }
  void wait_for_change() override {}

 private:
  int status_;
  std::vector<albumlink::Asset> assets_;
};

std::string_view next_line(std::string_view& in) {
  const size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args;
  for (std::string_view line = next_line(in); !line.empty() || args.empty();) {
    const size_t tab = line.find('\t');
    args.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (auto call = albumlink::read_helper_args(args)) {
    if (call->command == "list" ? (call->days < INT32_MIN || call->days > INT32_MAX) : !call->dir.empty())
      fuzz::broken("a helper command line read wrongly");
  }

  const std::string numbers(next_line(in));
  char* end = nullptr;
  const long long days = std::strtoll(numbers.c_str(), &end, 10);
  const double budget = std::strtod(end, nullptr);

  const json doc = json::parse(in.begin(), in.end(), nullptr, false);
  if (doc.is_discarded()) return 0;
  auto assets = albumlink::standin::parse_assets(doc, "/library");
  if (!assets) {
    if (assets.error().rfind("library.json: ", 0) != 0) fuzz::broken("a refusal that does not name the file");
    return 0;
  }
  int status = albumlink::kAuthorized;
  if (doc.contains("status"))
    if (auto v = albumlink::standin::auth_value(doc["status"])) status = *v;
  MemorySource src(status, std::move(*assets));
  albumlink::ListOptions opt;
  opt.export_wait_seconds = 0.001;
  static const std::string dir = std::string(std::getenv("HOME")) + "/export";
  const std::string text = albumlink::list_json(src, static_cast<int32_t>(days), dir.c_str(), budget, false, opt);
  if (json::parse(text, nullptr, false).is_discarded()) fuzz::broken("a listing answer that is not JSON");
  return 0;
}
