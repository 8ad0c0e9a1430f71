#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answered by a handler; every
// request is recorded. Stands in for internet services (the sign-in server, the provider's API).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tabulo::test {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  std::string header(const std::string& lower_name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<FakeRequest> requests() const;
  int count(const std::string& path) const;

 private:
  void serve();
  Handler handler_;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
};

// Sends `request` to 127.0.0.1:`port` and returns everything the peer wrote until it closed (empty when the
// connection was refused).
std::string raw_exchange(int port, const std::string& request, int timeout_ms = 10000);
// Whether a TCP connection to 127.0.0.1:`port` is refused.
bool port_refuses(int port);
// The status line's code and the body of a raw HTTP reply.
int reply_status(const std::string& reply);
std::string reply_body(const std::string& reply);
std::string reply_header(const std::string& reply, const std::string& lower_name);

// Splits "a=1&b=2" with percent-decoding ("+" as a space) into pairs in order.
std::vector<std::pair<std::string, std::string>> split_form(const std::string& text);
std::map<std::string, std::string> form_map(const std::string& text);

}  // namespace tabulo::test
