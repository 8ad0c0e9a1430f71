#pragma once
// Calls a command through the real dispatcher and waits for its one reply.

#include <chrono>
#include <future>
#include <string>

#include "app/app.h"

namespace tabulo::test {

struct Reply {
  bool ok = false;
  std::string json;
};

inline std::future<Reply> invoke(App& app, const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  app.dispatcher().invoke(name, std::move(args), [promise](CommandReply r) { promise->set_value({r.ok, r.json}); });
  return future;
}

inline Reply call(App& app, const std::string& name, Json args = Json::object()) {
  auto f = invoke(app, name, std::move(args));
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Reply{false, "\"test: no reply\""};
  return f.get();
}

// The error message of a failed reply (the JSON string decoded), or "<ok: …>" for a success.
inline std::string error_of(const Reply& r) {
  if (r.ok) return "<ok: " + r.json + ">";
  return Json::parse(r.json).get<std::string>();
}

}  // namespace tabulo::test
