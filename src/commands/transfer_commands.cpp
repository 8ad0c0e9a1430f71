// The command adapters of export and import throughput: the CSV export written by the core, and the CSV
// import's bulk insert. Each looks its session up and calls the database and file layers.

#include "commands/transfer_commands.h"

#include "commands/dispatcher.h"
#include "commands/progress_events.h"
#include "commands/with_session.h"
#include "db/transfer/csv_export.h"
#include "db/transfer/import_rows.h"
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
  d.add("import_rows",
        {{"sessionId", kText},
         {"schema", kText},
         {"table", kText},
         {"columns", kTextList},
         {"rows", "list of lists of optional text"}},
        "non-negative integer", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema, std::string table, std::vector<std::string> columns,
           std::vector<std::vector<std::optional<std::string>>> rows) -> Result<std::uint64_t> {
          RowImport import{std::move(schema), std::move(table), std::move(columns), std::move(rows)};
          // The workspace window of the session shows how far the import has got.
          ProgressEvents events(ctx.shell(), id, "import-progress");
          auto progress = [&events](std::uint64_t done, std::uint64_t total) { events(done, total); };
          return with_session(ctx, id, [&](Session& s) { return import_rows(s, import, progress); });
        });
}

}  // namespace tabulo
