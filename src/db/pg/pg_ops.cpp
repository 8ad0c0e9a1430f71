// The PostgreSQL operations behind DriverOps.

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "db/driver_ops.h"
#include "db/pg/pg_catalog.h"
#include "db/pg/pg_native.h"
#include "db/sql_quote.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

std::optional<std::string> first_cell(const Result<TextRows>& rows) {
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front().front()) return std::nullopt;
  return *rows->front().front();
}

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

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
  Status copy_rows(DbClient& client, std::string_view copy_sql,
                   const std::vector<std::vector<std::optional<std::string>>>& rows,
                   const std::function<void(std::uint64_t)>& sent) const override {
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
    started.reset();
    std::string chunk;
    chunk.reserve(kCopyChunkBytes + 4096);
    std::uint64_t done = 0;
    bool sending = true;
    auto flush = [&] {
      if (!chunk.empty() && PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) != 1) sending = false;
      chunk.clear();
    };
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) chunk += '\t';
        if (row[c]) {
          append_copy_value(chunk, *row[c]);
        } else {
          chunk += "\\N";
        }
      }
      chunk += '\n';
      ++done;
      if (chunk.size() >= kCopyChunkBytes) {
        flush();
        if (!sending) break;
        if (sent) sent(done);
      }
    }
    if (sending) flush();
    // A load cut short ends with a message, so the server keeps none of it.
    const bool ended = PQputCopyEnd(conn, sending ? nullptr : "the rows could not be sent") == 1;
    std::string error;
    while (PGresult* raw = PQgetResult(conn)) {
      PgResultPtr r(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty()) error = pg_result_error_text(pg, raw);
    }
    if (error.empty() && (!sending || !ended)) error = pg_result_error_text(pg, nullptr);
    if (!error.empty()) return fail(std::move(error));
    if (sent) sent(done);
    return {};
  }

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
