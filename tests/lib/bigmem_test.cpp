// Memory of large reads over time: nothing a read maps is advised for large
// pages. Such memory does not stay at what the read wrote: with the kernel
// allowed to fill a large page from one small page touched in it, it grows
// towards its mapped size long after the read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "lib/fsx.hpp"
#include "lib/record_text.hpp"
#include "lib/statefile.hpp"
#include "lib/statefile_table.hpp"
#include "support/temp_home.hpp"

namespace {

// The process's mappings advised for large pages ("hg" among their flags).
std::vector<std::string> advised_regions() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::string> out;
  std::string line, region;
  while (std::getline(smaps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      for (std::string f; flags >> f;)
        if (f == "hg") out.push_back(region);
    } else if (!line.empty() && line.find(':') > line.find(' ')) {
      region = line;  // a mapping's first line: its address range first
    }
  }
  return out;
}

TEST(LargeReads, LeaveNoMemoryAdvisedForLargePages) {
  // A state file of a few megabytes, as the classification cache of a few
  // thousand screenshots is.
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ",";
    text += "\"id-" + std::to_string(i) + "\":{\"category\":\"tool\",\"caption\":\"a screenshot of something " +
            std::to_string(i) + "\",\"entities\":[\"one\",\"two\"],\"is_sensitive\":false}";
  }
  text += "}";
  ASSERT_GT(text.size(), size_t{2} << 20);
  testing_support::TempDir dir;
  dir.write("cache.json", text);
  const std::string path = dir.file("cache.json");

  struct Case {
    const char* read;
    std::function<void(const std::function<void()>& check)> run;
  };
  const Case cases[] = {
      {"the file's bytes",
       [&](const auto& check) {
         auto bytes = fsx::read_file_padded(path, statefile::kReadPadding);
         ASSERT_TRUE(bytes);
         check();
       }},
      {"a table of the file",
       [&](const auto& check) {
         auto table = statefile::read_table_kept(path, {{"caption"}});
         ASSERT_EQ(table->size(), 20000u);
         check();
       }},
      {"the fast reader's tree",
       [&](const auto& check) {
         EXPECT_TRUE(rec::with_fast_tree(text, false, [&](const auto&) {
           check();
           return true;
         }));
       }},
  };
  for (const auto& c : cases) {
    c.run([&] { EXPECT_EQ(advised_regions(), std::vector<std::string>{}) << "while reading " << c.read; });
    EXPECT_EQ(advised_regions(), std::vector<std::string>{}) << "after reading " << c.read;
  }
}

}  // namespace
