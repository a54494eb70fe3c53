#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "anthropic/anthropic.hpp"
#include "config/paths.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"

namespace anthropic {

namespace {

// Drawn once per conversion so parallel workers never share a temporary file.
std::atomic<uint64_t> SEQ{0};

struct Step {
  int size;
  int quality;
};
constexpr Step kSteps[] = {{2200, 85}, {1800, 80}, {1400, 75}, {1000, 70}};

bool is_heif_brand(std::string_view b) {
  for (const char* k : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"})
    if (b == k) return true;
  return false;
}

// The Messages API takes only JPEG, PNG, GIF and WebP: HEIC/HEIF images are
// always re-encoded, whatever their size.
bool needs_conversion_anyway(const std::string& media_type) {
  return media_type == "image/heic" || media_type == "image/heif";
}

}  // namespace

std::optional<std::string> sniff_media_type(std::string_view b) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() <= 2) return std::nullopt;
  if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return "image/jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF89a" || b.substr(0, 6) == "GIF87a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // ISO base media "ftyp" box: the major brand, then compatible brands up to the box end.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    size_t box = (static_cast<size_t>(u(0)) << 24) | (static_cast<size_t>(u(1)) << 16) |
                 (static_cast<size_t>(u(2)) << 8) | u(3);
    box = std::min(box, b.size());
    if (is_heif_brand(b.substr(8, 4))) return "image/heic";
    for (size_t i = 16; i + 4 <= box; i += 4)
      if (is_heif_brand(b.substr(i, 4))) return "image/heic";
  }
  return std::nullopt;
}

std::string not_an_image(const std::string& path, ImageUse use) {
  switch (use) {
    case ImageUse::Classify:
      return "不是图片文件,没有拿去分类:" + path;
    case ImageUse::Extract:
      return "不是图片文件,没有拿去识别:" + path;
    case ImageUse::File:
      return "不是图片文件,没有落库:" + path;
    case ImageUse::Research:
      break;
  }
  return "不是图片文件,没有拿去研究:" + path;
}

Status check_image(const std::string& path, ImageUse use) {
  // The first bytes decide, as for every image the app opens.
  auto head = fsx::read_head(path, 64);
  if (head && !sniff_media_type(*head)) return Err(not_an_image(path, use));
  return {};
}

Result<Image> load_image_for_api(const std::string& path, ImageUse use) {
  auto bytes = fsx::read_file(path);
  if (!bytes) return Err("read image: " + bytes.error());
  // Whatever its name says, a file that is no image is never sent.
  auto sniffed = sniff_media_type(*bytes);
  if (!sniffed) return Err(not_an_image(path, use));
  std::string media = std::move(*sniffed);
  if (bytes->size() <= kImageLimit && !needs_conversion_anyway(media)) return Image{std::move(*bytes), media};

  const uint64_t seq = SEQ.fetch_add(1, std::memory_order_seq_cst);
  const std::string dir = config::data_dir();
  (void)fsx::create_dirs(dir, 0700);  // a fresh install has no data folder yet; a failure just fails the steps
  const std::string tmp = dir + "/tmp-api-image-" + std::to_string(::getpid()) + "-" + std::to_string(seq) + ".jpg";

  std::optional<std::string> converted;
  for (const Step& s : kSteps) {
    proc::Output o = proc::run({"sips", "-s", "format", "jpeg", "-s", "formatOptions", std::to_string(s.quality), "-Z",
                                std::to_string(s.size), path, "--out", tmp});
    if (!o.started) return Err("sips: " + o.start_error);
    if (o.exit_code != 0 || o.timed_out) continue;
    auto out = fsx::read_file(tmp);
    if (!out) continue;
    converted = std::move(*out);
    if (converted->size() <= kImageLimit) break;
  }
  std::remove(tmp.c_str());
  // No conversion could be read: the file's own bytes keep the type they were detected as.
  if (!converted) return Image{std::move(*bytes), media};
  return Image{std::move(*converted), "image/jpeg"};
}

}  // namespace anthropic
