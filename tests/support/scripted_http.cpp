/*
 * Accepts connections on a loopback port and gives each one its own thread, which reads a request,
 * records it and sends the next scripted response. One mutex guards the script, the recorded
 * requests, the open sockets and the stop flag, which the accept thread, the handlers and the test
 * share. Shutdown relies on that: the destructor sets the flag, wakes blocked calls by shutting
 * their sockets down, then joins the accept thread before the handlers.
 */
#include "support/scripted_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tabulo::test {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Repeats until all is sent, as one send may take only part. MSG_NOSIGNAL turns a client that has
// hung up into a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string ScriptedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return {};
}

ScriptedHttpServer::ScriptedHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
    throw std::runtime_error("fake http: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The answer while nothing has been scripted: status 200 with an empty JSON object.
  last_.body = "{}";
  // Started last, once the listener, the port and the default answer are in place.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes handlers blocked in recv. The lock is released before the joins, because handlers need
    // it to finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  // Joined first, since serve() adds to handlers_: after this the vector no longer changes and can
  // be walked without the lock.
  thread_.join();
  for (auto& t : handlers_) t.join();
  ::close(listener_);
}

// The script is consulted only after a request has been read, so a response added while one is
// still arriving can answer it.
void ScriptedHttpServer::respond(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

void ScriptedHttpServer::respond_json(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  respond(std::move(r));
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void ScriptedHttpServer::serve() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      continue;
    }
    // Checking the flag, listing the socket and starting the handler happen under one lock. The
    // destructor therefore either finds the socket in open_fds_ or has set stopping_ before this
    // check.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    handlers_.emplace_back([this, fd] { handle(fd); });
  }
}

void ScriptedHttpServer::handle(int fd) {
  std::string data;
  char buf[65536];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ScriptedRequest req;
  // A connection that ends before its headers are complete skips the parsing, but is still
  // recorded, with empty fields, and uses up a scripted response.
  if (header_end != std::string::npos) {
    const std::string head = data.substr(0, header_end);
    std::size_t pos = head.find("\r\n");
    const std::string request_line = head.substr(0, pos);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    // For "GET /v1/models HTTP/1.1" the spaces are at 3 and 14, so the target is the 10 characters
    // from 4.
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos stays on the line break that ends the previous line and becomes npos after the last
    // header. Lines without a colon are skipped.
    while (pos != std::string::npos && pos < head.size()) {
      const std::size_t start = pos + 2;
      pos = head.find("\r\n", start);
      const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    // Without a Content-Length this is 0 and nothing more is read; chunked bodies are not decoded.
    const std::size_t length = std::strtoul(req.header("content-length").c_str(), nullptr, 10);
    // Part of the body may have come with the headers: with a length of 10 and 4 bytes here, the
    // loop waits for 6 more.
    std::string body = data.substr(header_end + 4);
    while (body.size() < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    req.body = std::move(body);
  }
  req.received = std::chrono::steady_clock::now();
  ScriptedResponse response;
  {
    // Recording the request and taking its response under one lock keeps the two in step when
    // connections overlap.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    if (!script_.empty()) {
      last_ = script_.front();
      script_.pop_front();
    }
    response = last_;
  }
  // Content-Length gives the full body size even for a stalled response, so the client keeps
  // waiting for the missing bytes.
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                     "\r\nContent-Type: " + response.content_type +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (response.stall_after) {
    send_all(fd, head + response.body.substr(0, *response.stall_after));
    // Hold the connection until the client gives up or the server stops.
    pollfd p{fd, POLLIN, 0};
    while (true) {
      // The 100 ms limit lets the loop look at stopping_ regularly while the client stays silent.
      // Anything the client still sends is read and dropped.
      if (::poll(&p, 1, 100) > 0) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
  } else {
    send_all(fd, head + response.body);
  }
  ::shutdown(fd, SHUT_WR);
  std::lock_guard lock(mutex_);
  // Unlisted and closed under the same lock, so the destructor cannot shut down a descriptor
  // number that has since been reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace tabulo::test
