// The command adapters of the assistant: the question to a model, and the provider keys and Anthropic's
// tool behind the assistant's settings.

#include "commands/ai_commands.h"

#include "ai/ask.h"
#include "ai/keys.h"
#include "chatgpt/account.h"
#include "chatgpt/records.h"
#include "commands/dispatcher.h"
#include "commands/with_session.h"

namespace tabulo {
namespace {

// The ChatGPT plan route reaches the signed-in ChatGPT account through these services: the plan-usage flag
// of the account's status, its access token (refreshed when needed) and its Responses call.
ChatGptPlanServices chatgpt_services(const std::filesystem::path& config_dir) {
  ChatGptPlanServices s;
  s.plan_usage = [config_dir] { return load_chatgpt_status(config_dir).plan_usage; };
  s.access_token = [config_dir] { return chatgpt_access_token(config_dir); };
  s.responses_call = [](const std::string& token, const SortedJson& body) {
    // The body is sent as built: its members stay in the route's (sorted) order.
    const ResponsesOutcome o = chatgpt_responses_call(token, Json(body));
    PlanCallOutcome out;
    out.ok = o.ok;
    out.text = o.text;
    out.model = o.model;
    out.message = o.message;
    out.code = o.code;
    out.param = o.param;
    return out;
  };
  return s;
}

}  // namespace

void register_ai_commands(Dispatcher& d) {
  d.add("ai_ask", {{"sessionId", kText}, {"request", "AskRequest"}}, "AskAnswer", kUsesState,
        [](CommandContext& ctx, std::string id, AskRequest request) -> Result<AskAnswer> {
          // The handle keeps the session usable until the answer is in, even when its window closes meanwhile.
          auto session = command_session(ctx, id);
          if (!session.ok()) return std::move(session).take_error();
          return answer_with_ai(*session.value(), std::move(request), chatgpt_services(ctx.state().config_dir));
        });
  d.add("ai_status", {}, "AiKeyStatus", kNoFlags,
        [](CommandContext&) -> Result<AiKeyStatus> { return ai_key_status(); });
  d.add("ai_set_key", {{"provider", "provider"}, {"key", kText}}, "null", kNoFlags,
        [](CommandContext&, Provider provider, std::string key) -> Result<Null> {
          return as_null(ai_set_key(provider, key));
        });
  d.add("ai_clear_key", {{"provider", "provider"}}, "null", kNoFlags,
        [](CommandContext&, Provider provider) -> Result<Null> {
          ai_clear_key(provider);
          return Null{};
        });
  d.add("ai_ant_login", {}, "text", kNoFlags, [](CommandContext&) -> Result<std::string> { return ai_ant_login(); });
}

}  // namespace tabulo
