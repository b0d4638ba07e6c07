// Launch timing by watching the X server: starts a command and reports how long it took until
// every named top-level window is mapped (viewable) and, with --size, has exactly that size.
// Windows that already carried one of the names before the start do not count.
//
//   bench_xwatch [--timeout SECONDS] [--size WxH] [--log FILE] --title TEXT [--title TEXT ...]
//                -- COMMAND [ARG...]
//
// The command's output goes to FILE (default: nowhere), so a caller reading this program's output
// is not kept waiting by the command.
//
// Prints one line "ms=<elapsed> pid=<command's pid>" and leaves the command running in its own
// process group (the caller ends it); on time-out prints "timeout pid=<pid>" and exits 1. The
// clock starts just before the command is started; the tree is polled every millisecond.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Wanted {
  std::string title;
  bool seen = false;
  double ms = 0;
};

std::string window_title(Display* display, Window window, Atom net_wm_name, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Windows go away while the tree is walked; their errors mean nothing here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

void collect(Display* display, Window window, int depth, std::vector<Window>& out) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    out.push_back(children[i]);
    if (depth < 2) collect(display, children[i], depth + 1, out);
  }
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  double timeout_s = 30;
  int want_w = 0, want_h = 0;
  const char* log = "/dev/null";
  std::vector<Wanted> wanted;
  int command_at = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      command_at = i + 1;
      break;
    }
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout_s = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &want_w, &want_h) != 2) return 2;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log = argv[++i];
    } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      wanted.push_back(Wanted{argv[++i]});
    } else {
      return 2;
    }
  }
  if (command_at < 0 || command_at >= argc || wanted.empty()) {
    std::fprintf(stderr, "usage: bench_xwatch [--timeout S] [--size WxH] [--log FILE] --title T ... -- COMMAND...\n");
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bench_xwatch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Window root = DefaultRootWindow(display);

  // Windows of an earlier run that are still on their way out are not the ones to wait for.
  std::vector<Window> earlier;
  {
    std::vector<Window> windows;
    collect(display, root, 0, windows);
    for (Window window : windows) {
      const std::string title = window_title(display, window, net_wm_name, utf8);
      for (const auto& w : wanted) {
        if (w.title == title) earlier.push_back(window);
      }
    }
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(argv[command_at], argv + command_at);
    _exit(127);
  }
  if (child < 0) return 2;
  setpgid(child, child);

  const auto deadline = start + std::chrono::duration<double>(timeout_s);
  std::size_t done = 0;
  while (done < wanted.size()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("timeout pid=%d\n", static_cast<int>(child));
      return 1;
    }
    std::vector<Window> windows;
    collect(display, root, 0, windows);
    for (Window window : windows) {
      if (std::find(earlier.begin(), earlier.end(), window) != earlier.end()) continue;
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
      if (want_w && (attributes.width != want_w || attributes.height != want_h)) continue;
      const std::string title = window_title(display, window, net_wm_name, utf8);
      for (auto& w : wanted) {
        if (!w.seen && w.title == title) {
          w.seen = true;
          w.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          ++done;
        }
      }
    }
    if (done < wanted.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double last = 0;
  for (const auto& w : wanted) last = std::max(last, w.ms);
  std::printf("ms=%.1f pid=%d", last, static_cast<int>(child));
  for (const auto& w : wanted) std::printf(" [%s]=%.1f", w.title.c_str(), w.ms);
  std::printf("\n");
  XCloseDisplay(display);
  return 0;
}
