// presenter_request's argument reader on arbitrary text: the text is the call's arguments object
// (or, when it is no JSON, a raw-bytes body). Every refusal is the platform's "invalid args"
// text for the `request` key; an accepted message keeps its payload unchanged.

#include <vector>

#include "fuzz_check.hpp"
#include "json/writer.hpp"
#include "presentation/request_reader.hpp"

namespace vp = vorla_presenter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorla_presenter::fuzz::as_text(data, size);
  vp::platform::InvokeCall call;
  call.command = "presenter_request";
  auto arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded())
    call.body = std::vector<std::uint8_t>(data, data + size);
  else
    call.body = std::move(arguments);

  const auto request = vp::parse_request(call);
  if (!request) {
    FUZZ_CHECK(request.error().starts_with("invalid args `request` for command `presenter_request`: "));
    return 0;
  }
  if (const auto* message = std::get_if<vp::request::Message>(&*request)) {
    const auto& body = std::get<nlohmann::json>(call.body);
    const auto& sent = body.at("request");
    FUZZ_CHECK(message->payload == (sent.is_array() ? sent.at(1) : sent.at("payload")));
    (void)vp::json::write_compact(message->payload);
  }
  if (const auto* display = std::get_if<vp::request::Display>(&*request)) (void)display->id.size();
  return 0;
}
