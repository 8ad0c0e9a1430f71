#pragma once
// One SSH client session and its socket, owned by one thread at a time (libssh sessions are not thread-safe).

#include <libssh/libssh.h>
#include <unistd.h>

#include <utility>

namespace tabulo {

class SshConnection {
 public:
  SshConnection() = default;
  explicit SshConnection(ssh_session session) : session_(session) {}
  SshConnection(SshConnection&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  SshConnection& operator=(SshConnection&& other) noexcept {
    if (this != &other) {
      reset();
      session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
  }
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  ~SshConnection() { reset(); }

  ssh_session get() const { return session_; }

  // The session's socket, or -1 once the connection is gone. libssh closes a socket it was handed when the
  // server disconnects or the socket fails, and leaves it open otherwise; so the descriptor is always read
  // from the session, never remembered.
  int fd() const { return session_ != nullptr ? ssh_get_fd(session_) : -1; }

  bool alive() const {
    if (session_ == nullptr || fd() < 0 || !ssh_is_connected(session_)) return false;
    return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
  }

  bool write_pending() const { return session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; }

  // Sends a disconnect when still connected, frees the session and closes its socket. The descriptor is read
  // before the disconnect, which forgets it without closing it.
  void reset() {
    if (session_ == nullptr) return;
    const int fd = ssh_get_fd(session_);
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
    if (fd >= 0) ::close(fd);
  }

 private:
  ssh_session session_ = nullptr;
};

}  // namespace tabulo
