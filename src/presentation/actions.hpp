#pragma once
// The actions of presenter_request but the relay (relay.hpp): what each does once its request has
// been admitted. Worker threads; each takes the `Runtime` lock only for short reads and updates.

#include <string>

#include <nlohmann/json.hpp>

#include "presentation/state.hpp"

namespace vorla_presenter {

// What an action gives the page: a value, or the text it is refused with.
using ActionResult = Result<nlohmann::json>;

// null for success, else the status's text.
ActionResult from_status(Status status);

// "displays": the displays and the choice, re-placing the windows when either changed or a window
// is not where the answer says it is. `before`: the record the request was admitted with.
ActionResult list_screens(platform::App& app, const ActivePresentation& before);
// "display" (for_notes false) and "notesDisplay" (true).
ActionResult choose_display(platform::App& app, std::string id, bool for_notes);
// "fullscreen".
ActionResult toggle_fullscreen(platform::App& app);
// "presenter".
ActionResult bring_presenter_forward(platform::App& app, const ActivePresentation& before);
// "ready", from the window labelled `label`.
ActionResult mark_ready(platform::App& app, const std::string& label, const ActivePresentation& before);
// "end".
ActionResult end_presentation(platform::App& app);

}  // namespace vorla_presenter
