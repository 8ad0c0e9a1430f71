/*
 * Keeps the table of commands and carries a call from its name to a reply. Registration fills a
 * map by name and a list in registration order that points into the map. A call is looked up, then
 * run at once or queued in a lane; both ways end in the same run step, which turns results, errors
 * and exceptions into a reply. Nothing here locks the containers, so registration must not overlap
 * with calls on another thread.
 */
#include "commands/dispatcher.h"

namespace tabulo {

namespace detail {

// A missing `id` gives: invalid args `id` for command `delete_connection`: command
// delete_connection missing required key id.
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

// The message is encoded as a JSON string, so quotes and newlines in it stay valid JSON.
CommandReply error_reply(const std::string& message) {
  return CommandReply{false, to_compact(Json(message))};
}

}  // namespace

Dispatcher::Dispatcher(CommandHost& host) : host_(host) {}

const CommandSpec* Dispatcher::spec(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second.spec;
}

std::vector<const CommandSpec*> Dispatcher::table() const {
  std::vector<const CommandSpec*> out;
  out.reserve(order_.size());
  for (const Entry* e : order_) out.push_back(&e->spec);
  return out;
}

Dispatcher::Entry& Dispatcher::add_entry(CommandSpec spec, std::size_t arity) {
  const std::string name(spec.name);
  if (spec.args.size() != arity) {
    throw std::logic_error("command " + name + " takes " + std::to_string(spec.args.size()) + " arguments, its body " +
                           std::to_string(arity));
  }
  // The body stays empty until add_typed fills it through the returned reference, which holds
  // because map nodes do not move.
  auto [it, added] = entries_.try_emplace(name, Entry{std::move(spec), nullptr});
  if (!added) throw std::logic_error("command " + name + " is registered twice");
  order_.push_back(&it->second);
  return it->second;
}

void Dispatcher::invoke(std::string_view name, Json args, Responder respond) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    respond(error_reply("Command " + std::string(name) + " not found"));
    return;
  }
  const Entry& entry = it->second;
  if (entry.spec.synchronous) {
    run(entry, args, respond);
    return;
  }
  // One lane per command and session: a flood on a busy session waits in its own queue, and every other
  // session's commands and the commands of no session still find a thread.
  std::string lane(name);
  // Session "s1" running execute gets the lane "execute\ns1". A missing or non-text id falls back
  // to the name alone, and the body's argument reading reports it.
  if (args.is_object()) {
    auto id = args.find("sessionId");
    if (id != args.end() && id->is_string()) lane += "\n" + id->get<std::string>();
  }
  // Shared, because both the task and the refusal branch below need the responder after the move.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  const bool queued = host_.tasks().submit(
      lane, [this, &entry, args = std::move(args), shared_respond] { run(entry, args, *shared_respond); });
  if (!queued) {
    (*shared_respond)(
        error_reply("Command " + std::string(name) + " could not start: the system has no thread to spare"));
  }
}

void Dispatcher::run(const Entry& entry, const Json& args, const Responder& respond) {
  CommandReply reply;
  try {
    std::shared_ptr<AppState> state;
    if (entry.spec.uses_state) {
      state = host_.state();
      if (!state) {
        respond(error_reply("state not managed for field `state` on command `" + std::string(entry.spec.name) +
                            "`. You must call `.manage()` before using this command"));
        return;
      }
    }
    CommandContext ctx(host_, entry.spec, std::move(state));
    Result<std::string> result = entry.body(ctx, args);
    reply = result.ok() ? CommandReply{true, std::move(result).value()} : error_reply(result.error());
  } catch (const ArgError& e) {
    // Must come before the std::exception handler, which would also match and prefix "internal
    // error: ".
    reply = error_reply(e.what());
  } catch (const std::exception& e) {
    reply = error_reply(std::string("internal error: ") + e.what());
  } catch (...) {
    reply = error_reply("internal error");
  }
  respond(std::move(reply));
}

}  // namespace tabulo
