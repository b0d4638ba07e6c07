/*
 * Starts the sample service as a child process and reads the port it prints on its first output
 * line. On destruction the process is stopped with SIGTERM and waited for. Each endpoint call uses
 * a new curl handle, sends a JSON body as a POST or nothing as a GET, and parses the whole reply
 * as JSON.
 */
#pragma once
// Runs tests/service/sample_service.py on a free loopback port for the duration of a test suite,
// and talks to its test endpoints with plain libcurl (not the client under test).

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla_presenter::testing {

class SampleService {
 public:
  // Extra arguments go to the service (e.g. "--tls-cert", path).
  explicit SampleService(std::vector<std::string> extra = {}) {
    int out[2];
    // The child's standard output is sent into this pipe so the parent can read the chosen port.
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Port 0 leaves the choice of a free port to the service, which reports it on its first line.
    std::vector<std::string> args{"python3", VP_SOURCE_DIR "/tests/service/sample_service.py", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached only when execvp fails; _exit ends the child without running exit handlers or
      // flushing the stdio buffers it inherited.
      _exit(127);
    }
    // With its write end closed, the parent sees end of file if the child exits without printing.
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[64] = {};
    // Reads at most 63 characters of the first line and throws on a missing stream or end of file.
    if (!stdout_ || !fgets(line, sizeof line, stdout_)) throw std::runtime_error("sample service did not start");
    // stoi reads the leading digits and stops at the newline, throwing if there are none.
    port_ = std::stoi(line);
  }
  ~SampleService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_) fclose(stdout_);
  }
  SampleService(const SampleService&) = delete;
  SampleService& operator=(const SampleService&) = delete;

  int port() const { return port_; }
  std::string origin(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string presentation(std::string_view project = "demo") const {
    return origin() + "/projects/" + std::string(project) + "/present";
  }

  nlohmann::json post(const std::string& path, const nlohmann::json& body) const {
    return call(path, body.dump());
  }
  nlohmann::json get(const std::string& path) const { return call(path, std::nullopt); }

  // A fresh one-time ticket whose exchange misbehaves as `fault` says (empty: answers properly).
  std::string ticket(const std::string& fault = {}) const {
    nlohmann::json body = nlohmann::json::object();
    // With no fault the body is an empty JSON object.
    if (!fault.empty()) body["fault"] = fault;
    return post("/api/test/ticket", body).at("ticket").get<std::string>();
  }
  nlohmann::json exchanges() const { return get("/api/test/exchanges"); }
  void reset() const { post("/api/test/reset", nlohmann::json::object()); }

 private:
  // The libcurl write callback appends each chunk to the string given as CURLOPT_WRITEDATA and
  // returns the full byte count, which curl treats as success.
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  nlohmann::json call(const std::string& path, const std::optional<std::string>& body) const {
    CURL* h = curl_easy_init();
    std::string answer;
    const std::string address = origin() + path;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    // Bypasses any proxy set in the environment, so requests reach the loopback service directly.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    // COPYPOSTFIELDS makes curl keep its own copy of the body and turns the request into a POST;
    // without a body it stays a GET.
    if (body) curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body->c_str());
    const CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    // Only a transport failure throws here; an HTTP error status does not, and its body is parsed
    // like any other answer.
    if (code != CURLE_OK) throw std::runtime_error("sample service call failed: " + path);
    return nlohmann::json::parse(answer);
  }

  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
};

}  // namespace vorla_presenter::testing
