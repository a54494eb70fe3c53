#pragma once
// Filing classified screenshots into the Markdown vault: the vault's files,
// the drawer note of each cluster, the entity notes, and the inbox lock
// shared with the outside digest pipeline.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fsx.hpp"
#include "lib/result.hpp"

namespace vault {

// The outcome of filing one screenshot into a cluster.
struct ChangeResult {
  std::string filed_caption;               // the caption that went with the filing
  std::vector<std::string> entity_notes;   // vault-relative paths of entity notes touched
};

// Files the image at `source` under `category` with `caption`, appending it to
// the entity notes of `entities`; runs under the inbox lock.
Result<ChangeResult> change_category(const std::string& source, const std::string& category,
                                     const std::string& caption, const std::vector<std::string>& entities);

// A screenshot filed before: the attachment in the vault and the copy of its
// source in the processed folder, both under the source's file name.
struct FiledShot {
  std::string attachment;
  std::string processed_copy;
};
// Recognises the screenshot behind a source path as filed: both files of
// FiledShot exist and the path itself is gone or is that attachment. An
// accept or change of such a screenshot re-files it instead of failing, as
// does a repeated call after a filing was cut short.
std::optional<FiledShot> filed_shot(const std::string& source);

// The cluster id the classification cache holds for a screenshot, if any.
std::optional<std::string> model_category_of(const std::string& uuid);

// ---- Vault files ------------------------------------------------------------

// The `vault_dir` setting, used as it is.
std::string vault();

// Replaces the file's content in one step through a temporary file beside it
// ("{name}.veskos-tmp-{pid}-{n}", flushed to disk before the rename; those
// killed writers left in the folder go before the first write there in this
// process). The folder must exist. The file is one of the vault's: no link
// leads the write out of it; a hard link to it keeps its old content.
// Errors: a refusal (fsx::resolve_within), "write tmp: {}", "rename: {}".
Status write_atomic(const std::string& path, std::string_view bytes);

// Copies a file to `to`, inside the folder `root`, through a temporary file
// beside it, flushed to disk and then moved into place without replacing
// anything: `to` is either missing or whole, and an existing `to` is kept.
// Error: a refusal or the system's text.
Status copy_into_place(const std::string& from, const std::string& to, const std::string& root);

// A caption taken from an old list line: a leading task box, hyphen or em
// dash (each with the white space after it) removed, then trimmed.
std::string clean(std::string_view text);

// A note of the vault as UTF-8 text, read without following a link out of
// the vault. Errors: a refusal, the system's text, or
// "stream did not contain valid UTF-8"; one of more than `max_bytes` is
// not read (fsx::read_file's text).
Result<std::string> read_note(const std::string& path, size_t max_bytes = fsx::kMaxReadBytes);
// Any file as UTF-8 text (links followed). Errors as read_note's.
Result<std::string> read_text(const std::string& path, size_t max_bytes = fsx::kMaxReadBytes);
// A note's path relative to the vault folder (the path itself when it lies
// elsewhere), as an editor of the vault names it.
std::string relative_to_vault(const std::string& path);
// `s` without trailing (Unicode) white space.
std::string trim_end(std::string_view s);
// Whether the path's metadata can be read (a symlink is followed).
bool path_exists(const std::string& path);

// ---- Drawer notes -----------------------------------------------------------

// Appends the two-line entry of an attachment to the cluster's drawer note
// (created with its front matter when missing; the drawer heading added with
// the first entry). A note that already names the file is left alone.
Status append_drawer(const std::string& file_name, const std::string& category, const std::string& caption);

// The inbox lock: "{digest_root}/inbox/.lock", an exclusive flock held for a
// whole filing. Released when the object goes away.
class InboxLock {
 public:
  // Waits at most 30 s (1 s within a minute of the last give-up).
  static Result<InboxLock> acquire();
  InboxLock(InboxLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InboxLock& operator=(InboxLock&&) = delete;
  InboxLock(const InboxLock&) = delete;
  ~InboxLock();

 private:
  explicit InboxLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::string inbox_lock_path();

// Test hook: the two longest waits for the inbox lock and the pause between
// attempts; also forgets the last give-up.
void set_lock_waits_for_tests(std::chrono::milliseconds full, std::chrono::milliseconds after_give_up,
                              std::chrono::milliseconds poll);

// ---- Entity notes -----------------------------------------------------------

// Adds a dated log line for the attachment to the note of every entity
// (found in the wiki folders, else created in staging). Answers the touched
// notes' vault-relative paths in entity order.
// Errors: "mkdir staging/entities: {}", "create entity: {}", "read entity: {}",
// "write entity: {}".
Result<std::vector<std::string>> append_entity_notes(const std::string& file_name,
                                                     const std::vector<std::string>& entities,
                                                     const std::string& caption, const std::string& category);

// A name as it stands in a note's file name and in every link to that
// note: in NFC, each character that a file system refuses or an editor reads
// as link syntax (\ / : * ? " < > | # ^ [ ]) as "-", trimmed.
std::string note_name(std::string_view name);
// The entity's note file name: note_name as one safe file-name component
// (fsx::safe_component), ".md".
std::string entity_filename(const std::string& name);
// The first "last_updated:" line of a note gets `today`; the next line is
// never touched.
void refresh_last_updated(std::string& text, const std::string& today);
// The note named `file_name` in `dir` (exact name first, then letter case
// ignored among the folder's .md files), if any.
std::optional<std::string> find_note_in_dir(const std::string& dir, const std::string& file_name);
// "{vault}/staging/entities".
std::string entity_staging_dir();

}  // namespace vault
