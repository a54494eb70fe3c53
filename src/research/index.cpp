#include "research/index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "regions/regions.hpp"
#include "research/plans.hpp"

namespace research {

namespace {

// A file of the vault (research documents and plans), never through a link
// leading out of it.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (!bytes || !fsx::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Extension after the last "."; a name whose only "." leads it has none.
bool is_md_document(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

std::string strip_quotes(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  return s.substr(b, e - b);
}

std::string value_of(const std::string& rest) { return strip_quotes(utext::trim(rest)); }

}  // namespace

std::string research_dir() { return config::cfg().vault_dir + "/wiki/Research"; }

std::optional<DocHeader> read_doc_header(const std::string& text) {
  std::string_view r = text;
  if (r.starts_with("---\n")) r.remove_prefix(4);
  const size_t end = r.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view block = r.substr(0, end);
  DocHeader h;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string t = utext::trim(line);
    if (t.starts_with("title:")) h.title = value_of(t.substr(6));
    else if (t.starts_with("slug:")) h.slug = value_of(t.substr(5));
    else if (t.starts_with("done_at:")) h.done_at = value_of(t.substr(8));
    else if (t.starts_with("uuid_list:")) {
      std::string list = utext::trim(std::string_view(t).substr(10));
      size_t b = 0, e = list.size();
      while (b < e && list[b] == '[') ++b;
      while (e > b && list[e - 1] == ']') --e;
      list = list.substr(b, e - b);
      size_t from = 0;
      while (true) {
        const size_t comma = list.find(',', from);
        const std::string piece = value_of(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!piece.empty()) h.uuids.push_back(piece);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return h;
}

namespace {

// What the last scan saw, so the next one reads only what changed.
struct KeptScan {
  std::string vault, dir;
  statefile::Look dir_look;
  struct Doc {
    std::string name, path;
    statefile::Look look;             // as it was when last read
    std::optional<DocHeader> header;  // absent: unreadable, or no front matter
  };
  std::vector<Doc> docs;  // the folder's documents, by name
  std::shared_ptr<const ResearchIndex> index;
};

// Whether what was seen at `before` still stands without looking inside.
bool unchanged(const statefile::Look& before, const statefile::Look& now) {
  return statefile::same_look(before, now) && statefile::settled(now);
}

}  // namespace

std::shared_ptr<const ResearchIndex> scan_research_index() {
  static std::mutex mu;
  static KeptScan kept;
  static const auto empty = std::make_shared<const ResearchIndex>();
  const std::string vault = config::cfg().vault_dir;
  const std::string dir = vault + "/wiki/Research";
  std::lock_guard<std::mutex> g(mu);
  const bool same_folder = kept.index && kept.vault == vault && kept.dir == dir;
  const statefile::Look dir_look = statefile::look_at(dir);
  bool changed = !same_folder;
  if (!same_folder || !unchanged(kept.dir_look, dir_look)) {
    auto listed = fsx::list_within(vault, dir);
    if (!listed) {
      kept = KeptScan{};
      return empty;
    }
    std::vector<std::string> names;
    for (const auto& e : *listed)
      if (is_md_document(e.name)) names.push_back(e.name);
    // Sorted so that which document wins a shared identifier does not depend
    // on the file system's listing order.
    std::sort(names.begin(), names.end());
    std::vector<KeptScan::Doc> docs;
    docs.reserve(names.size());
    auto old = kept.docs.begin();
    for (auto& name : names) {
      while (same_folder && old != kept.docs.end() && old->name < name) ++old;
      if (same_folder && old != kept.docs.end() && old->name == name) {
        docs.push_back(std::move(*old));
        continue;
      }
      // Not seen before: read below.
      changed = true;
      docs.push_back({name, dir + "/" + name, {}, std::nullopt});
    }
    changed = changed || docs.size() != kept.docs.size();
    kept.docs = std::move(docs);
  }
  // The documents are looked at by name in the folder: a look by path walks
  // every folder above them again. (They are read by path, inside the vault.)
  const fsx::Fd folder{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (auto& doc : kept.docs) {
    const statefile::Look look = folder.fd >= 0 ? statefile::look_at(folder.fd, doc.name) : statefile::Look{};
    if (unchanged(doc.look, look)) continue;
    std::optional<DocHeader> header;
    if (auto text = read_text(doc.path)) header = read_doc_header(*text);
    // The same header read again leaves the index as it was.
    changed = changed || header != doc.header || !doc.look.exists;
    doc.look = look;
    doc.header = std::move(header);
  }
  kept.vault = vault;
  kept.dir = dir;
  kept.dir_look = dir_look;
  if (!changed) return kept.index;
  auto index = std::make_shared<ResearchIndex>();
  for (const auto& doc : kept.docs) {
    if (!doc.header) continue;
    const ResearchEntry entry{doc.header->slug, doc.header->title, utext::utf8_lossy(doc.path), doc.header->done_at};
    for (const auto& id : doc.header->uuids) (*index)[id] = entry;
  }
  kept.index = std::move(index);
  return kept.index;
}

json ResearchTopic::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["slug"] = slug;
  j["title"] = title;
  j["file_path"] = file_path;
  return j;
}

std::vector<ResearchTopic> list_research_topics() {
  std::vector<ResearchTopic> out;
  for (const auto& [id, e] : *scan_research_index()) out.push_back({id, e.slug, e.title, e.file_path});
  std::stable_sort(out.begin(), out.end(),
                   [](const ResearchTopic& a, const ResearchTopic& b) { return a.file_path > b.file_path; });
  return out;
}

Result<std::string> read_research_doc(const std::string& file_path) {
  // Inside the research folder after resolving links: neither ".." nor a
  // link in the vault leads the read elsewhere.
  const bool inside = fsx::path_inside(research_dir(), file_path);
  if (!inside) return Err("file_path 不在 wiki/Research/ 下");
  auto bytes = fsx::read_within(config::cfg().vault_dir, file_path, fsx::kMaxShownBytes);
  if (!bytes) return Err("read: " + bytes.error());
  if (!fsx::valid_utf8(*bytes)) return Err("read: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

json ResearchContent::to_json() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  json j = json::object();
  j["basics"] = opt(basics);
  j["deep_file_path"] = opt(deep_file_path);
  j["deep_title"] = opt(deep_title);
  j["deep_content"] = opt(deep_content);
  return j;
}

ResearchContent get_research_content(const std::string& uuid) {
  ResearchContent c;
  if (regions::check_id(uuid, "uuid")) c.basics = read_text(plan_path(uuid));
  const auto index = scan_research_index();
  if (auto it = index->find(uuid); it != index->end()) {
    c.deep_file_path = it->second.file_path;
    c.deep_title = it->second.title;
    c.deep_content = read_text(it->second.file_path);
  }
  return c;
}

json get_research_status_batch(const std::vector<std::string>& uuids) {
  const auto index = scan_research_index();
  const std::string vault = config::cfg().vault_dir;
  const std::string plans = vault + "/.plans";
  // The plans folder is checked once: a plan in it that is no link lies
  // inside the vault when the folder does, so only links are followed one
  // by one.
  const bool plans_inside = fsx::stays_within(vault, plans);
  json out = json::object();
  for (const auto& id : uuids) {
    bool basics = false;
    if (plans_inside && regions::check_id(id, "uuid")) {
      const std::string plan = plans + "/" + fsx::safe_component(id) + ".md";
      struct stat st;
      if (::lstat(plan.c_str(), &st) == 0)
        basics = !S_ISLNK(st.st_mode) || (fsx::stays_within(vault, plan) && ::stat(plan.c_str(), &st) == 0);
    }
    json s = json::object();
    s["has_basics"] = basics;
    s["has_deep"] = index->count(id) > 0;
    out[id] = std::move(s);
  }
  return out;
}

}  // namespace research
