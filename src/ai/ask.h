#pragma once
// The assistant's pipeline: check the question, describe the session's current schema, build the prompt,
// ask the chosen provider and read its answer. Nothing is stored and the SQL is never run here: the page
// decides whether and how to run it.

#include "ai/records.h"
#include "ai/routes.h"
#include "util/result.h"

namespace tabulo {

struct Session;

Result<AskAnswer> answer_with_ai(Session& session, AskRequest request, const ChatGptPlanServices& chatgpt,
                                 const RouteContext& context = {});

}  // namespace tabulo
