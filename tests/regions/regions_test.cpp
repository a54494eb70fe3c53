#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "regions/regions.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;

namespace {

struct RegionsTest : ::testing::Test {
  testing_support::TempHome home;
  testing_support::ScopedEnv now{"VESKOS_NOW", "2025-03-04T10:00:00+00:00"};
  testing_support::ScopedEnv tz{"TZ", "UTC"};
  std::string vault = home.path() + "/vault";
  RegionsTest() {
    testing_support::edit_config([&](config::AppConfig& c) { c.vault_dir = vault; });
  }
  std::string dir() const { return vault + "/.plans/regions"; }
  void put(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(fsx::create_dirs(dir()));
    ASSERT_TRUE(fsx::write_atomic(dir() + "/" + name, text, 0644));
  }
  std::string file(const std::string& uuid) const { return *fsx::read_file(dir() + "/" + uuid + ".json"); }
  json add(double x, double y, double w, double h, const std::string& uuid = "U1") {
    auto a = invoke("add_region", {{"uuid", uuid}, {"x", x}, {"y", y}, {"w", w}, {"h", h}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
};

// Points the children's tool folder at a folder for a scope.
struct ScopedTools {
  std::string old = proc::tools_dir();
  explicit ScopedTools(const std::string& dir) { proc::set_tools_dir(dir); }
  ~ScopedTools() { proc::set_tools_dir(old); }
};

}  // namespace

TEST_F(RegionsTest, AddListAndDeleteKeepTheFileInOrder) {
  auto r1 = add(0.1, 0.2, 0.5, 0.25);
  EXPECT_EQ(jsonx::compact(r1),
            R"({"id":"r1","x":0.1,"y":0.2,"w":0.5,"h":0.25,"created_at":"2025-03-04","plan":null})");
  add(0, 0, 1, 1);
  EXPECT_EQ(file("U1"), R"({
  "regions": [
    {
      "id": "r1",
      "x": 0.1,
      "y": 0.2,
      "w": 0.5,
      "h": 0.25,
      "created_at": "2025-03-04"
    },
    {
      "id": "r2",
      "x": 0.0,
      "y": 0.0,
      "w": 1.0,
      "h": 1.0,
      "created_at": "2025-03-04"
    }
  ]
})");
  put("U1--r2.md", "---\nuuid: U1\n---\n## plan\n");
  auto list = invoke("list_regions", {{"uuid", "U1"}});
  ASSERT_TRUE(list.ok) << list.error();
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_TRUE(list.value[0]["plan"].is_null());
  EXPECT_EQ(list.value[1]["plan"], "---\nuuid: U1\n---\n## plan\n");

  // Deleting removes the plan with the region; the last delete leaves "[]".
  ASSERT_TRUE(invoke("delete_region", {{"uuid", "U1"}, {"id", "r2"}}).ok);
  EXPECT_FALSE(fsx::exists(dir() + "/U1--r2.md"));
  auto again = invoke("delete_region", {{"uuid", "U1"}, {"id", "r2"}});
  EXPECT_EQ(again.error(), "没找到框 r2(可能已经删过了)");
  ASSERT_TRUE(invoke("delete_region", {{"uuid", "U1"}, {"id", "r1"}}).ok);
  EXPECT_EQ(file("U1"), "{\n  \"regions\": []\n}");
}

TEST_F(RegionsTest, AddChecksTheBoxAndClampsToTheImage) {
  struct Case {
    double x, w;
    const char* error;  // null: accepted
  } cases[] = {
      {0.5, 0.50009, nullptr},
      {0.5, 0.5002, "框超出图片范围:x=0.500 y=0.100 w=0.500 h=0.300"},
      {-0.1, 0.3, "框超出图片范围:x=-0.100 y=0.100 w=0.300 h=0.300"},
      {0.2, 0.019, "框太小了,放大一点再研究"},
  };
  for (const auto& c : cases) {
    auto a = invoke("add_region", {{"uuid", "B"}, {"x", c.x}, {"y", 0.1}, {"w", c.w}, {"h", 0.3}});
    if (!c.error) {
      ASSERT_TRUE(a.ok) << a.error();
      EXPECT_EQ(a.value["w"], 0.5);
    } else {
      EXPECT_EQ(a.error(), c.error);
    }
  }
  // Only the accepted case was stored.
  EXPECT_EQ(regions::load("B")->regions.size(), 1u);
}

TEST_F(RegionsTest, OddIdentifiersNameFilesInsideTheFolder) {
  EXPECT_EQ(invoke("add_region", {{"uuid", ""}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}).error(),
            "uuid 不合法:");
  EXPECT_EQ(invoke("list_regions", {{"uuid", ""}}).error(), "uuid 不合法:");
  EXPECT_EQ(regions::find("U", "").error(), "框 id 不合法:");
  EXPECT_FALSE(fsx::exists(dir()));
  // Anything but ASCII letters, digits, "-" and "_" is refused before a file is touched.
  for (const char* odd : {"a/b", "..", "x.y", "P/L0/001", "a b", "é"}) {
    EXPECT_EQ(invoke("add_region", {{"uuid", odd}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}).error(),
              std::string("uuid 不合法:") + odd);
    EXPECT_EQ(invoke("list_regions", {{"uuid", odd}}).error(), std::string("uuid 不合法:") + odd);
    EXPECT_EQ(invoke("delete_region", {{"uuid", "U"}, {"id", odd}}).error(), std::string("框 id 不合法:") + odd);
  }
  EXPECT_FALSE(fsx::exists(dir()));
  ASSERT_TRUE(invoke("add_region", {{"uuid", "0A1B-c_d"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}).ok);
  EXPECT_TRUE(fsx::exists(dir() + "/0A1B-c_d.json"));
  // Underneath, file names stay one safe component whatever they are given.
  EXPECT_EQ(regions::plan_path("P/L0/001", "../r1"), dir() + "/P_L0_001--.._r1.md");
}

TEST_F(RegionsTest, NextIdTakesTheLargestRNumber) {
  struct Case {
    std::vector<std::string> ids;
    std::string next;
  } cases[] = {
      {{"r1", "r3", "note"}, "r4"},
      {{"note", "x7", "r", "r-1"}, "r1"},
      {{}, "r1"},
      {{"r+5", "r2"}, "r6"},
      {{"r4294967295"}, "r0"},
  };
  for (const auto& c : cases) {
    regions::RegionFile f;
    for (const auto& id : c.ids) f.regions.push_back(regions::Region{id, 0, 0, 0.1, 0.1, "2025-01-01"});
    EXPECT_EQ(regions::next_id(f), c.next) << testing::PrintToString(c.ids);
  }
}

TEST_F(RegionsTest, DamagedFilesAreReportedAndKept) {
  put("D.json", "{}");
  auto a = invoke("list_regions", {{"uuid", "D"}});
  EXPECT_EQ(a.error().rfind("框选记录损坏(" + dir() + "/D.json):", 0), 0u) << a.error();
  EXPECT_NE(a.error().find("missing field `regions`"), std::string::npos) << a.error();
  auto b = invoke("add_region", {{"uuid", "D"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}});
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(file("D"), "{}");
  // Integers where floats are expected read fine.
  put("I.json", R"({"regions":[{"id":"r1","x":0,"y":0,"w":1,"h":1,"created_at":"2025-01-01","extra":1}]})");
  EXPECT_EQ(regions::load("I")->regions.at(0).w, 1.0);
}

TEST_F(RegionsTest, DeleteKeepsTheRegionWhenThePlanCannotGo) {
  add(0.1, 0.1, 0.2, 0.2);
  // A folder in the plan's place cannot be unlinked.
  ASSERT_TRUE(fsx::create_dirs(dir() + "/U1--r1.md/inner"));
  auto a = invoke("delete_region", {{"uuid", "U1"}, {"id", "r1"}});
  EXPECT_EQ(a.error().rfind("删框选研究失败(" + dir() + "/U1--r1.md):", 0), 0u) << a.error();
  EXPECT_EQ(regions::load("U1")->regions.size(), 1u);
}

TEST(RegionTag, GoesAfterTheUuidLineOrTheOpening) {
  regions::Region r{"r2", 0.1, 0.25, 0.5, 0.123456, "2025-01-01"};
  const std::string tag = "region: \"r2\"\nregion_box: [0.1000, 0.2500, 0.5000, 0.1235]\n";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"---\nuuid: A\ntitle: t\n---\nbody", "---\nuuid: A\n" + tag + "title: t\n---\nbody"},
      {"---\ntitle: t\n---\n", "---\n" + tag + "title: t\n---\n"},
      {"---\nuuid: A", "---\n" + tag + "uuid: A"},
      {"# no front matter\n", "# no front matter\n"},
      {"--- \nuuid: A\n", "--- \nuuid: A\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(regions::tag_frontmatter(c.in, r), c.out) << c.in;
}

TEST(RegionCrop, PixelBoxRoundsAndClamps) {
  struct Case {
    regions::Region r;
    uint32_t W, H;
    int64_t left, top;
    uint32_t width, height;
  } cases[] = {
      {{"r1", 0.1, 0.2, 0.5, 0.25, ""}, 1170, 2532, 117, 506, 585, 633},
      {{"r1", 0.9996, 0.0, 0.0004, 0.5, ""}, 1000, 100, 999, 0, 1, 50},
      {{"r1", 0.5, 0.5, 0.9, 0.9, ""}, 10, 10, 5, 5, 5, 5},
  };
  for (const auto& c : cases) {
    auto b = regions::pixel_box(c.r, c.W, c.H);
    EXPECT_EQ(b.left, c.left);
    EXPECT_EQ(b.top, c.top);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.height, c.height);
  }
}

// A fake sips that answers sizes from the environment and records its
// command lines; a crop writes the output file.
struct CropTest : RegionsTest {
  testing_support::TempDir tools;
  std::unique_ptr<ScopedTools> scoped;
  CropTest() {
    tools.write("sips", R"(#!/bin/sh
echo "$@" >> "$SIPS_LOG"
out=""; prev=""
for a in "$@"; do [ "$prev" = "--out" ] && out="$a"; prev="$a"; done
if [ -n "$out" ]; then
  [ -n "$SIPS_CROP_FAIL" ] && { echo "  cannot crop  " >&2; exit 1; }
  : > "$out"; exit 0
fi
last=""; for a in "$@"; do last="$a"; done
case "$last" in
  *.png) printf '%s
  pixelWidth: %s
  pixelHeight: %s
' "$last" "$SIPS_CROP_W" "$SIPS_CROP_H" ;;
  *) [ -n "$SIPS_SIZE_FAIL" ] && { echo "bad image" >&2; exit 3; }
     printf '%s
  pixelWidth: %s
  pixelHeight: %s
' "$last" "$SIPS_W" "$SIPS_H" ;;
esac
)", 0755);
    scoped = std::make_unique<ScopedTools>(tools.path());
  }
  std::string log() const { return *fsx::read_file(tools.path() + "/log"); }
};

TEST_F(CropTest, RunsSipsWithTheBoxAndChecksTheResult) {
  testing_support::ScopedEnv l{"SIPS_LOG", tools.path() + "/log"};
  testing_support::ScopedEnv w{"SIPS_W", "1170"}, h{"SIPS_H", "2532"};
  testing_support::ScopedEnv cw{"SIPS_CROP_W", "585"}, ch{"SIPS_CROP_H", "633"};
  regions::Region r{"r1", 0.1, 0.2, 0.5, 0.25, ""};
  auto out = regions::crop("/img/shot.jpg", "U1", r);
  const std::string want = home.data_dir() + "/tmp-regions/U1--r1.png";
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, want);
  EXPECT_NE(log().find("-s format png -c 633 585 --cropOffset 506 117 /img/shot.jpg --out " + want),
            std::string::npos)
      << log();

  // A crop of the wrong size is removed.
  testing_support::ScopedEnv bad{"SIPS_CROP_H", "600"};
  auto wrong = regions::crop("/img/shot.jpg", "U1", r);
  EXPECT_EQ(wrong.error(), "裁图尺寸不对:要 585×633,实际 585×600");
  EXPECT_FALSE(fsx::exists(want));
}

TEST_F(CropTest, SipsFailuresBecomeTheirTexts) {
  testing_support::ScopedEnv l{"SIPS_LOG", tools.path() + "/log"};
  regions::Region r{"r1", 0.1, 0.2, 0.5, 0.25, ""};
  {
    testing_support::ScopedEnv f{"SIPS_SIZE_FAIL", "1"};
    EXPECT_EQ(regions::pixel_size("/img/a.jpg").error(), "sips 读不了图片尺寸:bad image");
  }
  {
    testing_support::ScopedEnv w{"SIPS_W", "0"}, h{"SIPS_H", "10"};
    EXPECT_EQ(regions::pixel_size("/img/a.jpg").error(),
              "sips 没给出图片尺寸:/img/a.jpg\n  pixelWidth: 0\n  pixelHeight: 10");
  }
  testing_support::ScopedEnv w{"SIPS_W", "100"}, h{"SIPS_H", "100"};
  testing_support::ScopedEnv f{"SIPS_CROP_FAIL", "1"};
  EXPECT_EQ(regions::crop("/img/a.jpg", "U1", r).error(), "裁图失败:cannot crop");
}

TEST_F(RegionsTest, CropsARealImageWithTheSipsStandIn) {
  ScopedTools stand_in(std::string(VESK_BUILD_DIR) + "/standins");
  const std::string image = std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/tiny.png";
  auto size = regions::pixel_size(image);
  ASSERT_TRUE(size) << size.error();
  regions::Region r{"r1", 0.5, 0.5, 0.5, 0.5, ""};
  auto out = regions::crop(image, "U1", r);
  ASSERT_TRUE(out) << out.error();
  auto got = regions::pixel_size(*out);
  ASSERT_TRUE(got) << got.error();
  const auto box = regions::pixel_box(r, size->first, size->second);
  EXPECT_EQ(*got, std::make_pair(box.width, box.height));
}
