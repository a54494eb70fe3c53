#pragma once
// Loading libalbumlink at run time and calling its four functions. The load
// happens once per process, at the first call that finds the file; its
// outcome (the functions or the error) then holds until the process ends and
// the library is never closed. Not finding the file is not remembered.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace photos::dylib {

using AuthFn = char* (*)();
using ListFn = char* (*)(int32_t days, const char* export_dir, double budget_seconds, int32_t allow_network);
using FreeFn = void (*)(char*);

struct Lib {
  AuthFn pk_auth_status = nullptr;
  AuthFn pk_request_auth = nullptr;
  ListFn pk_list = nullptr;
  FreeFn pk_free = nullptr;
};

// The loaded library, or why it cannot be used.
Result<const Lib*> get();
// Opens `path` and resolves the four functions (called by get only).
Result<Lib> load(const std::string& path);
// One function of an open library.
Result<void*> sym(void* handle, const char* name);
// pk_list with a C string of `export_dir`; the answer text.
Result<std::string> list(uint32_t days, const std::string& export_dir, bool allow_network, double budget_seconds);
// Copies an answer (invalid UTF-8 replaced) and gives it back to pk_free.
Result<std::string> take(FreeFn free_fn, char* answer);

}  // namespace photos::dylib

namespace photos {
// The user's message for a bridge error object; nothing for anything else.
std::optional<std::string> dylib_error(const json& v);
}  // namespace photos
