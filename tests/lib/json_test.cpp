// The JSON object type and the state-file reader: written bytes stay exactly
// what they were (golden files), the object behaves like a plain ordered map
// under every change, and loading is linear in the number of entries.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "classify/cache.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/statefile.hpp"
#include "support/temp_home.hpp"

namespace {

const std::string kFixtures = std::string(VESK_SOURCE_DIR) + "/tests/fixtures/state/";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// VESK_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.
void expect_golden(const std::string& name, const std::string& actual) {
  if (std::getenv("VESK_UPDATE_GOLDEN")) {
    std::ofstream(kFixtures + name, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, slurp(kFixtures + name)) << name;
}

json loaded_fixture() {
  testing_support::TempDir dir;
  dir.write("state.json", slurp(kFixtures + "input.json"));
  auto o = statefile::read_object(dir.file("state.json"));
  EXPECT_EQ(o.state, statefile::State::Ok) << o.error;
  return o.value;
}

// Repeated keys: the later value, at the place of the first, through both
// readers (the state-file reader and the plain parser, which differ only in
// reading -0 as a float or an integer).
TEST(StateBytes, ReadAndWrittenAsBefore) {
  const json v = loaded_fixture();
  expect_golden("compact.golden", jsonx::compact(v));
  expect_golden("pretty.golden", jsonx::pretty(v));
  auto parsed = jsonx::parse(slurp(kFixtures + "input.json"));
  ASSERT_TRUE(parsed);
  expect_golden("parsed.golden", jsonx::pretty(*parsed));
  EXPECT_EQ(v["shot-05"]["caption"], "the later value");
  EXPECT_EQ(v["big"]["k3"], "again");
}

// The classification cache's own writer, changing a loaded file: one entry
// replaced, one removed, one added, one nested key removed.
TEST(StateBytes, CacheRewrittenAsBefore) {
  testing_support::TempHome home;
  home.write(".veskshots/classifications.json", slurp(kFixtures + "input.json"));
  auto changed = classify::update_classify_cache([](json& cache) {
    cache["shot-11"]["caption"] = "edited";
    cache.erase("shot-28");
    cache["shot-new"] = json{{"caption", "new"}, {"category", "reference"}};
    cache["big"].erase("k0");
    cache["big"]["k99"] = 99;
    return true;
  });
  ASSERT_TRUE(changed && *changed);
  expect_golden("cache-edited.golden", home.read(".veskshots/classifications.json"));
}

// The same random changes on the object type and on nlohmann's ordered map
// (a plain scan, the type this one replaces) leave the same text and answer
// every lookup alike, across the size where the index starts.
TEST(IndexedObject, BehavesLikeTheScannedOrderedMap) {
  std::mt19937 rng(20240611);
  json ours = json::object();
  nlohmann::ordered_json plain = nlohmann::ordered_json::object();
  auto key = [&] { return "k" + std::to_string(rng() % 48); };
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 10;
    const std::string k = key();
    const int val = static_cast<int>(rng() % 1000);
    if (op < 4) {
      ours[k] = val;
      plain[k] = val;
    } else if (op == 4) {
      ours.emplace(k, val);
      plain.emplace(k, val);
    } else if (op == 5) {
      EXPECT_EQ(ours.erase(k), plain.erase(k));
    } else if (op == 6 && !ours.empty()) {
      const auto at = rng() % ours.size();
      ours.erase(std::next(ours.begin(), static_cast<long>(at)));
      plain.erase(std::next(plain.begin(), static_cast<long>(at)));
    } else if (op == 7 && ours.size() > 4) {
      const auto from = rng() % (ours.size() - 3), n = 1 + rng() % 3;
      ours.erase(std::next(ours.begin(), static_cast<long>(from)), std::next(ours.begin(), static_cast<long>(from + n)));
      plain.erase(std::next(plain.begin(), static_cast<long>(from)),
                  std::next(plain.begin(), static_cast<long>(from + n)));
    } else if (op == 8) {
      json copy = ours;  // copies keep a working index
      copy[key()] = "x";
      ours = std::move(copy);
      plain = nlohmann::ordered_json::parse(ours.dump());
    } else if (rng() % 50 == 0) {
      ours.clear();
      plain.clear();
    }
    ASSERT_EQ(ours.dump(), plain.dump()) << "step " << step;
    for (int probe = 0; probe < 4; ++probe) {
      const std::string q = key();
      ASSERT_EQ(ours.contains(q), plain.contains(q)) << q;
      if (plain.contains(q)) {
        ASSERT_EQ(ours.at(q).dump(), plain.at(q).dump());
      }
      ASSERT_EQ(std::distance(ours.begin(), ours.find(q)), std::distance(plain.begin(), plain.find(q)));
    }
  }
}

// A range built with a repeated key (the one way to get one in) finds the
// first, as a scan does, also after the first is erased.
TEST(IndexedObject, RepeatedKeysFromARangeResolveLikeAScan) {
  using Obj = json::object_t;
  std::vector<std::pair<std::string, json>> entries;
  for (int i = 0; i < 30; ++i) entries.emplace_back("k" + std::to_string(i), i);
  entries.emplace_back("k5", "second");
  Obj obj(entries.begin(), entries.end());
  ASSERT_TRUE(obj.indexed());
  EXPECT_EQ(obj.at("k5"), 5);
  obj.erase(obj.find("k5"));
  EXPECT_EQ(obj.at("k5"), "second");
  EXPECT_EQ(obj.erase("k5"), 1u);
  EXPECT_EQ(obj.count("k5"), 0u);
  EXPECT_EQ(obj.size(), 29u);
}

// The compact and the pretty writer give nlohmann's text byte for byte, for
// every kind of value: escapes, control characters, bytes that are not UTF-8
// (replaced), every number form, deep nesting.
TEST(CompactText, SameBytesAsTheLibrary) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t",
                                           std::string(1, '\0'), "\x01", "\x1f", "\x7f", "é", "中文", "😀",
                                           "\xC3", "\xE4\xB8", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
  auto text = [&] {
    std::string s;
    for (unsigned n = rng() % 6; n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  const std::vector<double> floats = {0.0, -0.0, 1.0, 1.5e-7, 1e20, 3.141592653589793, -2.5, 1e-320,
                                      std::numeric_limits<double>::infinity(), std::nan("")};
  std::function<json(int)> value = [&](int depth) -> json {
    switch (rng() % (depth > 4 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<int64_t>(rng()) - static_cast<int64_t>(rng()) * 4096;
      case 3: return static_cast<uint64_t>(rng()) << 32 | rng();
      case 4: return floats[rng() % floats.size()];
      case 5: return text();
      case 6: {
        json a = json::array();
        for (unsigned n = rng() % 5; n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (unsigned n = rng() % 20; n > 0; --n) o[text()] = value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    const json v = value(0);
    ASSERT_EQ(jsonx::compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << i;
    ASSERT_EQ(jsonx::pretty(v), v.dump(2, ' ', false, json::error_handler_t::replace)) << i;
  }
  EXPECT_EQ(jsonx::compact(json(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
}

// A float is written in the library's layout (fixed from 1e-4 up to 1e15, a
// whole value keeping ".0", else an exponent of two digits or more) with the
// shortest digits that read back to the same double, in both writers.
TEST(NumberText, ShortestDigitsThatReadBackTheSame) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.986252488581497, "0.986252488581497"},  // the library writes 0.9862524885814971
      {1e23, "1e+23"},                           // the library writes 9.999999999999999e+22
      {68.0, "68.0"},
      {9.99, "9.99"},
      {0.1, "0.1"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {1.5e-7, "1.5e-07"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(jsonx::compact(json(d)), text);
    EXPECT_EQ(jsonx::pretty(json{{"w", d}}), "{\n  \"w\": " + text + "\n}");
  }
  // Any double: it reads back the same, never longer than the library's
  // text, and laid out as the library's text wherever that is as short (the
  // last digit may differ: of two shortest forms the closer one).
  auto layout = [](std::string t) {
    for (char& c : t)
      if (c >= '0' && c <= '9') c = 'd';
    return t;
  };
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string ours = jsonx::compact(json(d)), library = json(d).dump();
    ASSERT_EQ(json::parse(ours).get<double>(), d) << ours;
    ASSERT_LE(ours.size(), library.size()) << ours << " / " << library;
    if (ours.size() == library.size()) {
      ASSERT_EQ(layout(ours), layout(library)) << ours << " / " << library;
    }
  }
}

std::string state_file(size_t entries) {
  std::string s = "{";
  for (size_t i = 0; i < entries; ++i) {
    if (i) s += ",";
    s += "\"" + std::to_string(i * 2654435761u % 1000000007u) + "-0A1B-4C2D\":{\"caption\":\"screenshot of item " +
         std::to_string(i) + "\",\"category\":\"reference\",\"added_at\":\"2024-05-01T09:30:00Z\"}";
  }
  return s + "}";
}

// Processor time of this thread: a load that is descheduled on a busy
// machine does not count the time it waited.
double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double load_seconds(const std::string& path, size_t expect) {
  const double t0 = thread_seconds();
  auto o = statefile::read_object(path);
  const double took = thread_seconds() - t0;
  EXPECT_EQ(o.value.size(), expect);
  return took;
}

// Ten times the entries take about ten times as long; a search per key
// while loading takes over forty times. The two sizes take turns and the
// best of each counts, so a busy moment falls on both; the margin is
// generous because the machine is shared.
TEST(StateLoad, LinearInTheNumberOfEntries) {
  testing_support::TempDir dir;
  dir.write("small.json", state_file(5000));
  dir.write("large.json", state_file(50000));
  double small = 1e9, large = 1e9;
  for (int run = 0; run < 5; ++run) {
    small = std::min(small, load_seconds(dir.file("small.json"), 5000));
    large = std::min(large, load_seconds(dir.file("large.json"), 50000));
  }
  EXPECT_LT(large, 30 * small) << "5,000 entries: " << small << " s, 50,000: " << large << " s";
}

}  // namespace
