// The addresses the app's pages ask the host for, on arbitrary bytes: the
// asset:// decoder and the scope check that serves local files, and the
// app:// request path of the embedded pages. A decoded asset path is always
// absolute, without a NUL or a "." or ".." segment; a file is served only
// when it really lies inside the scope folder (a link out of it included);
// nothing crashes.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "common.hpp"
#include "host/logic/asset_scope.hpp"
#include "host/logic/assets.hpp"
#include "lib/fsx.hpp"

namespace {

struct Setup {
  assetscope::Scope scope;
  std::string root;  // real path of the scope folder
};

// A scope folder holding a file, a folder and a link to a file outside it.
const Setup& setup() {
  static Setup* s = [] {
    fuzz::private_home();
    auto* st = new Setup;
    const std::string home = std::getenv("HOME");
    (void)fsx::create_dirs(home + "/scope/sub", 0700);
    std::ofstream(home + "/scope/a.png") << "png";
    std::ofstream(home + "/scope/sub/b.txt") << "b";
    std::ofstream(home + "/outside.txt") << "secret";
    (void)::symlink((home + "/outside.txt").c_str(), (home + "/scope/link.txt").c_str());
    char buf[PATH_MAX];
    if (!::realpath((home + "/scope").c_str(), buf)) std::abort();
    st->root = buf;
    (void)st->scope.allow_dir(home + "/scope/");
    return st;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bytes as they come, and as a path under the origin.
  for (const std::string& url : {std::string(text), std::string(assetscope::kOrigin) + "/" + std::string(text),
                                  std::string(assetscope::kOrigin) + s.root + "/" + std::string(text)}) {
    if (auto path = assetscope::decode_asset_path(url)) {
      if (path->empty() || (*path)[0] != '/') fuzz::broken("a decoded path that is not absolute");
      if (path->find('\0') != std::string::npos) fuzz::broken("a decoded path with a NUL");
      const std::string p = *path + "/";
      if (p.find("/../") != std::string::npos || p.find("/./") != std::string::npos)
        fuzz::broken("a decoded path with a relative segment");
    }
    const assetscope::Decision d = s.scope.check(url, true);
    if (d.status == 200 && d.real_path.rfind(s.root + "/", 0) != 0) fuzz::broken("a file served from outside the scope");
    if (d.status == 200 && d.real_path.find("outside.txt") != std::string::npos) fuzz::broken("a link out was followed");
    if (s.scope.check(url, false).status != 403) fuzz::broken("a page of another origin was served a file");
    const std::string req = assets::request_path(url, "app://localhost");
    if (!fsx::valid_utf8(req)) fuzz::broken("a request path that is not UTF-8");
    (void)assets::content_type(req, text.substr(0, 512));
  }
  return 0;
}
