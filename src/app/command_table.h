#pragma once
// The one list of page commands: names, argument keys in reading order, and reply forms. A command's body is
// registered with the dispatcher by its subsystem; a listed command without a body is answered as unknown.

#include <span>
#include <string_view>
#include <vector>

namespace tabulo {

struct ArgSpec {
  std::string_view key;
  std::string_view type;  // documentation: "text", "optional text", "true or false", "list of text", a record
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in reading order
  std::string_view reply;
  bool uses_state;   // receives AppState (and reports "state not managed" before setup)
  bool uses_app;     // receives the application handle (windows, clipboard, dialogs)
  bool synchronous;  // runs on the main thread inside the dispatcher (show_welcome and set_close_guard)
};

std::span<const CommandSpec> command_table();

}  // namespace tabulo
