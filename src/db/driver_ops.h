#pragma once
// What differs between the two database kinds, in one place: each driver implements this interface once
// (src/db/pg/pg_ops.cpp, src/db/mysql/mysql_ops.cpp), and code outside the driver folders asks
// driver_ops(driver) rather than testing the kind itself. Operations that take a client expect the caller to
// hold the session's connection lock and a client of the same driver.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_client.h"
#include "db/query_result.h"
#include "db/read_only.h"
#include "db/schema/records.h"
#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

inline constexpr const char* kEncodingRefusal =
    "The session's client character set is not UTF-8 and could not be set back to UTF-8";

// A bulk load under way: rows go in one by one (sent in large pieces), and finish() ends it and reads the
// server's verdict. A load destroyed unfinished is cut short and the server keeps none of it.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;
  // One row: a value per column, none being SQL NULL. A failure (the connection's) ends the load.
  virtual Status add_row(const std::vector<std::optional<std::string_view>>& row) = 0;
  // Ends the load. On the server's refusal: its error, and in `failed_row` the row (counted from 1) it names
  // when it names one.
  virtual Status finish(std::optional<std::uint64_t>& failed_row) = 0;
};

class DriverOps {
 public:
  virtual ~DriverOps() = default;

  virtual Driver driver() const = 0;

  // Opening a connection to `target` (the profile, pointed at the tunnel's local end when tunnelled; TLS
  // checks `tls_host` when it is not empty), with the server's version text and the current schema or
  // database read right after.
  struct Connected {
    DbClient client;
    std::string server_version;
    std::string schema;
  };
  virtual Result<Connected> connect(const ConnectionConfig& target, const std::optional<std::string>& password,
                                    const std::string& tls_host) const = 0;

  // Running text on the connection: every result set; the rows of the last one; nothing but the first error.
  virtual Result<std::vector<QueryResult>> execute(DbClient& client, std::string_view sql) const = 0;
  virtual Result<TextRows> query_rows(DbClient& client, std::string_view sql) const = 0;
  virtual Status execute_discard(DbClient& client, std::string_view sql) const = 0;

  // Quoting: an identifier between the driver's quote characters with every quote character in it doubled,
  // and a text value as a string literal (see sql_quote.h).
  virtual std::string quote_ident(std::string_view name) const = 0;
  virtual std::string sql_literal(std::string_view text) const = 0;

  // Statement text where the two dialects differ. A row change's key cell matches its row exactly with
  // exact_match_condition(column, literal of the value, the value's text); a value compared as text is
  // text_match_expr(column) against case_insensitive_like().
  virtual std::string exact_match_condition(std::string_view quoted_column, std::string_view literal,
                                            std::string_view text) const = 0;
  // What ends the WHERE of a row change's UPDATE or DELETE: " LIMIT 1" where the server takes it (MySQL), so
  // that one of several identical rows of a table without a key is changed, as the user asked; empty where it
  // does not (PostgreSQL), and several matching rows are refused.
  virtual std::string_view single_row_limit() const = 0;
  // Whether a binary column's values travel as "0x" and hexadecimal digits (written back as X'…' literals and
  // compared as bytes) rather than in the column type's own text form.
  virtual bool binary_as_hex_text() const = 0;
  // Whether the server can order rows by a column of this type (its name as the catalogue gives it).
  virtual bool can_order_by_type(std::string_view type) const = 0;
  virtual std::string insert_default_row_sql(std::string_view qualified_table) const = 0;
  virtual std::string text_match_expr(std::string_view quoted_column) const = 0;
  virtual std::string_view case_insensitive_like() const = 0;
  // The schema-wide search's condition on one column.
  virtual std::string search_condition(std::string_view quoted_column, std::string_view pattern_literal) const = 0;
  // The catalogue's row estimate of a table.
  virtual std::string row_estimate_sql(std::string_view schema, std::string_view table) const = 0;

  // The core writes every statement in UTF-8 and reads it back as UTF-8; a session whose client character set
  // was changed (by a profile's bootstrap or by text the user ran) would read the bytes differently, so that a
  // quote the guard or the quoting took as part of a string could end it. Checks the session's client encoding
  // and puts UTF-8 back; fails with kEncodingRefusal when that cannot be done. The caller holds the connection
  // lock.
  virtual Status ensure_client_utf8(DbClient& client) const = 0;

  // Transactions: the statement that opens one ("COMMIT" and "ROLLBACK" are the same on both), and whether
  // one is open on the connection (a failed one waiting for its ROLLBACK counts; a lost connection holds none).
  virtual std::string_view begin_sql() const = 0;
  virtual bool in_transaction(DbClient& client) const = 0;
  // Whether a change of structure commits the open transaction before it runs (MySQL), rather than taking
  // part in it.
  virtual bool structure_change_commits() const = 0;

  // Has the server prepare the statement (without running it) and tells whether it returns rows. A statement
  // the server cannot prepare fails with "Not a single valid statement: {error}", except that a lock wait or
  // time limit reached while preparing fails with the server's error alone.
  virtual Result<bool> prepare_and_describe(DbClient& client, std::string_view statement) const = 0;

  // The read-only path (db/read_only.h): how the server tokenises statement text, and the server half of a
  // read-only run of one statement that passed the textual checks. The run refuses a statement that could
  // change anything (inside the transaction or outside it) or that the driver cannot judge, and otherwise runs
  // it inside a read-only transaction under time limits, reading at most `limit`, and always rolls back. It
  // never ends a transaction the user opened (kOpenTransactionRefusal). Before anything it runs depends on the
  // client character set, the run makes sure it is UTF-8 (as ensure_client_utf8 does, or as part of its own
  // first round trip).
  virtual const ReadOnlyLexing& read_only_lexing() const = 0;
  virtual Result<std::vector<QueryResult>> run_read_only(DbClient& client, Dialect dialect, std::string_view statement,
                                                         const ResultLimit& limit) const = 0;

  // The rows the last UPDATE matched, when the driver counts changed rather than matched rows and said how
  // many matched; none otherwise (the affected count is the matched count).
  virtual std::optional<std::uint64_t> rows_matched(DbClient& client) const = 0;

  // The server flavour where catalogue statements differ, from the server's version text.
  virtual Dialect dialect(std::string_view server_version) const = 0;

  // Catalogue statements of the schema commands and the decoding of their rows.
  virtual std::string list_schemas_sql() const = 0;
  // Makes `schema` the current schema (PostgreSQL search path) or database (MySQL).
  virtual std::string set_schema_sql(std::string_view schema) const = 0;
  virtual std::string relations_sql(std::string_view schema) const = 0;
  virtual std::string routines_sql(std::string_view schema) const = 0;
  // Whether a relation kind read by relations_sql() is a view.
  virtual bool is_view_kind(std::string_view kind) const = 0;
  virtual std::string overview_sql(std::string_view schema) const = 0;
  // Every column of every table of the schema as (table, column) rows, by table and column order.
  virtual std::string schema_columns_sql(std::string_view schema) const = 0;
  virtual std::string table_info_sql(std::string_view schema, std::string_view table) const = 0;
  // The assistant's schema description: every column of the schema's tables and views as (table, column,
  // type, nullable "true"/"false", primary key "true"/"false", kind "r"/"p"/"v"/"m") rows, and every
  // foreign-key column pair as (table, column, referenced table, referenced column) rows.
  virtual std::string assistant_columns_sql(std::string_view schema) const = 0;
  virtual std::string assistant_foreign_keys_sql(std::string_view schema) const = 0;
  // The dialect's name as the assistant tells it to a model: "PostgreSQL" or "MySQL".
  virtual std::string_view dialect_name() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) const = 0;
  // The columns, indexes and keys of a table; an unknown table gives empty lists.
  virtual Result<TableStructure> table_structure(DbClient& client, Dialect dialect, std::string_view schema,
                                                 std::string_view table) const = 0;
  // The statement that creates the table.
  virtual Result<std::string> table_ddl(DbClient& client, Dialect dialect, std::string_view schema,
                                        std::string_view table) const = 0;

  // What a SQL export of these tables and views of the schema needs to load into an empty database.
  virtual Result<SqlExportParts> sql_export_parts(DbClient& client, std::string_view schema,
                                                  const std::vector<std::string>& tables,
                                                  const std::vector<std::string>& views) const = 0;

  // Rows loaded through the server's bulk path where the driver has one (PostgreSQL: COPY … FROM STDIN in its
  // text format), inside the transaction the caller opened. `copy_sql` is the statement that starts the load
  // (copy_rows_sql). has_copy_rows() false: the caller inserts the rows with INSERT statements.
  virtual bool has_copy_rows() const = 0;
  virtual std::string copy_rows_sql(std::string_view qualified_table, std::string_view quoted_columns) const = 0;
  virtual Result<std::unique_ptr<BulkLoad>> begin_bulk_load(DbClient& client, std::string_view copy_sql) const = 0;

  // Imports: the engine of a table that cannot roll rows back (MySQL MyISAM, Aria, MEMORY, …), or none.
  virtual Result<std::optional<std::string>> non_transactional_engine(DbClient& client, std::string_view schema,
                                                                      std::string_view table) const = 0;
  // Makes the session refuse a value its column cannot hold rather than change it (MySQL strict mode), and
  // returns the statement that puts the session's setting back (empty when there is nothing to put back).
  virtual Result<std::string> refuse_changed_values(DbClient& client) const = 0;
  // The session settings a SQL file can leave changed for the rest of the session (a dump's header turns
  // foreign-key checks off, sets its own SQL mode and time zone, empties the search path, …): reads them and
  // returns the statement that puts back whichever of them differ by the time it runs.
  virtual Result<std::string> keep_session_settings(DbClient& client) const = 0;
  // The row (counted from 1 among the rows the statement inserts) that a failed INSERT's error names, if any.
  virtual std::optional<std::uint64_t> failed_insert_row(std::string_view error) const = 0;

  // The server's process list, and the statement that ends process `pid`.
  virtual std::string process_list_sql() const = 0;
  virtual std::string kill_sql(std::int64_t pid) const = 0;
};

// The operations of each driver; the same object for the life of the process.
const DriverOps& driver_ops(Driver driver);
const DriverOps& driver_ops(const DbClient& client);
const DriverOps& pg_ops();
const DriverOps& mysql_ops();

}  // namespace tabulo
