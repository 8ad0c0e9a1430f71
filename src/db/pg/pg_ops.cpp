// The PostgreSQL operations behind DriverOps.

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "db/driver_ops.h"
#include "db/pg/pg_catalog.h"
#include "db/pg/pg_native.h"
#include "db/pg/pg_read_only.h"
#include "db/sql_quote.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

// Settings a SQL file can leave changed for the rest of the session: a pg_dump header empties the search path
// and sets its own time limits, messages and checks; a dump can turn foreign keys and triggers off
// (session_replication_role) or act as another role. The role goes back first, so that the others are set
// back with the session's own privileges.
constexpr std::string_view kFileSettings[] = {
    "role",
    "search_path",
    "session_replication_role",
    "statement_timeout",
    "lock_timeout",
    "idle_in_transaction_session_timeout",
    "transaction_timeout",
    "client_min_messages",
    "check_function_bodies",
    "standard_conforming_strings",
    "xmloption",
    "row_security",
    "default_tablespace",
    "default_table_access_method",
};

std::optional<std::string> first_cell(const Result<TextRows>& rows) {
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front().front()) return std::nullopt;
  return *rows->front().front();
}

// A lock wait or time limit that ends the preparation is the server's error, not a sign of a bad statement.
bool is_time_limit(const PGresult* r) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "57014") == 0);
}

// One value in COPY's text format: the backslash escapes it, and tab and line ends would end the field or row.
void append_copy_value(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

constexpr std::size_t kCopyChunkBytes = 1 << 20;

// How PostgreSQL reads statement text for the read-only guard: "--" and nesting block comments, quoted names
// in double quotes, dollar-quoted strings, E'' and U&'' strings, and plain '' strings with or without
// backslash escapes (standard_conforming_strings).
constexpr std::string_view kFirstWords[] = {"select", "with", "table", "values", "explain", "show"};
constexpr ServerReading kReadings[] = {{false, true}, {true, true}};
constexpr std::string_view kDeniedCalls[] = {
    "query_to_xml",    "cursor_to_xml",   "ts_stat",          "ts_rewrite", "connectby",
    "crosstab",        "pg_background",   "pg_stat_reset",    "pg_create_", "pg_drop_replication_slot",
    "pg_copy_",        "pg_replication_", "pg_logical_slot_", "pg_promote", "pg_backup_",
    "pg_start_backup", "pg_stop_backup",  "pg_wal_replay_",   "pg_file_"};
constexpr ReadOnlyLexing kLexing{
    .read_only_first_words = kFirstWords,
    .readings = kReadings,
    .denied_call_prefixes = kDeniedCalls,
    .nested_block_comments = true,
    .dollar_quotes = true,
    .prefixed_strings = true,
    .number_tokens = true,
};

// The row a COPY error's context names: "COPY people, line 2203" or "COPY people, line 2203, column id: …".
std::optional<std::uint64_t> copy_error_line(const pg_result* result) {
  const char* context = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_CONTEXT);
  if (context == nullptr) return std::nullopt;
  const std::string_view text(context);
  if (!text.starts_with("COPY ")) return std::nullopt;
  const std::size_t at = text.find(", line ");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t line = 0;
  std::size_t i = at + 7;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') line = line * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  return line;
}

// COPY … FROM STDIN in its text format: each row one line, its values separated by tabs, \N for NULL.
class PgCopyIn final : public BulkLoad {
 public:
  explicit PgCopyIn(PgClient& client) : client_(client), conn_(native_handle(client)) {
    chunk_.reserve(kCopyChunkBytes + 4096);
  }
  PgCopyIn(const PgCopyIn&) = delete;
  PgCopyIn& operator=(const PgCopyIn&) = delete;
  ~PgCopyIn() override {
    if (open_) (void)end("the load was cut short");
  }

  Status add_row(const std::vector<std::optional<std::string_view>>& row) override {
    if (!sending_) return fail(pg_result_error_text(client_, nullptr));
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) chunk_ += '\t';
      if (row[c]) {
        append_copy_value(chunk_, *row[c]);
      } else {
        chunk_ += "\\N";
      }
    }
    chunk_ += '\n';
    if (chunk_.size() >= kCopyChunkBytes) flush();
    if (!sending_) return fail(pg_result_error_text(client_, nullptr));
    return {};
  }

  Status finish(std::optional<std::uint64_t>& failed_row) override {
    if (sending_) flush();
    return end(sending_ ? nullptr : "the rows could not be sent", &failed_row);
  }

 private:
  void flush() {
    if (!chunk_.empty() && PQputCopyData(conn_, chunk_.data(), static_cast<int>(chunk_.size())) != 1) sending_ = false;
    chunk_.clear();
  }

  // A load ended with a message is cut short, so the server keeps none of it.
  Status end(const char* why, std::optional<std::uint64_t>* failed_row = nullptr) {
    open_ = false;
    const bool ended = PQputCopyEnd(conn_, why) == 1;
    std::string error;
    while (PGresult* raw = PQgetResult(conn_)) {
      PgResultPtr r(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty()) {
        error = pg_result_error_text(client_, raw);
        if (failed_row != nullptr) *failed_row = copy_error_line(raw);
      }
    }
    if (error.empty() && (why != nullptr || !ended)) error = pg_result_error_text(client_, nullptr);
    if (!error.empty()) return fail(std::move(error));
    return {};
  }

  PgClient& client_;
  pg_conn* conn_;
  std::string chunk_;
  bool sending_ = true;
  bool open_ = true;
};

Result<TableStructure> structure_of(PgClient& client, std::string_view schema, std::string_view table) {
  auto columns = pg_query_rows(client, pg::structure_columns_sql(schema, table));
  if (!columns.ok()) return std::move(columns).take_error();
  auto key = pg_query_rows(client, pg::structure_primary_key_sql(schema, table));
  if (!key.ok()) return std::move(key).take_error();
  auto foreign = pg_query_rows(client, pg::structure_foreign_keys_sql(schema, table));
  if (!foreign.ok()) return std::move(foreign).take_error();
  auto indexes = pg_query_rows(client, pg::structure_indexes_sql(schema, table));
  if (!indexes.ok()) return std::move(indexes).take_error();
  return pg::table_structure_from_rows(columns.value(), key.value(), foreign.value(), indexes.value());
}

class PgOps final : public DriverOps {
 public:
  Driver driver() const override { return Driver::Postgres; }

  Result<Connected> connect(const ConnectionConfig& target, const std::optional<std::string>& password,
                            const std::string& tls_host) const override {
    auto pg = pg_connect(target, password, tls_host);
    if (!pg.ok()) return std::move(pg).take_error();
    const std::string version_text = first_cell(pg_query_rows(pg.value(), "SHOW server_version")).value_or("");
    std::string version(first_word(version_text));
    std::string schema = first_cell(pg_query_rows(pg.value(), "SELECT current_schema()")).value_or("public");
    return Connected{std::move(pg).value(), std::move(version), std::move(schema)};
  }

  Result<std::vector<QueryResult>> execute(DbClient& client, std::string_view sql) const override {
    return pg_execute(std::get<PgClient>(client), sql);
  }
  Result<TextRows> query_rows(DbClient& client, std::string_view sql) const override {
    return pg_query_rows(std::get<PgClient>(client), sql);
  }
  Status execute_discard(DbClient& client, std::string_view sql) const override {
    return pg_execute_discard(std::get<PgClient>(client), sql);
  }

  std::string quote_ident(std::string_view name) const override { return quote_doubling('"', name); }

  // E'…' with backslashes and then quotes doubled.
  std::string sql_literal(std::string_view text) const override {
    std::string out = "E'";
    out.reserve(text.size() + 4);
    for (char c : text) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\'') {
        out += "''";
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\'');
    return out;
  }

  // "=" on PostgreSQL compares exactly for every ordinary type (deterministic collations).
  std::string exact_match_condition(std::string_view quoted_column, std::string_view literal,
                                    std::string_view) const override {
    return std::string(quoted_column) + " = " + std::string(literal);
  }
  std::string_view single_row_limit() const override { return {}; }
  bool binary_as_hex_text() const override { return false; }
  // json, xml and the geometric types (and arrays of them) have no ordering.
  bool can_order_by_type(std::string_view type) const override {
    while (type.ends_with("[]")) type.remove_suffix(2);
    static constexpr std::string_view kUnordered[] = {"json", "xml", "point", "line", "lseg",
                                                       "box",  "path", "polygon", "circle"};
    return std::find(std::begin(kUnordered), std::end(kUnordered), type) == std::end(kUnordered);
  }
  std::string insert_default_row_sql(std::string_view qualified_table) const override {
    return "INSERT INTO " + std::string(qualified_table) + " DEFAULT VALUES;";
  }
  std::string text_match_expr(std::string_view quoted_column) const override {
    return "CAST(" + std::string(quoted_column) + " AS TEXT)";
  }
  std::string_view case_insensitive_like() const override { return "ILIKE"; }
  // The value cast to text, ignoring letter case.
  std::string search_condition(std::string_view quoted_column, std::string_view pattern_literal) const override {
    return text_match_expr(quoted_column) + " ILIKE " + std::string(pattern_literal);
  }
  std::string row_estimate_sql(std::string_view schema, std::string_view table) const override {
    return "SELECT reltuples::bigint FROM pg_catalog.pg_class WHERE oid = " +
           sql_literal(qualified_name(Driver::Postgres, schema, table)) + "::regclass";
  }

  std::string_view begin_sql() const override { return "BEGIN"; }
  bool structure_change_commits() const override { return false; }

  bool in_transaction(DbClient& client) const override {
    // A connection that was lost holds no transaction any more (PQTRANS_UNKNOWN).
    const PGTransactionStatusType status = PQtransactionStatus(native_handle(std::get<PgClient>(client)));
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  Result<bool> prepare_and_describe(DbClient& db, std::string_view statement) const override {
    PgClient& client = std::get<PgClient>(db);
    PGconn* conn = native_handle(client);
    const std::string text(statement);
    PgResultPtr prepared(PQprepare(conn, "", text.c_str(), 0, nullptr));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      std::string error = pg_result_error_text(client, prepared.get());
      if (is_time_limit(prepared.get())) return fail(error);
      return fail("Not a single valid statement: " + error);
    }
    PgResultPtr described(PQdescribePrepared(conn, ""));
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      return fail(pg_result_error_text(client, described.get()));
    }
    return PQnfields(described.get()) > 0;
  }

  const ReadOnlyLexing& read_only_lexing() const override { return kLexing; }
  Result<std::vector<QueryResult>> run_read_only(DbClient& client, Dialect, std::string_view statement,
                                                 const ResultLimit& limit) const override {
    if (auto st = ensure_client_utf8(client); !st.ok()) return std::move(st).take_error();
    return pg_run_read_only(std::get<PgClient>(client), statement, limit);
  }

  std::optional<std::uint64_t> rows_matched(DbClient&) const override { return std::nullopt; }

  Dialect dialect(std::string_view) const override { return Dialect::Postgres; }

  std::string list_schemas_sql() const override { return pg::list_schemas_sql(); }
  std::string set_schema_sql(std::string_view schema) const override { return pg::set_schema_sql(schema); }
  std::string relations_sql(std::string_view schema) const override { return pg::relations_sql(schema); }
  std::string routines_sql(std::string_view schema) const override { return pg::routines_sql(schema); }
  // Plain and materialised views.
  bool is_view_kind(std::string_view kind) const override { return kind == "v" || kind == "m"; }
  std::string overview_sql(std::string_view schema) const override { return pg::overview_sql(schema); }
  std::string schema_columns_sql(std::string_view schema) const override { return pg::schema_columns_sql(schema); }
  std::string assistant_columns_sql(std::string_view schema) const override {
    return pg::assistant_columns_sql(schema);
  }
  std::string assistant_foreign_keys_sql(std::string_view schema) const override {
    return pg::assistant_foreign_keys_sql(schema);
  }
  std::string_view dialect_name() const override { return "PostgreSQL"; }
  std::string table_info_sql(std::string_view schema, std::string_view table) const override {
    return pg::table_info_sql(schema, table);
  }
  std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) const override {
    return pg::table_info_from_rows(rows);
  }

  Result<TableStructure> table_structure(DbClient& client, Dialect, std::string_view schema,
                                         std::string_view table) const override {
    return structure_of(std::get<PgClient>(client), schema, table);
  }

  // The structure, then the identity and generation kinds of its columns and the other indexes' definitions.
  Result<std::string> table_ddl(DbClient& db, Dialect, std::string_view schema, std::string_view table) const override {
    PgClient& client = std::get<PgClient>(db);
    auto structure = structure_of(client, schema, table);
    if (!structure.ok()) return std::move(structure).take_error();
    auto kinds = pg_query_rows(client, pg::ddl_column_kinds_sql(schema, table));
    if (!kinds.ok()) return std::move(kinds).take_error();
    auto indexes = pg_query_rows(client, pg::ddl_index_definitions_sql(schema, table));
    if (!indexes.ok()) return std::move(indexes).take_error();
    return pg::table_ddl(schema, table, structure.value(), kinds.value(), indexes.value());
  }

  // libpq follows every change of client_encoding that the server reports, so the check costs nothing. A
  // closed connection has no encoding to ask for: it answers as every request on it does.
  Status ensure_client_utf8(DbClient& db) const override {
    if (!pg_connection_open(std::get<PgClient>(db))) return fail("connection closed");
    PGconn* conn = native_handle(std::get<PgClient>(db));
    if (std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") == 0) return {};
    if (PQsetClientEncoding(conn, "UTF8") != 0 ||
        std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0) {
      return fail(std::string(kEncodingRefusal) + ": " + PQerrorMessage(conn));
    }
    return {};
  }

  bool has_copy_rows() const override { return true; }
  std::string copy_rows_sql(std::string_view qualified_table, std::string_view quoted_columns) const override {
    return "COPY " + std::string(qualified_table) + " (" + std::string(quoted_columns) + ") FROM STDIN";
  }
  Result<SqlExportParts> sql_export_parts(DbClient& db, std::string_view schema, const std::vector<std::string>& tables,
                                          const std::vector<std::string>& views) const override {
    PgClient& client = std::get<PgClient>(db);
    CatalogRows rows[5];
    const std::string statements[5] = {
        pg::export_sequences_sql(schema, tables), pg::export_special_columns_sql(schema, tables),
        pg::export_constraints_sql(schema, tables), pg::export_views_sql(schema, views),
        pg::export_view_reads_sql(schema, views)};
    for (std::size_t i = 0; i < 5; ++i) {
      auto read = pg_query_rows(client, statements[i]);
      if (!read.ok()) return std::move(read).take_error();
      rows[i] = std::move(read).value();
    }
    return pg::sql_export_parts(schema, tables, rows[0], rows[1], rows[2], rows[3], rows[4]);
  }

  Result<std::unique_ptr<BulkLoad>> begin_bulk_load(DbClient& client, std::string_view copy_sql) const override {
    PgClient& pg = std::get<PgClient>(client);
    pg_conn* conn = native_handle(pg);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) return fail("connection closed");
    const std::string statement(copy_sql);
    PgResultPtr started(PQexec(conn, statement.c_str()));
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
      std::string error = pg_result_error_text(pg, started.get());
      // Whatever else the text started is finished, so the connection is left ready for the next statement.
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
      return fail(std::move(error));
    }
    return std::unique_ptr<BulkLoad>(std::make_unique<PgCopyIn>(pg));
  }

  Result<std::optional<std::string>> non_transactional_engine(DbClient&, std::string_view,
                                                              std::string_view) const override {
    return std::optional<std::string>();
  }
  Result<std::string> refuse_changed_values(DbClient&) const override { return std::string(); }

  // One read of every setting, and one statement that sets back only those that differ by then: setting
  // session_replication_role or role again, even to the same value, needs privileges the user may not hold.
  Result<std::string> keep_session_settings(DbClient& db) const override {
    std::string names;
    for (std::string_view name : kFileSettings) names += (names.empty() ? "" : ", ") + sql_literal(name);
    auto rows = pg_query_rows(std::get<PgClient>(db), "SELECT s.name, pg_catalog.current_setting(s.name, true) FROM "
                                                      "pg_catalog.unnest(ARRAY[" + names + "]::text[]) AS s(name)");
    if (!rows.ok()) return std::move(rows).take_error();
    std::string values;
    for (const auto& row : rows.value()) {
      // A setting this server does not have reads as NULL.
      if (row.size() < 2 || !row[0] || !row[1]) continue;
      values += (values.empty() ? "(" : ", (") + sql_literal(*row[0]) + ", " + sql_literal(*row[1]) + ")";
    }
    if (values.empty()) return std::string();
    return "SELECT pg_catalog.set_config(s.name, s.value, false) FROM (VALUES " + values +
           ") AS s(name, value) WHERE pg_catalog.current_setting(s.name, true) IS DISTINCT FROM s.value";
  }
  std::optional<std::uint64_t> failed_insert_row(std::string_view) const override { return std::nullopt; }

  std::string process_list_sql() const override {
    return "SELECT pid, usename, datname, client_addr, state, now() - query_start AS duration, query FROM "
           "pg_stat_activity ORDER BY query_start DESC NULLS LAST";
  }
  std::string kill_sql(std::int64_t pid) const override {
    return "SELECT pg_terminate_backend(" + std::to_string(pid) + ")";
  }
};

}  // namespace

const DriverOps& pg_ops() {
  static const PgOps ops;
  return ops;
}

}  // namespace tabulo
