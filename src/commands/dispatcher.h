#pragma once
// Command dispatch: the page calls a command by name with one JSON object of arguments and gets exactly one
// reply, a JSON value or an error message. Every command except the synchronous ones runs as a task on the
// host's task runner (util/tasks.h), in a lane of its own name and session.
// Each subsystem registers its commands, record and body together, from src/commands/.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_spec.h"
#include "json/read.h"
#include "shell/shell.h"
#include "util/result.h"

namespace tabulo {

// The reply of a command that has no result: written as JSON null.
struct Null {};

// A reply already written as compact JSON text; large results are written straight to text without
// building a JSON tree first.
struct JsonText {
  std::string text;
};

// An argument that could not be read; the message is complete ("invalid args `…` for command `…`: …").
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
T read_arg(const Json& args, std::string_view key, std::string_view command) {
  const Json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr || (IsOptional<T>::value && value->is_null())) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      throw ArgError(
          invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  try {
    return read_json<T>(*value);
  } catch (const JsonReadError& e) {
    throw ArgError(invalid_args(key, command, e.reason()));
  }
}

template <class T>
Json reply_value(T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, Null>) {
    return Json(nullptr);
  } else if constexpr (std::is_same_v<V, Json>) {
    return std::forward<T>(value);
  } else {
    return Json(std::forward<T>(value));
  }
}

template <class T>
std::string reply_text(T&& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, JsonText>) {
    return std::move(value.text);
  } else {
    return to_compact(reply_value(std::forward<T>(value)));
  }
}

template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

}  // namespace detail

class Dispatcher {
 public:
  explicit Dispatcher(CommandHost& host);

  // Registers a command: its record (name, argument keys and their types in reading order, reply form, flags
  // of CommandFlags) and its body. `body` takes (CommandContext&, A...) where each A is read from the argument
  // of the same position (std::string, bool, std::optional<…>, std::vector<…> or a record with a JsonRead
  // specialisation) and returns Result<T> for a T that converts to JSON (Null for null). A name registered
  // twice, or a body whose arity differs from its keys, is a programming error (std::logic_error). The record
  // keeps views of the name, keys and type words: pass string literals.
  template <class F>
  void add(std::string_view name, std::vector<ArgSpec> args, std::string_view reply, unsigned flags, F body) {
    add_typed(command_spec(name, std::move(args), reply, flags), std::function(std::move(body)));
  }

  // Called on the main thread for every command call. Answers through `respond` exactly once: at once for
  // an unknown name and for the synchronous command, otherwise later from the command's task.
  void invoke(std::string_view name, Json args, Responder respond);

  const CommandSpec* spec(std::string_view name) const;
  // Every registered command's record, in registration order.
  std::vector<const CommandSpec*> table() const;

 private:
  // Bodies as stored: the reply as compact JSON text.
  using TextBody = std::function<Result<std::string>(CommandContext&, const Json& args)>;
  struct Entry {
    CommandSpec spec;
    TextBody body;
  };
  // The registered entry of `spec`, its body still empty; fails on a name registered before or a wrong arity.
  Entry& add_entry(CommandSpec spec, std::size_t arity);

  template <class R, class... A>
  void add_typed(CommandSpec spec, std::function<R(CommandContext&, A...)> fn) {
    Entry& entry = add_entry(std::move(spec), sizeof...(A));
    const CommandSpec& s = entry.spec;
    entry.body = [fn = std::move(fn), &s](CommandContext& ctx, const Json& args) -> Result<std::string> {
      return call_typed<R, A...>(fn, ctx, args, s, std::index_sequence_for<A...>{});
    };
  }

  template <class R, class... A, std::size_t... I>
  static Result<std::string> call_typed(const std::function<R(CommandContext&, A...)>& fn, CommandContext& ctx,
                                        const Json& args, const CommandSpec& s, std::index_sequence<I...>) {
    // Braced initialisation reads the arguments strictly in table order; the first failure ends the call.
    std::tuple<std::decay_t<A>...> values{detail::read_arg<std::decay_t<A>>(args, s.args[I].key, s.name)...};
    R result = fn(ctx, std::move(std::get<I>(values))...);
    if (!result.ok()) return std::move(result).take_error();
    return detail::reply_text(std::move(result).value());
  }

  void run(const Entry& entry, const Json& args, const Responder& respond);

  CommandHost& host_;
  // Entries never move once registered: bodies and contexts keep references to their records.
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<const Entry*> order_;
};

}  // namespace tabulo
