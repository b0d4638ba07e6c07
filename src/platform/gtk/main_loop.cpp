#include "platform/gtk/main_loop.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/debug_log.hpp"
namespace vorla_presenter::platform::gtk {

struct MainLoop::Source {
  GSource base;
  MainLoop* loop;
};

namespace {
GSourceFuncs source_funcs = {
    .prepare = nullptr, .check = nullptr, .dispatch = nullptr, .finalize = nullptr,
    .closure_callback = nullptr, .closure_marshal = nullptr};
}  // namespace

MainLoop::MainLoop(GMainContext* context)
    : main_thread_(std::this_thread::get_id()), context_(g_main_context_ref(context)) {
  source_funcs.prepare = &MainLoop::prepare;
  source_funcs.check = &MainLoop::check;
  source_funcs.dispatch = &MainLoop::dispatch;
  source_ = g_source_new(&source_funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->loop = this;
  g_source_set_name(source_, "vorla-main-queue");
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_attach(source_, context_);
}

MainLoop::~MainLoop() {
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  g_main_context_unref(context_);
}

void MainLoop::assert_main(const char* where) const {
  if (on_main_thread()) return;
  std::fprintf(stderr, "internal error: %s called off the GTK thread\n", where);
  std::abort();
}

bool MainLoop::post(std::function<void()> work) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    was_empty = queue_.empty();
    queue_.push_back(std::move(work));
  }
  // Work queued behind other work needs no wake-up of its own: the post that filled the empty
  // queue woke the loop, and the loop drains the queue before it sleeps again (prepare() sees it
  // still holds work). A relayed message posts its evaluation and its answer, and a page that
  // streams messages keeps the queue busy: each wake-up is a write to the loop's wake-up file.
  if (was_empty) g_main_context_wakeup(context_);
  return true;
}

void MainLoop::hold() {
  assert_main("MainLoop::hold");
  std::lock_guard lock(mutex_);
  ++holds_;
}

void MainLoop::release() {
  assert_main("MainLoop::release");
  {
    std::lock_guard lock(mutex_);
    if (holds_ > 0) --holds_;
  }
  g_main_context_wakeup(context_);
}

void MainLoop::close() {
  assert_main("MainLoop::close");
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Dropping wakes any thread waiting for an answer.
  dropped.clear();
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
}

bool MainLoop::ready() {
  std::lock_guard lock(mutex_);
  return !queue_.empty() && holds_ == 0;
}

gboolean MainLoop::prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<Source*>(source)->loop->ready();
}

gboolean MainLoop::check(GSource* source) { return reinterpret_cast<Source*>(source)->loop->ready(); }

gboolean MainLoop::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->loop->drain();
  return G_SOURCE_CONTINUE;
}

void MainLoop::drain() {
  // Only what was queued when this round began: work that keeps posting more work must not
  // starve the rest of the main loop (input, drawing, WebKit's own messages).
  std::size_t budget;
  {
    std::lock_guard lock(mutex_);
    budget = queue_.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || holds_ > 0 || closed_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (...) {
      // A failing request has already failed its caller; the loop must go on.
      debug_log_exception("main-loop work");
    }
  }
}

}  // namespace vorla_presenter::platform::gtk
