/*
 * Answers HTTP requests on a loopback port through a handler supplied by the test, and offers
 * client helpers that send raw requests and pick replies apart. A single thread waits on the
 * listener and a stop pipe, then reads, records and answers one connection at a time. The recorded
 * requests are shared with the test's threads under a mutex. Parsing covers what tests need: a
 * request line, headers and a body sized by Content-Length.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tabulo::test {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Collects bytes until the header block and the announced body are complete, and parses the
// headers just once, when their closing blank line has arrived. Returns false if the peer closes
// early, an error occurs or no data comes for 5 seconds; that limit restarts with each read.
bool read_request(int fd, FakeRequest& req) {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  while (true) {
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        req.method = request_line.substr(0, sp1);
        // For "POST /a?b=1 HTTP/1.1" the spaces are at 4 and 11, so the target is the 6 characters
        // from 5, "/a?b=1", which splits into path "/a" and query "b=1".
        req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          std::size_t e = head.find("\r\n", pos);
          if (e == std::string::npos) e = head.size();
          const std::string line = head.substr(pos, e - pos);
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers.emplace_back(lower(line.substr(0, colon)), value);
          }
          pos = e + 2;
        }
        const std::string cl = req.header("content-length");
        length = cl.empty() ? 0 : static_cast<std::size_t>(std::strtoul(cl.c_str(), nullptr, 10));
      }
    }
    // The 4 is the blank line's "\r\n\r\n". Without a Content-Length the length is 0 and the
    // request is complete as soon as its headers are.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + length) {
      req.body = data.substr(header_end + 4, length);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form text: "%2F" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits
// after it is kept as it stands.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Returns the first match, and an empty string both for a missing header and for an empty one. The
// name must be given in lower case, as the stored names are.
std::string FakeRequest::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return {};
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 32) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("fake server: no pipe");
  // Started last, since the thread uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  // The byte wakes the serving thread from its unlimited poll. The descriptors are closed only
  // after the join, and a handler still running is waited for.
  const char x = 'x';
  (void)!::write(stop_pipe_[1], &x, 1);
  thread_.join();
  ::close(fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeHttpServer::serve() {
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before accepting, so a stop takes precedence over waiting connections and accept4 is
    // not called merely because the pipe woke the poll.
    if (p[1].revents != 0) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    FakeRequest req;
    if (read_request(conn, req)) {
      {
        // The lock is released before the handler runs, so a handler may call requests() or
        // count() without deadlock and finds its own request already recorded.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      FakeResponse res = handler_(req);
      std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
      for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
      send_all(conn, out);
    }
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
  }
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHttpServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

std::string raw_exchange(int port, const std::string& request, int timeout_ms) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string out;
  char buf[4096];
  // The deadline covers the whole exchange, so each poll gets only the time left. When it passes,
  // whatever has arrived so far is returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool port_refuses(int port) {
  const int fd = connect_to(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

int reply_status(const std::string& reply) {
  const auto sp = reply.find(' ');
  if (sp == std::string::npos) return 0;
  // In "HTTP/1.1 200 OK" the number after the first space is read up to the next one, giving 200.
  // A reply without a space gives 0.
  return std::atoi(reply.c_str() + sp + 1);
}

std::string reply_body(const std::string& reply) {
  const auto e = reply.find("\r\n\r\n");
  return e == std::string::npos ? std::string() : reply.substr(e + 4);
}

std::string reply_header(const std::string& reply, const std::string& lower_name) {
  const auto end = reply.find("\r\n\r\n");
  std::size_t pos = reply.find("\r\n");
  // Here pos is the line break before the next header, at first the one ending the status line.
  // The last header's own line break is where the blank line's match begins, so pos then equals
  // end and the body is never searched.
  while (pos != std::string::npos && pos < end) {
    const std::size_t e = reply.find("\r\n", pos + 2);
    const std::string line = reply.substr(pos + 2, e - pos - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower_name) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    pos = e;
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> split_form(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // With "a=1&b=2" start goes 0, 4, 8 and stops past the size of 7. Empty pieces, as from
  // "a=1&&b=2" or a trailing "&", are dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      // Decoding comes after splitting, so an encoded "%26" or "%3D" stays part of its name or
      // value. A piece without "=" becomes a name with an empty value.
      out.emplace_back(decode(piece.substr(0, eq)), eq == std::string::npos ? "" : decode(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

std::map<std::string, std::string> form_map(const std::string& text) {
  std::map<std::string, std::string> out;
  // When a name is repeated, the last value wins; use split_form to see duplicates or the order.
  for (auto& [k, v] : split_form(text)) out[k] = v;
  return out;
}

}  // namespace tabulo::test
