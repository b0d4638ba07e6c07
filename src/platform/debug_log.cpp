#include "platform/debug_log.hpp"

#include <cxxabi.h>
#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace vorla_presenter::platform {

namespace {

// The type, not what(): an exception's message may quote the text that made it fail, and that
// text can come from a page.
std::string current_exception_type() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "no exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

void debug_log(std::string_view message) {
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(message.size()), message.data());
}

void debug_log_exception(std::string_view where) {
  std::string line(where);
  line += ": exception of type ";
  line += current_exception_type();
  debug_log(line);
}

}  // namespace vorla_presenter::platform
