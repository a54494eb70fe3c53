// `sips` on Linux: the subset of the macOS image tool the app runs, built on
// libvips (HEIC through libheif).
//
//   sips -g pixelWidth -g pixelHeight IMAGE
//   sips -s format jpeg -s formatOptions QUALITY -Z MAXSIZE IMAGE --out FILE
//   sips -s format png -c HEIGHT WIDTH --cropOffset TOP LEFT IMAGE --out FILE
//
// Options may come in any order and combine as on macOS (crop, then
// resample, then save). Errors go to standard error with exit status 1.
#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using vips::VImage;

namespace {

// An empty optional means the option was not given. A repeated option overwrites the earlier
// value, while -g and image names accumulate.
struct Options {
  std::vector<std::string> get;  // properties to print
  std::optional<std::string> format;
  std::optional<std::string> format_options;
  std::optional<int> max_size;            // -Z
  std::optional<std::pair<int, int>> crop;         // -c height width
  std::optional<std::pair<int, int>> crop_offset;  // --cropOffset top left
  std::optional<std::string> out;
  std::vector<std::string> images;
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "Error: %s\n", msg.c_str());
  std::exit(1);
}

int parse_int(const std::string& s, const char* what) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // The empty check is needed because strtol stops at once on "" and *end is then the terminator,
  // as after a good number. "12px" fails on *end, and a number too big for long is clamped by
  // strtol and falls to the upper limit.
  if (s.empty() || *end != '\0' || v < 0 || v > 1000000) die(std::string("invalid ") + what + ": " + s);
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  auto need = [&](int& i, int n) {
    // The n values must lie at i + 1 to i + n, all below argc.
    if (i + n >= argc) die(std::string("missing value for ") + argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-g" || a == "--getProperty") {
      need(i, 1);
      o.get.push_back(argv[++i]);
    } else if (a == "-s" || a == "--setProperty") {
      need(i, 2);
      std::string key = argv[++i], value = argv[++i];
      if (key == "format") o.format = value;
      else if (key == "formatOptions") o.format_options = value;
      else die("unsupported property: " + key);
    } else if (a == "-Z" || a == "--resampleHeightWidthMax") {
      need(i, 1);
      o.max_size = parse_int(argv[++i], "size");
      if (*o.max_size == 0) die("invalid size: 0");
    } else if (a == "-c" || a == "--cropToHeightWidth") {
      need(i, 2);
      // Height comes before width, and top before left below, which is the command's order and the
      // order kept in the pairs.
      int h = parse_int(argv[i + 1], "height"), w = parse_int(argv[i + 2], "width");
      i += 2;
      o.crop = {h, w};
    } else if (a == "--cropOffset") {
      need(i, 2);
      int top = parse_int(argv[i + 1], "offset"), left = parse_int(argv[i + 2], "offset");
      i += 2;
      o.crop_offset = {top, left};
    } else if (a == "-o" || a == "--out") {
      need(i, 1);
      o.out = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      // Also catches image names that start with "-"; such a file has to be given as "./-name".
      die("unsupported option: " + a);
    } else {
      o.images.push_back(a);
    }
  }
  if (o.images.size() != 1) die("expected exactly one image");
  return o;
}

std::string format_name(VImage& im) {
  const char* loader = nullptr;
  // The field is asked for first because get_string throws when it is absent. It holds the
  // loader's name, so "pngload" matches the prefix "png"; an unlisted loader is reported under its
  // full name.
  if (vips_image_get_typeof(im.get_image(), "vips-loader")) loader = im.get_string("vips-loader");
  std::string l = loader ? loader : "";
  for (const char* f : {"jpeg", "png", "gif", "webp", "heif", "tiff"})
    if (l.rfind(f, 0) == 0) return std::string(f) == "heif" ? "heic" : f;
  return l.empty() ? "unknown" : l;
}

int jpeg_quality(const std::optional<std::string>& opt) {
  if (!opt) return 80;
  if (*opt == "low") return 25;
  if (*opt == "normal" || *opt == "default") return 50;
  if (*opt == "high") return 75;
  if (*opt == "best") return 100;
  int q = parse_int(*opt, "formatOptions");
  // parse_int lets 0 through, so the lower bound has to be checked here.
  if (q < 1 || q > 100) die("invalid formatOptions: " + *opt);
  return q;
}

// JPEG has no alpha: flatten on white, as screenshots with transparency look on a page.
VImage for_jpeg(VImage im) {
  // Colour conversion comes first so that colour images are in sRGB when the white background is
  // applied. Grey images are left grey.
  if (im.interpretation() != VIPS_INTERPRETATION_sRGB && im.interpretation() != VIPS_INTERPRETATION_B_W)
    im = im.colourspace(VIPS_INTERPRETATION_sRGB);
  if (im.has_alpha()) im = im.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
  return im;
}

int run(const Options& o) {
  const std::string& path = o.images[0];
  VImage im = VImage::new_from_file(path.c_str());

  // Printing does not end the run: -g together with a format, size or crop does both.
  if (!o.get.empty()) {
    std::printf("%s\n", path.c_str());
    for (const auto& p : o.get) {
      if (p == "pixelWidth") std::printf("  pixelWidth: %d\n", im.width());
      else if (p == "pixelHeight") std::printf("  pixelHeight: %d\n", im.height());
      else if (p == "format") std::printf("  format: %s\n", format_name(im).c_str());
      else die("unsupported property: " + p);
    }
  }
  // formatOptions, --cropOffset or --out alone ask for no change, so such a call ends here without
  // writing a file.
  const bool transform = o.format || o.max_size || o.crop;
  if (!transform) return 0;
  if (!o.out) die("--out is required");

  if (o.crop) {
    auto [h, w] = *o.crop;
    int top, left;
    if (o.crop_offset) std::tie(top, left) = *o.crop_offset;
    else top = (im.height() - h) / 2, left = (im.width() - w) / 2;
    top = std::max(top, 0);
    left = std::max(left, 0);
    // The region is clipped, not refused, when it runs over the edge: 300 columns from column 900
    // of a 1000-column image become 100. Offsets count in the stored pixels, as rotation by the
    // orientation tag comes later.
    w = std::min(w, im.width() - left);
    h = std::min(h, im.height() - top);
    if (w <= 0 || h <= 0) die("crop region lies outside the image");
    im = im.extract_area(left, top, w, h);
  }
  // The larger side decides, so it does not matter that the test precedes the rotation. The box is
  // max_size both ways with proportions kept: 4000 x 3000 with -Z 1000 gives 1000 x 750.
  if (o.max_size && (im.width() > *o.max_size || im.height() > *o.max_size)) {
    // Upright pixels for the model: the orientation tag is applied, then dropped.
    im = im.autorot().thumbnail_image(*o.max_size,
                                      VImage::option()->set("height", *o.max_size)->set("size", VIPS_SIZE_DOWN));
  } else if (o.max_size) {
    // Already small enough, but turned upright all the same, so -Z has the same effect on
    // orientation at any size.
    im = im.autorot();
  }

  std::string fmt = o.format.value_or("");
  if (fmt == "jpeg" || fmt == "jpg") {
    for_jpeg(im).jpegsave(o.out->c_str(), VImage::option()->set("Q", jpeg_quality(o.format_options)));
  } else if (fmt == "png") {
    im.pngsave(o.out->c_str());
  } else if (fmt.empty()) {
    // With no format given, libvips picks one from the output file's suffix.
    im.write_to_file(o.out->c_str());
  } else {
    die("unsupported format: " + fmt);
  }
  std::printf("%s\n  %s\n", path.c_str(), o.out->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) die("cannot start libvips");
  // One image is handled per process, so there is no later operation that could reuse a cached
  // result.
  vips_cache_set_max(0);
  Options o = parse(argc, argv);
  try {
    return run(o);
  } catch (const vips::VError& e) {
    // libvips ends its messages with a line feed; it is stripped because die adds its own.
    std::string msg = e.what();
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    die(msg);
  }
}
