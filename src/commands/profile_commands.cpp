// The command adapters of connection profiles: the profile file, the keyring and the clipboard.

#include "commands/profile_commands.h"

#include "commands/dispatcher.h"
#include "profiles/connection_url.h"
#include "profiles/credentials.h"
#include "profiles/profile_store.h"

namespace tabulo {

// The bodies hold no profile data between calls: they pass the store the connections file from the
// state, or just the id for the saved password check.
void register_profile_commands(Dispatcher& d) {
  d.add("list_connections", {}, "list of ConnectionConfig", kUsesState, [](CommandContext& ctx) -> Result<Json> {
    // Starts as an array so that having no profiles replies with an empty list, not null.
    Json out = Json::array();
    for (const auto& c : load_connections(ctx.state().connections_file)) out.push_back(connection_config_json(c));
    return out;
  });

  d.add("save_connection", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "ConnectionConfig", kUsesState,
        [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password) -> Result<Json> {
          // A missing or null password leaves this empty, which tells the store that none was
          // typed.
          std::optional<std::string> typed;
          if (password) typed = std::move(password->value);
          // The reply is the record the store returns, not the one the page sent, so the page
          // should carry on with the reply.
          auto saved = upsert_connection(ctx.state().connections_file, std::move(config), typed);
          if (!saved.ok()) return std::move(saved).take_error();
          return connection_config_json(saved.value());
        });

  d.add("delete_connection", {{"id", kText}}, "null", kUsesState,
        [](CommandContext& ctx, std::string id) -> Result<Null> {
          if (auto st = remove_connection(ctx.state().connections_file, id); !st.ok())
            return std::move(st).take_error();
          return Null{};
        });

  // The command already runs on a worker thread of its own, which is where a blocking store read belongs.
  d.add("has_saved_password", {{"id", kText}}, "true or false", kNoFlags,
        [](CommandContext&, std::string id) -> Result<bool> {
          try {
            // False means either that no password is stored or that the store could not be read; a
            // failed read never becomes an error reply.
            return keychain_get(id).has_value();
          } catch (...) {
            return false;
          }
        });

  d.add("rename_group", {{"from", kText}, {"to", kText}}, "null", kUsesState,
        [](CommandContext& ctx, std::string from, std::string to) -> Result<Null> {
          if (auto st = rename_group_entries(ctx.state().connections_file, from, to); !st.ok()) {
            return std::move(st).take_error();
          }
          return Null{};
        });

  d.add("copy_connection_url", {{"id", kText}, {"withPassword", kBool}}, "null", kUsesState | kUsesApp,
        [](CommandContext& ctx, std::string id, bool with_password) -> Result<Null> {
          // The URL goes to the clipboard and the reply is null, so the page never receives the
          // text, which may hold the password. If building it fails, the clipboard is left
          // untouched.
          auto url = connection_url(ctx.state().connections_file, id, with_password);
          if (!url.ok()) return std::move(url).take_error();
          if (auto st = ctx.shell().clipboard_write_text(url.value()); !st.ok()) return std::move(st).take_error();
          return Null{};
        });
}

}  // namespace tabulo
