#include "presentation/admission.hpp"

#include <array>
#include <optional>
#include <string>

#include "presentation/windows.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {

// The membership check: a request counts only from one of the two presentation windows while it
// still shows the presentation's own page with its session.
bool belongs_to_presentation(const std::string& label, const url::Url& page, const ActivePresentation& presentation) {
  if (label != kPresenterLabel && label != kSlidesLabel) return false;
  if (!(page.origin() == presentation.url.origin())) return false;
  if (page.pathname() != presentation.url.pathname()) return false;
  const auto query = page.query();
  if (!query) return false;
  for (const auto& [key, value] : url::form_urlencoded_parse(*query))
    if (key == "session" && value == presentation.session) return true;
  return false;
}

// A window's address read as a URL. Both windows keep their address for as long as a page is
// shown, and every relay reads both: each worker keeps the last two it read.
Result<url::Url> read_page_address(const std::string& address) {
  struct Read {
    std::string address;
    url::Url url;
  };
  thread_local std::array<std::optional<Read>, 2> recent;
  thread_local std::size_t oldest = 0;
  for (const auto& read : recent)
    if (read && read->address == address) return read->url;
  auto parsed = url::Url::parse(address);
  if (!parsed) return parsed;
  recent[oldest] = Read{address, *parsed};
  oldest = (oldest + 1) % recent.size();
  return parsed;
}

// The prologue of every request: the open presentation, and both the calling window's page and
// the document that made the call belong to it. The window may show the presentation's page while
// the call comes from another document of its origin (one that is leaving, or one still loading
// in its place). `whole`: the copy holds the whole record, not only what the membership check
// reads.
Result<ActivePresentation> admit(platform::App& app, const platform::WindowPtr& window, const std::string& document_url,
                                 bool whole) {
  auto presentation = whole ? presentation_snapshot(app) : presentation_identity(app);
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  if (!window) return std::unexpected(std::string(platform::kWindowGone));
  auto address = window->current_url();
  if (!address) return std::unexpected(std::move(address.error()));
  auto page = read_page_address(*address);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!belongs_to_presentation(window->label(), *page, *presentation))
    return std::unexpected(std::string(kNotPartOfPresentation));
  if (document_url != *address) {
    auto document = read_page_address(document_url);
    if (!document || !belongs_to_presentation(window->label(), *document, *presentation))
      return std::unexpected(std::string(kNotPartOfPresentation));
  }
  return presentation;
}

}  // namespace vorla_presenter
