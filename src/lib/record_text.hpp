#pragma once
// The two readers of JSON text behind rec::run_text. Text is read by the
// fast one first; when that one refuses it, the body runs again from the
// start over the strict one, which gives the error texts. A body passed to
// run_text must therefore start afresh each time it runs (anything it
// filled on a refused run is discarded or overwritten).
#include <functional>
#include <string_view>

#include "lib/record.hpp"

namespace simdjson::dom {
class element;
}

namespace rec {

// Room a text must have after its end for the fast reader to read it in
// place (without copying it first).
inline constexpr size_t kFastPadding = 64;

// The fast reader's parse of `text`, handed to `use` (the tree lives only
// during the call): false when the text is refused, or when `use` answers
// false. `padded`: kFastPadding bytes after the text may be read.
bool with_fast_tree(std::string_view text, bool padded, const std::function<bool(const simdjson::dom::element&)>& use);

// The fast reader answers false where it refuses: any text or value the
// strict reader would not read to the same result. Tests and benchmarks set
// the two side by side.
bool run_text_fast(std::string_view text, const std::function<void(In&)>& body, bool padded = false);
Status run_text_strict(std::string_view text, const std::function<void(In&)>& body);

}  // namespace rec
