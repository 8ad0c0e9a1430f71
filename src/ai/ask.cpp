/*
 * Takes one question through schema description and prompt building to one of three routes, chosen
 * by provider and sign-in kind, and returns early with an error if the question is blank or the
 * schema cannot be described.
 */
#include "ai/ask.h"

#include "ai/conversation.h"
#include "ai/schema_summary.h"
#include "db/driver_ops.h"
#include "db/session.h"
#include "util/utf8.h"

namespace tabulo {

Result<AskAnswer> answer_with_ai(Session& session, AskRequest request, const ChatGptPlanServices& chatgpt,
                                 const RouteContext& context) {
  if (trim_unicode_whitespace(request.question).empty()) return fail("Type a question first.");

  const DriverOps& ops = driver_ops(session.driver());
  const std::string server_version = session.server_version;
  auto summary = describe_schema(session, ops, session.schema());
  if (!summary.ok()) return std::move(summary).take_error();
  // Read again: a schema switch meanwhile shows in the prompt.
  const std::string prompt = system_prompt(ops.dialect_name(), server_version, session.schema(), summary.value());

  // Only a placeholder: each of the three branches below replaces it.
  Result<AskAnswer> answer = fail("");
  if (request.provider == Provider::Claude) {
    answer = anthropic_route(request, prompt, history_messages(request), context);
  } else if (request.openai_auth == OpenaiAuth::ApiKey) {
    answer = openai_route(request, prompt, history_messages(request), context);
  } else {
    answer = chatgpt_plan_route(request, prompt, history_messages(request), chatgpt);
  }
  if (!answer.ok()) return answer;
  // Set only on success, from the same prompt that was handed to the route, so the answer carries
  // the context it was based on.
  answer->schema_context = context_text(prompt, history_messages(request));
  return answer;
}

}  // namespace tabulo
