#pragma once
// Reading and guarding the JSON state files the app rewrites: a file that
// exists but cannot be read or parsed is never silently replaced.
#include <string>

#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace statefile {

enum class State { Missing, Ok, Unreadable, Unparsable };

struct Text {
  State state = State::Missing;
  std::string text;   // Ok: the whole file
  std::string error;  // Unreadable: the system's reason; Unparsable: not UTF-8
};
// Missing only when the file does not exist; any other failure to read is
// Unreadable; bytes that are not UTF-8 are Unparsable.
Text read_text(const std::string& path);
// The bytes of a file read by other means, checked the same way (Ok or
// Unparsable).
Text checked(std::string bytes);

struct Object {
  State state = State::Missing;
  json value = json::object();  // Ok: the object, keys in file order (a repeated key: the later value wins)
  std::string error;            // the reader's message
};
// A file holding one JSON object of any values.
Object read_object(const std::string& path);
// The same from a text read_text gave (a state other than Ok passes through).
Object object_of(Text t);

// Run by a writer before it replaces a file it loaded in `state`: an
// unparsable file is first copied to "{path}.bad-<UTC time>" (logged under
// `tag`); an unreadable one cannot be kept and refuses the write with a text
// naming the file. Missing and Ok pass.
Status before_replace(State state, const std::string& path, const std::string& error, const std::string& tag);

// Run by a writer that finds the record it must change of another type than
// the one it writes into (a list where an object belongs): nothing can be
// stored there, so the file is copied aside as an unparsable one would be
// (logged under `tag`) and the write refused with a text naming the file,
// `what` was wrong and where the copy is. Always an error.
Status refuse_wrong_type(const std::string& path, const std::string& what, const std::string& tag);

// "write {tmp}: {why}" / "rename → {dest}: {why}".
std::string describe(const fsx::WriteError& e);

}  // namespace statefile
