#pragma once
// The one way onto the GTK thread. Work posted from any thread runs on the main context in the
// order it was posted (one FIFO drained by one GLib source); questions wait for their answer.
//
// Thread rules: construct, `close` and `hold`/`release` on the main thread; `post`, `ask` and
// `on_main_thread` from any thread.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vorla_presenter::platform::gtk {

// Error text when the main loop has stopped (the application is ending).
inline constexpr const char* kLoopStopped = "the event loop is not running";

class MainLoop {
 public:
  // Records the calling thread as the GTK thread and attaches the queue's source to `context`.
  explicit MainLoop(GMainContext* context);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Aborts when called off the GTK thread: GTK and WebKit are not thread-safe, and a call from
  // a worker would corrupt them silently.
  void assert_main(const char* where) const;

  // Queues `work` behind everything posted before. False when the loop has stopped; `work` is
  // then dropped (on the calling thread).
  bool post(std::function<void()> work);

  // Runs `question` on the main thread and waits for its answer; inline when already there.
  // Fails when the loop stops before answering or does not answer within `limit`.
  template <class T>
  std::expected<T, std::string> ask(std::function<T()> question,
                                    std::chrono::seconds limit = std::chrono::seconds(60));

  // While held, queued work waits (used to finish an asynchronous step, such as storing a
  // cookie, before the work posted after it runs). Counted; main thread only.
  void hold();
  void release();

  // Stops taking work and drops what is queued. Main thread only.
  void close();

 private:
  struct Source;
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean check(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  bool ready();
  void drain();

  std::thread::id main_thread_;
  GMainContext* context_;
  GSource* source_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned holds_ = 0;
  bool closed_ = false;
};

namespace detail {
// Shared between a waiting thread and the posted question.
template <class T>
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool done = false;
};
// Owned by the posted closure only: when the closure is dropped unrun, the waiter is woken.
template <class T>
struct Responder {
  std::shared_ptr<Answer<T>> answer;
  explicit Responder(std::shared_ptr<Answer<T>> a) : answer(std::move(a)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->cv.notify_all();
  }
  void set(T value) {
    std::lock_guard lock(answer->mutex);
    answer->value.emplace(std::move(value));
  }
};
// Waits until every responder of `answer` is gone: the value set, or `dropped()` when the work
// was dropped without answering.
template <class T, class Dropped>
std::expected<T, std::string> await_answer(Answer<T>& answer, std::chrono::seconds limit, Dropped dropped) {
  std::unique_lock lock(answer.mutex);
  if (!answer.cv.wait_for(lock, limit, [&] { return answer.done; })) {
    return std::unexpected(std::string("the event loop did not answer in time"));
  }
  if (!answer.value) return std::unexpected(dropped());
  return std::move(*answer.value);
}
}  // namespace detail

template <class T>
std::expected<T, std::string> MainLoop::ask(std::function<T()> question, std::chrono::seconds limit) {
  if (on_main_thread()) return question();
  auto answer = std::make_shared<detail::Answer<T>>();
  auto responder = std::make_shared<detail::Responder<T>>(answer);
  bool posted = post([responder, question = std::move(question)]() mutable { responder->set(question()); });
  responder.reset();  // from here on only the closure keeps it
  if (!posted) return std::unexpected(std::string(kLoopStopped));
  return detail::await_answer(*answer, limit, [] { return std::string(kLoopStopped); });
}

}  // namespace vorla_presenter::platform::gtk
