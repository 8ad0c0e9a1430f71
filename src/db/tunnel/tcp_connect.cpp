/*
 * Turns a host and port into a connected non-blocking TCP socket, or else a timeout flag or an
 * error text. `tcp_connect` first gets an address list from `resolve`, which moves a possibly
 * blocking name lookup to a detached thread, and then tries the addresses in list order. Both
 * steps wait against the same time point, so a slow lookup leaves less time for connecting.
 */
#include "db/tunnel/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/os_error.h"

namespace tabulo {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const {
    if (ai != nullptr) freeaddrinfo(ai);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// A lookup that the caller may abandon at its deadline: the worker thread then frees the answer itself.
struct Lookup {
  // Guards the flags and the answer. Thread and waiter each set their flag under it, so exactly
  // one of them ends up owning `result`.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  int sys_errno = 0;  // errno of the lookup thread when rc is EAI_SYSTEM
  addrinfo* result = nullptr;
};

struct Resolved {
  AddrList list;
  bool timed_out = false;
  std::string error;
};

Resolved resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  Resolved out;
  // `c_str()` ends at the first NUL, so without this check "db\0x" would be looked up as "db".
  if (host.find('\0') != std::string::npos) {
    out.error = gai_strerror(EAI_NONAME);
    return out;
  }
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;

  // A numeric address needs no lookup and no helper thread.
  addrinfo* ai = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &ai);
  if (rc == 0) {
    out.list.reset(ai);
    return out;
  }

  hints.ai_flags = AI_NUMERICSERV;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, service, hints] {
      addrinfo* res = nullptr;
      const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
      // errno is per thread, so it is copied here, before locking can change it, for the waiter to
      // read.
      const int sys_errno = errno;
      std::lock_guard lock(lookup->mutex);
      if (lookup->abandoned) {
        if (res != nullptr) freeaddrinfo(res);
        return;
      }
      lookup->rc = r;
      lookup->sys_errno = sys_errno;
      lookup->result = res;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    out.error = e.what();
    return out;
  }

  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    // The lock is held again here, so the thread is still unfinished and will see the flag; an
    // answer stored just before the deadline makes the predicate true and is used.
    lookup->abandoned = true;
    out.timed_out = true;
    return out;
  }
  if (lookup->rc != 0) {
    out.error = lookup->rc == EAI_SYSTEM ? os_error(lookup->sys_errno) : gai_strerror(lookup->rc);
    return out;
  }
  out.list.reset(lookup->result);
  return out;
}

}  // namespace

int poll_timeout_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding down would turn a last 0.4 ms into 0 and make a loop around poll() spin; rounded up,
  // it waits 1 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

TcpConnectOutcome tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  TcpConnectOutcome out;
  Resolved resolved = resolve(host, port, deadline);
  if (resolved.timed_out || !resolved.list) {
    out.timed_out = resolved.timed_out;
    out.error = resolved.error;
    return out;
  }
  std::string last_error = "no address to connect to";
  for (addrinfo* ai = resolved.list.get(); ai != nullptr; ai = ai->ai_next) {
    UniqueFd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.valid()) {
      last_error = os_error(errno);
      continue;
    }
    int rc = connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      last_error = os_error(errno);
      continue;
    }
    if (rc != 0) {
      pollfd p{fd.get(), POLLOUT, 0};
      for (;;) {
        if (Clock::now() >= deadline) {
          out.timed_out = true;
          return out;
        }
        rc = poll(&p, 1, poll_timeout_until(deadline));
        // After a signal the wait resumes with only the time that is left.
        if (rc < 0 && errno == EINTR) continue;
        break;
      }
      if (rc == 0) {
        out.timed_out = true;
        return out;
      }
      // Poll returning an event only means that the attempt has ended; SO_ERROR tells how, with 0
      // for connected. A refusal moves on to the next address.
      int err = 0;
      socklen_t len = sizeof err;
      if (rc < 0) {
        err = errno;
      } else if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
      if (err != 0) {
        last_error = os_error(err);
        continue;
      }
    }
    out.fd = std::move(fd);
    return out;
  }
  out.error = last_error;
  return out;
}

}  // namespace tabulo
