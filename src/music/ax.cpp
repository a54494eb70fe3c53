/*
 * Walks a player's element tree depth first to find its Play button and press it.
 * press_button_where reads role, title, description and children as attributes, and shares one
 * visit counter and one log across the whole recursion. The root comes from application, which
 * here gives an element without attributes, so the walk counts that root and ends without a press.
 */
#include "lib/record.hpp"
#include "music/music.hpp"

namespace ax {

namespace {

// Linux offers no accessibility view of the player: every attribute is
// absent, exactly what a player denied the permission looks like.
class NoAccess final : public Element {
 public:
  std::optional<Value> copy_attribute(const std::string&) override { return std::nullopt; }
  bool perform(const std::string&) override { return false; }
};

}  // namespace

std::optional<Value> attr(Element& e, const std::string& name) { return e.copy_attribute(name); }

std::optional<std::string> string_attr(Element& e, const std::string& name) {
  auto v = attr(e, name);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return std::nullopt;
}

bool press_button_where(Element& e, uint32_t depth, uint32_t& counter, std::vector<std::string>& log) {
  // The depth limit ends the descent even where an element lists its own ancestor as a child; the
  // counter, shared by every branch, stops the walk after 8001 elements.
  if (depth > 30 || counter >= 8001) return false;
  ++counter;
  if (string_attr(e, "AXRole").value_or("") == "AXButton") {
    const std::string title = string_attr(e, "AXTitle").value_or("");
    const std::string desc = string_attr(e, "AXDescription").value_or("");
    const std::string where =
        "d" + std::to_string(depth) + " title=" + rec::debug_quote(title) + " desc=" + rec::debug_quote(desc);
    if (title == "Play" || title == "播放") {
      log.push_back("HIT " + where);
      // A press that fails returns false just as a miss does, so the calling level goes on to the
      // next sibling.
      return e.perform("AXPress");
    }
    auto has = [](const std::string& s) {
      return s.find("播") != std::string::npos || s.find("Play") != std::string::npos;
    };
    if ((!title.empty() || !desc.empty()) && (has(title) || has(desc))) log.push_back("near-miss " + where);
  }
  auto children = attr(e, "AXChildren");
  if (!children) return false;
  auto* list = std::get_if<std::vector<ElementRef>>(&*children);
  if (!list) return false;
  for (size_t i = 0; i < list->size(); ++i) {
    if (!(*list)[i]) continue;
    if (press_button_where(*(*list)[i], depth + 1, counter, log)) return true;
  }
  return false;
}

ElementRef application(int) { return std::make_shared<NoAccess>(); }

}  // namespace ax
