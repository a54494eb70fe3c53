/*
 * Exposes the book lookups as commands and turns their results into JSON; a search that finds no
 * book answers null.
 */
#include "books/books.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"

namespace books {

void register_commands(cmd::Table& t) {
  t.task("weread_search_book", [](cmd::Args& a) -> Result<json> {
    auto r = weread_search_book(a.req<std::string>("title"));
    if (!r) return Err(r.error());
    return *r ? (*r)->to_json() : json(nullptr);
  });
  t.task("weread_read_stats", [](cmd::Args&) -> Result<json> { return weread_read_stats(); });
  t.task("weread_sync_highlights", [](cmd::Args&) -> Result<json> { return weread_sync_highlights(); });
  // This lookup has no error result, so failed requests and a book that was not found both answer
  // null.
  t.task("fetch_douban_book_cover", [](cmd::Args& a) -> Result<json> {
    auto hit = fetch_douban_book_cover(a.req<std::string>("title"));
    return hit ? hit->to_json() : json(nullptr);
  });
}

}  // namespace books
