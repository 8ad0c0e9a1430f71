#pragma once
// A small HTTP/1.1 server on 127.0.0.1 standing in for an outside service (the AI providers): it records
// every request exactly as received and answers from a script, one connection per request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tabulo::test {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::chrono::steady_clock::time_point received;  // when the whole request had arrived
  // The value of the first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Sends the status line, the headers and this many bytes of the body, then holds the connection open
  // without finishing it (a server that stalls mid-body).
  std::optional<std::size_t> stall_after;
};

class ScriptedHttpServer {
 public:
  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Responses are used in order; the last one repeats.
  void respond(ScriptedResponse response);
  void respond_json(int status, std::string body);
  std::vector<ScriptedRequest> requests() const;
  std::size_t request_count() const;

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::deque<ScriptedResponse> script_;
  ScriptedResponse last_;
  std::vector<ScriptedRequest> requests_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
  std::thread thread_;
  std::vector<std::thread> handlers_;
};

}  // namespace tabulo::test
