#pragma once
// How far long work has got, sent to the session's workspace window as events {"done", "total"}: the first
// and the last always, the ones between at most one every 100 ms, so a quick run of many steps does not flood
// the page. Called on the worker thread that does the work.

#include <chrono>
#include <cstdint>
#include <string>

#include "json/json.h"
#include "shell/shell.h"
#include "windows/windows.h"

namespace tabulo {

class ProgressEvents {
 public:
  ProgressEvents(Shell& shell, const std::string& session_id, std::string event)
      : shell_(&shell), label_(workspace_label(session_id)), event_(std::move(event)) {}

  void operator()(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (sent_ && done < total && now - last_ < std::chrono::milliseconds(100)) return;
    sent_ = true;
    last_ = now;
    Shell* shell = shell_;
    shell->post([shell, label = label_, event = event_, done, total] {
      shell->emit(label, event, Json{{"done", done}, {"total", total}});
    });
  }

 private:
  Shell* shell_;
  std::string label_;
  std::string event_;
  bool sent_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tabulo
