#pragma once
// A scripted stand-in for the exchange's HTTP client: records each request and answers with
// whatever the test set, optionally holding the answer until the test releases it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "launcher/exchange.hpp"
#include "launcher/http_client.hpp"

namespace vorla_presenter::testing {

class FakeServer {
 public:
  struct Request {
    std::string address;
    std::string body;
    HttpClientOptions options;
  };

  // The answer for every later request: a reply, or a send failure.
  void answer(Result<HttpReply> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void answer_json(std::string body, long status = 200) { answer(HttpReply{status, std::move(body)}); }
  // A proper exchange answer for `address` with this cookie.
  void answer_exchange(const std::string& address, const LoginCookie& cookie) {
    answer_json("{\"url\":" + json::quote(address) + ",\"cookie\":{\"name\":" + json::quote(cookie.name) +
                ",\"value\":" + json::quote(cookie.value) + ",\"expiresAt\":" + std::to_string(cookie.expires_at) +
                "}}");
  }
  void fail_build(std::string text) {
    std::lock_guard lock(mutex_);
    build_error_ = std::move(text);
  }
  // While held, requests wait inside post_json.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    cv_.notify_all();
  }
  // Waits until `n` requests have arrived (held or not).
  bool wait_for_requests(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  HttpClientFactory factory() {
    HttpClientFactory factory;
    factory.make = [this](HttpClientOptions options) -> Result<std::unique_ptr<HttpClient>> {
      std::lock_guard lock(mutex_);
      if (build_error_) return std::unexpected(*build_error_);
      return std::unique_ptr<HttpClient>(std::make_unique<Client>(this, std::move(options)));
    };
    return factory;
  }

 private:
  class Client final : public HttpClient {
   public:
    Client(FakeServer* server, HttpClientOptions options) : server_(server), options_(std::move(options)) {}
    Result<HttpReply> post_json(const url::Url& address, std::string_view body) override {
      std::unique_lock lock(server_->mutex_);
      server_->requests_.push_back({address.href(), std::string(body), options_});
      server_->cv_.notify_all();
      server_->cv_.wait(lock, [&] { return !server_->held_; });
      return server_->reply_;
    }

   private:
    FakeServer* server_;
    HttpClientOptions options_;
  };

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Result<HttpReply> reply_ = std::unexpected(std::string("no answer scripted"));
  std::optional<std::string> build_error_;
  bool held_ = false;
  std::vector<Request> requests_;
};

}  // namespace vorla_presenter::testing
