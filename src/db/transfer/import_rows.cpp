#include "db/transfer/import_rows.h"

#include <mutex>

#include "db/driver_ops.h"
#include "db/session.h"
#include "db/sql_quote.h"
#include "db/user_transaction.h"

namespace tabulo {
namespace {

constexpr std::size_t kShownStatement = 300;

// The start of a long statement, cut at a character boundary.
std::string statement_start(const std::string& statement) {
  if (statement.size() <= kShownStatement) return statement;
  std::size_t end = kShownStatement;
  while (end > 0 && (static_cast<unsigned char>(statement[end]) & 0xC0) == 0x80) --end;
  return statement.substr(0, end) + " …";
}

// "row N has M values for K columns" for the first row that does not fit the columns.
Status check_row_widths(const RowImport& import) {
  if (import.columns.empty()) return fail("no columns to import");
  for (std::size_t r = 0; r < import.rows.size(); ++r) {
    const auto& row = import.rows[r];
    if (row.size() != import.columns.size()) {
      return fail("row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " values for " +
                  std::to_string(import.columns.size()) + " columns");
    }
  }
  return {};
}

std::string quoted_columns(Driver driver, const RowImport& import) {
  std::string out;
  for (std::size_t i = 0; i < import.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_ident(driver, import.columns[i]);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> import_statements(Driver driver, const RowImport& import, std::size_t max_rows,
                                                   std::size_t max_bytes, std::vector<std::size_t>* rows_each) {
  if (import.columns.empty()) return fail("no columns to import");
  const std::string head =
      "INSERT INTO " + qualified_name(driver, import.schema, import.table) + " (" + quoted_columns(driver, import) + ") VALUES ";

  std::vector<std::string> out;
  std::string current;
  std::size_t in_current = 0;
  auto flush = [&] {
    if (in_current == 0) return;
    current += ';';
    out.push_back(std::move(current));
    if (rows_each != nullptr) rows_each->push_back(in_current);
    current.clear();
    in_current = 0;
  };
  for (std::size_t r = 0; r < import.rows.size(); ++r) {
    const auto& row = import.rows[r];
    if (row.size() != import.columns.size()) {
      return fail("row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " values for " +
                  std::to_string(import.columns.size()) + " columns");
    }
    std::string tuple = "(";
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) tuple += ", ";
      tuple += row[c] ? sql_literal(driver, *row[c]) : std::string("NULL");
    }
    tuple += ')';
    if (in_current > 0 && (in_current >= max_rows || current.size() + 2 + tuple.size() > max_bytes)) flush();
    current += in_current == 0 ? head : std::string(", ");
    current += tuple;
    ++in_current;
  }
  flush();
  return out;
}

namespace {

// The rows through the driver's bulk path, in one transaction.
Result<std::uint64_t> copy_import(Session& session, const RowImport& import, const ImportProgress& progress) {
  const Driver driver = session.driver();
  if (Status widths = check_row_widths(import); !widths.ok()) return std::move(widths).take_error();
  if (import.rows.empty()) return std::uint64_t{0};
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  const DriverOps& ops = driver_ops(client);
  if (Status utf8 = ops.ensure_client_utf8(client); !utf8.ok()) return std::move(utf8).take_error();
  const std::string copy_sql =
      ops.copy_rows_sql(qualified_name(driver, import.schema, import.table), quoted_columns(driver, import));
  // Inside a transaction the user opened, the rows go in a savepoint of it (db/user_transaction.h).
  const WorkFrame frame = WorkFrame::for_client(client);
  Status begun = frame.begin(client);
  if (!begun.ok()) return std::move(begun).take_error();
  const std::uint64_t total = import.rows.size();
  auto sent = [&](std::uint64_t done) {
    if (progress) progress(done, total);
  };
  Status copied = [&]() -> Status {
    auto load = ops.begin_bulk_load(client, copy_sql);
    if (!load.ok()) return std::move(load).take_error();
    std::vector<std::optional<std::string_view>> values;
    std::uint64_t done = 0;
    for (const auto& row : import.rows) {
      values.assign(row.begin(), row.end());
      if (Status st = load.value()->add_row(values); !st.ok()) return st;
      if (++done % 1000 == 0) sent(done);
    }
    std::optional<std::uint64_t> failed_row;
    if (Status st = load.value()->finish(failed_row); !st.ok()) return st;
    sent(done);
    return {};
  }();
  if (!copied.ok()) {
    frame.roll_back(client);
    return fail(copied.error() + "\n\n" + statement_start(copy_sql));
  }
  Status committed = frame.commit(client);
  if (!committed.ok()) {
    frame.roll_back(client);
    return std::move(committed).take_error();
  }
  return total;
}

}  // namespace

Result<std::uint64_t> import_rows(Session& session, const RowImport& import, const ImportProgress& progress) {
  const Driver driver = session.driver();
  if (driver_ops(driver).has_copy_rows()) return copy_import(session, import, progress);
  std::vector<std::size_t> rows_each;
  auto statements = import_statements(driver, import, kImportRowsPerStatement, kImportStatementBytes, &rows_each);
  if (!statements.ok()) return std::move(statements).take_error();
  if (statements->empty()) return std::uint64_t{0};

  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  // The statements are UTF-8 text; under another client character set a quote could end early.
  if (Status utf8 = driver_ops(client).ensure_client_utf8(client); !utf8.ok()) return std::move(utf8).take_error();
  const WorkFrame frame = WorkFrame::for_client(client);
  Status begun = frame.begin(client);
  if (!begun.ok()) return std::move(begun).take_error();
  const std::uint64_t total = import.rows.size();
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const std::string& statement = statements->at(i);
    Status st = client_execute_discard(client, statement);
    if (!st.ok()) {
      frame.roll_back(client);
      return fail(st.error() + "\n\n" + statement_start(statement));
    }
    done += rows_each[i];
    if (progress) progress(done, total);
  }
  Status committed = frame.commit(client);
  if (!committed.ok()) {
    frame.roll_back(client);
    return std::move(committed).take_error();
  }
  return static_cast<std::uint64_t>(import.rows.size());
}

}  // namespace tabulo
