// Reads kept while a state file is unchanged (the parsed object and the
// tables): every reader shares one parse, and a change made by another
// process is seen on the next read, a file of the same size renamed over it
// in the same second included.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/proc.hpp"
#include "lib/statefile.hpp"
#include "lib/statefile_table.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Another process writes `content` beside the file and renames it over.
void rename_over(const std::string& path, const std::string& content) {
  auto r = proc::run({"/bin/sh", "-c", "printf '%s' \"$2\" > \"$1.new\" && mv \"$1.new\" \"$1\"", "sh", path, content});
  ASSERT_TRUE(r.ok()) << r.err;
}

TEST(KeptRead, SharedWhileUnchangedAndFollowsEveryChange) {
  testing_support::TempDir dir;
  const std::string path = dir.file("state.json");
  dir.write("state.json", R"({"caption":"one"})");

  const auto first = statefile::read_object_kept(path);
  ASSERT_EQ(first->state, statefile::State::Ok) << first->error;
  EXPECT_EQ(first->value["caption"], "one");
  EXPECT_EQ(statefile::read_object_kept(path), first) << "the same parse, shared";

  const statefile::Look before = statefile::look_at(path);
  rename_over(path, R"({"caption":"two"})");
  const statefile::Look after = statefile::look_at(path);
  ASSERT_EQ(after.size, before.size);
  EXPECT_FALSE(statefile::same_look(before, after)) << "another file at the same path";
  const auto second = statefile::read_object_kept(path);
  EXPECT_EQ(second->value["caption"], "two");

  rename_over(path, R"({"caption":"bad")");
  const auto broken = statefile::read_object_kept(path);
  EXPECT_EQ(broken->state, statefile::State::Unparsable);
  EXPECT_EQ(broken->error, statefile::read_object(path).error);

  fs::remove(path);
  EXPECT_EQ(statefile::read_object_kept(path)->state, statefile::State::Missing);
  rename_over(path, R"({"caption":"six"})");
  EXPECT_EQ(statefile::read_object_kept(path)->value["caption"], "six");
}

const std::vector<statefile::Column> kTableColumns = {{"caption"}};

TEST(StateTable, KeptWhileUnchangedAndFollowsEveryChange) {
  testing_support::TempDir dir;
  const std::string path = dir.file("state.json");
  EXPECT_EQ(statefile::read_table_kept(path, kTableColumns)->state, statefile::State::Missing);
  dir.write("state.json", R"({"a":{"caption":"one"}})");

  const auto first = statefile::read_table_kept(path, kTableColumns);
  ASSERT_EQ(first->state, statefile::State::Ok) << first->error;
  EXPECT_EQ(first->text(0, 0), "one");
  EXPECT_EQ(statefile::read_table_kept(path, kTableColumns), first) << "the same table, shared";

  // The same size, renamed over in the same second.
  rename_over(path, R"({"a":{"caption":"two"}})");
  const auto second = statefile::read_table_kept(path, kTableColumns);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->text(0, 0), "two");

  rename_over(path, R"({"a":{"caption":"bad")");
  const auto broken = statefile::read_table_kept(path, kTableColumns);
  EXPECT_EQ(broken->state, statefile::State::Unparsable);
  EXPECT_EQ(broken->error, statefile::read_object(path).error);
  EXPECT_EQ(broken->size(), 0u);

  fs::remove(path);
  EXPECT_EQ(statefile::read_table_kept(path, kTableColumns)->state, statefile::State::Missing);
  rename_over(path, R"({"b":{"caption":"six"}})");
  const auto back = statefile::read_table_kept(path, kTableColumns);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->id(0), "b");
}

}  // namespace
