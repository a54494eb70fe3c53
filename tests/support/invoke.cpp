#include "support/invoke.hpp"

#include <future>

namespace testing_support {

Answer invoke(const std::string& name, const json& args) {
  cmd::Call call;
  call.name = name;
  call.args = args;
  std::promise<Answer> p;
  auto f = p.get_future();
  call.respond = [&p](bool ok, const json& v) { p.set_value(Answer{ok, v}); };
  if (!cmd::dispatch(std::move(call))) return Answer{false, json(cmd::not_found_error(name))};
  return f.get();
}

}  // namespace testing_support
