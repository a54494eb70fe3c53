#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "anthropic/anthropic.hpp"
#include "lib/fsx.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using test_env::fixture;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

std::string read(const std::string& path) { return *fsx::read_file(path); }

// A copy of a fixture padded with zero bytes to exactly `size` bytes
// (decoders stop at the image's end marker).
std::string padded(const TempDir& dir, const std::string& fixture_name, const std::string& name, size_t size) {
  std::string bytes = read(fixture(fixture_name));
  bytes.resize(size, '\0');
  dir.write(name, bytes);
  return dir.file(name);
}

std::vector<std::string> leftovers(const std::string& data_dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(data_dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind("tmp-api-image-", 0) == 0) out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(MediaType, FromContent) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } sniff[] = {
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"GIF87a..", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heic"},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1heic", 24), "image/heic"},
      {std::string("\0\0\0\x18" "ftypavif\0\0\0\0mif1avif", 24), std::nullopt},
      {"\xFF\xD8", std::nullopt},
  };
  for (const auto& c : sniff) EXPECT_EQ(anthropic::sniff_media_type(c.bytes), c.want);
}

TEST(LoadImage, SmallFilesPassUnchanged) {
  TempHome home;
  TempDir dir;
  dir.write("png-named.jpg", read(fixture("tiny.png")));
  struct Case {
    std::string path, media;
  } cases[] = {
      {dir.file("png-named.jpg"), "image/png"},
      {fixture("tiny.webp"), "image/webp"},
      {fixture("tiny.gif"), "image/gif"},
  };
  for (const auto& c : cases) {
    auto r = anthropic::load_image_for_api(c.path, anthropic::ImageUse::Classify);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->media_type, c.media) << c.path;
    EXPECT_EQ(r->bytes, read(c.path));
  }
  auto missing = anthropic::load_image_for_api(dir.file("gone.png"), anthropic::ImageUse::Classify);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read image: No such file or directory (os error 2)");
}

// A file that is no image, whatever its name, is neither read for a model nor
// filed; each use says what it did not do. One that cannot be read passes
// the check (its reader says why).
TEST(LoadImage, NoImageIsRefused) {
  TempHome home;
  TempDir dir;
  dir.write("id_rsa.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const std::string key = dir.file("id_rsa.png");
  const std::pair<anthropic::ImageUse, std::string> uses[] = {
      {anthropic::ImageUse::Research, "不是图片文件,没有拿去研究:" + key},
      {anthropic::ImageUse::Classify, "不是图片文件,没有拿去分类:" + key},
      {anthropic::ImageUse::Extract, "不是图片文件,没有拿去识别:" + key},
      {anthropic::ImageUse::File, "不是图片文件,没有落库:" + key},
  };
  for (const auto& [use, text] : uses) {
    EXPECT_EQ(anthropic::check_image(key, use).error(), text);
    EXPECT_EQ(anthropic::load_image_for_api(key, use).error(), text);
    EXPECT_TRUE(anthropic::check_image(fixture("tiny.heic"), use));
    EXPECT_TRUE(anthropic::check_image(dir.file("gone.png"), use));
  }
}

TEST(LoadImage, SizeLimitBoundaryWithStandIn) {
  TempHome home;
  TempDir dir;
  test_env::ScopedTools tools(test_env::standins_dir());
  const std::string at_limit = padded(dir, "tiny.jpg", "at.jpg", 4'000'000);
  const std::string over = padded(dir, "tiny.jpg", "over.jpg", 4'000'001);

  auto same = anthropic::load_image_for_api(at_limit, anthropic::ImageUse::Classify);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->bytes.size(), 4'000'000u);
  EXPECT_EQ(same->media_type, "image/jpeg");

  auto conv = anthropic::load_image_for_api(over, anthropic::ImageUse::Classify);
  ASSERT_TRUE(conv) << conv.error();
  EXPECT_EQ(conv->media_type, "image/jpeg");
  EXPECT_LT(conv->bytes.size(), 100'000u);
  EXPECT_EQ(anthropic::sniff_media_type(conv->bytes), "image/jpeg");
  EXPECT_TRUE(leftovers(home.data_dir()).empty());
}

TEST(LoadImage, HeicAlwaysConvertedWithStandIn) {
  TempHome home;
  TempDir dir;
  test_env::ScopedTools tools(test_env::standins_dir());
  dir.write("heic-named.jpg", read(fixture("tiny.heic")));
  for (const std::string& path : {fixture("tiny.heic"), dir.file("heic-named.jpg")}) {
    auto r = anthropic::load_image_for_api(path, anthropic::ImageUse::Research);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->media_type, "image/jpeg") << path;
    EXPECT_EQ(anthropic::sniff_media_type(r->bytes), "image/jpeg") << path;
  }
  EXPECT_TRUE(leftovers(home.data_dir()).empty());
}

// Scripted `sips` stand-ins: every call is logged; the output depends on the scenario.
TEST(LoadImage, ConversionStepsWithScriptedSips) {
  const std::string big = std::to_string(anthropic::kImageLimit + 1000);
  struct Case {
    const char* name;
    std::string script;        // body after logging; $q is the quality, $out the target
    std::string input;         // fixture copied and padded
    size_t input_size;
    size_t want_calls;
    std::string want_media;
    std::string want_prefix;   // of the result bytes ("" = the input's own bytes)
  } cases[] = {
      {"every step fails, png keeps its type", "exit 1\n", "tiny.png", anthropic::kImageLimit + 1, 4, "image/png", ""},
      {"every step fails, heic keeps its type", "exit 1\n", "tiny.heic", 0, 4, "image/heic", ""},
      {"exit 0 without output counts as failure", "exit 0\n", "tiny.png", anthropic::kImageLimit + 1, 4,
       "image/png", ""},
      {"all too large: the last conversion", "{ printf 'Q%s' \"$q\"; head -c " + big + " /dev/zero; } > \"$out\"\n",
       "tiny.png", anthropic::kImageLimit + 1, 4, "image/jpeg", "Q70"},
      {"second step fits", "if [ \"$q\" = 85 ]; then head -c " + big +
       " /dev/zero > \"$out\"; else printf 'Q%s-small' \"$q\" > \"$out\"; fi\n",
       "tiny.png", anthropic::kImageLimit + 1, 2, "image/jpeg", "Q80-small"},
  };
  for (const auto& c : cases) {
    TempHome home;
    TempDir input_dir, tools_dir;
    const std::string log = tools_dir.file("calls.log");
    test_env::write_tool(tools_dir, "sips",
                         "echo \"$*\" >> '" + log + "'\nq=\"$6\"\nfor a; do out=\"$a\"; done\n" + c.script);
    test_env::ScopedTools tools(tools_dir.path());
    std::string in = read(fixture(c.input));
    if (c.input_size) in.resize(c.input_size, '\0');
    input_dir.write("in", in);

    auto r = anthropic::load_image_for_api(input_dir.file("in"), anthropic::ImageUse::Classify);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->media_type, c.want_media) << c.name;
    const std::string want_start = c.want_prefix.empty() ? in : c.want_prefix;
    EXPECT_EQ(r->bytes.substr(0, want_start.size()), want_start) << c.name;
    auto calls = lines(log);
    ASSERT_EQ(calls.size(), c.want_calls) << c.name;
    const std::regex first("-s format jpeg -s formatOptions 85 -Z 2200 " + input_dir.file("in") + " --out " +
                           home.data_dir() + "/tmp-api-image-" + std::to_string(::getpid()) + "-[0-9]+\\.jpg");
    EXPECT_TRUE(std::regex_match(calls[0], first)) << calls[0];
    if (c.want_calls == 4) {
      EXPECT_NE(calls[3].find("-s formatOptions 70 -Z 1000 "), std::string::npos) << calls[3];
    }
    EXPECT_TRUE(leftovers(home.data_dir()).empty()) << c.name;
  }
}

TEST(LoadImage, SipsMissingStopsAtOnce) {
  TempHome home;
  TempDir empty, dir;
  test_env::ScopedTools tools(empty.path());
  test_env::ScopedEnv path("PATH", empty.path());
  auto r = anthropic::load_image_for_api(padded(dir, "tiny.png", "big.png", anthropic::kImageLimit + 1),
                                          anthropic::ImageUse::Classify);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sips: No such file or directory (os error 2)");
}

TEST(LoadImage, ParallelConversionsUseDistinctTemporaryFiles) {
  TempHome home;
  TempDir dir, tools_dir;
  const std::string log = tools_dir.file("outs.log");
  test_env::write_tool(tools_dir, "sips", "for a; do out=\"$a\"; done\necho \"$out\" >> '" + log +
                                              "'\nsleep 0.2\nprintf small > \"$out\"\n");
  test_env::ScopedTools tools(tools_dir.path());
  const std::string a = padded(dir, "tiny.png", "a.png", anthropic::kImageLimit + 1);
  const std::string b = padded(dir, "tiny.png", "b.png", anthropic::kImageLimit + 1);
  Result<anthropic::Image> ra = Err(""), rb = Err("");
  std::thread ta([&] { ra = anthropic::load_image_for_api(a, anthropic::ImageUse::Classify); });
  std::thread tb([&] { rb = anthropic::load_image_for_api(b, anthropic::ImageUse::Classify); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->bytes, "small");
  auto outs = lines(log);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_NE(outs[0], outs[1]);
}

TEST(ImageBlock, Base64BlockInKeyOrder) {
  TempHome home;
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(anthropic::base64(in), out);

  TempDir dir;
  dir.write("t.gif", "GIF89a");
  auto block = anthropic::image_block(dir.file("t.gif"), anthropic::ImageUse::Research);
  ASSERT_TRUE(block);
  EXPECT_EQ(jsonx::compact(*block),
            R"({"type":"image","source":{"type":"base64","media_type":"image/gif","data":"R0lGODlh"}})");
  auto pair = anthropic::image_b64(dir.file("t.gif"), anthropic::ImageUse::Research);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "R0lGODlh");
  EXPECT_EQ(pair->second, "image/gif");
  EXPECT_EQ(anthropic::image_block(dir.file("none"), anthropic::ImageUse::Research).error(),
            "read image: No such file or directory (os error 2)");
}
