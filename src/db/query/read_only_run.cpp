#include "db/query/read_only_run.h"

#include <libpq-fe.h>
#include <mysql.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "db/schema/mysql_catalog.h"
#include "db/schema/records.h"
#include "db/session.h"

namespace tabulo {
namespace {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

constexpr const char* kEncodingRefusal =
    "The session's client character set is not UTF-8 and could not be set back to UTF-8";

Status pg_ensure_utf8(PgClient& client) {
  PGconn* conn = client.raw();
  // libpq follows every change of client_encoding that the server reports.
  if (std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") == 0) return {};
  if (PQsetClientEncoding(conn, "UTF8") != 0 || std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0) {
    return fail(std::string(kEncodingRefusal) + ": " + PQerrorMessage(conn));
  }
  return {};
}

Status mysql_ensure_utf8(MysqlClient& client) {
  auto read = [&]() -> Result<std::string> {
    auto rows =
        mysql_query_rows(client, "SELECT @@character_set_client, @@character_set_connection, @@character_set_results");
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
  if (mysql_set_character_set(client.raw(), "utf8mb4") != 0) {
    return fail(std::string(kEncodingRefusal) + ": " + mysql_error(client.raw()));
  }
  current = read();
  if (!current.ok()) return std::move(current).take_error();
  if (current.value() != kUtf8) return fail(kEncodingRefusal);
  return {};
}

// A lock wait or time limit that ends the preparation is the server's error, not a sign of a bad statement.
bool is_time_limit(const PGresult* r) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "57014") == 0);
}

Result<std::vector<QueryResult>> pg_read_only(PgClient& client, std::string_view statement) {
  PGconn* conn = client.raw();
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) return fail(kOpenTransactionRefusal);
  if (auto st = pg_ensure_utf8(client); !st.ok()) return std::move(st).take_error();

  // The transaction and its limits come first, so that the lock wait limit also covers the preparation
  // (which takes the statement's locks).
  Status begun =
      pg_execute_discard(client, "BEGIN READ ONLY; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '2s'");
  if (!begun.ok()) {
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) (void)pg_execute_discard(client, "ROLLBACK");
    return std::move(begun).take_error();
  }
  auto finish = [&] { (void)pg_execute_discard(client, "ROLLBACK"); };

  const std::string text(statement);
  PgResultPtr prepared(PQprepare(conn, "", text.c_str(), 0, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    std::string error = pg_result_error_text(client, prepared.get());
    const bool limit = is_time_limit(prepared.get());
    prepared.reset();
    finish();
    if (limit) return fail(error);
    return fail("Not a single valid statement: " + error);
  }
  PgResultPtr described(PQdescribePrepared(conn, ""));
  if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
    std::string error = pg_result_error_text(client, described.get());
    described.reset();
    finish();
    return fail(error);
  }
  // Statements that return no rows are the ones that act: COPY, maintenance commands and the like.
  const bool returns_rows = PQnfields(described.get()) > 0;
  described.reset();
  if (!returns_rows) {
    finish();
    return fail(kNoResultSetRefusal);
  }
  auto outcome = pg_execute(client, statement);
  finish();
  return outcome;
}

std::string mysql_stmt_error_text(MYSQL_STMT* stmt) {
  const unsigned code = mysql_stmt_errno(stmt);
  if (code >= 2000 && code < 3000) return mysql_stmt_error(stmt);  // the client library's own failure
  return "ERROR " + std::to_string(code) + " (" + mysql_stmt_sqlstate(stmt) + "): " + mysql_stmt_error(stmt);
}

bool mysql_in_transaction(MYSQL* conn) {
  unsigned int status = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

// The session's own statement time limit, read before the run puts its own, as an SQL number.
Result<std::string> mysql_statement_time_limit(MysqlClient& client, Dialect dialect) {
  auto rows = mysql_query_rows(client, dialect == Dialect::Mariadb ? "SELECT @@session.max_statement_time"
                                                                   : "SELECT @@session.max_execution_time");
  if (!rows.ok()) return std::move(rows).take_error();
  if (rows->empty() || rows->front().empty() || !rows->front().front()) return fail("no statement time limit");
  const std::string value = *rows->front().front();
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) {
    return fail("unexpected statement time limit: " + value);
  }
  return value;
}

std::string mysql_statement_time_limit_sql(Dialect dialect, const std::string& value) {
  return (dialect == Dialect::Mariadb ? "SET SESSION max_statement_time = " : "SET SESSION MAX_EXECUTION_TIME = ") +
         value;
}

Result<std::vector<QueryResult>> mysql_read_only(MysqlClient& client, Dialect dialect, std::string_view statement) {
  MYSQL* conn = client.raw();
  if (mysql_in_transaction(conn)) return fail(kOpenTransactionRefusal);
  if (auto st = mysql_ensure_utf8(client); !st.ok()) return std::move(st).take_error();
  auto previous_limit = mysql_statement_time_limit(client, dialect);
  if (!previous_limit.ok()) return std::move(previous_limit).take_error();
  // The limit would otherwise change every later statement of the session.
  const std::string restore_limit = mysql_statement_time_limit_sql(dialect, previous_limit.value());

  MYSQL_STMT* stmt = mysql_stmt_init(conn);
  if (stmt == nullptr) return fail(mysql_error(conn));
  if (mysql_stmt_prepare(stmt, statement.data(), statement.size()) != 0) {
    std::string error = mysql_stmt_error_text(stmt);
    (void)mysql_stmt_close(stmt);
    return fail("Not a single valid statement: " + error);
  }
  // Statements that return no rows are the ones that act: INTO OUTFILE, DDL, SET, FLUSH and the like.
  const bool returns_rows = mysql_stmt_field_count(stmt) > 0;
  (void)mysql_stmt_close(stmt);
  if (!returns_rows) return fail(kNoResultSetRefusal);

  Status limited = mysql_execute_discard(client, mysql::statement_time_limit_sql(dialect));
  if (!limited.ok()) return std::move(limited).take_error();
  Status begun = mysql_execute_discard(client, "START TRANSACTION READ ONLY");
  if (!begun.ok()) {
    (void)mysql_execute_discard(client, restore_limit);
    return std::move(begun).take_error();
  }
  auto outcome = mysql_execute(client, statement);
  (void)mysql_execute_discard(client, "ROLLBACK");
  (void)mysql_execute_discard(client, restore_limit);
  return outcome;
}

}  // namespace

Status ensure_client_utf8(DbClient& client) {
  if (auto* pg = std::get_if<PgClient>(&client)) return pg_ensure_utf8(*pg);
  return mysql_ensure_utf8(std::get<MysqlClient>(client));
}

Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  if (auto* pg = std::get_if<PgClient>(&client)) return pg_read_only(*pg, statement);
  return mysql_read_only(std::get<MysqlClient>(client), dialect_of(session.driver(), session.server_version),
                         statement);
}

}  // namespace tabulo
