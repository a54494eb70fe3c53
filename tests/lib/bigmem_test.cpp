// Memory of large reads over time: nothing a read maps is advised for large
// pages. Such memory does not stay at what the read wrote: with the kernel
// allowed to fill a large page from one small page touched in it, it grows
// towards its mapped size long after the read. And what a read keeps for
// the next one goes back when the app falls idle.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/bigmem.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/record_text.hpp"
#include "lib/statefile.hpp"
#include "lib/statefile_table.hpp"
#include "support/own_allocator.hpp"
#include "support/temp_home.hpp"

namespace {

// A state file of a few megabytes, as the classification cache of a few
// thousand screenshots is.
std::string cache_text(int entries) {
  std::string text = "{";
  for (int i = 0; i < entries; ++i) {
    if (i) text += ",";
    text += "\"id-" + std::to_string(i) + "\":{\"category\":\"tool\",\"caption\":\"a screenshot of something " +
            std::to_string(i) + "\",\"entities\":[\"one\",\"two\"],\"is_sensitive\":false}";
  }
  return text + "}";
}

// The process's resident anonymous memory, in bytes.
size_t resident_anonymous() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stoul(line.substr(8)) * 1024;
  return 0;
}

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
  const std::string text = cache_text(20000);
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

// The file's bytes read into the buffer kept for the next read and the
// shared parser's buffers: kept while reads come one after another, given
// back (and the kept table still answered, and a change read again) once
// the heap is released, as the command pool does when it falls idle.
TEST(LargeReads, WhatAReadKeptForTheNextGoesBackWhenIdle) {
  const std::string text = cache_text(40000);
  ASSERT_GT(text.size(), size_t{4} << 20);
  testing_support::TempDir dir;
  dir.write("cache.json", text);
  const std::string path = dir.file("cache.json");

  bigmem::release_free_heap();
  auto table = statefile::read_table_kept(path, {{"caption"}});
  ASSERT_EQ(table->size(), 40000u);
  const size_t after_read = resident_anonymous();
  bigmem::release_free_heap();
  const size_t released = resident_anonymous();
#ifndef VESK_OWN_ALLOCATOR
  // The buffer alone held the file's bytes; the parser more than as much.
  EXPECT_GE(after_read - std::min(after_read, released), text.size());
#else
  (void)after_read;
  (void)released;
#endif
  EXPECT_EQ(statefile::read_table_kept(path, {{"caption"}}), table) << "the kept table stays";

  dir.write("cache.json", cache_text(40001));
  auto changed = statefile::read_table_kept(path, {{"caption"}});
  EXPECT_EQ(changed->size(), 40001u);
  EXPECT_EQ(changed->text(40000, 0), "a screenshot of something 40000");
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Two large texts parsed side by side, as a large library's records are
// beside its cache: both parses fill kept buffers, so the next pair faults
// in few fresh pages (a parser made for one and freed after costs its pages
// again every time).
TEST(LargeReads, TwoParsedSideBySideKeepTheirBuffersForTheNextPair) {
  const std::string a = cache_text(40000), b = cache_text(40001);
  bigmem::release_free_heap();
  auto pair = [&] {
    std::barrier both(2);
    auto parse = [&](const std::string& text) {
      EXPECT_TRUE(rec::with_fast_tree(text, false, [&](const auto&) {
        both.arrive_and_wait();  // neither parser is free while the other parses
        return true;
      }));
    };
    const long before = minor_faults();
    std::thread other([&] { parse(b); });
    parse(a);
    other.join();
    return minor_faults() - before;
  };
  const long first = pair();
  const long next = pair();
#ifndef VESK_THREAD_SANITIZER
  EXPECT_LT(next * 4, first) << "first pair " << first << " faults, the next " << next;
#else
  // That sanitizer records each thread's accesses in memory of its own,
  // faulted in as the work goes: its count says nothing of the buffers.
  (void)first;
  (void)next;
#endif
  bigmem::release_free_heap();
}

TEST(LargeReads, SpareMemoryIsAskedForWhileRegistered) {
  int asked = 0;
  {
    bigmem::Spare spare([&] { ++asked; });
    bigmem::release_free_heap();
    EXPECT_EQ(asked, 1);
  }
  bigmem::release_free_heap();
  EXPECT_EQ(asked, 1);
}

#ifndef VESK_OWN_ALLOCATOR
// The heap arenas the allocator has made so far.
int heap_arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  ::malloc_info(0, out);
  std::fclose(out);
  int n = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++n;
  std::free(text);
  return n;
}
#endif

// Threads allocating at once share the bounded heaps instead of making one
// each (each such heap keeps the pages its own blocks pin). Counted in a
// process of its own, which answers the count as its exit status: the
// threads of the tests before have made heaps already.
TEST(LargeReads, ThreadsAllocatingAtOnceShareTwoHeaps) {
#ifdef VESK_OWN_ALLOCATOR
  GTEST_SKIP() << "a sanitizer's allocator has no such heaps";
#else
  constexpr int kThreads = 8;
  if (std::getenv("VESK_TEST_HEAP_CHILD")) {
    bigmem::bound_heap();
    std::barrier all(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        all.arrive_and_wait();
        std::vector<std::unique_ptr<char[]>> held;
        for (int k = 0; k < 64; ++k) held.emplace_back(new char[4096]());
        all.arrive_and_wait();  // every thread holds its blocks at once
        all.arrive_and_wait();
      });
    all.arrive_and_wait();
    all.arrive_and_wait();
    const int arenas = heap_arenas();
    all.arrive_and_wait();
    for (auto& t : threads) t.join();
    std::_Exit(arenas);
  }
  proc::Options child;
  child.env_set["VESK_TEST_HEAP_CHILD"] = "1";
  const proc::Output out =
      proc::run({"/proc/self/exe", "--gtest_filter=LargeReads.ThreadsAllocatingAtOnceShareTwoHeaps"}, child);
  ASSERT_TRUE(out.started) << out.start_error;
  ASSERT_NE(out.exit_code, -1) << "ended by signal " << out.signal;
  EXPECT_GE(out.exit_code, 1);
  EXPECT_LE(out.exit_code, 2) << "heaps with " << kThreads << " threads allocating at once";
#endif
}

}  // namespace
