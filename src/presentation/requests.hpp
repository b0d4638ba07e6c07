#pragma once
// presenter_request, the pages' one command: its entry point. The request is read by
// request_reader, admitted by admission, and carried out by actions or, for a relayed message,
// relay.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "presentation/request_reader.hpp"

namespace vorla_presenter {

// `document_url`: the address of the document that made the request; it must belong to the
// presentation as much as the window's page must.
Result<nlohmann::json> handle_presenter_request(platform::App& app, const platform::WindowPtr& window,
                                                const std::string& document_url, Request request);
// The command task body: parse, handle, reply once.
void presenter_request_command(platform::App& app, platform::InvokeCall call);

}  // namespace vorla_presenter
