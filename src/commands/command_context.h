#pragma once
// What a command body receives besides its arguments, and the host that provides it. The application
// (app/app.h) is the host; the commands never reach into it.

#include <memory>
#include <string_view>
#include <utility>

#include "commands/app_state.h"
#include "commands/command_spec.h"
#include "shell/shell.h"
#include "util/tasks.h"
#include "windows/windows.h"

namespace tabulo {

class CommandHost {
 public:
  virtual Shell& shell() = 0;
  virtual WindowRules& windows() = 0;
  // The registered state, or null before setup.
  virtual std::shared_ptr<AppState> state() const = 0;
  // Where the commands that are not synchronous run.
  virtual TaskRunner& tasks() = 0;

 protected:
  ~CommandHost() = default;
};

class CommandContext {
 public:
  CommandContext(CommandHost& host, const CommandSpec& spec, std::shared_ptr<AppState> state)
      : host_(host), spec_(spec), state_(std::move(state)) {}

  Shell& shell() { return host_.shell(); }
  WindowRules& windows() { return host_.windows(); }
  // The registered state; only for commands declared as using it (the dispatcher checked it is there).
  AppState& state() { return *state_; }
  std::string_view command() const { return spec_.name; }

 private:
  CommandHost& host_;
  const CommandSpec& spec_;
  std::shared_ptr<AppState> state_;
};

}  // namespace tabulo
