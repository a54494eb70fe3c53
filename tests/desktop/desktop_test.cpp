/*
 * Runs the commands that read and save the desktop state against a temporary home, where the state
 * is one JSON file. Reading is lenient: missing members get defaults, and an invalid file gives
 * the complete default state instead of an error. Saving is strict: a bad argument is refused with
 * an error that names it, and the state saved before stays in place.
 */
#include <gtest/gtest.h>

#include "desktop/desktop.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;
using testing_support::TempHome;

namespace {

const char* kFile = ".veskshots/desktop.json";
const char* kDefault = R"({"schema":1,"apps":{},"desktop":[]})";

TEST(DesktopState, ReadingTheFile) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* answer;
  };
  // Arrays are accepted in place of objects and fill the members by position: ["y",null,2,1,false]
  // becomes id "y", w 2, h 1 and sized false, while the null in second place is left out of the
  // answer.
  const Case cases[] = {
      {nullptr, kDefault},
      {"{}", kDefault},
      {"  \n{}\n ", kDefault},
      {R"({"desktop":[{"id":"x","zz":1}],"other":{"a":1}})", R"({"schema":1,"apps":{},"desktop":[{"id":"x"}]})"},
      {R"([2,{},[]])", R"({"schema":2,"apps":{},"desktop":[]})"},
      {R"({"schema":3,"apps":{"a":true},"desktop":[["y",null,2,1,false]]})",
       R"({"schema":3,"apps":{"a":true},"desktop":[{"id":"y","w":2,"h":1,"sized":false}]})"},
      // Any violation: the whole file is ignored.
      {R"({"desktop":[{"id":"x","w":300}]})", kDefault},
      {R"({"desktop":[{"id":"x","w":-1}]})", kDefault},
      {R"({"desktop":[{"id":"x","w":2.0}]})", kDefault},
      {R"({"desktop":[{"w":2}]})", kDefault},
      {R"({"apps":{"a":null}})", kDefault},
      {R"({"schema":1,"schema":1})", kDefault},
      {R"({} x)", kDefault},
      {R"({"desktop":[[]]})", kDefault},
      {R"([1,{},[],4])", kDefault},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.file) home.write(kFile, c.file);
    auto a = invoke("get_desktop_state");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.dump(), c.answer) << (c.file ? c.file : "(none)");
    // Reading alone must not create the data directory.
    if (!c.file) {
      EXPECT_FALSE(home.exists(".veskshots"));
    }
  }
}

TEST(DesktopState, SavingWritesPrettyFileAndRefusesBadArguments) {
  TempHome home;
  auto a = invoke("save_desktop_state",
                  json::parse(R"({"state":{"apps":{},"desktop":[{"id":"a","enabled":null,"w":2,"h":1,"sized":true}]}})"));
  ASSERT_TRUE(a.ok) << a.error();
  // The missing schema is filled in as 1, the null member is dropped, and the file ends without a
  // newline.
  EXPECT_EQ(home.read(kFile),
            "{\n  \"schema\": 1,\n  \"apps\": {},\n  \"desktop\": [\n    {\n      \"id\": \"a\",\n      \"w\": 2,\n"
            "      \"h\": 1,\n      \"sized\": true\n    }\n  ]\n}");
  for (const char* bad : {R"({"state":{"desktop":[{"id":"a","w":256}]}})", R"({"state":{"desktop":[{"w":1}]}})",
                          R"({})"}) {
    auto b = invoke("save_desktop_state", json::parse(bad));
    EXPECT_FALSE(b.ok) << bad;
    EXPECT_NE(b.error().find("invalid args `state` for command `save_desktop_state`"), std::string::npos);
  }
  // The refused saves must not have touched the state written first.
  EXPECT_EQ(invoke("get_desktop_state").value["desktop"][0]["id"], "a");
}

}  // namespace
