#pragma once
// The HTTP client of the ticket exchange: one POST of a JSON body, behind an interface so the
// launch can be tested without a server. The real client is libcurl; it is made afresh for each
// exchange and dropped after it. Blocking: call it from a blocking task, never the main loop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

using platform::Result;

// Texts the client reports, as the rest of the program passes them on.
inline constexpr std::string_view kClientBuildError = "builder error";
inline constexpr std::string_view kBodyDecodeError = "error decoding response body";

// "error sending request for url (<address>)": no status arrived. The address is the only
// variable part, so a request body (the ticket) can never leak through this text.
std::string send_error_text(const url::Url& address);

// The answer to one request, once its status line and headers have arrived.
struct HttpReply {
  long status = 0;
  // The whole body, or `kBodyDecodeError` when it could not be read (time-out, early close, too
  // long). Left unread, and reported as an error, for a status outside 200..299.
  Result<std::string> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `body` with Content-Type application/json. Redirects are answers, not followed.
  // Fails with `send_error_text` when no status arrived (resolution, connection, TLS, time-out).
  virtual Result<HttpReply> post_json(const url::Url& address, std::string_view body) = 0;
};

struct HttpClientOptions {
  // For the whole request, from connecting until the body is read. Must be positive.
  std::chrono::milliseconds timeout{0};
  // A longer body is a read failure, so a server cannot make the program buffer without end.
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // PEM roots to trust. Empty: the set built into the program. The system store is never used.
  std::string ca_bundle;
};

// The libcurl client. Fails with `kClientBuildError` when libcurl cannot be set up.
Result<std::unique_ptr<HttpClient>> make_curl_client(HttpClientOptions options);

// Managed state: where a launch gets its client from. The program registers the default (libcurl);
// tests register one that hands out a fake or shortens the time-out.
struct HttpClientFactory {
  std::function<Result<std::unique_ptr<HttpClient>>(HttpClientOptions)> make = make_curl_client;
};

}  // namespace vorla_presenter
