#include <gtest/gtest.h>
#include <vips/vips8>

#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using test_env::fixture;
using vips::VImage;

namespace {

proc::Output sips(std::vector<std::string> args) {
  args.insert(args.begin(), test_env::standins_dir() + "/sips");
  return proc::run(args);
}

// The path is echoed as it was passed, so a caller must give the same string here and to sips().
std::string size_report(const std::string& path, int w, int h) {
  return path + "\n  pixelWidth: " + std::to_string(w) + "\n  pixelHeight: " + std::to_string(h) + "\n";
}

// Gives one value per band, in the order red, green, blue.
std::vector<double> pixel(const std::string& path, int x, int y) {
  return VImage::new_from_file(path.c_str()).getpoint(x, y);
}

class Sips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("test_sips"), 0); }
  testing_support::TempDir dir;
};

}  // namespace

TEST_F(Sips, SizeQuery) {
  for (const char* f : {"tiny.png", "tiny.jpg", "tiny.webp", "tiny.heic", "tiny.gif"}) {
    auto o = sips({"-g", "pixelWidth", "-g", "pixelHeight", fixture(f)});
    EXPECT_TRUE(o.ok()) << f << o.err;
    EXPECT_EQ(o.out, size_report(fixture(f), 120, 80)) << f;
  }
}

TEST_F(Sips, JpegConversionOfEveryInputFormat) {
  // The bound applies to the longer side: 120x80 with 60 becomes 60x40, while 2200 exceeds both
  // sides and must not enlarge the picture.
  struct Case {
    int max;
    int w, h;
  } sizes[] = {{60, 60, 40}, {2200, 120, 80}};
  for (const char* f : {"tiny.png", "tiny.jpg", "tiny.webp", "tiny.heic", "tiny.gif"}) {
    for (const auto& s : sizes) {
      // The name carries fixture and bound, so no output overwrites another and the check after
      // the loops can reopen the 2200 one.
      const std::string out = dir.file(std::string(f) + "-" + std::to_string(s.max) + ".jpg");
      auto o = sips({"-s", "format", "jpeg", "-s", "formatOptions", "85", "-Z", std::to_string(s.max), fixture(f),
                     "--out", out});
      ASSERT_TRUE(o.ok()) << f << ": " << o.err;
      auto bytes = fsx::read_file(out);
      ASSERT_TRUE(bytes) << f;
      // These bytes open a JPEG stream; the file name alone would prove nothing.
      EXPECT_EQ(bytes->substr(0, 3), "\xFF\xD8\xFF") << f;
      VImage im = VImage::new_from_file(out.c_str());
      EXPECT_EQ(im.width(), s.w) << f;
      EXPECT_EQ(im.height(), s.h) << f;
    }
  }
  // Transparent parts of a PNG come out white, the opaque ones keep their colour.
  const std::string out = dir.file("tiny.png-2200.jpg");
  // Both points keep their fixture coordinates, since a bound of 2200 does not resize.
  auto clear = pixel(out, 100, 40);
  auto solid = pixel(out, 20, 40);
  for (double v : clear) EXPECT_GT(v, 245);
  EXPECT_NEAR(solid[0], 40, 8);
  EXPECT_NEAR(solid[1], 120, 8);
  EXPECT_NEAR(solid[2], 90, 8);
}

TEST_F(Sips, QualityChangesTheEncoding) {
  const std::string lo = dir.file("lo.jpg"), hi = dir.file("hi.jpg");
  ASSERT_TRUE(sips({"-s", "format", "jpeg", "-s", "formatOptions", "10", "-Z", "2200", fixture("tiny.png"), "--out", lo}).ok());
  ASSERT_TRUE(sips({"-s", "format", "jpeg", "-s", "formatOptions", "95", "-Z", "2200", fixture("tiny.png"), "--out", hi}).ok());
  // The two runs differ only in formatOptions, so the size difference shows that the value reaches
  // the encoder.
  EXPECT_LT(fsx::read_file(lo)->size(), fsx::read_file(hi)->size());
}

TEST_F(Sips, CropToPng) {
  // Region: 30 wide, 20 high, its top-left corner at x 5, y 10.
  const std::string out = dir.file("crop.png");
  // Both options take the vertical number first: height 20 and width 30, then y 10 and x 5.
  auto o = sips({"-s", "format", "png", "-c", "20", "30", "--cropOffset", "10", "5", fixture("tiny.png"), "--out", out});
  ASSERT_TRUE(o.ok()) << o.err;
  EXPECT_EQ(fsx::read_file(out)->substr(1, 3), "PNG");
  EXPECT_EQ(sips({"-g", "pixelWidth", "-g", "pixelHeight", out}).out, size_report(out, 30, 20));
  // The fixture's red is 2x and its green 3y.
  auto p = pixel(out, 0, 0);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 30);
  // The crop's last pixel, (29, 19), is (34, 29) in the fixture, which gives red 68 and green 87.
  auto q = pixel(out, 29, 19);
  EXPECT_EQ(q[0], 2 * 34);
  EXPECT_EQ(q[1], 3 * 29);

  // The HEIC original crops the same way.
  const std::string heic = dir.file("crop-heic.png");
  ASSERT_TRUE(sips({"-s", "format", "png", "-c", "8", "12", "--cropOffset", "0", "0", fixture("tiny.heic"), "--out", heic}).ok());
  EXPECT_EQ(sips({"-g", "pixelWidth", "-g", "pixelHeight", heic}).out, size_report(heic, 12, 8));
}

TEST_F(Sips, Failures) {
  dir.write("not-an-image.png", "hello");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"missing file", {"-g", "pixelWidth", dir.file("none.png")}},
      {"not an image", {"-s", "format", "jpeg", "-Z", "100", dir.file("not-an-image.png"), "--out", dir.file("x.jpg")}},
      {"crop outside", {"-s", "format", "png", "-c", "5", "5", "--cropOffset", "90", "0", fixture("tiny.png"), "--out",
                        dir.file("y.png")}},
      {"unknown option", {"--rotate", "90", fixture("tiny.png")}},
      {"no output", {"-s", "format", "jpeg", fixture("tiny.png")}},
      {"bad quality", {"-s", "format", "jpeg", "-s", "formatOptions", "abc", fixture("tiny.png"), "--out",
                       dir.file("z.jpg")}},
  };
  for (const auto& c : cases) {
    auto o = sips(c.args);
    // Tells a refusal by the tool apart from an executable that could not be started.
    EXPECT_TRUE(o.started) << c.name;
    EXPECT_EQ(o.exit_code, 1) << c.name;
    EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << c.name << ": " << o.err;
  }
  // A failed conversion must not leave an output file behind.
  EXPECT_FALSE(fsx::exists(dir.file("x.jpg")));
  EXPECT_FALSE(fsx::exists(dir.file("y.png")));
}
