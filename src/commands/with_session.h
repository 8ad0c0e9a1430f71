#pragma once
// The shared step of the session-bound commands: look the session up by its id, then run the body on it.

#include <memory>
#include <string>
#include <utility>

#include "commands/dispatcher.h"
#include "db/session.h"

namespace tabulo {

Result<std::shared_ptr<Session>> command_session(CommandContext& ctx, const std::string& id);

template <class F>
auto with_session(CommandContext& ctx, const std::string& id, F&& body) -> decltype(body(std::declval<Session&>())) {
  auto session = command_session(ctx, id);
  if (!session.ok()) return std::move(session).take_error();
  return body(*session.value());
}

template <class T>
Result<JsonText> as_json_text(Result<T> r) {
  if (!r.ok()) return std::move(r).take_error();
  return JsonText{std::move(r).value()};
}

inline Result<Null> as_null(Status st) {
  if (!st.ok()) return std::move(st).take_error();
  return Null{};
}

}  // namespace tabulo
