// A small program on the GTK platform layer, driven by the desktop tests.
//
// Configuration: the JSON text in VP_PROBE_CONFIG (identifier, policy, schemes, permissions,
// permission sets, declared windows, a setup error to report). Command-line arguments go to the
// layer untouched, as they would for the real program.
//
// Protocol: one JSON object per line. Requests on standard input, {"id": n, "op": ..., ...}, are
// carried out one after another on a worker thread, the way the program's tasks use the layer;
// each gets {"id": n, "ok": value} or {"id": n, "err": text}. Things that happen on their own
// (page loads, window events, page calls, app events, second starts) are written as
// {"event": ..., ...}. Standard output is flushed after every line.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gtk/gtk_app.hpp"
#include "platform/invoke_args.hpp"
#include "platform/platform.hpp"

namespace {

using nlohmann::json;
using namespace vorla_presenter::platform;

// Serializes output lines, because replies from the request thread and events from window, page
// and worker callbacks can be written from different threads at once.
std::mutex out_mutex;

// Invalid UTF-8 in any string is replaced rather than throwing, so a line is always written; the
// lock covers only the write, and the flush lets a test reading the pipe see each line as soon as
// it is said.
void say(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A monitor with no name gives JSON null, kept apart from an empty name, which stays an empty
// string.
json monitor_json(const Monitor& m) {
  return json{{"name", m.name ? json(*m.name) : json(nullptr)},
              {"x", m.x},
              {"y", m.y},
              {"width", m.width},
              {"height", m.height},
              {"scale", m.scale}};
}

// Only three kinds have names of their own; every other kind is reported as "other".
const char* kind_name(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::CloseRequested: return "close_requested";
    case WindowEvent::Kind::Destroyed: return "destroyed";
    case WindowEvent::Kind::Focused: return "focused";
    default: return "other";
  }
}

// Builds window options from a JSON spec with defaults: label "main", a remote page unless content
// is exactly "app", the title defaulting to the label, and 800 by 600.
WindowOptions window_options(const json& spec) {
  WindowOptions o;
  o.label = spec.value("label", "main");
  o.content = spec.value("content", "remote") == "app" ? WindowOptions::Content::AppPage
                                                       : WindowOptions::Content::Remote;
  o.address = spec.value("address", "");
  o.title = spec.value("title", o.label);
  o.width = spec.value("width", 800);
  o.height = spec.value("height", 600);
  // "min" is read as [width, height]; a value that is not a number throws, which serve reports as
  // a "probe:" error.
  if (spec.contains("min")) o.min_size = std::make_pair(spec["min"][0].get<int>(), spec["min"][1].get<int>());
  o.resizable = spec.value("resizable", true);
  o.visible = spec.value("visible", true);
  o.decorations = spec.value("decorations", true);
  if (spec.contains("background")) {
    const auto& c = spec["background"];
    // Four components in order red, green, blue, alpha, each of which must fit a byte.
    o.background = Rgba{c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(), c[2].get<std::uint8_t>(),
                        c[3].get<std::uint8_t>()};
  }
  if (spec.contains("init_scripts")) o.init_scripts = spec["init_scripts"].get<std::vector<std::string>>();
  // Page loads are reported unless the spec sets page_load to false; a label of "main" with the
  // default title gives events labelled "main".
  if (spec.value("page_load", true)) {
    o.on_page_load = [](Window& w, const std::string& url, PageLoadKind kind) {
      say({{"event", "page_load"},
           {"label", w.label()},
           {"url", url},
           {"kind", kind == PageLoadKind::Started ? "started" : kind == PageLoadKind::Finished ? "finished" : "failed"}});
    };
  }
  return o;
}

// Every field has a default, so the empty object used when the variable is unset still gives a
// working configuration; the version is fixed.
AppConfig app_config(const json& c) {
  AppConfig config;
  config.product_name = c.value("product_name", "Vorla Probe");
  config.version = "0.0.1";
  config.identifier = c.value("identifier", "dev.vorla.Probe");
  config.csp = c.value("csp", "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'");
  config.url_schemes = c.value("url_schemes", std::vector<std::string>{});
  for (const auto& p : c.value("permissions", json::array())) {
    // identifier and command must be present; allow defaults to true.
    config.permissions.push_back(Permission{p["identifier"], p["command"], p.value("allow", true)});
  }
  for (const auto& s : c.value("capabilities", json::array())) {
    Capability cap;
    cap.identifier = s.value("identifier", "set");
    cap.windows = s.value("windows", std::vector<std::string>{});
    cap.remote_urls = s.value("remote_urls", std::vector<std::string>{});
    // Capabilities from the configuration default to local true, while the runtime "capability"
    // request below defaults to false.
    cap.local = s.value("local", true);
    cap.permissions = s.value("permissions", std::vector<std::string>{});
    config.capabilities.push_back(std::move(cap));
  }
  for (const auto& w : c.value("windows", json::array())) config.windows.push_back(window_options(w));
  return config;
}

class Probe {
 public:
  explicit Probe(App& app) : app_(app) {}

  // Handles one request at a time, so replies come out in the order the requests came in; blank
  // lines and lines that are not JSON objects get no reply at all.
  void serve() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      json request = json::parse(line, nullptr, false);
      if (!request.is_object()) continue;
      // A request without an id is answered with id 0.
      json reply{{"id", request.value("id", 0)}};
      try {
        auto result = handle(request);
        if (result) {
          reply["ok"] = std::move(*result);
        } else {
          reply["err"] = result.error();
        }
      } catch (const std::exception& e) {
        // Exceptions from handle, such as a missing required field, become an error reply instead
        // of ending the worker.
        reply["err"] = std::string("probe: ") + e.what();
      }
      say(reply);
    }
    // Standard input closed: the test is done with us.
    (void)app_.request_exit(0);
  }

 private:
  // A "slot" names a window kept earlier by "keep" and takes precedence over "label"; an unknown
  // slot gives null without falling back to the label.
  WindowPtr window(const json& r) {
    if (r.contains("slot")) {
      auto it = slots_.find(r["slot"].get<std::string>());
      return it == slots_.end() ? nullptr : it->second;
    }
    return app_.get_window(r.value("label", "main"));
  }

  // Turns a plain success into JSON null and passes a failure's text through unchanged.
  static Result<json> status(const Status& s) {
    if (!s) return std::unexpected(s.error());
    return json(nullptr);
  }

  Result<json> handle(const json& r) {
    // at() throws when "op" is missing, which serve turns into an error reply.
    const std::string op = r.at("op");
    if (op == "build") {
      auto built = app_.build_window(window_options(r));
      if (!built) return std::unexpected(built.error());
      return json((*built)->label());
    }
    if (op == "exists") return json(app_.get_window(r.value("label", "main")) != nullptr);
    if (op == "keep") {
      auto w = app_.get_window(r.value("label", "main"));
      if (!w) return std::unexpected(std::string("no window"));
      // Storing the pointer under a slot name keeps the window addressable by that name,
      // independent of later lookups by label.
      slots_[r.at("slot").get<std::string>()] = w;
      return json(nullptr);
    }
    if (op == "capability") {
      Capability cap;
      cap.identifier = r.value("identifier", "runtime");
      cap.windows = r.value("windows", std::vector<std::string>{});
      cap.remote_urls = r.value("remote_urls", std::vector<std::string>{});
      cap.local = r.value("local", false);
      cap.permissions = r.value("permissions", std::vector<std::string>{});
      return status(app_.add_capability(std::move(cap)));
    }
    if (op == "exit") return status(app_.request_exit(r.value("code", 0)));
    if (op == "exit_now") {
      // The reply is written before exit_now, so the test receives it even if the process ends
      // inside that call.
      say({{"id", r.value("id", 0)}, {"ok", nullptr}});
      app_.exit_now(r.value("code", 0));
    }
    if (op == "dirs") {
      auto config = app_.config_dir();
      auto data = app_.data_dir();
      // A directory that cannot be found is reported as an empty string.
      return json{{"config", config ? config->string() : ""}, {"data", data ? data->string() : ""}};
    }
    if (op == "start_links") {
      auto links = app_.start_links();
      if (!links) return std::unexpected(links.error());
      return json(*links);
    }
    if (op == "register_scheme") return status(app_.register_url_scheme(r.at("scheme").get<std::string>()));
    if (op == "listen_event") {
      // The event name is copied into the listener, so it outlives the request that registered it.
      app_.listen(r.at("event"), [name = r.at("event").get<std::string>()](const std::string& payload) {
        say({{"event", "app_event"}, {"name", name}, {"payload", payload}});
      });
      return json(nullptr);
    }
    if (op == "emit") {
      app_.emit(r.at("event").get<std::string>(), r.at("payload").get<std::string>());
      return json(nullptr);
    }
    if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(r.value("ms", 100)));
      return json(nullptr);
    }

    // Every op from here on acts on a window, so a missing one fails them all alike with "no
    // window".
    auto w = window(r);
    if (!w) return std::unexpected(std::string("no window"));
    if (op == "show") return status(w->show());
    if (op == "hide") return status(w->hide());
    if (op == "focus") return status(w->focus());
    if (op == "destroy") return status(w->destroy());
    if (op == "decorations") return status(w->set_decorations(r.value("on", true)));
    if (op == "fullscreen_at") return status(w->fullscreen_at(r.at("x").get<double>(), r.at("y").get<double>()));
    if (op == "leave_fullscreen") return status(w->leave_fullscreen());
    if (op == "eval") return status(w->eval(r.at("script").get<std::string>()));
    if (op == "current_url") {
      auto url = w->current_url();
      if (!url) return std::unexpected(url.error());
      return json(*url);
    }
    if (op == "listen") {
      const bool prevent = r.value("prevent", false);
      // The label is captured when the listener is added, and prevent applies only to close
      // requests.
      return status(w->add_event_listener([label = w->label(), prevent](const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::CloseRequested && prevent) event.prevent_close();
        say({{"event", "window"}, {"label", label}, {"kind", kind_name(event.kind)}});
      }));
    }
    if (op == "monitors") {
      // Both are queried before either is checked; if both fail, the error of the full list is the
      // one reported.
      auto all = w->available_monitors();
      auto primary = w->primary_monitor();
      if (!all) return std::unexpected(all.error());
      if (!primary) return std::unexpected(primary.error());
      json list = json::array();
      for (const auto& m : *all) list.push_back(monitor_json(m));
      // The primary monitor is optional inside a successful result, so "none" is null rather than
      // an error.
      return json{{"all", list}, {"primary", *primary ? monitor_json(**primary) : json(nullptr)}};
    }
    if (op == "cookie") {
      Cookie c;
      c.name = r.at("name");
      c.value = r.at("value");
      c.domain = r.at("domain");
      c.path = r.value("path", "/");
      c.expires_unix = r.value("expires", std::int64_t{4102444800});
      c.secure = r.value("secure", false);
      c.http_only = r.value("http_only", true);
      return status(w->set_cookie(std::move(c)));
    }
    return std::unexpected("unknown op " + op);
  }

  App& app_;
  std::map<std::string, WindowPtr> slots_;
};

// Page commands of the probe, answered the ways the program answers its own.
bool on_invoke(App& app, InvokeCall call) {
  // Every call is logged before it is answered; a body given as raw bytes is shown as "<bytes>"
  // instead of its contents.
  say({{"event", "invoke"},
       {"label", call.window ? call.window->label() : ""},
       {"command", call.command},
       {"args", std::holds_alternative<json>(call.body) ? std::get<json>(call.body) : json("<bytes>")}});
  if (call.command == "echo") {
    call.reply->resolve(std::get<json>(call.body));
    return true;
  }
  if (call.command == "ordered") {
    // Written out of byte order: a value sorts its keys, text keeps them as written.
    const auto& args = std::get<json>(call.body);
    if (args.value("text", false))
      call.reply->resolve_json_text(R"({"z":1,"a":{"y":2,"b":3}})");
    else
      call.reply->resolve(json{{"z", 1}, {"a", json{{"y", 2}, {"b", 3}}}});
    return true;
  }
  if (call.command == "fail") {
    // The message argument is the rejection text when present; otherwise arg_string's own error
    // text is sent.
    auto message = arg_string(call, "message");
    call.reply->reject(message ? *message : message.error());
    return true;
  }
  if (call.command == "input") {
    auto input = arg_string(call, "input");
    if (input) {
      call.reply->resolve(*input);
    } else {
      call.reply->reject(input.error());
    }
    return true;
  }
  if (call.command == "later") {
    // Answered from a worker, after the handler has returned, and answered twice: only the first
    // answer may reach the page.
    app.spawn([reply = call.reply, body = std::get<json>(call.body)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply->resolve(body);
      reply->reject("second answer");
    });
    return true;
  }
  // False leaves the command to the layer, as one this handler does not know.
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* config_text = std::getenv("VP_PROBE_CONFIG");
  // An unset variable counts as "{}"; parsing without exceptions turns bad text into a discarded
  // value, which fails the object check and ends the program with 2.
  json config = json::parse(config_text ? config_text : "{}", nullptr, false);
  if (!config.is_object()) {
    std::fprintf(stderr, "probe: VP_PROBE_CONFIG is not a JSON object\n");
    return 2;
  }

  gtk::RunSpec spec;
  spec.config = app_config(config);
  spec.on_invoke = on_invoke;
  spec.on_second_instance = [](App&, std::vector<std::string> args, std::string cwd) {
    say({{"event", "second_instance"}, {"args", args}, {"cwd", cwd}});
  };
  const std::string setup_error = config.value("setup_error", "");
  const bool register_schemes = config.value("register_schemes", false);
  // The flags are captured by value, because the setup function runs later, inside run.
  spec.setup = [setup_error, register_schemes](App& app) -> Status {
    if (register_schemes) {
      for (const auto& scheme : app.config().url_schemes) {
        // Schemes are registered in order, and the first failure ends setup with that status.
        if (auto done = app.register_url_scheme(scheme); !done) return done;
      }
    }
    // The requested setup error comes after scheme registration, so registered schemes stay in
    // place when setup fails.
    if (!setup_error.empty()) return std::unexpected(setup_error);
    auto links = app.start_links();
    // A start_links failure is reported as an empty list, so the setup event is always written.
    say({{"event", "setup"}, {"start_links", links ? *links : std::vector<std::string>{}}, {"pid", getpid()}});
    // Requests are served only once setup has succeeded, on a blocking worker so the GTK thread
    // stays free.
    app.spawn_blocking([&app] { Probe(app).serve(); });
    return {};
  };

  // A failure to start exits with 101; otherwise the layer's own exit code is returned.
  auto status = gtk::run(std::move(spec), argc, argv);
  if (!status) {
    std::fprintf(stderr, "probe: could not start: %s\n", status.error().c_str());
    return 101;
  }
  return *status;
}
