#pragma once
// The application: the shell it runs on, the registered state, the dispatcher and the command tasks.

#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "shell/shell.h"
#include "util/tasks.h"

namespace tabulo {

class App {
 public:
  explicit App(Shell& shell, std::span<const CommandSpec> table = command_table());
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  Shell& shell() { return shell_; }
  TaskRunner& tasks() { return tasks_; }
  Dispatcher& dispatcher() { return dispatcher_; }

  // The registered state, or null before setup.
  std::shared_ptr<AppState> state() const;
  void manage(std::shared_ptr<AppState> state);

  // The labels of the workspace windows whose page holds edits not yet committed (app/windows.h). Main
  // thread only.
  std::set<std::string, std::less<>>& close_guards() { return close_guards_; }

 private:
  Shell& shell_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  std::set<std::string, std::less<>> close_guards_;
  Dispatcher dispatcher_;
  TaskRunner tasks_;  // last: destroyed first, so running tasks finish while the rest is alive
};

// Registers the body of every command built so far.
void register_commands(App& app);

}  // namespace tabulo
