#pragma once
// The pieces every provider route shares around the model call: the conversation as messages, the shortening
// of an earlier statement's error, the answer schema and the reading of the model's answer. All are pure.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/records.h"
#include "util/result.h"

namespace tabulo {

// Request bodies are generic JSON values: written with their keys in sorted order.
using SortedJson = nlohmann::json;

// Compact JSON text of a generic value; invalid UTF-8 inside strings is replaced, never thrown on.
std::string compact_sorted(const SortedJson& value);

struct Message {
  std::string role;  // "user" or "assistant" ("system" only where a route adds it)
  std::string content;
};

// The earlier turns as (user question, assistant answer) pairs, then the new question: 2n + 1 messages.
std::vector<Message> history_messages(const AskRequest& request);

// The first non-blank line of an error, without a leading "ERROR:", with quoted spans and parenthesised
// groups masked as <value>, cut to 300 characters: enough for the model to see what went wrong without
// echoing data values back to it.
std::string summarize_sql_error(std::string_view error);

// {"content": …, "role": …} per message, in order.
std::vector<SortedJson> message_objects(std::vector<Message> messages);

// The JSON schema of the answer object, which every route sends to ask for a structured answer.
SortedJson answer_json_schema();

// Reads the model's reply: from its first "{" to its last "}" (or all of it), strictly. The answer's
// schemaContext is left empty.
Result<AskAnswer> parse_ai_answer(const std::string& reply, std::string model);

}  // namespace tabulo
