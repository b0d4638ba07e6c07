/*
 * Implements the exchange's HTTP client on libcurl. make_curl_client initialises libcurl once per
 * process and creates an easy handle with fixed transport and certificate settings.
 * CurlClient::post_json then sets the request options on that handle and runs one blocking
 * transfer whose header and body callbacks fill a Transfer on its stack. After the transfer it
 * clears the options that point into that Transfer. The status comes from the last status line,
 * and a body is collected only for a 2xx answer and only up to the size limit.
 */
#include "launcher/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "embedded/ca_bundle.hpp"

namespace vorla_presenter {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// call_once runs curl_global_init at most once; every later call returns that first result, so a
// failed initialisation stays failed.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// Both bounds are inclusive, matching the range the exchange accepts.
bool is_success(long status) { return status >= 200 && status <= 299; }

// What one transfer has seen so far; filled by libcurl's callbacks on the calling thread.
struct Transfer {
  // Copied from the options for each request; on_body refuses to grow the body past it.
  std::size_t max_body = 0;
  // Stays 0 until a status line has been parsed, so on_body refuses everything before it.
  long status = 0;
  bool headers_done = false;  // the final (non-1xx) header block has ended
  bool body_too_long = false;
  std::string body;
};

// libcurl passes each header line here, the status line and the blank line that ends the block
// included; returning n lets the transfer go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx interim answers there is more than one).
    transfer->headers_done = false;
    transfer->status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      // Reads the digits after the first space: "HTTP/1.1 204 No Content\r\n" gives 204, "HTTP/2
      // 200\r\n" gives 200; no digit there leaves 0.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      transfer->status = code;
    }
  } else if ((line == "\r\n" || line == "\n") && transfer->status >= 200) {
    transfer->headers_done = true;
  }
  return n;
}

// Returning fewer bytes than offered makes libcurl abort the transfer with a write error, which
// post_json then sees as a failed code.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Only a success has a body worth reading; stopping here ends the transfer at once.
  if (!is_success(transfer->status)) return 0;
  // A chunk that would cross the limit (1 MiB by default) fails the whole body; no cut-off body is
  // kept.
  if (transfer->body.size() + n > transfer->max_body) {
    transfer->body_too_long = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(CurlHandle handle, HttpClientOptions options) : handle_(std::move(handle)), options_(std::move(options)) {}

  // The same handle carries every request made with this client; only the per-request options are
  // set here.
  Result<HttpReply> post_json(const url::Url& address, std::string_view body) override {
    CURL* h = handle_.get();
    Transfer transfer;
    transfer.max_body = options_.max_body_bytes;
    // curl_slist_append returns null when it cannot allocate, which counts as a failure to send.
    Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) return std::unexpected(send_error_text(address));
    const std::string target = address.href();
    // The size is set before the copy so libcurl copies exactly body.size() bytes; the copy lets
    // the temporary string go at the end of the statement.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ok) return std::unexpected(send_error_text(address));

    const CURLcode code = curl_easy_perform(h);
    // libcurl keeps pointers to these; the handle must not outlive them with the options set.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    // Without a final header block no status counts as received, whatever the transfer code was.
    if (!transfer.headers_done) return std::unexpected(send_error_text(address));
    HttpReply reply;
    reply.status = transfer.status;
    // A transfer that failed after the headers, by time-out, early close or a body over the limit,
    // still returns its status with an unreadable body.
    if (code == CURLE_OK && is_success(transfer.status) && !transfer.body_too_long)
      reply.body = std::move(transfer.body);
    else
      reply.body = std::unexpected(std::string(kBodyDecodeError));
    return reply;
  }

 private:
  CurlHandle handle_;
  HttpClientOptions options_;
};

}  // namespace

// The address is the only variable part, so a request body can never appear in this text.
std::string send_error_text(const url::Url& address) {
  return "error sending request for url (" + address.href() + ")";
}

Result<std::unique_ptr<HttpClient>> make_curl_client(HttpClientOptions options) {
  const auto fail = [] { return std::unexpected(std::string(kClientBuildError)); };
  // A zero or negative time-out, or libcurl that could not be initialised, fails before any handle
  // exists.
  if (options.timeout.count() <= 0 || !global_init()) return fail();
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail();
  CURL* h = handle.get();

  // An empty ca_bundle means the roots built into the program.
  const std::string_view roots = options.ca_bundle.empty() ? embedded::kCaBundle : std::string_view(options.ca_bundle);
  // CURL_BLOB_COPY makes libcurl keep its own copy, so neither the blob nor the roots need to
  // outlive the setopt calls.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

  // Proxies come from the environment (libcurl's default); everything else is pinned here.
  const bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  // A proxy tunnel's own "200 Connection established" is not the server's answer.
                  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr) == CURLE_OK;
  // Any option libcurl rejects fails the build; with both CA paths null only the blob's roots are
  // trusted, for the server and for a proxy alike.
  if (!ok) return fail();
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(std::move(handle), std::move(options)));
}

}  // namespace vorla_presenter
