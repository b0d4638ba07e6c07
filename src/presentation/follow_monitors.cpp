#include "presentation/follow_monitors.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/debug_log.hpp"
#include "presentation/displays.hpp"
#include "presentation/placement.hpp"

namespace vorla_presenter {

namespace {

// Counts the changes and runs at most one follower at a time, so rounds never overlap and the
// last change is always followed by a round that starts after it.
class MonitorFollower : public std::enable_shared_from_this<MonitorFollower> {
 public:
  explicit MonitorFollower(platform::App& app) : app_(app) {}

  void changed() {
    {
      std::lock_guard lock(mutex_);
      ++changes_;
      if (running_) return;
      running_ = true;
    }
    // It sleeps while the monitors settle: a thread of its own, not a worker pages need.
    app_.spawn_blocking([self = shared_from_this()] { self->run(); });
  }

 private:
  std::uint64_t changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  void run() {
    std::uint64_t seen = changes();
    for (;;) {
      std::this_thread::sleep_for(kMonitorsSettle);
      if (const auto now = changes(); now != seen) {
        seen = now;  // still changing
        continue;
      }
      follow();
      for (int check = 0; check < kMonitorsRechecks && changes() == seen; ++check) {
        std::this_thread::sleep_for(kMonitorsRecheck);
        if (changes() == seen) follow();
      }
      std::lock_guard lock(mutex_);
      if (changes_ == seen) {
        running_ = false;
        return;
      }
      seen = changes_;
    }
  }

  void follow() {
    try {
      if (auto followed = follow_display_change(app_); !followed)
        platform::debug_log("following the monitors: " + followed.error());
    } catch (...) {
      platform::debug_log_exception("following the monitors");
    }
  }

  platform::App& app_;
  std::mutex mutex_;
  std::uint64_t changes_ = 0;
  bool running_ = false;
};

}  // namespace

void follow_monitors(platform::App& app) {
  auto follower = std::make_shared<MonitorFollower>(app);
  app.listen(std::string(platform::kMonitorsChangedEvent), [follower](const std::string&) { follower->changed(); });
}

Status follow_display_change(platform::App& app) {
  auto before = presentation_snapshot(app);
  if (!before) return std::unexpected(std::move(before.error()));
  auto displays = refresh_display_choice(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto after = presentation_snapshot(app);
  if (!after) return std::unexpected(std::move(after.error()));
  return place_if_changed(app, *before, *after, *displays);
}

}  // namespace vorla_presenter
