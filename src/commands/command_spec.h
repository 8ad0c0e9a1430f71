#pragma once
// The record of one page command: its name, argument keys in reading order, reply form and what it receives.
// Each subsystem declares its commands' records where it registers their bodies (Dispatcher::add), so a
// command is written in one place on this side.

#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

struct ArgSpec {
  std::string_view key;
  std::string_view type;  // documentation: "text", "optional text", "true or false", "list of text", a record
};

// The argument types that recur; records are named by their type ("ConnectionConfig").
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kOptText = "optional text";
inline constexpr std::string_view kBool = "true or false";
inline constexpr std::string_view kTextList = "list of text";

// What a command receives besides its arguments, and where it runs.
enum CommandFlags : unsigned {
  kNoFlags = 0,
  kUsesState = 1,    // receives AppState (and reports "state not managed" before setup)
  kUsesApp = 2,      // uses the application handle (windows, clipboard, dialogs)
  kSynchronous = 4,  // runs on the main thread inside the dispatcher (show_welcome and set_close_guard)
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in reading order
  std::string_view reply;
  bool uses_state = false;
  bool uses_app = false;
  bool synchronous = false;
};

inline CommandSpec command_spec(std::string_view name, std::vector<ArgSpec> args, std::string_view reply,
                                unsigned flags) {
  return CommandSpec{
      name, std::move(args), reply, (flags & kUsesState) != 0, (flags & kUsesApp) != 0, (flags & kSynchronous) != 0};
}

}  // namespace tabulo
