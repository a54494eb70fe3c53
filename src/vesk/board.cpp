// Assembling the task board: the open items of the stores, merged with the
// agent's last board.json. Items the board lists that are still open stay
// open; those no longer open come back done from the board's snapshots; open
// items the board does not list yet trail in the group "新来的".
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "classify/cache.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "research/index.hpp"
#include "taxonomy/taxonomy.hpp"
#include "todos/todos.hpp"
#include "video/inbox.hpp"
#include "vesk/vesk.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSeparator = " \u00b7 ";
// More images to look up than this lists the image folders instead of
// probing each name.
constexpr size_t kListFolders = 64;

json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

const std::string* text_at(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The string elements of an array value; anything else gives none.
std::vector<std::string> strings_of(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text_or_empty(const json& obj, const char* key) {
  const std::string* s = text_at(obj, key);
  return s ? *s : std::string();
}

// Category → source label of the screenshots the board takes: two fixed
// categories and the custom clusters labelled exactly "Stitchly" or
// "文具和手帐" (later elements win).
std::map<std::string, std::string, std::less<>> shot_labels() {
  std::map<std::string, std::string, std::less<>> labels = {{"tool", "待研究"}, {"inspiration", "灵感截图"}};
  statefile::Object file = statefile::read_object(taxonomy::taxonomy_path());
  if (file.state != statefile::State::Ok) return labels;
  const json* custom = member(file.value, "custom");
  if (!custom || !custom->is_array()) return labels;
  for (const auto& c : *custom) {
    const std::string* id = text_at(c, "id");
    const std::string* label = text_at(c, "label");
    if (!id || !label) continue;
    if (*label == "Stitchly") labels[*id] = "Stitchly截图";
    else if (*label == "文具和手帐") labels[*id] = "手帐截图";
  }
  return labels;
}

// A seed title the importer filled in for lack of one: a bare date (digits
// and hyphens, the empty title included) or "无标题…".
bool placeholder_title(const std::string& t) {
  if (t.rfind("无标题", 0) == 0) return true;
  return std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

std::string after_last_slash(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

json Item::to_json() const {
  // Key by key rather than from a list: a board lists thousands of items,
  // and this is several times quicker.
  json o = json::object();
  o["id"] = id;
  o["kind"] = kind;
  o["src"] = src;
  o["title"] = title;
  o["note"] = note;
  o["thumb_path"] = opt(thumb_path);
  o["ref_id"] = ref_id;
  o["projects"] = projects;
  o["done"] = done;
  return o;
}

json Topic::to_json() const {
  json list = json::array();
  for (const auto& i : items) list.push_back(i.to_json());
  return json{{"id", id}, {"name", name}, {"why", why}, {"items", std::move(list)}};
}

json Group::to_json() const {
  json list = json::array();
  for (const auto& t : topics) list.push_back(t.to_json());
  return json{{"name", name}, {"topics", std::move(list)}};
}

std::pair<std::string, std::string> split_once(const std::string& text) {
  size_t at = text.find(kSeparator);
  if (at == std::string::npos) return {text, ""};
  return {utext::trim(std::string_view(text).substr(0, at)),
          utext::trim(std::string_view(text).substr(at + kSeparator.size()))};
}

// The ready video seeds added to the open items.
static std::map<std::string, Item> with_seeds(std::map<std::string, Item> out) {
  auto put = [&](Item item) { out[item.id] = std::move(item); };
  auto seeds = video_inbox::list_seeds();
  if (!seeds) {
    debug_log("[vesk] 读视频种子卡失败:" + seeds.error());
    return out;
  }
  for (const auto& seed : *seeds) {
    if (seed.status != "ready") continue;
    std::string title, note;
    if (placeholder_title(seed.title) && !seed.caption.empty()) {
      title = seed.caption;
    } else {
      title = seed.title;
      std::replace(title.begin(), title.end(), '-', ' ');
      note = seed.caption;
    }
    put(Item{"V:" + after_last_slash(seed.file_path), "video", "视频", title, note, std::nullopt, seed.file_path, {},
             false});
  }
  return out;
}

std::map<std::string, Item> pending() {
  std::map<std::string, Item> out;
  auto put = [&](Item item) { out[item.id] = std::move(item); };

  for (const auto& todo : todos::load_manual_todos()) {
    if (todo.is_done()) continue;
    const std::string caption = utext::trim(todo.caption);
    if (caption.empty()) continue;
    auto [title, note] = split_once(caption);
    put(Item{"T:" + todo.uuid, "todo", "待办", title, note, std::nullopt, todo.uuid, {}, false});
  }

  const auto labels = shot_labels();
  std::string labels_text;
  for (const auto& [category, label] : labels) labels_text.append(category).append(1, '\0').append(label).append(1, '\0');
  // The large files through their tables, made again only after they changed.
  using C = classify::CacheColumns;
  const auto processed = intake::processed_table();
  const auto researched = research::scan_research_index();
  const auto cache = classify::cache_table();
  // The screenshot items with their images, kept while everything they are
  // made from is the same (the image folders' listings included).
  struct Shots {
    std::shared_ptr<const statefile::Table> cache, processed;
    std::shared_ptr<const research::ResearchIndex> researched;
    std::string labels;
    std::vector<std::shared_ptr<const void>> listings;
    std::map<std::string, Item> items;
  };
  static std::mutex kept_mu;
  static std::shared_ptr<const Shots> kept;
  {
    std::lock_guard<std::mutex> g(kept_mu);
    if (kept && kept->cache == cache && kept->processed == processed && kept->researched == researched &&
        kept->labels == labels_text && kept->listings == intake::ThumbLookup(true).listings()) {
      for (const auto& [id, item] : kept->items) out[id] = item;
      return with_seeds(std::move(out));
    }
  }
  auto made = std::make_shared<Shots>(Shots{cache, processed, researched, labels_text, {}, {}});
  std::vector<std::string> shots;  // the items whose image is looked up
  for (size_t row = 0; row < cache->size(); ++row) {
    if (cache->shape(row) != statefile::Shape::Object) continue;
    auto label = labels.find(cache->text(row, C::category).value_or(""));
    if (label == labels.end()) continue;
    const std::string caption = utext::trim(cache->text(row, C::caption).value_or(""));
    if (caption.empty()) continue;
    if (cache->is_true(row, C::listened) || cache->is_true(row, C::is_sensitive)) continue;
    const std::string uuid(cache->id(row));
    if (const size_t rec = processed->find(uuid);
        rec != statefile::Table::npos && processed->text(rec, intake::ProcessedColumns::action) == "delete_soft")
      continue;
    std::string id;
    if (label->first == "tool") {
      if (researched->count(uuid)) continue;
      id = "R:" + uuid;
    } else {
      id = "S:" + uuid;
    }
    shots.push_back(id);
    made->items[id] = Item{id, "shot", label->second, caption, "", std::nullopt, uuid, {}, false};
  }
  // One lookup for them all; a great many list the image folders once.
  const intake::ThumbLookup thumbs(shots.size() > kListFolders);
  bool probed = false;
  for (const auto& id : shots) {
    Item& item = made->items[id];
    item.thumb_path = thumbs.find(item.ref_id, &probed);
  }
  for (const auto& [id, item] : made->items) out[id] = item;
  made->listings = thumbs.listings();
  if (!probed && !made->listings.empty()) {
    std::lock_guard<std::mutex> g(kept_mu);
    kept = std::move(made);
  }
  return with_seeds(std::move(out));
}

std::vector<Group> fresh_group(std::vector<Item> items) {
  if (items.empty()) return {};
  // Byte order of the UTF-8 texts (std::string compares as unsigned bytes).
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.src != b.src) return a.src < b.src;
    return a.title < b.title;
  });
  Topic topic{"fresh", "还没归类的", "上次整理之后新进来的,点「现在整理」会把它们挂到对应话题里", std::move(items)};
  return {Group{"新来的", {std::move(topic)}}};
}

Item done_from_snapshot(const std::string& id, const json& snapshot, std::vector<std::string> projects) {
  const std::string* kind_p = text_at(snapshot, "kind");
  const std::string kind = kind_p ? *kind_p : "shot";
  const std::string text = text_or_empty(snapshot, "text");
  std::string title = text, note;
  if (kind != "shot") std::tie(title, note) = split_once(text);
  const size_t colon = id.find(':');
  const std::string key = colon == std::string::npos ? id : id.substr(colon + 1);
  // The key comes from the agent's file; as a file name it is kept to one
  // path component inside the vault's Videos folder.
  const std::string ref_id =
      kind == "video" ? config::cfg().vault_dir + "/Videos/" + fsx::safe_component(key) : key;
  std::optional<std::string> thumb = kind == "shot" ? intake::find_thumb(key) : std::nullopt;
  return Item{id,     kind, text_or_empty(snapshot, "src"), title, note, std::move(thumb),
              ref_id, std::move(projects), true};
}

Result<json> get_board() {
  std::map<std::string, Item> open = pending();
  const std::string dir = state_dir();

  json run = nullptr;
  if (statefile::Text t = statefile::read_text(dir + "/last_run.json"); t.state == statefile::State::Ok)
    if (auto v = jsonx::parse(t.text)) run = std::move(*v);
  const bool running = lock_fresh();

  auto answer = [&](json updated_at, const std::vector<Group>& groups, json projects, size_t fresh) {
    json list = json::array();
    for (const auto& g : groups) list.push_back(g.to_json());
    return json{{"updated_at", std::move(updated_at)},
                {"groups", std::move(list)},
                {"projects", std::move(projects)},
                {"fresh", fresh},
                {"run", run},
                {"running", running},
                {"error", nullptr}};
  };

  statefile::Text file = statefile::read_text(dir + "/board.json");
  if (file.state == statefile::State::Missing) {
    std::vector<Item> all;
    for (auto& [id, item] : open) all.push_back(std::move(item));
    const size_t n = all.size();
    return answer(nullptr, fresh_group(std::move(all)), json::array(), n);
  }
  if (file.state != statefile::State::Ok) return Err("读 board.json 失败:" + file.error);
  auto parsed = rec::from_text<json>(file.text);
  if (!parsed) return Err("board.json 坏了:" + parsed.error());
  const json& board = *parsed;

  const json* snaps_p = member(board, "items");
  const json snapshots = snaps_p && snaps_p->is_object() ? *snaps_p : json::object();
  std::unordered_set<std::string> seen;
  std::vector<Group> groups;
  const json* board_groups = member(board, "groups");
  if (board_groups && board_groups->is_array()) {
    for (const auto& g : *board_groups) {
      if (!g.is_object()) continue;
      Group group{text_or_empty(g, "name"), {}};
      const json* topics = member(g, "topics");
      if (topics && topics->is_array()) {
        for (const auto& t : *topics) {
          if (!t.is_object()) continue;
          Topic topic{text_or_empty(t, "id"), text_or_empty(t, "name"), text_or_empty(t, "why"), {}};
          const json* ids = member(t, "items");
          if (ids && ids->is_array()) {
            for (const auto& x : *ids) {
              if (!x.is_string()) continue;
              const std::string id = x.get<std::string>();
              // An identifier takes part once per board, at its first place.
              if (!seen.insert(id).second) continue;
              const json* snap = member(snapshots, id.c_str());
              auto projects = snap ? strings_of(member(*snap, "projects")) : std::vector<std::string>{};
              if (auto p = open.find(id); p != open.end()) {
                Item item = p->second;
                item.projects = std::move(projects);
                topic.items.push_back(std::move(item));
              } else if (snap) {
                topic.items.push_back(done_from_snapshot(id, *snap, std::move(projects)));
              }
            }
          }
          if (!topic.items.empty()) group.topics.push_back(std::move(topic));
        }
      }
      groups.push_back(std::move(group));
    }
  }
  std::vector<Item> rest;
  for (auto& [id, item] : open)
    if (!seen.count(id)) rest.push_back(std::move(item));
  const size_t fresh = rest.size();
  for (auto& g : fresh_group(std::move(rest))) groups.push_back(std::move(g));
  const std::string* updated = text_at(board, "updated_at");
  return answer(updated ? json(*updated) : json(nullptr), groups, json(strings_of(member(board, "projects"))), fresh);
}

void register_commands(cmd::Table& t) {
  t.task("vesk_run", [](cmd::Args& a) -> Result<json> {
    auto started = run_agent(a.opt<bool>("rebuild").value_or(false));
    if (!started) return Err(started.error());
    return json(nullptr);
  });
  t.task("get_vesk_board", [](cmd::Args&) { return get_board(); });
}

}  // namespace vesk
