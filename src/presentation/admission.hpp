#pragma once
// Which calls presenter_request admits: the membership check of a window's page, and the prologue
// every request passes before its action runs. Safe from any thread.
//
// The same rule also runs in two scripts, each where it is needed, and they differ on purpose in
// one point: the session. Here, and in the invoke world's relay check (invoke_world.js, the
// receiving end of a relay), any "session" pair of the query with the presentation's value
// counts; the page bridge (presenter_bridge.js) defines its page object only where the FIRST
// "session" pair has that value. tests/presentation/membership_cases.json holds the addresses all
// three are tested against.

#include <string>

#include "presentation/state.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

// A request counts only from one of the two presentation windows while it shows the
// presentation's own page (origin, path) with its session.
bool belongs_to_presentation(const std::string& label, const url::Url& page, const ActivePresentation& presentation);

// A window's address read as a URL. Both windows keep their address for as long as a page is
// shown, and every relay reads both: each thread keeps the last two it read.
Result<url::Url> read_page_address(const std::string& address);

// The prologue of every request: the open presentation, and both the calling window's page and
// the document that made the call belong to it. The window may show the presentation's page while
// the call comes from another document of its origin (one that is leaving, or one still loading
// in its place). `whole`: the copy holds the whole record, not only what the membership check
// reads.
Result<ActivePresentation> admit(platform::App& app, const platform::WindowPtr& window, const std::string& document_url,
                                 bool whole = true);

}  // namespace vorla_presenter
