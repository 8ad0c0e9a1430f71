/*
 * Runs the local end of a browser sign-in. LoopbackListener::bind() must come first: it opens the
 * socket and records the port obtained. wait_for_oauth_callback() then takes connections one at a
 * time, cuts the target out of the raw request, splits its query and compares path and state
 * before choosing the reply. Waits share a mutex-guarded set of pipe descriptors, through which
 * abandon_oauth_waits() can interrupt them from another thread.
 */
#include "chatgpt/receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "util/os_error.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

const std::string_view kSignedInPage =
    "<html><body style=\"font-family:-apple-system,sans-serif;text-align:center;padding-top:80px\">"
    "<h2>Signed in with ChatGPT</h2><p>You can close this tab and return to Tabulo.</p></body></html>";
const std::string_view kNotCompletedPage =
    "<html><body style=\"font-family:-apple-system,sans-serif;text-align:center;padding-top:80px\">"
    "<h2>Sign-in was not completed</h2><p>Return to Tabulo to try again.</p></body></html>";
const std::string_view kBadRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Content-Length counts bytes, which is what size() gives, so the page may hold UTF-8 text.
std::string ok_reply(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Repeats after partial sends and gives up silently on an error, because the sign-in result does
// not depend on the browser receiving its page. MSG_NOSIGNAL keeps a connection closed by the
// browser from raising SIGPIPE, which would by default end the process.
void write_all(int fd, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The second whitespace-separated token of the request (the target), or empty.
std::string request_target(const std::string& text) {
  // For "GET /auth/callback?code=1 HTTP/1.1" the second token is "/auth/callback?code=1". Each
  // inner loop decodes at a trial position j and moves i only once the character is accepted, so i
  // stops exactly on the token's border.
  std::size_t i = 0;
  int token = 0;
  while (i < text.size()) {
    // Skip white space.
    std::size_t start = i;
    while (i < text.size()) {
      std::size_t j = i;
      if (!is_unicode_whitespace(utf8_next(text, j))) break;
      i = j;
    }
    start = i;
    while (i < text.size()) {
      std::size_t j = i;
      if (is_unicode_whitespace(utf8_next(text, j))) break;
      i = j;
    }
    if (i == start) break;
    if (++token == 2) return text.substr(start, i - start);
  }
  return {};
}

// The wake-up pipes of the waits in progress; abandon_oauth_waits() writes to each.
std::mutex& waits_mutex() {
  static std::mutex m;
  return m;
}
std::set<int>& wait_pipes() {
  static std::set<int> pipes;
  return pipes;
}

// Registers one wait for as long as it lives. The set holds the bare descriptor number, so a copy
// would unregister it twice; copying is therefore deleted. If no pipe can be made, nothing is
// registered and abandon_oauth_waits() cannot reach this wait.
struct WakePipe {
  UniqueFd read_end, write_end;
  WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    std::lock_guard lock(waits_mutex());
    wait_pipes().insert(fds[1]);
  }
  ~WakePipe() {
    if (!write_end.valid()) return;
    std::lock_guard lock(waits_mutex());
    // This runs before the members close their descriptors. In the other order,
    // abandon_oauth_waits() could write to a number already reused for another file.
    wait_pipes().erase(write_end.get());
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
};

// Rounds down to whole milliseconds, so less than one left counts as 0. The cap of 1 << 30, about
// 12 days, keeps the value within int; a negative result would make poll() wait forever.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

void abandon_oauth_waits() {
  // Held across the writes so that no pipe is unregistered and closed in the middle. The write
  // ends are non-blocking, so a full pipe cannot stall this loop.
  std::lock_guard lock(waits_mutex());
  for (int fd : wait_pipes()) {
    const char x = 'x';
    (void)!::write(fd, &x, 1);
  }
}

Result<LoopbackListener> LoopbackListener::bind(int preferred_port) {
  auto try_bind = [](int port) -> Result<LoopbackListener> {
    LoopbackListener l;
    l.fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.fd_.valid()) return fail(os_error(errno));
    const int fd = l.fd_.get();
    // Lets the preferred port be bound again while the last sign-in's connections sit in TIME_WAIT; on Linux it
    // never allows a second listener on a port that is in use.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error(errno));
    if (::listen(fd, 16) != 0) return fail(os_error(errno));
    socklen_t len = sizeof addr;
    // With port 0 the system picks the port, so the number must be read back from the socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error(errno));
    l.port_ = ntohs(addr.sin_port);
    return l;
  };
  if (preferred_port > 0) {
    // The reason the preferred port failed is dropped; the caller sees an error only if the
    // attempt with a free port fails as well.
    auto first = try_bind(preferred_port);
    if (first.ok()) return first;
  }
  return try_bind(0);
}

std::string decode_query_component(std::string_view text) {
  std::string plus(text);
  // Must come before percent-decoding: "a+b%2Bc" becomes "a b+c", whereas the reverse order would
  // also turn the escaped plus into a space.
  std::replace(plus.begin(), plus.end(), '+', ' ');
  std::string bytes;
  bytes.reserve(plus.size());
  for (std::size_t i = 0; i < plus.size(); ++i) {
    // An incomplete or non-hex escape is kept literally, so "100%" and "%zz" come through
    // unchanged. Decoded bytes are gathered first and checked as UTF-8 at the end, since one
    // character may span several escapes.
    if (plus[i] == '%' && i + 2 < plus.size()) {
      const int hi = hex_value(plus[i + 1]);
      const int lo = hex_value(plus[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += plus[i];
  }
  return utf8_lossy(bytes);
}

// Empty pieces, as in "a=1&&b=2", are skipped. A piece without "=" gives its key an empty value,
// and only the first "=" splits, so "a=b=c" maps "a" to "b=c".
QueryParams parse_query_pairs(std::string_view query) {
  QueryParams params;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string key = decode_query_component(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : decode_query_component(piece.substr(eq + 1));
      // A repeated key keeps its last value: "state=x&state=y" yields "y".
      params[std::move(key)] = std::move(value);
    }
    start = end + 1;
  }
  return params;
}

CallbackOutcome wait_for_oauth_callback(LoopbackListener& listener, const std::string& state,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds read_wait) {
  struct CloseOnReturn {
    LoopbackListener& l;
    ~CloseOnReturn() { l.close(); }
  } closer{listener};
  const WakePipe wake;
  while (true) {
    pollfd p[2] = {{listener.fd(), POLLIN, 0}, {wake.read_end.get(), POLLIN, 0}};
    const int ready = ::poll(p, 2, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return CallbackFailed{os_error(errno)};
    }
    // Checked ahead of the listener, so abandoning wins over a connection that is ready at the
    // same moment. The byte is never read from the pipe, so a wake-up that arrives between the two
    // polls is still seen by the next one.
    if (p[1].revents != 0) return CallbackAbandoned{};
    if (ready == 0) return CallbackTimedOut{};
    const UniqueFd guard(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!guard.valid()) {
      // These errors concern a single connection attempt or an interrupted call, so the wait goes
      // on; others end it.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return CallbackFailed{os_error(errno)};
    }
    const int conn = guard.get();
    // One read, within the per-connection limit and never past the overall deadline.
    const int wait_ms = std::min<int>(static_cast<int>(read_wait.count()), remaining_ms(deadline));
    pollfd c[2] = {{conn, POLLIN, 0}, {wake.read_end.get(), POLLIN, 0}};
    int r;
    do {
      r = ::poll(c, 2, wait_ms);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && c[1].revents != 0) return CallbackAbandoned{};
    // The shorter of two limits has run out. If the overall deadline still has time, only this
    // connection is dropped, without a reply, and the next one is accepted.
    if (r == 0 && remaining_ms(deadline) == 0) return CallbackTimedOut{};
    if (r <= 0) continue;
    std::vector<char> buffer(8192, '\0');
    ssize_t n;
    do {
      n = ::recv(conn, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) continue;
    const std::string text = utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    const std::string target = request_target(text);
    const std::size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    QueryParams params =
        parse_query_pairs(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
    auto s = params.find("state");
    if (path == "/auth/callback" && s != params.end() && s->second == state) {
      // A matching state ends the wait even when the server reports an error. The caller gets the
      // parameters in both cases and must look for "code" and "error" itself; success here only
      // chooses the page.
      const bool success = params.count("code") != 0 && params.count("error") == 0;
      write_all(conn, ok_reply(success ? kSignedInPage : kNotCompletedPage));
      return params;
    }
    write_all(conn, kBadRequestReply);
  }
}

}  // namespace tabulo
