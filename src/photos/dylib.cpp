/*
 * Opens the bridge library once, hands out its function table, and turns the C strings it answers
 * with into owned text. A request goes through get, which finds the file and loads it into a
 * shared slot; list then calls pk_list and leaves it to take to copy and release the answer.
 * dylib_error stands apart and works on answers already parsed.
 */
#include "photos/dylib.hpp"

#include <dlfcn.h>

#include <climits>
#include <mutex>

#include "photos/locate.hpp"
#include "lib/utext.hpp"

namespace photos::dylib {

namespace {
// The outcome is empty until the once has run and is not rewritten afterwards, so the pointer get
// hands out stays valid.
struct Slot {
  std::once_flag once;
  std::optional<Result<Lib>> outcome;
};
Slot& slot() {
  static Slot s;
  return s;
}
}  // namespace

Result<void*> sym(void* handle, const char* name) {
  ::dlerror();
  // A null address counts as a missing symbol.
  void* p = ::dlsym(handle, name);
  if (!p) return Err(std::string("dylib 缺符号 ") + name);
  return p;
}

Result<Lib> load(const std::string& path) {
  // c_str() would end at the NUL and a different, shorter path would be opened.
  if (path.find('\0') != std::string::npos) return Err("dylib 路径含 NUL");
  void* h = ::dlopen(path.c_str(), RTLD_LAZY);
  if (!h) {
    // dlerror may answer null, and a string must not be built from that.
    const char* e = ::dlerror();
    return Err("加载 " + path + " 失败:" + (e ? utext::utf8_lossy(e) : std::string("未知")));
  }
  // On a missing name the library stays open: it is never closed anyway.
  Lib lib;
  auto a = sym(h, "pk_auth_status");
  if (!a) return Err(a.error());
  auto r = sym(h, "pk_request_auth");
  if (!r) return Err(r.error());
  auto l = sym(h, "pk_list");
  if (!l) return Err(l.error());
  auto f = sym(h, "pk_free");
  if (!f) return Err(f.error());
  lib.pk_auth_status = reinterpret_cast<AuthFn>(*a);
  lib.pk_request_auth = reinterpret_cast<AuthFn>(*r);
  lib.pk_list = reinterpret_cast<ListFn>(*l);
  lib.pk_free = reinterpret_cast<FreeFn>(*f);
  return lib;
}

Result<const Lib*> get() {
  // Looked up before the once, so that a missing file does not use up the single load attempt.
  auto path = locate_bundled("libalbumlink.dylib");
  if (!path) return Err("libalbumlink.dylib 未随包安装");
  Slot& s = slot();
  std::call_once(s.once, [&] { s.outcome = load(*path); });
  if (!*s.outcome) return Err(s.outcome->error());
  return &**s.outcome;
}

Result<std::string> take(FreeFn free_fn, char* answer) {
  if (!answer) return Err("dylib 返回空指针");
  std::string text = utext::utf8_lossy(answer);
  // The text was copied first; the pointer is dead after this call.
  free_fn(answer);
  return text;
}

Result<std::string> list(uint32_t days, const std::string& export_dir, bool allow_network, double budget_seconds) {
  auto lib = get();
  if (!lib) return Err(lib.error());
  if (export_dir.find('\0') != std::string::npos) return Err("导出目录含 NUL");
  // Clamped because the bridge takes a signed number: 3000000000 days become 2147483647 instead of
  // a negative value.
  const int32_t d = days > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(days);
  char* answer = (*lib)->pk_list(d, export_dir.c_str(), budget_seconds, allow_network ? 1 : 0);
  return take((*lib)->pk_free, answer);
}

}  // namespace photos::dylib

namespace photos {

std::optional<std::string> dylib_error(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto e = v.find("error");
  if (e == v.end() || !e->is_string()) return std::nullopt;
  const std::string error = e->get<std::string>();
  auto s = v.find("status");
  const std::string status = s != v.end() && s->is_string() ? s->get<std::string>() : "unknown";
  if (error == "not-authorized") {
    if (status == "denied" || status == "restricted")
      return "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
    if (status == "not-determined") return "还没授权访问「照片」—— 去设置里连接照片图库";
  }
  // The wording leaves out "dylib" on purpose of routing: list_recent falls back to the helper on
  // that word. An object with error "x" and no status reads "(x / unknown)".
  return "「照片」取图失败(" + error + " / " + status + ")";
}

}  // namespace photos
