/*
 * Connects the page's ChatGPT commands to the account functions: the bodies take the configuration
 * folder from the shared state, call into the account code and pass its value or error back.
 * open_help_url is the exception, needing only the shell.
 */
#include "commands/chatgpt_commands.h"

#include "chatgpt/account.h"
#include "chatgpt/receiver.h"
#include "chatgpt/records.h"
#include "commands/dispatcher.h"

namespace tabulo {

void abandon_chatgpt_sign_ins() {
  abandon_oauth_waits();
}

void register_chatgpt_commands(Dispatcher& d) {
  d.add("chatgpt_status", {}, "ChatGptStatus", kUsesState,
        [](CommandContext& ctx) -> Result<Json> { return status_json(load_chatgpt_status(ctx.state().config_dir)); });

  d.add("chatgpt_welcomed", {}, "null", kUsesState, [](CommandContext& ctx) -> Result<Null> {
    mark_chatgpt_welcomed(ctx.state().config_dir);
    return Null{};
  });

  // Blocks until the browser's callback arrives, the wait runs out or abandon_chatgpt_sign_ins
  // ends it. The lambda may hold shell by reference because the flow calls it before returning.
  d.add("chatgpt_sign_in", {}, "ChatGptStatus", kUsesState, [](CommandContext& ctx) -> Result<Json> {
    Shell& shell = ctx.shell();
    auto status =
        chatgpt_sign_in_flow(ctx.state().config_dir, [&shell](const std::string& url) { return shell.open_uri(url); });
    if (!status.ok()) return std::move(status).take_error();
    return status_json(status.value());
  });

  d.add("chatgpt_sign_out", {}, "text", kUsesState,
        [](CommandContext& ctx) -> Result<std::string> { return chatgpt_sign_out(ctx.state().config_dir); });

  // Only id and label reach the page; when there are no models the reply is an empty array, not
  // null.
  d.add("chatgpt_models", {}, "list of ChatGptModel", kUsesState, [](CommandContext& ctx) -> Result<Json> {
    auto models = chatgpt_models(ctx.state().config_dir);
    if (!models.ok()) return std::move(models).take_error();
    Json out = Json::array();
    for (const auto& m : models.value()) {
      Json entry = Json::object();
      entry["id"] = m.id;
      entry["label"] = m.label;
      out.push_back(std::move(entry));
    }
    return out;
  });

  d.add("open_help_url", {{"url", kText}}, "null", kNoFlags, [](CommandContext& ctx, std::string url) -> Result<Null> {
    // The URL comes from the page, so it has to pass this check before the shell opens it.
    if (!is_help_url_allowed(url)) return fail("URL not allowed");
    if (auto st = ctx.shell().open_uri(url); !st.ok()) return std::move(st).take_error();
    return Null{};
  });
}

}  // namespace tabulo
