#pragma once
// A reply channel that remembers its first answer and how often it was used, and lets a test wait
// for it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace vorla_presenter::testing_support {

class RecordingReply final : public platform::Reply {
 public:
  using Answer = std::variant<nlohmann::json, std::string>;  // resolved value or rejection text

  void resolve(nlohmann::json value) override { record(Answer(std::in_place_index<0>, std::move(value))); }
  void reject(std::string message) override { record(Answer(std::in_place_index<1>, std::move(message))); }

  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
    return answer_;
  }
  std::optional<Answer> now() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int uses() {
    std::lock_guard lock(mutex_);
    return uses_;
  }

 private:
  void record(Answer answer) {
    std::lock_guard lock(mutex_);
    ++uses_;
    if (!answer_) answer_ = std::move(answer);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int uses_ = 0;
};

}  // namespace vorla_presenter::testing_support
