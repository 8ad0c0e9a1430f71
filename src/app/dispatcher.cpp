/*
 * Routes a command call by name to its registered body and answers with a reply whose payload is
 * JSON text. Registration stores each body beside its row of the command table; invoke looks the
 * pair up and runs it at once or as a task, depending on the row. Both ways end in run, which
 * builds the context, calls the body and turns errors and exceptions into error replies. Running
 * tasks refer to the stored entry itself, so entries must not be replaced while commands run.
 */
#include "app/dispatcher.h"

#include "app/app.h"

namespace tabulo {

Shell& CommandContext::shell() { return app_.shell(); }

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

}  // namespace detail

namespace {

// The text is encoded as a JSON string, so quotes and line breaks are escaped and the payload
// parses like a successful one.
CommandReply error_reply(const std::string& message) { return CommandReply{false, to_compact(Json(message))}; }

}  // namespace

Dispatcher::Dispatcher(App& app, std::span<const CommandSpec> table) : app_(app), table_(table) {}

const CommandSpec* Dispatcher::spec(std::string_view name) const {
  for (const auto& s : table_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const CommandSpec& Dispatcher::require_spec(std::string_view name, std::size_t arity) const {
  const CommandSpec* s = spec(name);
  if (s == nullptr) throw std::logic_error("command " + std::string(name) + " is not in the command table");
  // A table row with two arguments and a body taking three throws "takes 2 arguments, its body 3".
  if (s->args.size() != arity) {
    throw std::logic_error("command " + std::string(name) + " takes " + std::to_string(s->args.size()) +
                           " arguments, its body " + std::to_string(arity));
  }
  return *s;
}

void Dispatcher::add_raw(std::string_view name, Body body) {
  add_text(name, [body = std::move(body)](CommandContext& ctx, const Json& args) -> Result<std::string> {
    Result<Json> result = body(ctx, args);
    // An error skips serialisation here; run encodes its text later.
    if (!result.ok()) return std::move(result).take_error();
    return to_compact(result.value());
  });
}

void Dispatcher::add_text(std::string_view name, TextBody body) {
  const CommandSpec* s = spec(name);
  if (s == nullptr) throw std::logic_error("command " + std::string(name) + " is not in the command table");
  // The entry points into the table, which must therefore outlive the dispatcher. Adding a name
  // again replaces its body.
  bodies_[std::string(name)] = Entry{s, std::move(body)};
}

bool Dispatcher::has_body(std::string_view name) const { return bodies_.find(name) != bodies_.end(); }

void Dispatcher::invoke(std::string_view name, Json args, Responder respond) {
  auto it = bodies_.find(name);
  if (it == bodies_.end()) {
    respond(error_reply("Command " + std::string(name) + " not found"));
    return;
  }
  const Entry& entry = it->second;
  if (entry.spec->synchronous) {
    run(entry, args, respond);
    return;
  }
  // Arguments and responder move into the task because this call returns before the task needs
  // them.
  app_.tasks().spawn([this, &entry, args = std::move(args), respond = std::move(respond)] {
    run(entry, args, respond);
  });
}

void Dispatcher::run(const Entry& entry, const Json& args, const Responder& respond) {
  CommandReply reply;
  try {
    std::shared_ptr<AppState> state;
    if (entry.spec->uses_state) {
      state = app_.state();
      if (!state) {
        respond(error_reply("state not managed for field `state` on command `" + std::string(entry.spec->name) +
                            "`. You must call `.manage()` before using this command"));
        return;
      }
    }
    CommandContext ctx(app_, *entry.spec, std::move(state));
    Result<std::string> result = entry.body(ctx, args);
    reply = result.ok() ? CommandReply{true, std::move(result).value()} : error_reply(result.error());
  } catch (const ArgError& e) {
    // Argument errors keep their own wording; other exceptions get the "internal error" prefix.
    reply = error_reply(e.what());
  } catch (const std::exception& e) {
    reply = error_reply(std::string("internal error: ") + e.what());
  } catch (...) {
    reply = error_reply("internal error");
  }
  // Sent outside the try block, so an exception from this call is not caught above and answered a
  // second time.
  respond(std::move(reply));
}

}  // namespace tabulo
