#pragma once
// Unicode-aware text helpers for labels, hints, fingerprints and model
// answers: "trimmed" everywhere means the Unicode White_Space characters
// (the ideographic space U+3000 included) removed from both ends.
#include <string>
#include <string_view>
#include <vector>

namespace utext {

std::string trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> words(std::string_view s);
bool is_blank(std::string_view s);
// Full Unicode lower-casing (special and final-sigma rules included), as used
// to compare entity names without regard to letter case.
std::string lower(std::string_view s);

// The text in Unicode normal form C (composed: "e" + U+0301 becomes "é"),
// the form names are compared and written in; invalid UTF-8 becomes U+FFFD.
std::string nfc(std::string_view s);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A value for a note's front matter as a double-quoted YAML scalar: every
// backslash doubled, every double quote escaped, and every character that
// would break the line or the stream escaped ("\b", "\t", "\n", "\f", "\r",
// else "\uXXXX": the other controls, U+007F-U+009F, U+2028, U+2029, U+FEFF,
// U+FFFE, U+FFFF); invalid UTF-8 becomes U+FFFD. A value without those comes
// back as it was, between quotes.
std::string yaml_quoted(std::string_view s);
// The value as it is when YAML reads it back as that very text without
// quotes (a plain word such as a cluster id), else yaml_quoted.
std::string yaml_scalar(std::string_view s);

}  // namespace utext
