// The record reader on arbitrary text, for every kind of record the system
// reads from files and from the page: it must answer a value or an error
// text, never crash, a JSON value it reads must read back the same after
// writing, and its fast reader must answer only what the strict one does.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "classify/records.hpp"
#include "common.hpp"
#include "config/settings.hpp"
#include "desktop/desktop.hpp"
#include "feedback/feedback.hpp"
#include "folder_import/folder_import.hpp"
#include "intake/processed.hpp"
#include "lib/json.hpp"
#include "lib/record_text.hpp"
#include "regions/regions.hpp"
#include "subs/subscription.hpp"
#include "taxonomy/taxonomy.hpp"
#include "todos/todos.hpp"
#include "vault/actions.hpp"

template <class T>
static void read_as(std::string_view text) {
  auto r = rec::from_text<T>(text);
  if (!r && r.error().empty()) fuzz::broken("a refused record has an empty error text");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The fast reader answers only what the strict one answers, to the byte.
  json fast, strict;
  if (rec::run_text_fast(text, [&](rec::In& in) { fast = in.any(); })) {
    if (!rec::run_text_strict(text, [&](rec::In& in) { strict = in.any(); }))
      fuzz::broken("the fast reader read a text the strict one refuses");
    if (jsonx::compact(fast) != jsonx::compact(strict)) fuzz::broken("the two readers read different values");
  }
  if (auto v = rec::from_text<json>(text)) {
    const std::string again = jsonx::compact(*v);
    auto back = rec::from_text<json>(again);
    if (!back) fuzz::broken("a value written by the writer does not read back");
    if (*back != *v) fuzz::broken("a value changes through write and read");
  }
  read_as<config::AppConfig>(text);
  read_as<std::vector<vault::ActionIn>>(text);
  read_as<vault::ApplyOutput>(text);
  read_as<taxonomy::TaxonomyOverrides>(text);
  read_as<desktop::DesktopState>(text);
  read_as<regions::RegionFile>(text);
  read_as<std::map<std::string, folder_import::ImportEntry>>(text);
  read_as<std::map<std::string, intake::ProcessedEntry>>(text);
  read_as<std::vector<subs::Subscription>>(text);
  read_as<std::vector<todos::TodoItem>>(text);
  read_as<std::vector<classify::ClassifyItemIn>>(text);
  read_as<classify::ClassifyItemOut>(text);
  read_as<feedback::FeedbackEvent>(text);
  return 0;
}
