/*
 * Converts the assistant's records between JSON and their C++ types. Reading is strict about
 * types: a fault is thrown as an exception from the helper that finds it, and a record is returned
 * only when its members have been read. Enumerations share read_variant, which yields a position
 * in a pair of spellings that the caller maps to a value. Writing builds the object member by
 * member under camel-case keys.
 */
#include "ai/records.h"

#include <array>
#include <string_view>

namespace tabulo {
namespace {

// An enumeration value: its spelling as a string, or the one-key object form {"spelling": null}.
std::size_t read_variant(const Json& v, const std::array<std::string_view, 2>& names) {
  // With {"claude", "openai"}, the text "openai" gives 1; matching is exact, so "OpenAI" throws.
  auto index_of = [&](const std::string& text) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    throw JsonReadError("unknown variant `" + text + "`, expected `" + std::string(names[0]) + "` or `" +
                        std::string(names[1]) + "`");
  };
  if (v.is_string()) return index_of(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) throw_invalid_value(v, "map with a single key");
    // The size check above leaves one entry, so the first pass returns or throws. The key is
    // checked before its value, so an unknown spelling is reported first.
    for (const auto& [key, value] : v.items()) {
      const std::size_t index = index_of(key);
      if (!value.is_null()) throw_invalid_type(value, "unit variant");
      return index;
    }
  }
  throw_invalid_type(v, "string or map");
}

// A present key must hold a value of its type; null is refused like any other wrong type.
template <class T>
T present_or(const RecordReader& r, std::string_view key, T fallback) {
  // Only an absent key yields the fallback.
  const Json* v = r.find(key);
  if (v == nullptr) return fallback;
  return read_json<T>(*v);
}

}  // namespace

Provider JsonRead<Provider>::read(const Json& v) {
  // The order of the spellings matters: position 0 is Claude, and the other position is Openai.
  return read_variant(v, {"claude", "openai"}) == 0 ? Provider::Claude : Provider::Openai;
}

ClaudeAuth JsonRead<ClaudeAuth>::read(const Json& v) {
  return read_variant(v, {"apiKey", "antCli"}) == 0 ? ClaudeAuth::ApiKey : ClaudeAuth::AntCli;
}

OpenaiAuth JsonRead<OpenaiAuth>::read(const Json& v) {
  return read_variant(v, {"apiKey", "chatgpt"}) == 0 ? OpenaiAuth::ApiKey : OpenaiAuth::Chatgpt;
}

Turn JsonRead<Turn>::read(const Json& v) {
  RecordReader r(v, "Turn");
  Turn t;
  t.question = r.required<std::string>("question");
  t.sql = r.required<std::string>("sql");
  t.error = r.required<std::optional<std::string>>("error");
  return t;
}

// Only provider and question must be present. A request with just those two uses API keys for both
// providers, an empty model name and no history.
AskRequest JsonRead<AskRequest>::read(const Json& v) {
  RecordReader r(v, "AskRequest");
  AskRequest q;
  q.provider = r.required<Provider>("provider");
  q.claude_auth = present_or(r, "claudeAuth", ClaudeAuth::ApiKey);
  q.openai_auth = present_or(r, "openaiAuth", OpenaiAuth::ApiKey);
  q.model = present_or(r, "model", std::string());
  q.question = r.required<std::string>("question");
  q.history = present_or(r, "history", std::vector<Turn>());
  return q;
}

void to_json(Json& out, const AskAnswer& a) {
  out = Json::object();
  out["sql"] = a.sql;
  out["explanation"] = a.explanation;
  out["modifiesData"] = a.modifies_data;
  out["model"] = a.model;
  out["schemaContext"] = a.schema_context;
}

void to_json(Json& out, const AiKeyStatus& s) {
  out = Json::object();
  out["claudeKey"] = s.claude_key;
  out["openaiKey"] = s.openai_key;
  out["antInstalled"] = s.ant_installed;
  // A missing path is written as null, so the key is present either way.
  out["antPath"] = s.ant_path ? Json(*s.ant_path) : Json(nullptr);
}

}  // namespace tabulo
