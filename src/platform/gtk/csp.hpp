#pragma once
// The Content-Security-Policy header of the app's own pages. Pure text work, any thread.

#include <string>
#include <string_view>

namespace vorla_presenter::platform::gtk {

// `policy` with `source` (such as "'sha256-...'") appended to its script-src directive. A policy
// without script-src is returned unchanged: adding the directive would narrow what default-src
// allows for scripts.
std::string csp_with_script_source(std::string_view policy, std::string_view source);

}  // namespace vorla_presenter::platform::gtk
