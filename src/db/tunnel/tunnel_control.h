#pragma once
// What a TunnelHandle shares with its tunnel's thread.

#include <mutex>

#include "util/unique_fd.h"

namespace tabulo {

struct TunnelControl {
  std::mutex mutex;
  int listener_fd = -1;   // the listener while it takes connections; closed only by the tunnel thread, under `mutex`
  bool released = false;  // the handle is gone: take no more connections
  UniqueFd wake;          // eventfd that wakes the tunnel thread
};

}  // namespace tabulo
