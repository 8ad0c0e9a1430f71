#pragma once
// The application, the composition root: the shell it runs on, the registered state, the window rules, the
// dispatcher and the command tasks. It is the host the commands run in.

#include <memory>
#include <mutex>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command_context.h"
#include "commands/dispatcher.h"
#include "shell/shell.h"
#include "util/tasks.h"
#include "windows/windows.h"

namespace tabulo {

class App final : public CommandHost {
 public:
  explicit App(Shell& shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  Shell& shell() override { return shell_; }
  WindowRules& windows() override { return windows_; }
  TaskRunner& tasks() override { return tasks_; }
  Dispatcher& dispatcher() { return dispatcher_; }

  // The registered state, or null before setup.
  std::shared_ptr<AppState> state() const override;
  void manage(std::shared_ptr<AppState> state);

 private:
  Shell& shell_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  WindowRules windows_;
  Dispatcher dispatcher_;
  TaskRunner tasks_;  // last: destroyed first, so running tasks finish while the rest is alive
};

// Removes the session `session_id` from the session map (nothing when it is not there or before setup). Its
// connection and tunnel close once no running command holds the session any more. Touches no window.
void release_workspace_session(App& app, std::string_view session_id);

}  // namespace tabulo
