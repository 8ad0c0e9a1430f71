/*
 * Fetches the account's model list over HTTP, turns the JSON reply into ids with labels, and
 * separately tests help URLs against a fixed list. chatgpt_models() gets the access token, sends
 * the request and finds the array in the reply. filter_listed_models() then drops hidden entries
 * and passes the rest to parse_model_entry(), which refuses those without a text id.
 */
#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "json/strict_read.h"

namespace tabulo {

// A text "slug" wins over "id", and a slug of another type is passed over rather than treated as
// an error. Without a text display_name the label repeats the id.
std::optional<ChatGptModel> parse_model_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ChatGptModel m;
  auto slug = entry.find("slug");
  auto id = entry.find("id");
  if (slug != entry.end() && slug->is_string()) {
    m.id = slug->get<std::string>();
  } else if (id != entry.end() && id->is_string()) {
    m.id = id->get<std::string>();
  } else {
    return std::nullopt;
  }
  auto name = entry.find("display_name");
  m.label = name != entry.end() && name->is_string() ? name->get<std::string>() : m.id;
  return m;
}

std::vector<ChatGptModel> filter_listed_models(const Json& entries) {
  std::vector<ChatGptModel> out;
  if (!entries.is_array()) return out;
  for (const Json& entry : entries) {
    if (entry.is_object()) {
      auto v = entry.find("visibility");
      // Only a text visibility other than "list" hides an entry; a missing or non-text one leaves
      // it in.
      if (v != entry.end() && v->is_string() && v->get<std::string>() != "list") continue;
    }
    if (auto m = parse_model_entry(entry)) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<ChatGptModel>> chatgpt_models(const std::filesystem::path& config_dir) {
  auto token = chatgpt_access_token(config_dir);
  if (!token.ok()) return std::move(token).take_error();
  NetRequest call;
  call.url = chatgpt_config().api_base + "/models";
  call.headers = {{"Authorization", "Bearer " + token.value()}};
  NetResponse r = http_send(call);
  if (r.kind != NetResponse::Kind::Ok) return fail(r.error);
  auto parsed = read_strict_json_value(r.body, {.skip_byte_order_mark = true});
  if (!parsed.ok()) return fail("error decoding response body: " + parsed.error());
  const Json& j = parsed.value();
  if (!j.is_object()) return std::vector<ChatGptModel>{};
  auto data = j.find("data");
  // An array under "data" wins even when it is empty; "models" is tried only if "data" is absent
  // or not an array.
  if (data != j.end() && data->is_array()) return filter_listed_models(*data);
  auto models = j.find("models");
  if (models != j.end() && models->is_array()) return filter_listed_models(*models);
  return std::vector<ChatGptModel>{};
}

bool is_help_url_allowed(std::string_view url) {
  if (url == kChatGptUsageUrl || url == kOpenAiApiKeysUrl) return true;
  for (std::string_view prefix : {kOpenAiHelpPrefix, kClaudePlatformPrefix, kAnthropicConsolePrefix}) {
    // substr() stops at the end of the text, so a URL shorter than the prefix simply compares
    // unequal.
    if (url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace tabulo
