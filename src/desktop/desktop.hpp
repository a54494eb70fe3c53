#pragma once
// The home screen's card layout, stored as given in desktop.json.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace desktop {

struct DesktopItem {
  std::string id;
  std::optional<bool> enabled;
  std::optional<uint8_t> w;
  std::optional<uint8_t> h;
  std::optional<bool> sized;

  static DesktopItem read_record(rec::In& in);
  json to_json() const;
};

struct DesktopState {
  uint32_t schema = 1;
  std::map<std::string, bool> apps;
  std::vector<DesktopItem> desktop;

  static DesktopState read_record(rec::In& in);
  json to_json() const;
};

std::string desktop_path();
// The stored layout, or the default state when nothing usable is stored.
DesktopState load();
Status save(const DesktopState& s);

}  // namespace desktop
