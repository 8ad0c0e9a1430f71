/*
 * Registers the commands that let the page choose a file and then read, write, back up or restore
 * through it. The list of picked paths in the shared state links them: pick_path adds the user's
 * choice, and the other bodies hand that list on together with the path the page sent. The page
 * therefore picks a path first and names it in a later call. Failures travel back as Result
 * errors, which the dispatcher turns into error replies.
 */
#include "commands/files_commands.h"

#include "commands/dispatcher.h"
#include "files/backup.h"
#include "files/text_files.h"
#include "files/tool_run.h"
#include "profiles/connection_config.h"
#include "util/utf8.h"

namespace tabulo {

namespace {

// Builds the dialog request from the page's arguments, falling back to the open dialog for an
// unknown mode.
FileDialogRequest dialog_request(const std::string& mode, std::optional<std::string> default_name,
                                 std::optional<std::string> filter_name, std::vector<std::string> extensions) {
  FileDialogRequest request;
  // Compared exactly: "Save", "Folder" and the empty text show the open dialog like "open" does.
  if (mode == "save") {
    request.mode = FileDialogRequest::Mode::Save;
  } else if (mode == "folder") {
    request.mode = FileDialogRequest::Mode::Folder;
  } else {
    request.mode = FileDialogRequest::Mode::Open;
  }
  request.default_name = std::move(default_name);
  // A filter is set only when there are extensions. Extensions {"csv"} without a name show as
  // "Files"; the name "CSV" with no extensions is dropped.
  if (!extensions.empty()) {
    request.filter_name = filter_name ? std::move(*filter_name) : std::string("Files");
    request.extensions = std::move(extensions);
  }
  return request;
}

// Shared by backup and restore, so both fill the request the same way. A missing password leaves
// that field at its default.
BackupRequest backup_request(ConnectionConfig config, std::optional<SecretText> password, std::string database,
                             std::string path, bool custom_format, std::optional<std::string> tools_dir) {
  BackupRequest r;
  r.config = std::move(config);
  if (password) r.password = std::move(password->value);
  r.database = std::move(database);
  r.path = std::move(path);
  r.custom_format = custom_format;
  r.tools_dir = std::move(tools_dir);
  return r;
}

}  // namespace

void register_files_commands(Dispatcher& d) {
  d.add("pick_path", {{"mode", kText}, {"defaultName", kOptText}, {"filterName", kOptText}, {"extensions", kTextList}},
        "text or null", kUsesState | kUsesApp,
        [](CommandContext& ctx, std::string mode, std::optional<std::string> default_name,
           std::optional<std::string> filter_name, std::vector<std::string> extensions) -> Result<Json> {
          auto answer = ctx.shell().pick_path(
              dialog_request(mode, std::move(default_name), std::move(filter_name), std::move(extensions)));
          if (!answer.ok()) return std::move(answer).take_error();
          // Closing the dialog without a choice is not an error: the page gets null and the list
          // of picked paths stays as it was.
          if (!answer.value()) return Json(nullptr);
          const std::string& picked = *answer.value();
          // The list gets the path exactly as the dialog gave it; only the reply is converted,
          // because JSON text has to be valid UTF-8.
          ctx.state().picked_paths.allow_path(picked);
          return Json(utf8_lossy(picked));
        });

  d.add("read_text_file", {{"path", kText}}, "text", kUsesState,
        [](CommandContext& ctx, std::string path) -> Result<std::string> {
          return read_text_file(ctx.state().picked_paths, path);
        });

  d.add("read_text_sample", {{"path", kText}, {"maxBytes", "non-negative integer"}}, "TextSample", kUsesState,
        [](CommandContext& ctx, std::string path, std::uint64_t max_bytes) -> Result<TextSample> {
          return read_text_sample(ctx.state().picked_paths, path, max_bytes);
        });

  d.add("write_text_file", {{"path", kText}, {"contents", kText}}, "null", kUsesState,
        [](CommandContext& ctx, std::string path, std::string contents) -> Result<Null> {
          // Success carries no value here, so it is answered with Null, which the dispatcher
          // writes as JSON null.
          if (auto st = write_text_file(ctx.state().picked_paths, path, contents); !st.ok()) {
            return std::move(st).take_error();
          }
          return Null{};
        });

  // Keys and lambda parameters match by position, and registration checks only their number.
  // Swapping "database" and "path" in one list alone would still register, since both are text,
  // and would pass each value to the wrong place.
  d.add("backup_database",
        {{"config", "ConnectionConfig"},
         {"password", kOptText},
         {"database", kText},
         {"path", kText},
         {"customFormat", kBool},
         {"toolsDir", kOptText}},
        "text", kUsesState,
        [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password, std::string database,
           std::string path, bool custom_format, std::optional<std::string> tools_dir) -> Result<std::string> {
          BackupEnv env{ctx.state().picked_paths, ctx.state().connections_file, temp_folder()};
          return backup_database(env, backup_request(std::move(config), std::move(password), std::move(database),
                                                     std::move(path), custom_format, std::move(tools_dir)));
        });

  d.add("restore_database",
        {{"config", "ConnectionConfig"},
         {"password", kOptText},
         {"database", kText},
         {"path", kText},
         {"toolsDir", kOptText}},
        "text", kUsesState,
        [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password, std::string database,
           std::string path, std::optional<std::string> tools_dir) -> Result<std::string> {
          BackupEnv env{ctx.state().picked_paths, ctx.state().connections_file, temp_folder()};
          // Restore has no customFormat argument, so the shared helper gets a fixed false in that
          // position.
          return restore_database(env, backup_request(std::move(config), std::move(password), std::move(database),
                                                      std::move(path), false, std::move(tools_dir)));
        });
}

}  // namespace tabulo
