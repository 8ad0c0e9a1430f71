// The MySQL and MariaDB operations behind DriverOps.

#include <mysql.h>

#include <chrono>

#include "db/driver_ops.h"
#include "db/mysql/mysql_catalog.h"
#include "db/mysql/mysql_native.h"
#include "db/mysql/mysql_read_only.h"
#include "db/sql_quote.h"
#include "util/numbers.h"

namespace tabulo {
namespace {

constexpr std::chrono::seconds kConnectLimit{10};

// Settings a SQL file can leave changed for the rest of the session: a mysqldump header (and this application's
// own SQL export) turns foreign-key and unique checks off and sets its own SQL mode, time zone and notes; a
// dump written without autocommit turns it off. Putting autocommit back on commits what the file left open,
// as the statements of a file run outside a transaction stay applied.
constexpr std::string_view kFileSettings[] = {"foreign_key_checks", "unique_checks", "sql_mode",
                                              "time_zone",          "sql_notes",     "autocommit"};

std::optional<std::string> first_cell(const Result<TextRows>& rows) {
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front().front()) return std::nullopt;
  return *rows->front().front();
}

std::string stmt_error_text(MYSQL_STMT* stmt) {
  const unsigned code = mysql_stmt_errno(stmt);
  if (code >= 2000 && code < 3000) return mysql_stmt_error(stmt);  // the client library's own failure
  return "ERROR " + std::to_string(code) + " (" + mysql_stmt_sqlstate(stmt) + "): " + mysql_stmt_error(stmt);
}

// How MySQL and MariaDB read statement text for the read-only guard: "#" and "-- " comments, executable
// comments, quoted names in backquotes, names that may begin with digits, and '' and "" strings with or without
// backslash escapes (NO_BACKSLASH_ESCAPES), "" being a name under ANSI_QUOTES (also part of sql_mode=ORACLE).
constexpr std::string_view kFirstWords[] = {"select", "with", "table", "values", "explain", "show", "describe", "desc"};
constexpr ServerReading kReadings[] = {{true, false}, {false, false}, {true, true}, {false, true}};
constexpr std::string_view kDeniedCalls[] = {"release_all_locks", "setval", "nextval"};
constexpr ReadOnlyLexing kLexing{
    .read_only_first_words = kFirstWords,
    .readings = kReadings,
    .denied_call_prefixes = kDeniedCalls,
    .digits_start_names = true,
    .hash_line_comments = true,
    .dash_comment_needs_blank = true,
    .executable_comments = true,
    .backquoted_names = true,
    .user_variables = true,
};

class MysqlOps final : public DriverOps {
 public:
  Driver driver() const override { return Driver::Mysql; }

  // Both TLS attempts of a "prefer" profile together must finish within the limit. TLS has no other name to
  // check behind a tunnel here.
  Result<Connected> connect(const ConnectionConfig& target, const std::optional<std::string>& password,
                            const std::string&) const override {
    auto my = mysql_connect(target, password, std::chrono::steady_clock::now() + kConnectLimit);
    if (!my.ok()) return std::move(my).take_error();
    std::string version = first_cell(mysql_query_rows(my.value(), "SELECT VERSION()")).value_or("");
    std::string schema = first_cell(mysql_query_rows(my.value(), "SELECT DATABASE()")).value_or("");
    return Connected{std::move(my).value(), std::move(version), std::move(schema)};
  }

  Result<std::vector<QueryResult>> execute(DbClient& client, std::string_view sql) const override {
    return mysql_execute(std::get<MysqlClient>(client), sql);
  }
  Result<TextRows> query_rows(DbClient& client, std::string_view sql) const override {
    return mysql_query_rows(std::get<MysqlClient>(client), sql);
  }
  Status execute_discard(DbClient& client, std::string_view sql) const override {
    return mysql_execute_discard(std::get<MysqlClient>(client), sql);
  }

  std::string quote_ident(std::string_view name) const override { return quote_doubling('`', name); }

  // '' for the empty text, else the hexadecimal literal of the UTF-8 bytes, which needs no escaping under any
  // SQL mode.
  std::string sql_literal(std::string_view text) const override {
    if (text.empty()) return "''";
    return "_utf8mb4 X'" + hex_upper(text) + "'";
  }

  // MySQL's "=" follows the column's collation (case, accents, trailing blanks), so the row's text is also
  // compared byte for byte; the first test keeps the key's index usable.
  std::string exact_match_condition(std::string_view quoted_column, std::string_view literal,
                                    std::string_view text) const override {
    const std::string column(quoted_column);
    return column + " = " + std::string(literal) + " AND CAST(CONVERT(" + column + " USING utf8mb4) AS BINARY) = X'" +
           hex_upper(text) + "'";
  }
  std::string_view single_row_limit() const override { return " LIMIT 1"; }
  bool binary_as_hex_text() const override { return true; }
  // Every type orders, BLOB and TEXT by a prefix.
  bool can_order_by_type(std::string_view) const override { return true; }
  std::string insert_default_row_sql(std::string_view qualified_table) const override {
    return "INSERT INTO " + std::string(qualified_table) + " () VALUES ();";
  }
  std::string text_match_expr(std::string_view quoted_column) const override { return std::string(quoted_column); }
  // The servers' default collations already ignore letter case.
  std::string_view case_insensitive_like() const override { return "LIKE"; }
  // The value converted to utf8mb4, the pattern's character set, so that a column in another character set is
  // searched rather than failing with a collation error.
  std::string search_condition(std::string_view quoted_column, std::string_view pattern_literal) const override {
    return "CONVERT(" + std::string(quoted_column) + " USING utf8mb4) LIKE " + std::string(pattern_literal);
  }
  std::string row_estimate_sql(std::string_view schema, std::string_view table) const override {
    return "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + sql_literal(schema) +
           " AND TABLE_NAME = " + sql_literal(table);
  }

  std::string_view begin_sql() const override { return "START TRANSACTION"; }
  bool structure_change_commits() const override { return true; }

  bool in_transaction(DbClient& client) const override {
    unsigned int status = 0;
    if (mariadb_get_infov(native_handle(std::get<MysqlClient>(client)), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
      return false;
    }
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  Result<bool> prepare_and_describe(DbClient& client, std::string_view statement) const override {
    MYSQL* conn = native_handle(std::get<MysqlClient>(client));
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (stmt == nullptr) return fail(mysql_error(conn));
    if (mysql_stmt_prepare(stmt, statement.data(), statement.size()) != 0) {
      std::string error = stmt_error_text(stmt);
      (void)mysql_stmt_close(stmt);
      return fail("Not a single valid statement: " + error);
    }
    const bool returns_rows = mysql_stmt_field_count(stmt) > 0;
    (void)mysql_stmt_close(stmt);
    return returns_rows;
  }

  const ReadOnlyLexing& read_only_lexing() const override { return kLexing; }
  Result<std::vector<QueryResult>> run_read_only(DbClient& client, Dialect dialect, std::string_view statement,
                                                 const ResultLimit& limit) const override {
    return mysql_run_read_only(client, dialect, statement, limit);
  }

  // MySQL counts changed rows, not matched ones: an UPDATE that writes the value already there reports 0.
  // Its info line tells the rows matched.
  std::optional<std::uint64_t> rows_matched(DbClient& client) const override {
    const char* info = mysql_info(native_handle(std::get<MysqlClient>(client)));
    if (info == nullptr) return std::nullopt;
    std::string_view s(info);
    constexpr std::string_view kKey = "Rows matched: ";
    const auto at = s.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    s.remove_prefix(at + kKey.size());
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return parse_u64(s.substr(0, n));
  }

  // MariaDB reports itself in its version text.
  Dialect dialect(std::string_view server_version) const override {
    return server_version.find("MariaDB") != std::string_view::npos ? Dialect::Mariadb : Dialect::Mysql;
  }

  std::string list_schemas_sql() const override { return mysql::list_schemas_sql(); }
  std::string set_schema_sql(std::string_view schema) const override { return mysql::set_schema_sql(schema); }
  std::string relations_sql(std::string_view schema) const override { return mysql::relations_sql(schema); }
  std::string routines_sql(std::string_view schema) const override { return mysql::routines_sql(schema); }
  bool is_view_kind(std::string_view kind) const override { return kind == "VIEW"; }
  std::string overview_sql(std::string_view schema) const override { return mysql::overview_sql(schema); }
  std::string schema_columns_sql(std::string_view schema) const override { return mysql::schema_columns_sql(schema); }
  std::string assistant_columns_sql(std::string_view schema) const override {
    return mysql::assistant_columns_sql(schema);
  }
  std::string assistant_foreign_keys_sql(std::string_view schema) const override {
    return mysql::assistant_foreign_keys_sql(schema);
  }
  std::string_view dialect_name() const override { return "MySQL"; }
  std::string table_info_sql(std::string_view schema, std::string_view table) const override {
    return mysql::table_info_sql(schema, table);
  }
  std::vector<std::pair<std::string, std::string>> table_info_from_rows(const CatalogRows& rows) const override {
    return mysql::table_info_from_rows(rows);
  }

  Result<TableStructure> table_structure(DbClient& db, Dialect dialect, std::string_view schema,
                                         std::string_view table) const override {
    MysqlClient& client = std::get<MysqlClient>(db);
    auto columns = mysql_query_rows(client, mysql::structure_columns_sql(schema, table));
    if (!columns.ok()) return std::move(columns).take_error();
    auto foreign = mysql_query_rows(client, mysql::structure_foreign_keys_sql(schema, table));
    if (!foreign.ok()) return std::move(foreign).take_error();
    auto indexes = mysql_query_rows(client, mysql::structure_indexes_sql(dialect, schema, table));
    if (!indexes.ok()) return std::move(indexes).take_error();
    return mysql::table_structure_from_rows(dialect, columns.value(), foreign.value(), indexes.value());
  }

  // The server's own SHOW CREATE TABLE.
  Result<std::string> table_ddl(DbClient& db, Dialect, std::string_view schema, std::string_view table) const override {
    auto rows = mysql_query_rows(std::get<MysqlClient>(db), mysql::show_create_table_sql(schema, table));
    if (!rows.ok()) return std::move(rows).take_error();
    return mysql::table_ddl_from_rows(rows.value());
  }

  // The three settings SET NAMES changes are read from the server: the client library does not always learn
  // of a change made by a statement.
  Status ensure_client_utf8(DbClient& db) const override {
    MysqlClient& client = std::get<MysqlClient>(db);
    auto read = [&]() -> Result<std::string> {
      auto rows = mysql_query_rows(
          client, "SELECT @@character_set_client, @@character_set_connection, @@character_set_results");
      if (!rows.ok()) return std::move(rows).take_error();
      std::string all;
      if (!rows->empty()) {
        const auto& row = rows->front();
        for (std::size_t i = 0; i < 3 && i < row.size(); ++i) all += (row[i] ? *row[i] : std::string("NULL")) + ",";
      }
      return all;
    };
    constexpr std::string_view kUtf8 = "utf8mb4,utf8mb4,utf8mb4,";
    auto current = read();
    if (!current.ok()) return std::move(current).take_error();
    if (current.value() == kUtf8) return {};
    if (mysql_set_character_set(native_handle(client), "utf8mb4") != 0) {
      return fail(std::string(kEncodingRefusal) + ": " + mysql_error(native_handle(client)));
    }
    current = read();
    if (!current.ok()) return std::move(current).take_error();
    if (current.value() != kUtf8) return fail(kEncodingRefusal);
    return {};
  }

  bool has_copy_rows() const override { return false; }
  std::string copy_rows_sql(std::string_view, std::string_view) const override { return {}; }
  Result<SqlExportParts> sql_export_parts(DbClient& db, std::string_view schema, const std::vector<std::string>& tables,
                                          const std::vector<std::string>& views) const override {
    MysqlClient& client = std::get<MysqlClient>(db);
    CatalogRows generated;
    if (!tables.empty()) {
      auto rows = mysql_query_rows(client, mysql::export_generated_columns_sql(schema, tables));
      if (!rows.ok()) return std::move(rows).take_error();
      generated = std::move(rows).value();
    }
    std::vector<std::pair<std::string, std::string>> definitions;
    for (const auto& view : views) {
      auto rows = mysql_query_rows(client, mysql::show_create_view_sql(schema, view));
      if (!rows.ok()) return std::move(rows).take_error();
      if (!rows->empty()) definitions.emplace_back(view, cell_text(rows->front(), 1));
    }
    return mysql::sql_export_parts(tables, generated, definitions);
  }

  Result<std::unique_ptr<BulkLoad>> begin_bulk_load(DbClient&, std::string_view) const override {
    return fail("bulk load is not available on MySQL");
  }

  Result<std::optional<std::string>> non_transactional_engine(DbClient& client, std::string_view schema,
                                                              std::string_view table) const override {
    auto rows = mysql_query_rows(std::get<MysqlClient>(client), mysql::non_transactional_engine_sql(schema, table));
    if (!rows.ok()) return std::move(rows).take_error();
    return first_cell(rows);
  }

  // STRICT_ALL_TABLES: without it a value the column cannot hold ('x' or 99999999999999 into INT) is stored as
  // 0 or the largest INT with a warning, and STRICT_TRANS_TABLES alone does so for MyISAM and Aria tables.
  Result<std::string> refuse_changed_values(DbClient& db) const override {
    MysqlClient& client = std::get<MysqlClient>(db);
    auto rows = mysql_query_rows(client, "SELECT @@SESSION.sql_mode");
    if (!rows.ok()) return std::move(rows).take_error();
    const std::string mode = first_cell(rows).value_or("");
    if (("," + mode + ",").find(",STRICT_ALL_TABLES,") != std::string::npos) return std::string();
    const std::string strict = mode.empty() ? "STRICT_ALL_TABLES" : mode + ",STRICT_ALL_TABLES";
    if (Status st = mysql_execute_discard(client, "SET SESSION sql_mode = " + sql_literal(strict)); !st.ok()) {
      return std::move(st).take_error();
    }
    return "SET SESSION sql_mode = " + sql_literal(mode);
  }

  Result<std::string> keep_session_settings(DbClient& db) const override {
    std::string read;
    for (std::string_view name : kFileSettings) {
      read += (read.empty() ? "SELECT @@SESSION." : ", @@SESSION.") + std::string(name);
    }
    auto rows = mysql_query_rows(std::get<MysqlClient>(db), read);
    if (!rows.ok()) return std::move(rows).take_error();
    if (rows->empty()) return std::string();
    const TextRow& row = rows->front();
    std::string restore;
    for (std::size_t i = 0; i < std::size(kFileSettings) && i < row.size(); ++i) {
      const auto& value = row[i];
      // Switches and numbers go back as numbers (a switch refuses the text '1'), modes and zones as text.
      const bool number = value && !value->empty() && value->find_first_not_of("0123456789") == std::string::npos;
      restore += (restore.empty() ? "SET @@SESSION." : ", @@SESSION.") + std::string(kFileSettings[i]) + " = " +
                 (!value ? std::string("NULL") : number ? *value : sql_literal(*value));
    }
    return restore;
  }

  // "… for column `t`.`n` at row 3": the server counts the statement's rows from 1.
  std::optional<std::uint64_t> failed_insert_row(std::string_view error) const override {
    constexpr std::string_view kAtRow = " at row ";
    const std::size_t at = error.rfind(kAtRow);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = error.substr(at + kAtRow.size());
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::uint64_t row = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      row = row * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return row == 0 ? std::nullopt : std::optional<std::uint64_t>(row);
  }

  std::string process_list_sql() const override { return "SHOW FULL PROCESSLIST"; }
  std::string kill_sql(std::int64_t pid) const override { return "KILL " + std::to_string(pid); }
};

}  // namespace

const DriverOps& mysql_ops() {
  static const MysqlOps ops;
  return ops;
}

}  // namespace tabulo
