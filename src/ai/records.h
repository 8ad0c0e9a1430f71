#pragma once
// The records of the assistant's page commands: the question with its conversation and provider settings,
// and the answer. None of them is stored; they live for one call.

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"

namespace tabulo {

enum class Provider { Claude, Openai };
enum class ClaudeAuth { ApiKey, AntCli };
enum class OpenaiAuth { ApiKey, Chatgpt };

// One earlier exchange of the conversation: the question then asked, the SQL proposed and, when running it
// failed, the error text.
struct Turn {
  std::string question;
  std::string sql;
  std::optional<std::string> error;
};

struct AskRequest {
  Provider provider = Provider::Claude;
  ClaudeAuth claude_auth = ClaudeAuth::ApiKey;
  OpenaiAuth openai_auth = OpenaiAuth::ApiKey;
  std::string model;
  std::string question;  // exactly as sent, untrimmed
  std::vector<Turn> history;
};

struct AskAnswer {
  std::string sql;
  std::string explanation;
  bool modifies_data = false;
  std::string model;
  std::string schema_context;
};
// {"sql","explanation","modifiesData","model","schemaContext"}
void to_json(Json& out, const AskAnswer& answer);

// What the settings show of the provider keys and Anthropic's tool; never the keys themselves.
struct AiKeyStatus {
  bool claude_key = false;
  bool openai_key = false;
  bool ant_installed = false;
  std::optional<std::string> ant_path;
};
// {"claudeKey","openaiKey","antInstalled","antPath"}
void to_json(Json& out, const AiKeyStatus& status);

template <>
struct JsonRead<Provider> {
  static Provider read(const Json& v);
};
template <>
struct JsonRead<ClaudeAuth> {
  static ClaudeAuth read(const Json& v);
};
template <>
struct JsonRead<OpenaiAuth> {
  static OpenaiAuth read(const Json& v);
};
template <>
struct JsonRead<Turn> {
  static Turn read(const Json& v);
};
template <>
struct JsonRead<AskRequest> {
  static AskRequest read(const Json& v);
};

}  // namespace tabulo
