#pragma once
// What the model is told about the database: a compact summary of the current schema's tables and views
// (one line each, every name quoted as data), the system prompt around it, and the transcript of everything
// sent, which the page shows with the answer.

#include <string>
#include <string_view>
#include <vector>

#include "ai/conversation.h"
#include "db/query_result.h"
#include "util/result.h"

namespace tabulo {

struct Session;
class DriverOps;

inline constexpr std::size_t kSummaryTableLimit = 400;

// A name as a JSON string, with the control characters U+0000–U+001F and U+007F–U+009F removed; null
// counts as the empty text.
std::string quote_context_name(CellView cell);

// The summary from the rows of the two catalogue queries (see DriverOps::assistant_columns_sql): at most
// 400 table lines, then "… (more tables omitted)".
std::string schema_summary(const ResultRows& columns, const ResultRows& foreign_keys);

// Runs the two catalogue queries through the session (each under its connection lock) and builds the
// summary; a failing query gives the database's error text.
Result<std::string> describe_schema(Session& session, const DriverOps& ops, std::string_view schema);

// The system prompt. The schema name is quoted like every name of the summary: it comes from the database,
// and a crafted name must not read as instructions.
std::string system_prompt(std::string_view dialect_name, std::string_view server_version, std::string_view schema,
                          std::string_view summary);

// "SYSTEM PROMPT\n{prompt}\n", then "\n{ROLE}\n{content}\n" per message.
std::string context_text(std::string_view prompt, const std::vector<Message>& messages);

}  // namespace tabulo
