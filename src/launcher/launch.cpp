/*
 * Launches a presentation from a link while holding the launch gate, so launches never overlap.
 * The link is validated and the home window hidden first. A link to the presentation already open
 * only applies its display hints to it. Otherwise any ticket is exchanged before the open
 * presentation is closed, so a failed exchange leaves that presentation open. Then the previous
 * presentation is awaited, displays are chosen from hints or saved preferences, a capability is
 * granted, the record is stored in runtime state and the cookie is set. The presenter window is
 * built only after all of these.
 */
#include "launcher/launch.hpp"

#include <optional>
#include <utility>

#include "launcher/exchange.hpp"
#include "launcher/presentation_link.hpp"
#include "presentation/displays.hpp"
#include "presentation/hints.hpp"
#include "presentation/placement.hpp"
#include "presentation/preferences.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {
namespace {

// Appended to every presentation capability by capability_allow_presenter_request.
constexpr std::string_view kPresenterRequestPermission = "allow-presenter-request";

// The open presentation is the same one: the display hints may move it, nothing else changes.
Status reuse_open_presentation(platform::App& app, const url::Url& address) {
  // Only hints that match a display change anything; with neither matching, the windows stay where
  // they are and the presenter window is only focused.
  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto slide = match_browser_display(address, "slideDisplay", *displays);
  auto notes = match_browser_display(address, "notesDisplay", *displays);
  if (slide || notes) {
    if (auto applied = apply_display_choice(app, std::move(slide), std::move(notes), displays->size() >= 2); !applied)
      return applied;
    if (auto placed = place_presentation_windows(app); !placed) return placed;
    if (auto saved = save_display_preferences(app); !saved) return saved;
  }
  // A failed focus is ignored; the reuse still succeeds.
  if (auto presenter = app.get_window(kPresenterLabel)) (void)presenter->focus();
  return {};
}

}  // namespace

// Origin, path and the two query values must all match; the rest of the query may differ and the
// presentation still counts as the same.
bool is_same_presentation(const ActivePresentation& open, const url::Url& address) {
  return open.url.origin() == address.origin() && open.url.pathname() == address.pathname() &&
         query_param_build(open.url) == query_param_build(address) &&
         query_param_format(open.url) == query_param_format(address);
}

platform::Capability capability_allow_presenter_request(platform::Capability set) {
  set.permissions.emplace_back(kPresenterRequestPermission);
  return set;
}

Status grant_presentation_permission(platform::App& app, const url::Url& address, std::string_view session) {
  platform::Capability set;
  set.identifier = "presentation-" + std::string(session);
  set.remote_urls.push_back(address.origin().ascii_serialization() + "/*");
  set.windows.emplace_back(kSlidesLabel);
  set.windows.emplace_back(kPresenterLabel);
  set = capability_allow_presenter_request(std::move(set));
  return map_framework_error(app.add_capability(std::move(set)));
}

Status launch_presentation(platform::App& app, std::string link_text) {
  // The gate is held until the function returns, on every path.
  const auto gate = app.state<LaunchGate>().gate.lock();

  auto link = validate_presentation_link(link_text);
  if (!link) return std::unexpected(std::move(link.error()));

  // Hiding the home window is attempted first and its failure ignored.
  if (auto home = app.get_window(kHomeLabel)) (void)home->hide();

  // Reuse also needs the presenter window to exist; a recorded presentation without one is
  // launched afresh.
  if (auto open = presentation_snapshot(app);
      open && is_same_presentation(*open, link->url) && app.get_window(kPresenterLabel)) {
    return reuse_open_presentation(app, link->url);
  }

  std::optional<LoginCookie> cookie;
  if (link->ticket) {
    // An oversized ticket is refused before any request is made.
    if (link->ticket->size() > MAX_TICKET_BYTES) return std::unexpected(std::string(kInvalidTicket));
    auto exchanged = exchange_ticket(app.state<HttpClientFactory>(), link->url, *link->ticket);
    if (!exchanged) return std::unexpected(std::move(exchanged.error()));
    // From here on the exchange's validated address replaces the link's.
    link->url = std::move(exchanged->address);
    cookie = std::move(exchanged->cookie);
  }
  link->ticket.reset();

  close_presentation(app);
  // The wait runs on a blocking thread, and the launch stops if the previous presentation is not
  // gone.
  if (auto gone = app.run_blocking([&app] { return wait_for_previous_presentation(app); }); !gone) return gone;

  const DisplayPreferences saved = load_display_preferences(app);
  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));

  ActivePresentation record;
  record.url = link->url;
  if (auto session = find_session_pair(link->url)) record.session = std::move(session->second);
  auto slide = match_browser_display(link->url, "slideDisplay", *displays);
  auto notes = match_browser_display(link->url, "notesDisplay", *displays);
  // A hint that matches a display wins over the saved choice, on each side separately.
  record.slide_display = slide ? std::move(slide) : saved.display;
  record.notes_display = notes ? std::move(notes) : saved.notes_display;
  // A single display decides both sides by itself, hints or not; the saved choice waits for a
  // second display.
  if (displays->size() < 2) record.kept_choice = DisplayChoice{saved.display, saved.notes_display};
  displays->clear();

  if (auto granted = grant_presentation_permission(app, record.url, record.session); !granted) return granted;

  {
    // The runtime lock is held only within this block and is released before the cookie and window
    // steps.
    auto state = map_lock_error(app.state<Runtime>().lock());
    if (!state) return std::unexpected(std::move(state.error()));
    state->presentation() = clone_presentation(record);
  }

  if (cookie) {
    auto set = set_login_cookie(app, record.url, *cookie);
    // The cookie is dropped once used, whether or not setting it succeeded.
    cookie.reset();
    if (!set) return set;
  }

  if (auto built = build_presentation_window(app, kPresenterLabel, record); !built) {
    // A window that could not be built undoes the stored record by closing the presentation.
    close_presentation(app);
    return built;
  }
  return {};
}

}  // namespace vorla_presenter
