// The command adapters of export and import: the CSV export written by the core, the CSV import read and loaded
// by the core, and the parts a SQL export needs to load back. Each looks its session up and calls the database
// and file layers.

#include "commands/transfer_commands.h"

#include "commands/dispatcher.h"
#include "commands/progress_events.h"
#include "commands/with_session.h"
#include "db/transfer/csv_export.h"
#include "db/schema/schema_ops.h"
#include "db/transfer/csv_import.h"
#include "files/text_files.h"
#include "shell/shell.h"

namespace tabulo {

void register_transfer_commands(Dispatcher& d) {
  d.add("export_csv",
        {{"sessionId", kText},
         {"sql", kText},
         {"path", kText},
         {"delimiter", kText},
         {"header", kBool},
         {"nullAsEmpty", kBool},
         {"lineBreakToSpace", kBool},
         {"escapeFormulas", kBool}},
        "non-negative integer", kUsesState,
        [](CommandContext& ctx, std::string id, std::string sql, std::string path, std::string delimiter, bool header,
           bool null_as_empty, bool line_break_to_space, bool escape_formulas) -> Result<std::uint64_t> {
          // A path the user did not pick fails before the query runs.
          if (auto allowed = ctx.state().picked_paths.check_path_allowed(path); !allowed.ok()) {
            return std::move(allowed).take_error();
          }
          return with_session(ctx, id, [&](Session& s) -> Result<std::uint64_t> {
            auto results = session_query(s, sql);
            if (!results.ok()) return std::move(results).take_error();
            const QueryResult none;
            const QueryResult& first = results->empty() ? none : results->front();
            const CsvWriteOptions options{std::move(delimiter), header, null_as_empty, line_break_to_space,
                                          escape_formulas};
            // The export dialog shows the rows written of the rows read.
            ProgressEvents progress(ctx.shell(), id, "export-progress");
            const std::uint64_t total = first.rows.size();
            auto on_rows = [&](std::size_t done) { progress(done, total); };
            if (auto st = write_text_file(ctx.state().picked_paths, path, csv_text(first, options, on_rows));
                !st.ok()) {
              return std::move(st).take_error();
            }
            return static_cast<std::uint64_t>(first.rows.size());
          });
        });
  d.add("import_csv",
        {{"sessionId", kText},
         {"path", kText},
         {"schema", kText},
         {"table", kText},
         {"delimiter", kText},
         {"header", kBool},
         {"emptyAsNull", kBool},
         {"columns", kTextList},
         {"fields", "list of non-negative integers"}},
        "non-negative integer", kUsesState,
        [](CommandContext& ctx, std::string id, std::string path, std::string schema, std::string table,
           std::string delimiter, bool header, bool empty_as_null, std::vector<std::string> columns,
           std::vector<std::uint64_t> fields) -> Result<std::uint64_t> {
          // A path the user did not pick fails before anything is read.
          auto allowed = ctx.state().picked_paths.check_path_allowed(path);
          if (!allowed.ok()) return std::move(allowed).take_error();
          const CsvImport import{std::move(schema), std::move(table), std::move(delimiter), header,
                                 empty_as_null,     std::move(columns), std::move(fields)};
          // The workspace window of the session shows how far the import has got.
          ProgressEvents events(ctx.shell(), id, "import-progress");
          auto progress = [&events](std::uint64_t done, std::uint64_t total) { events(done, total); };
          return with_session(ctx, id, [&](Session& s) { return import_csv(s, allowed.value(), import, progress); });
        });
  d.add("sql_export_parts",
        {{"sessionId", kText}, {"schema", kText}, {"tables", kTextList}, {"views", kTextList}}, "SqlExportParts",
        kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema, std::vector<std::string> tables,
           std::vector<std::string> views) -> Result<SqlExportParts> {
          return with_session(ctx, id, [&](Session& s) { return sql_export_parts(s, schema, tables, views); });
        });
}

}  // namespace tabulo
