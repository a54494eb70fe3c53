// The four exported functions. Nothing may escape them but a string the
// caller frees with pk_free (or NULL when even that cannot be made).
#include <cstdlib>
#include <cstring>

#include "albumlink.h"
#include "listing.hpp"
#include "standin.hpp"

#define PK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char* cstr(const std::string& text) { return ::strdup(text.c_str()); }

template <class F>
char* answer(F&& body) {
  try {
    return cstr(body());
  } catch (...) {
    return cstr("{}");
  }
}

}  // namespace

using namespace albumlink;

PK_EXPORT char* pk_auth_status(void) {
  return answer([] { return json_encode(auth_answer(default_source()->authorization_status())); });
}

PK_EXPORT char* pk_request_auth(void) {
  return answer([] { return json_encode(auth_answer(default_source()->request_authorization())); });
}

PK_EXPORT char* pk_list(int32_t days, const char* exportDir, double budgetSeconds, int32_t allowNetwork) {
  return answer([&] {
    if (!exportDir) return json_encode(bad_args());
    return list_json(*default_source(), days, exportDir, budgetSeconds, allowNetwork != 0, options_from_env());
  });
}

PK_EXPORT void pk_free(char* s) { std::free(s); }
