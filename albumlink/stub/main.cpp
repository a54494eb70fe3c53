// albumlink-stub: fills the stand-in photo library by hand (a development
// tool, not part of the product). See the README's photo library section.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "listing.hpp"
#include "standin.hpp"

namespace fs = std::filesystem;
using albumlink::json;
namespace st = albumlink::standin;

namespace {

const char* kUsage =
    "usage: albumlink-stub [--library DIR] COMMAND ...\n"
    "  add-screenshot [--file PATH] [--name NAME] [--date ISO] [--size WxH] [--cloud]\n"
    "                 [--delay SECONDS] [--error TEXT] [--favorite] [--count N]\n"
    "  add-photo      (the same options; an ordinary photo, not a screenshot)\n"
    "  auth STATUS [--grant STATUS] [--delay SECONDS]\n"
    "                 STATUS: not-determined, restricted, denied, authorized, limited or a number\n"
    "  grant          (auth authorized)\n"
    "  deny           (auth denied)\n"
    "  reset          removes library.json, auth.json and originals/\n"
    "  show           prints the library folder, its authorisation and its assets\n";

// Returns 1 so that callers can write "return fail(...)"; command lines that don't parse exit with
// 64 and the usage text instead.
int fail(const std::string& msg) {
  std::fprintf(stderr, "albumlink-stub: %s\n", msg.c_str());
  return 1;
}

// A random version 4 UUID in upper case. The text is 36 characters, so the buffer needs 37 with
// the final NUL.
std::string new_uuid() {
  std::random_device rd;
  unsigned char b[16];
  for (auto& c : b) c = static_cast<unsigned char>(rd());
  // Fixes the version and variant bits: a drawn 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// A plain picture: a coloured page with a darker title bar, like a screenshot.
bool write_png(const std::string& path, unsigned w, unsigned h, unsigned seed, std::string& why) {
  png_image img;
  // libpng's simplified API expects a zeroed png_image with its version set before the write call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  // Each channel lands in 80 to 229, so halving it for the bar always shows. Seed 1000 gives r =
  // 80 + 100, g = 80 + 142 and b = 80 + 20.
  const unsigned char r = 80 + seed % 150, g = 80 + (seed / 7) % 150, b = 80 + (seed / 49) % 150;
  for (unsigned y = 0; y < h; ++y) {
    // The bar is the top twelfth, rounded down: 70 rows of the default 844, and none when h is
    // below 12.
    const bool bar = y < h / 12;
    for (unsigned x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = bar ? r / 2 : r;
      p[1] = bar ? g / 2 : g;
      p[2] = bar ? b / 2 : b;
    }
  }
  // A row stride of 0 tells libpng that the rows are packed without padding, as px is laid out. On
  // failure the reason is in img.message.
  if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) {
    why = img.message;
    return false;
  }
  return true;
}

// What the command line sets for both add commands. Width and height go into the metadata in every
// case, but shape the picture only when no --file is given.
struct AddOptions {
  std::string file, name, date, error;
  unsigned width = 390, height = 844;
  bool cloud = false, favorite = false;
  double delay = 0;
  long count = 1;
};

// Reads the library document first, so an unreadable one stops the command before any file is
// made. The loop then stores each original and appends its entry in memory; the document is
// written once, after the last original is in place.
int add(const std::string& root, const AddOptions& o, bool screenshot) {
  auto doc = st::read_metadata(root);
  if (!doc) return fail(doc.error());
  int64_t when = vesk::clock::now_epoch();
  if (!o.date.empty() && !vesk::clock::parse_iso(o.date, when)) return fail("--date: not an ISO-8601 time: " + o.date);
  // Each further asset is a minute older: --count 3 from 09:30:00 gives 09:30, 09:29 and 09:28.
  for (long i = 0; i < o.count; ++i, when -= 60) {
    const std::string uuid = new_uuid();
    std::string name = o.name;
    if (name.empty() && !o.file.empty()) name = fs::path(o.file).filename().string();
    if (name.empty()) {
      // The system's own naming: "Screenshot 2024-05-01 at 09.30.00.png".
      std::string iso = albumlink::iso8601(when);
      // Cuts the ISO text by position: the date is characters 0 to 9, and hours, minutes and
      // seconds start at 11, 14 and 17. This relies on the fixed-width form that iso8601 returns.
      name = (screenshot ? "Screenshot " : "Photo ") + iso.substr(0, 10) + " at " + iso.substr(11, 2) + "." +
             iso.substr(14, 2) + "." + iso.substr(17, 2) + ".png";
    }
    // Only the last path component of the name is used, so --name a/b.png is stored as
    // originals/UUID/b.png. The folder per UUID lets several assets share a file name.
    const std::string rel = "originals/" + uuid + "/" + fs::path(name).filename().string();
    std::error_code ec;
    fs::create_directories(fs::path(root) / "originals" / uuid, ec);
    if (ec) return fail(root + "/originals: " + ec.message());
    const std::string dest = root + "/" + rel;
    if (!o.file.empty()) {
      fs::copy_file(o.file, dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(o.file + ": " + ec.message());
    } else {
      std::string why;
      // Seeding from the UUID varies the colours between the pictures of one run.
      if (!write_png(dest, o.width, o.height, static_cast<unsigned>(std::hash<std::string>{}(uuid)), why))
        return fail(dest + ": " + why);
    }
    json res = {{"type", 1}, {"original_filename", name}, {"file", rel}, {"cloud_only", o.cloud}};
    // The delay and error keys are left out unless they were asked for.
    if (o.delay > 0) res["delay"] = o.delay;
    if (!o.error.empty()) res["error"] = o.error;
    (*doc)["assets"].push_back(json{
        {"local_identifier", uuid + "/L0/001"},
        {"media_type", 1},
        {"media_subtypes", screenshot ? 4 : 0},
        {"creation_date", albumlink::iso8601(when)},
        {"modification_date", albumlink::iso8601(when)},
        {"pixel_width", o.width},
        {"pixel_height", o.height},
        {"favorite", o.favorite},
        {"resources", json::array({res})},
    });
    // Prints the bare UUID, one per line, without the /L0/001 suffix that the stored identifier
    // carries.
    std::printf("%s\n", uuid.c_str());
  }
  std::string why;
  if (!st::write_metadata(root, *doc, &why)) return fail(why);
  return 0;
}

// Starts from a default AuthState rather than the stored one, so leaving out --grant or --delay
// puts those values back to their defaults.
int set_auth(const std::string& root, const std::string& status, const std::string& grant, double delay) {
  // Text starting with a digit or a minus is taken as a number, everything else as a status word.
  // A number is passed on without a check against the known statuses.
  auto parse = [](const std::string& s) -> std::optional<int> {
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
      char* end = nullptr;
      long v = std::strtol(s.c_str(), &end, 10);
      // The whole text must be consumed: "3" is accepted, "3x" and a lone "-" are not.
      if (*end == '\0') return static_cast<int>(v);
      return std::nullopt;
    }
    return st::auth_value(json(s));
  };
  st::AuthState a;
  auto s = parse(status);
  if (!s) return fail("not a status: " + status);
  a.status = *s;
  if (!grant.empty()) {
    auto g = parse(grant);
    if (!g) return fail("not a status: " + grant);
    a.grant = *g;
  }
  a.delay = delay;
  std::string why;
  if (!st::write_auth(root, a, &why)) return fail(why);
  std::printf("%s\n", albumlink::auth_word(a.status).c_str());
  return 0;
}

// Leaves the root folder itself in place. Resetting an empty library succeeds, because
// std::filesystem doesn't count a missing path as an error here.
int reset(const std::string& root) {
  std::error_code ec;
  fs::remove(st::metadata_path(root), ec);
  fs::remove(st::auth_path(root), ec);
  fs::remove_all(fs::path(root) / "originals", ec);
  if (ec) return fail(root + "/originals: " + ec.message());
  return 0;
}

// An authorisation that can't be read is shown as its error text and the output goes on; an
// unreadable library document ends the command with 1.
int show(const std::string& root) {
  auto a = st::read_auth(root);
  auto doc = st::read_metadata(root);
  std::printf("library: %s\n", root.c_str());
  std::printf("authorisation: %s\n", a ? albumlink::auth_word(a->status).c_str() : a.error().c_str());
  if (!doc) return fail(doc.error());
  auto assets = st::parse_assets(*doc, root);
  std::printf("assets: %zu\n", assets->size());
  for (const auto& x : *assets)
    std::printf("  %s  %s  %s\n", x.local_identifier.c_str(), x.creation ? albumlink::iso8601(*x.creation).c_str() : "-",
                x.is_screenshot() ? "screenshot" : "photo");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string root = st::default_root();
  // --library is recognised only ahead of the command; once it is cut off, args[0] is the command.
  if (args.size() >= 2 && args[0] == "--library") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const std::string cmd = args[0];
  AddOptions o;
  std::string grant;
  // --delay fills both this and o.delay, since it serves the auth commands as well as the add
  // commands.
  double delay = 0;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it. For an option that comes last it answers null,
    // which makes its branch false, so the chain falls through to the usage text. A value may
    // start with a minus, so "--delay -1" gets as far as the range check below.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    // Declared outside the try block so that the handler can quote the rejected value.
    const std::string* v = nullptr;
    try {
      if (a == "--cloud") o.cloud = true;
      else if (a == "--favorite") o.favorite = true;
      else if (a == "--file" && (v = value())) o.file = *v;
      else if (a == "--name" && (v = value())) o.name = *v;
      else if (a == "--date" && (v = value())) o.date = *v;
      else if (a == "--error" && (v = value())) o.error = *v;
      else if (a == "--grant" && (v = value())) grant = *v;
      else if (a == "--delay" && (v = value())) o.delay = delay = std::stod(*v);
      else if (a == "--count" && (v = value())) o.count = std::stol(*v);
      else if (a == "--size" && (v = value())) {
        if (std::sscanf(v->c_str(), "%ux%u", &o.width, &o.height) != 2 || !o.width || !o.height || o.width > 10000 ||
            o.height > 10000)
          return fail("--size: expected WxH, e.g. 390x844");
      } else if (!a.empty() && a[0] != '-') rest.push_back(a);
      else {
        std::fputs(kUsage, stderr);
        return 64;
      }
    } catch (const std::exception&) {
      // Reached when std::stod or std::stol throws, for text that is no number or one out of
      // range.
      return fail(a + ": not a number: " + (v ? *v : ""));
    }
  }
  // Checked for every command. o.delay needs no test of its own, as it is set together with delay.
  if (delay < 0 || o.count < 1) return fail("--delay must be >= 0 and --count >= 1");
  // Each command insists on its exact number of plain arguments; "show x" matches no line here and
  // ends in the usage text.
  if ((cmd == "add-screenshot" || cmd == "add-photo") && rest.empty()) return add(root, o, cmd == "add-screenshot");
  if (cmd == "auth" && rest.size() == 1) return set_auth(root, rest[0], grant, delay);
  if (cmd == "grant" && rest.empty()) return set_auth(root, "authorized", grant, delay);
  if (cmd == "deny" && rest.empty()) return set_auth(root, "denied", grant, delay);
  if (cmd == "reset" && rest.empty()) return reset(root);
  if (cmd == "show" && rest.empty()) return show(root);
  std::fputs(kUsage, stderr);
  return 64;
}
