// The command adapter of the CSV import's bulk insert: looks the session up and calls the database layer.

#include "commands/transfer_commands.h"

#include "app/app.h"
#include "commands/with_session.h"
#include "db/transfer/import_rows.h"

namespace tabulo {

void register_transfer_commands(App& app) {
  app.dispatcher().add(
      "import_rows",
      [](CommandContext& ctx, std::string id, std::string schema, std::string table, std::vector<std::string> columns,
         std::vector<std::vector<std::optional<std::string>>> rows) -> Result<std::uint64_t> {
        RowImport import{std::move(schema), std::move(table), std::move(columns), std::move(rows)};
        return with_session(ctx, id, [&](Session& s) { return import_rows(s, import); });
      });
}

}  // namespace tabulo
